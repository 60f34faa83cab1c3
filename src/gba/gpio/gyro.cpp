/*
 * Acts as a serial rotation sensor on the game's pin writes. configure decides from the ROM
 * whether it is present and sets up a fixed offset or a sweep; write_pins then latches next_value
 * or shifts the held word, and read_pin returns the bit that this left in output_bit.
 */
#include "gba/gpio/gyro.h"

#include <algorithm>
#include <cstring>

namespace gba {
namespace {

constexpr std::size_t kGameCodeOffset = 0xAC;
constexpr const char* kGyroGameCodes[] = {"RZWE", "RZWJ", "RZWP"};
constexpr std::uint32_t kSweepPeriod = 240;
constexpr int kSweepAmplitude = 1280;

int clamp_offset(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, GbaGyro::kMinOffset, GbaGyro::kMaxOffset));
}

}  // namespace

void GbaGyro::configure(const std::uint8_t* rom, std::size_t size) {
    // Everything but the test input starts over.
    const bool test_sweep = test_sweep_;
    // Saved because the assignment below replaces the whole object, these two fields included.
    const std::optional<std::int64_t> test_offset = test_offset_;
    *this = GbaGyro{};
    test_sweep_ = test_sweep;
    test_offset_ = test_offset;
    if (rom == nullptr || size < kGameCodeOffset + 4) return;
    for (const char* code : kGyroGameCodes)
        if (std::memcmp(rom + kGameCodeOffset, code, 4) == 0) enabled_ = 1;
    if (!enabled_) return;
    if (test_sweep_) sweep = 1;
    else if (test_offset_) offset = clamp_offset(*test_offset_);
}

void GbaGyro::set_offset(int value) { offset = clamp_offset(value); }

// A triangle from -1280 to +1280 and back every 240 samples.
std::uint16_t GbaGyro::next_value() {
    int value = offset;
    if (sweep) {
        const std::uint32_t m = sweep_counter++ % kSweepPeriod;
        const int t = static_cast<int>(m < kSweepPeriod / 2 ? m : kSweepPeriod - 1 - m);
        // t climbs from 0 to 119 and falls back: 0 gives -1280, 60 gives 10 and 119 gives 1280.
        value = t * (2 * kSweepAmplitude) / 119 - kSweepAmplitude;
    }
    // Offsets from -1792 to 2303 land on 0 to 4095, the full 12-bit range.
    return static_cast<std::uint16_t>(kCentre + value);
}

std::uint16_t GbaGyro::sample() {
    shift = next_value();
    return shift;
}

void GbaGyro::write_pins(std::uint8_t value) {
    const std::uint8_t clock = (value >> 1) & 1;
    bool moved = false;
    std::uint16_t word = 0;
    if (value & 1) {  // latch a new sample
        word = next_value();
        moved = true;
    } else if (clock_level == 1 && clock == 0) {  // falling clock edge
        word = shift;
        moved = true;
    }
    if (moved) {
        // The word is 16 bits wide, so four zero bits come before the sample: the latch puts out
        // bit 15, and the fourth falling edge after it puts out bit 11.
        output_bit = static_cast<std::uint8_t>(word >> 15);
        shift = static_cast<std::uint16_t>(word << 1);
        output_valid = 1;
    }
    clock_level = clock;
    pin3_level = (value >> 3) & 1;
}

int GbaGyro::read_pin(int pin) const {
    if (pin == 2 && output_valid) return output_bit;
    return -1;
}

}  // namespace gba
