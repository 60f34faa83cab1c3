#pragma once
// The Game Boy port's keys in its runtime_prefs.ini: eight buttons, two key
// slots each, no key held by two slots.
#include <cstdint>

namespace corvantel {

inline constexpr int kGbButtons = 8;

extern const char* const kGbButtonNames[kGbButtons];

void gb_keys_load(const char* path);
std::int32_t gb_key_get(const char* path, std::int32_t button, std::int32_t slot);
std::int32_t gb_key_get_primary(const char* path, std::int32_t button);
void gb_key_set(const char* path, std::int32_t button, std::int32_t slot, std::int32_t code);
void gb_key_set_primary(const char* path, std::int32_t button, std::int32_t code);
void gb_keys_reset(const char* path);

}  // namespace corvantel
