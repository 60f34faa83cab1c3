/*
 * Emulates a serial real-time clock that is present when the ROM holds its signature. write_pins
 * follows select and clock, and clock_bit gathers a command byte; begin_command then either fills
 * regs for sending or waits for the bytes that commit_write applies. Guest time is a base plus
 * elapsed time plus offset, and a game that sets the clock changes only offset. The status
 * register also picks the 12 or 24-hour form in which hours are read and written.
 */
#include "gba/gpio/rtc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/log/messages.h"

using quenlo::log::Module;

namespace gba {
namespace {

constexpr std::string_view kRtcSignature = "SIIRTC_V";
constexpr std::uint8_t kStatus24Hour = 0x40;
constexpr std::uint8_t kStatusPowerLost = 0x80;
constexpr std::uint8_t kHourPm = 0x80;

// Bytes of each register addressed by a command (reg 0 is the reset).
constexpr std::uint8_t kRegisterLength[8] = {0, 1, 7, 3, 0, 0, 0, 0};

std::uint8_t to_bcd(unsigned v) { return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }
// Nibbles above 9 are not refused: 0xFF gives 165, so callers that need a valid field limit the
// result themselves.
unsigned from_bcd(std::uint8_t b) { return (b & 0xFu) + 10u * (b >> 4); }

std::uint8_t reverse_bits(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((b >> i) & 1) << (7 - i)));
    return r;
}

// Guest time stays within the calendar range the registers can show.
std::int64_t add_seconds(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // A sum overflows only when both terms have the same sign, so the sign of b tells which end
    // was passed.
    if (__builtin_add_overflow(a, b, &r))
        r = b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return std::clamp(r, GbaRtc::kMinSeconds, GbaRtc::kMaxSeconds);
}

}  // namespace

GbaRtc::GbaRtc(const ConsoleOptions& options) : switched_off_(options.rtc_off) {
    if (const auto epoch = options.rtc_epoch) {
        epoch_override = 1;
        epoch_seconds = std::clamp(*epoch, kMinSeconds, kMaxSeconds);
    }
    trace = options.rtc_trace ? 1 : 0;
}

std::uint64_t GbaRtc::register_length(std::uint8_t r) { return r < 8 ? kRegisterLength[r] : 0; }

void GbaRtc::configure(const std::uint8_t* rom, std::size_t size) {
    enabled_ = 0;
    if (switched_off_ || rom == nullptr || size <= kRtcSignature.size()) return;
    const std::string_view image(reinterpret_cast<const char*>(rom), size);
    if (image.find(kRtcSignature) == std::string_view::npos) return;
    enabled_ = 1;
    start_clock();
}

// Without a host steady clock this stays 0, so no time elapses on the path that uses it.
std::int64_t GbaRtc::steady_now() const { return host_clock.steady_seconds ? host_clock.steady_seconds() : 0; }

void GbaRtc::start_clock() {
    // A clock that already runs is left alone, so configuring again keeps its base and the time
    // the game has set.
    if (started) return;
    base_seconds = epoch_override ? epoch_seconds : add_seconds(civil_to_seconds(host_civil_time()), 0);
    status = static_cast<std::uint8_t>(status & ~kStatusPowerLost);
    offset = 0;
    started = 1;
    steady_base = steady_now();
}

void GbaRtc::reset_registers() {
    status = 0;
    offset = 0;
}

void GbaRtc::use_guest_cycles(std::int64_t base, std::uint64_t cycle_count) {
    // host_seconds checks this flag first, so from here on time follows the cycle count and no
    // longer the host's clock.
    cycle_clock = 1;
    cycles = cycle_count;
    base_seconds = add_seconds(base, 0);
    started = 1;
    offset = 0;
}

void GbaRtc::add_cycles(std::uint32_t n) {
    if (cycle_clock) cycles += n;
}

void GbaRtc::set_replay_time(std::int64_t seconds) {
    // The lowest 64-bit value is the signal to turn replay time off, not a time.
    if (seconds == std::numeric_limits<std::int64_t>::min()) replay_time.reset();
    else replay_time = seconds;
}

