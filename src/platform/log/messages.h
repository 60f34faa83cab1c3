#pragma once
// The system's messages on standard error, each line starting with the
// prefix of the module that prints it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace quenlo::log {

enum class Module : unsigned char {
    Plain,                 // no prefix: continuation lines and key=value reports
    CorvantelRuntime,      // "[corvantel:runtime] "
    CorvantelSave,         // "[corvantel:save] "
    CorvantelDiagnostics,  // "[corvantel:diagnostics] "
    Audio,                 // "[audio] "
    GbaBus,                // "[gba:bus] "
    GbaIo,                 // "[gba:io] "
    DmaWatch,              // "[dma-watch] "
    DmaWatchTimed,         // "[dma-watch:timed] "
    MmioDump,              // "[mmio-dump] "
    Runtime,               // "runtime: "
    RuntimeArm,            // "runtime_arm: "
    RuntimeBreak,          // "runtime_break: "
    RuntimeIrq,            // "runtime_irq: "
    RuntimeTrace,          // "runtime_trace: "
    SelfHeal,              // "self_heal: "
    Rtc,                   // "rtc: "
};

// The prefix and the formatted text in one write to standard error, which
// is unbuffered, so the line keeps its place among the lines on stdout.
inline void message(Module module, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void vmessage(Module module, const char* format, std::va_list args) __attribute__((format(printf, 2, 0)));

inline const char* prefix(Module module) {
    switch (module) {
        case Module::Plain: return "";
        case Module::CorvantelRuntime: return "[corvantel:runtime] ";
        case Module::CorvantelSave: return "[corvantel:save] ";
        case Module::CorvantelDiagnostics: return "[corvantel:diagnostics] ";
        case Module::Audio: return "[audio] ";
        case Module::GbaBus: return "[gba:bus] ";
        case Module::GbaIo: return "[gba:io] ";
        case Module::DmaWatch: return "[dma-watch] ";
        case Module::DmaWatchTimed: return "[dma-watch:timed] ";
        case Module::MmioDump: return "[mmio-dump] ";
        case Module::Runtime: return "runtime: ";
        case Module::RuntimeArm: return "runtime_arm: ";
        case Module::RuntimeBreak: return "runtime_break: ";
        case Module::RuntimeIrq: return "runtime_irq: ";
        case Module::RuntimeTrace: return "runtime_trace: ";
        case Module::SelfHeal: return "self_heal: ";
        case Module::Rtc: return "rtc: ";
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
