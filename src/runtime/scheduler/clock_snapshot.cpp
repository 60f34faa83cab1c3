// "TIME" payload: the five clock values, little-endian, 40 bytes; and the
// optional "IRQ0" payload with the interrupt rise positions.
#include "runtime/scheduler/scheduler.h"

namespace {

// Returns false so that a check can refuse and report in one statement; a null `error` drops the
// text.
bool refuse(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

// Reads the fields in the order runtime_clock_write_payload appends them, so a change to one must
// be made in both. Callers check size and pointer first.
RuntimeClockState decode(const std::uint8_t* data, std::size_t size) {
    SnapshotReader in = SnapshotReader::over(data, size);
    RuntimeClockState s;
    s.clock = in.read_u64();
    s.vblank_count = in.read_u64();
    s.last_yield_vblank = in.read_u64();
    s.pending_cycles = in.read_u64();
    s.countdown = static_cast<std::int64_t>(in.read_u64());
    return s;
}

}  // namespace

// Copies the pending cycles as they stand. While the hardware is ahead of the clock they are
// wrapped below zero (a lead of 3 is stored as 2^64 - 3), and the check refuses such a payload.
void runtime_clock_write_payload(SnapshotBytes& out) {
    RuntimeClockState s;
    runtime_clock_save(s);
    append_u64_le(out, s.clock);
    append_u64_le(out, s.vblank_count);
    append_u64_le(out, s.last_yield_vblank);
    append_u64_le(out, s.pending_cycles);
    append_u64_le(out, static_cast<std::uint64_t>(s.countdown));
}

bool runtime_clock_check_payload(const std::uint8_t* data, std::size_t size, std::string* error) {
    if (size != kRuntimeClockPayloadSize || data == nullptr)
        return refuse(error, "snapshot: invalid timing section size");
    // Only these two fields have a limit. The pending cycles are later narrowed to 32 bits and
    // stepped through in one go, and a huge countdown would put off the next flush of device
    // events.
    const RuntimeClockState s = decode(data, size);
    // A negative countdown reads as a huge unsigned number and is refused too.
    if (s.pending_cycles > kRuntimeCyclesPerFrame || static_cast<std::uint64_t>(s.countdown) > kRuntimeCyclesPerFrame)
        return refuse(error, "snapshot: invalid pending device timing");
    return true;
}

bool runtime_clock_read_payload(const std::uint8_t* data, std::size_t size, std::string* error) {
    // Checked in full before the load, so a refused payload leaves the running clock untouched.
    if (!runtime_clock_check_payload(data, size, error)) return false;
    // The load also forgets the noted interrupt rises, so a rises payload has to be read after
    // this one.
    runtime_clock_load(decode(data, size));
    return true;
}

namespace {

RuntimeInterruptRises decode_rises(const std::uint8_t* data, std::size_t size) {
    SnapshotReader in = SnapshotReader::over(data, size);
    RuntimeInterruptRises r;
    r.present = in.read_u32();
    for (std::int64_t& age : r.age) age = static_cast<std::int64_t>(in.read_u64());
    return r;
}

constexpr std::uint32_t kAllRises =
    RuntimeInterruptRises::kFlag | RuntimeInterruptRises::kLine | RuntimeInterruptRises::kHalt;

}  // namespace

// With no rise noted it appends nothing and returns false, so the caller can leave the section
// out.
bool runtime_rises_write_payload(SnapshotBytes& out) {
    RuntimeInterruptRises r;
    runtime_interrupt_rises_save(r);
    if (r.present == 0) return false;
    append_u32_le(out, r.present);
    // Ages are signed: a rise 5 cycles ahead of the CPU is -5, stored in two's complement. Absent
    // rises are written too, which keeps the size fixed.
    for (std::int64_t age : r.age) append_u64_le(out, static_cast<std::uint64_t>(age));
    return true;
}

bool runtime_rises_check_payload(const std::uint8_t* data, std::size_t size, std::string* error) {
    if (size != kRuntimeRisesPayloadSize || data == nullptr)
        return refuse(error, "snapshot: invalid interrupt timing section size");
    // The age limits below also apply to entries whose `present` bit is clear.
    const RuntimeInterruptRises r = decode_rises(data, size);
    if ((r.present & ~kAllRises) != 0) return refuse(error, "snapshot: invalid interrupt timing");
    // A rise ahead of the CPU waits at most for a DMA, which never outlasts a frame.
    for (std::int64_t age : r.age)
        if (age > kRuntimeRiseAgeCap || age < -static_cast<std::int64_t>(kRuntimeCyclesPerFrame))
            return refuse(error, "snapshot: invalid interrupt timing");
    return true;
}

bool runtime_rises_read_payload(const std::uint8_t* data, std::size_t size, std::string* error) {
    if (!runtime_rises_check_payload(data, size, error)) return false;
    // Ages become positions relative to the CPU's, which includes the pending cycles, so the clock
    // must already be restored.
    runtime_interrupt_rises_load(decode_rises(data, size));
    return true;
}