std::int64_t GbaRtc::host_seconds() const {
    // The shift divides by 16777216, the console's cycles per second: 33554432 cycles give 2
    // seconds past the base.
    if (cycle_clock) return add_seconds(static_cast<std::int64_t>(cycles >> 24), base_seconds);
    // An overridden epoch stands still: elapsed time counts as 0, and the game sees the same
    // second until it sets the clock.
    if (started) return add_seconds(base_seconds, epoch_override ? 0 : steady_now() - steady_base);
    if (epoch_override) return epoch_seconds;
    return add_seconds(civil_to_seconds(host_civil_time()), 0);
}

std::int64_t GbaRtc::now_seconds() const {
    if (replay_time) return add_seconds(*replay_time, offset);
    return add_seconds(host_seconds(), offset);
}

RtcCivilTime GbaRtc::host_civil_time() const {
    if (epoch_override || !host_clock.local_time) return seconds_to_civil(epoch_seconds);
    return host_clock.local_time();
}

RtcCivilTime GbaRtc::guest_civil_time() const { return seconds_to_civil(now_seconds()); }

std::uint8_t GbaRtc::bit_position() const {
    return static_cast<std::uint8_t>((data_lsb_first ? bit_index : 7 - bit_index) & 7);
}

void GbaRtc::advance_bit(bool commit) {
    if (++bit_index < 8) return;
    bit_index = 0;
    ++byte_index;
    // Only the last bit of the last byte applies a write, so one cut short by a deselect changes
    // neither the status nor the time.
    if (commit && byte_index == transfer_length) commit_write();
}

void GbaRtc::write_pins(std::uint8_t value) {
    const std::uint8_t sck = value & 1;
    const std::uint8_t sio = (value >> 1) & 1;
    const bool cs = (value & 4) != 0;
    if (!cs) {
        if (cs_high) transfer_state = kIdle;  // deselect abandons any transfer
        // The clock level is followed while deselected too, so selecting with the clock already
        // high is not taken for a rising edge.
        sck_level = sck;
        cs_high = 0;
        return;
    }
    if (!cs_high) {  // select: a fresh command byte follows
        transfer_state = kCommand;
        command = 0;
        bit_index = 0;
    }
    // Bits move on the rising edge only. The selecting write gets here as well, so it can carry
    // the first command bit if it also raises the clock.
    if (sck_level != 1 && sck == 1) clock_bit(sio);
    sck_level = sck;
    cs_high = 1;
}

int GbaRtc::read_pin(int pin) const { return pin == 1 ? sio_out : -1; }

void GbaRtc::clock_bit(std::uint8_t bit) {
    // Bounds byte_index by the register's length and by the size of regs; a register of length 0
    // moves no data bits.
    const std::uint64_t limit = std::min<std::uint64_t>(transfer_length, sizeof regs);
    switch (transfer_state) {
        case kCommand:
            command = static_cast<std::uint8_t>((command << 1) | bit);
            if (++bit_index == 8) begin_command();
            break;
        case kSending:
            if (byte_index >= limit) break;
            sio_out = (regs[byte_index] >> bit_position()) & 1;
            advance_bit(false);
            break;
        case kReceiving: {
            if (byte_index >= limit) break;
            const std::uint8_t mask = static_cast<std::uint8_t>(1u << bit_position());
            regs[byte_index] = static_cast<std::uint8_t>(bit ? regs[byte_index] | mask : regs[byte_index] & ~mask);
            advance_bit(true);
            break;
        }
        default: break;
    }
}

void GbaRtc::begin_command() {
    std::memset(regs, 0, sizeof regs);
    bit_index = 0;
    byte_index = 0;
    // The fixed code 0110 in the high nibble tells which way the byte came.
    if ((command >> 4) == 0x6) {
        data_lsb_first = 1;
    } else {
        // The byte came lowest bit first: 0xA6 turns into 0x65, which is register 2, read, 7
        // bytes.
        command = reverse_bits(command);
        data_lsb_first = 0;
    }
    reg = (command >> 1) & 7;
    const bool read = command & 1;
    transfer_length = register_length(reg);
    // Reset happens on the command byte alone, for reads and writes alike; it selects 12-hour form
    // and drops the time the game had set.
    if (reg == 0) reset_registers();
    if (read) {
        // All bytes are taken at once, so the time cannot roll over between two bytes of one read.
        load_registers();
        transfer_state = kSending;
    } else {
        transfer_state = kReceiving;
    }
    if (trace)
        quenlo::log::message(Module::rtc, "cmd reg=%u %s len=%zu %s\n", static_cast<unsigned>(reg),
                             read ? "read" : "write", static_cast<std::size_t>(transfer_length),
                             data_lsb_first ? "msb" : "lsb");
}

