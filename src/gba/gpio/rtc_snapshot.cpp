// The clock block inside "BUS0": protocol state and the guest time at the
// moment of writing. It is outside input, so it is staged and checked
// against what the protocol can reach before the clock changes.
#include <cstdio>
#include <cstring>
#include <string>

#include "gba/gpio/rtc.h"

namespace gba {
namespace {

// Holds a block while it is being checked. `seconds` is the complete guest time, not an offset,
// and the transfer state takes one byte here against four in the clock.
struct StagedClock {
    std::uint8_t enabled = 0, sck_level = 0, cs_high = 0, sio_out = 0;
    std::uint8_t transfer_state = 0, command = 0, bit_index = 0;
    std::uint64_t byte_index = 0, transfer_length = 0;
    std::uint8_t regs[7] = {};
    std::uint8_t reg = 0, data_lsb_first = 0, status = 0;
    std::int64_t seconds = 0;
    std::uint8_t started = 0;
};

// Returns false on every path, so a failed check can return its result directly; `error` may be
// null.
bool refuse(std::string* error, const std::string& why) {
    if (error) *error = "snapshot: clock block refused: " + why;
    return false;
}

// The read order is the block's layout and must match write_snapshot field for field, 42 bytes in
// all. The checks start only after the last field has been read.
bool stage(SnapshotReader& in, StagedClock& s, std::string* error) {
    s.enabled = in.read_bool();
    s.sck_level = in.read_bool();
    s.cs_high = in.read_bool();
    s.sio_out = in.read_bool();
    s.transfer_state = in.read_u8();
    s.command = in.read_u8();
    s.bit_index = in.read_u8();
    s.byte_index = in.read_u64();
    s.transfer_length = in.read_u64();
    for (std::uint8_t& r : s.regs) r = in.read_u8();
    s.reg = in.read_u8();
    s.data_lsb_first = in.read_bool();
    s.status = in.read_u8();
    s.seconds = static_cast<std::int64_t>(in.read_u64());
    s.started = in.read_bool();

    if (s.transfer_state > GbaRtc::kReceiving)
        return refuse(error, "transfer state " + std::to_string(s.transfer_state) + " out of range");
    if (s.transfer_state != GbaRtc::kIdle && !s.cs_high)
        return refuse(error, "transfer in progress without chip select");
    if (s.bit_index > 7) return refuse(error, "bit index " + std::to_string(s.bit_index) + " out of range");
    if (s.reg > 7) return refuse(error, "register " + std::to_string(s.reg) + " out of range");
    // The length must be the one the register implies, which makes it a sound limit for the byte
    // index check that follows.
    if (s.transfer_length != GbaRtc::register_length(s.reg))
        return refuse(
            error, "length " + std::to_string(s.transfer_length) + " does not fit register " + std::to_string(s.reg));
    // An index equal to the length is accepted, since it stands just behind the last byte.
    if (s.byte_index > s.transfer_length)
        return refuse(error, "byte index " + std::to_string(s.byte_index) + " past the register");
    // Besides keeping the calendar range, this bound means that read_snapshot cannot overflow when
    // it subtracts the counted seconds, which stay below 2^40.
    if (s.seconds < GbaRtc::kMinSeconds || s.seconds > GbaRtc::kMaxSeconds)
        return refuse(error, "guest time " + std::to_string(s.seconds) + " outside years 0000-9999");
    return true;
}

}  // namespace

void GbaRtc::write_snapshot(std::vector<std::uint8_t>& out) const {
    append_u8(out, enabled_);
    append_u8(out, sck_level);
    append_u8(out, cs_high);
    append_u8(out, sio_out);
    append_u8(out, static_cast<std::uint8_t>(transfer_state));
    append_u8(out, command);
    append_u8(out, bit_index);
    append_u64_le(out, byte_index);
    append_u64_le(out, transfer_length);
    append_bytes(out, regs, sizeof regs);
    append_u8(out, reg);
    append_u8(out, data_lsb_first);
    append_u8(out, status);
    // Saves the resulting time rather than the base and offset behind it, so a load does not
    // depend on which time source was in use.
    append_u64_le(out, static_cast<std::uint64_t>(now_seconds()));
    append_u8(out, started);
}

// The reader comes by value, so the caller's position and ok flag stay as they were.
bool GbaRtc::check_snapshot(SnapshotReader in, std::string* error) {
    StagedClock s;
    return stage(in, s, error);
}

// Reads through a copy: on refusal `in` keeps its position and only loses ok, on success it moves
// past the block. The cycle counter, the fixed epoch and the replay pin are not part of the block
// and keep their values.
bool GbaRtc::read_snapshot(SnapshotReader& in, std::string* error) {
    SnapshotReader cursor = in;
    StagedClock s;
    if (!stage(cursor, s, error)) {
        in.ok = false;
        return false;
    }
    in = cursor;
    enabled_ = s.enabled;
    sck_level = s.sck_level;
    cs_high = s.cs_high;
    sio_out = s.sio_out;
    transfer_state = s.transfer_state;
    command = s.command;
    bit_index = s.bit_index;
    byte_index = s.byte_index;
    transfer_length = s.transfer_length;
    std::memcpy(regs, s.regs, sizeof regs);
    reg = s.reg;
    data_lsb_first = s.data_lsb_first;
    status = s.status;
    started = s.started;
    // The saved time already contains the offset; keeping the old one would count it twice.
    offset = 0;
    // Elapsed time is measured from the load, so host time that passed since the save is not
    // added.
    steady_base = steady_now();
    // The restored clock continues from the saved guest time; under the
    // cycle clock the counted seconds are already part of that time.
    base_seconds = cycle_clock ? s.seconds - static_cast<std::int64_t>(cycles >> 24) : s.seconds;
    return true;
}

}  // namespace gba
