#pragma once
// What the console model takes from its surroundings instead of looking for
// it. Each console is built with its own ConsoleOptions (the host fills one
// from the environment; tests set the fields they need) and hands them to
// its blocks, which keep what they use. ProcessOptions hold the few switches
// that drive process-wide state and so stay one per process.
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

    // Destination address whose DMA units are printed (kept when below 2^63).
    std::optional<std::uint64_t> dma_watch_address;
};

// Switches behind process-wide state (the FIFO trace, the unhandled-I/O
// warning set, the MMIO capture ring). The host sets them once, before it
// builds a console; each is decided at its first use and kept for the rest
// of the process.
struct ProcessOptions {
    bool audio_fifo_trace = false;
    bool verbose_io_warnings = false;
    bool mmio_capture = false;
};

namespace detail {
inline ProcessOptions& process_options_record() {
    static ProcessOptions options;
    return options;
}
}  // namespace detail

// Defaults until the host sets the record.
inline const ProcessOptions& process_options() { return detail::process_options_record(); }
inline void set_process_options(const ProcessOptions& options) { detail::process_options_record() = options; }

}  // namespace gba