std::uint8_t GbaRtc::encode_hour(std::uint8_t hour) const {
    if (status & kStatus24Hour) return to_bcd(hour);
    // In 12-hour form 0 becomes 0x12, 12 becomes 0x92 and 15 becomes 0x83, the top bit marking the
    // afternoon.
    const unsigned h12 = hour % 12 == 0 ? 12 : hour % 12;
    return static_cast<std::uint8_t>(to_bcd(h12) | (hour >= 12 ? kHourPm : 0));
}

std::uint8_t GbaRtc::decode_hour(std::uint8_t b) const {
    // The mask keeps two bits of the tens digit, leaving out the afternoon flag: 0x83 gives 3,
    // then 15 in 12-hour form.
    const unsigned h = ((b >> 4) & 3u) * 10 + (b & 0xFu);
    if (status & kStatus24Hour) return static_cast<std::uint8_t>(std::min(h, 23u));
    return static_cast<std::uint8_t>(h % 12 + ((b & kHourPm) ? 12 : 0));
}

void GbaRtc::load_registers() {
    if (reg == 1) {
        regs[0] = status;
    } else if (reg == 2) {
        const RtcCivilTime t = guest_civil_time();
        // The second remainder keeps a negative year in range: -1 gives 99.
        regs[0] = to_bcd(static_cast<unsigned>((t.year % 100 + 100) % 100));
        regs[1] = to_bcd(t.month);
        regs[2] = to_bcd(t.day);
        regs[3] = t.weekday;
        regs[4] = encode_hour(t.hour);
        regs[5] = to_bcd(t.minute);
        regs[6] = to_bcd(t.second);
    } else if (reg == 3) {
        // The chip answers the time in the same BCD and 12/24-hour form as
        // the date-time register.
        const std::int64_t t = ((now_seconds() % 86400) + 86400) % 86400;
        // t is the second of the day, 0 to 86399: 45296 gives 12:34:56.
        regs[0] = encode_hour(static_cast<std::uint8_t>(t / 3600));
        regs[1] = to_bcd(static_cast<unsigned>(t % 3600 / 60));
        regs[2] = to_bcd(static_cast<unsigned>(t % 60));
    }
}

void GbaRtc::commit_write() {
    const auto clamp_unit = [](std::uint8_t b, unsigned low, unsigned high) {
        return static_cast<std::uint8_t>(std::clamp(from_bcd(b), low, high));
    };
    if (reg == 1) {
        status = regs[0];
    } else if (reg == 2) {
        RtcCivilTime t;
        t.year = 2000 + static_cast<std::int32_t>(from_bcd(regs[0]));
        t.month = clamp_unit(regs[1], 1, 12);
        t.day = clamp_unit(regs[2], 1, 31);
        // Hours are decoded under the current status, so the game has to choose the 12 or 24-hour
        // form before it writes a time. The weekday byte, regs[3], is not used.
        t.hour = decode_hour(regs[4]);
        t.minute = clamp_unit(regs[5], 0, 59);
        t.second = clamp_unit(regs[6], 0, 59);
        set_clock(t);
    } else if (reg == 3) {
        // Starts from the current guest time, so a time-only write keeps the date.
        RtcCivilTime t = guest_civil_time();
        t.hour = decode_hour(regs[0]);
        t.minute = clamp_unit(regs[1], 0, 59);
        t.second = clamp_unit(regs[2], 0, 59);
        set_clock(t);
    }
}

void GbaRtc::set_clock(const RtcCivilTime& t) {
    // Only the distance to the underlying clock is kept: with that clock at 1000 and a new time of
    // 4600, offset is 3600 and time runs on from there.
    offset = civil_to_seconds(t) - host_seconds();
    if (trace)
        quenlo::log::message(Module::rtc, "clock set to %04d-%02u-%02u %02u:%02u:%02u (offset %lld s)\n", t.year,
                             unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                             unsigned{t.second}, static_cast<long long>(offset));
}

}  // namespace gba
