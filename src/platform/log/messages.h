#pragma once
// The system's messages on standard error, each line starting with the
// prefix of the module that prints it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace quenlo::log {

enum class Module : unsigned char {
    plain,                  // no prefix: continuation lines and key=value reports
    corvantel_runtime,      // "[corvantel:runtime] "
    corvantel_save,         // "[corvantel:save] "
    corvantel_diagnostics,  // "[corvantel:diagnostics] "
    audio,                  // "[audio] "
    gba_bus,                // "[gba:bus] "
    gba_io,                 // "[gba:io] "
    dma_watch,              // "[dma-watch] "
    dma_watch_timed,        // "[dma-watch:timed] "
    mmio_dump,              // "[mmio-dump] "
    runtime,                // "runtime: "
    runtime_arm,            // "runtime_arm: "
    runtime_break,          // "runtime_break: "
    runtime_irq,            // "runtime_irq: "
    runtime_trace,          // "runtime_trace: "
    self_heal,              // "self_heal: "
    rtc,                    // "rtc: "
    hang_watchdog,          // "[hang-watchdog] "
    sample,                 // "[sample] "
    cycprobe,               // "[cycprobe] "
    phase,                  // "[phase] "
};

// The prefix and the formatted text in one write to standard error, which
// is unbuffered, so the line keeps its place among the lines on stdout.
inline void message(Module module, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void vmessage(Module module, const char* format, std::va_list args) __attribute__((format(printf, 2, 0)));

inline const char* prefix(Module module) {
    switch (module) {
        case Module::plain: return "";
        case Module::corvantel_runtime: return "[corvantel:runtime] ";
        case Module::corvantel_save: return "[corvantel:save] ";
        case Module::corvantel_diagnostics: return "[corvantel:diagnostics] ";
        case Module::audio: return "[audio] ";
        case Module::gba_bus: return "[gba:bus] ";
        case Module::gba_io: return "[gba:io] ";
        case Module::dma_watch: return "[dma-watch] ";
        case Module::dma_watch_timed: return "[dma-watch:timed] ";
        case Module::mmio_dump: return "[mmio-dump] ";
        case Module::runtime: return "runtime: ";
        case Module::runtime_arm: return "runtime_arm: ";
        case Module::runtime_break: return "runtime_break: ";
        case Module::runtime_irq: return "runtime_irq: ";
        case Module::runtime_trace: return "runtime_trace: ";
        case Module::self_heal: return "self_heal: ";
        case Module::rtc: return "rtc: ";
        case Module::hang_watchdog: return "[hang-watchdog] ";
        case Module::sample: return "[sample] ";
        case Module::cycprobe: return "[cycprobe] ";
        case Module::phase: return "[phase] ";
    }
    return "";
}

inline void vmessage(Module module, const char* format, std::va_list args) {
    const char* const head = prefix(module);
    const std::size_t head_length = std::strlen(head);
    char small[512];
    std::memcpy(small, head, head_length);
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small + head_length, sizeof small - head_length, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (head_length + static_cast<std::size_t>(n) < sizeof small) {
        std::fwrite(small, 1, head_length + static_cast<std::size_t>(n), stderr);
    } else {
        std::string line(head_length + static_cast<std::size_t>(n) + 1, '\0');
        std::memcpy(line.data(), head, head_length);
        std::vsnprintf(line.data() + head_length, static_cast<std::size_t>(n) + 1, format, again);
        std::fwrite(line.data(), 1, line.size() - 1, stderr);
    }
    va_end(again);
}

inline void message(Module module, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    vmessage(module, format, args);
    va_end(args);
}

}  // namespace quenlo::log
