#pragma once
// Environment switches of the I/O block: on when set with a first character
// that is neither NUL nor '0'. Callers cache the answer once per process.
#include <cstdlib>

namespace gba::detail {

inline bool env_switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

inline bool env_set_nonempty(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
}

}  // namespace gba::detail
