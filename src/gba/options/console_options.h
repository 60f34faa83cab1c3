#pragma once
// What the console model takes from its surroundings instead of looking for
// it: the host fills one record at the start of a session (from the
// environment) and the model reads it; tests set the fields they need.
#include <cstdint>
#include <optional>

namespace gba {

struct ConsoleOptions {
    // Unmapped accesses are logged while this answers true. It is asked at
    // every unmapped access, so the host hands a live reader here.
    bool (*log_unmapped)() = nullptr;

    // Solar sensor: `solar_off` keeps it absent; `solar_fixed` pins the light
    // level when it is within 0..255.
    bool solar_off = false;
    std::optional<std::int64_t> solar_fixed;

    // Real-time clock: a fixed start time, a trace of its commands, absent.
    std::optional<std::int64_t> rtc_epoch;
    bool rtc_trace = false;
    bool rtc_off = false;

    // Gyro test input: a triangle sweep or a fixed offset (clamped on use).
    bool gyro_sweep = false;
    std::optional<std::int64_t> gyro_offset;

    // MP2K shadow mixer: true arms, false disarms, none keeps the caller's
    // default.
    std::optional<bool> audio_shadow;

    bool audio_fifo_trace = false;
    // Destination address whose DMA units are printed (kept when below 2^63).
    std::optional<std::uint64_t> dma_watch_address;
    bool verbose_io_warnings = false;
    bool mmio_capture = false;
};

namespace detail {
inline ConsoleOptions& console_options_record() {
    static ConsoleOptions options;
    return options;
}
}  // namespace detail

// The record the model reads; defaults until the host sets one. Switches the
// model decides once per process take their value at their first use.
inline const ConsoleOptions& console_options() { return detail::console_options_record(); }
inline void set_console_options(const ConsoleOptions& options) { detail::console_options_record() = options; }

}  // namespace gba
