/*
 * Turns a fatal signal into one line on standard error. While a CrashLineScope lives,
 * write_crash_line is the installed handler; it has format_crash_line build the text in a stack
 * buffer from the guest registers and depth counters, then writes it raw.
 */
#include "host/session/crash_line.h"

#include <cstdint>
#include <cstring>

#include "platform/crash_signals.h"
#include "platform/signal_safe_io.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/exceptions/exceptions.h"

namespace corvantel {
namespace {

// Text building without stdio, which a signal handler may not use.
struct LineBuilder {
    // Nothing here checks for room or adds a terminating NUL: the caller supplies enough space and
    // uses n as the length.
    char* out;
    unsigned n = 0;
    void text(const char* s) {
        const std::size_t len = std::strlen(s);
        std::memcpy(out + n, s, len);
        n += static_cast<unsigned>(len);
    }
    void decimal(std::uint32_t v) {
        char digits[10];
        int i = 0;
        // Digits come out lowest first, so 120 is stored as 0, 2, 1 and copied backwards; do-while
        // makes zero print "0".
        do {
            digits[i++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (i > 0) out[n++] = digits[--i];
    }
    void hex8(std::uint32_t v) {
        static const char kDigits[] = "0123456789ABCDEF";
        text("0x");
        for (int shift = 28; shift >= 0; shift -= 4) out[n++] = kDigits[(v >> shift) & 0xF];
    }
};

void write_crash_line(int signal, const char* name) {
    char line[192];
    const unsigned n = format_crash_line(line, signal, name);
    platform::raw_write_stderr(line, n);
}

}  // namespace

unsigned format_crash_line(char* out, int signal, const char* name) {
    LineBuilder b{out};
    b.text("[corvantel:runtime] crashed on ");
    // Capping the name at 15 characters bounds the line: with ten-digit numbers throughout it
    // reaches 149 bytes, within the promised 160.
    b.text(std::strlen(name) < 16 ? name : "signal");
    b.text(" (signal ");
    b.decimal(static_cast<std::uint32_t>(signal));
    b.text(") at guest pc=");
    b.hex8(g_cpu.R[15]);
    b.text(" cpsr=");
    b.hex8(g_cpu.cpsr);
    b.text(" irq_depth=");
    b.decimal(g_runtime_irq_depth);
    b.text(" call_depth=");
    b.decimal(runtime_call_stack_depth());
    b.text("\n");
    return b.n;
}

CrashLineScope::CrashLineScope() { platform::install_crash_signal_handlers(write_crash_line); }

CrashLineScope::~CrashLineScope() { platform::restore_crash_signal_handlers(); }

}  // namespace corvantel
