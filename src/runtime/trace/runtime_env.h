#pragma once
// The execution core's readers of environment switches. Each caller keeps
// the answer it needs (usually in a guarded static).
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace runtime_env {

// Set, non-empty and not starting with '0'.
inline bool switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// Present with any value, the empty one included.
inline bool present(const char* name) { return std::getenv(name) != nullptr; }

// Unsigned number with the C base prefixes (0x hexadecimal, leading 0 octal);
// absent or empty: nothing.
inline std::optional<std::uint64_t> number(const char* name, int base = 0) {
    const char* v = std::getenv(name);
    if (v == nullptr || v[0] == '\0') return std::nullopt;
    return static_cast<std::uint64_t>(std::strtoull(v, nullptr, base));
}

}  // namespace runtime_env
