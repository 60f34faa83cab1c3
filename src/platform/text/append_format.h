#pragma once
// printf-style text appended to a string, whole however long it is: the
// debug server's replies and the emitter's source pieces are built this way.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

namespace corvantel::platform {

inline void append_vformat(std::string& out, const char* format, va_list args) {
    char buffer[512];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer) {
        out.append(buffer, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        // Longer pieces take a second pass on the heap.
        const auto size = static_cast<std::size_t>(n) + 1;
        std::unique_ptr<char[]> heap(new char[size]);
        const int m = std::vsnprintf(heap.get(), size, format, again);
        if (m >= 0) out.append(heap.get(), static_cast<std::size_t>(m));
    }
    va_end(again);
}

inline void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void append_format(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    append_vformat(out, format, args);
    va_end(args);
}

}  // namespace corvantel::platform
