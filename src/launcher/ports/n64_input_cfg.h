/*
 * Callers pass the file path with each call and address a binding by device, input and slot;
 * loading happens on first need, and the set and reset calls save at once.
 */
#pragma once
// The N64 port's input.cfg: a keyboard and a controller device, 18 inputs,
// two slots each.
#include <cstddef>
#include <cstdint>

namespace corvantel {

inline constexpr int kN64Devices = 2;  // 0 keyboard ("kb"), 1 controller ("pad")
inline constexpr int kN64Inputs = 18;

// These numbers are also written out as plain digits in the default table and in the list of file
// words, so a changed value must be changed there too.
enum N64BindKind : std::int32_t {
    kN64None = 0,
    kN64Key = 1,
    kN64Button = 2,
    kN64AxisPlus = 3,
    kN64AxisMinus = 4,
    kN64JoyButton = 5,
    kN64JoyAxisPlus = 6,
    kN64JoyAxisMinus = 7,
};

extern const char* const kN64InputNames[kN64Inputs];

void n64_input_cfg_load(const char* path);
void n64_binding_get(const char* path, std::int32_t device, std::int32_t input, std::int32_t slot, std::int32_t* kind,
                     std::int32_t* value);
void n64_binding_set(const char* path, std::int32_t device, std::int32_t input, std::int32_t slot, std::int32_t kind,
                     std::int32_t value);
void n64_bindings_reset_device(const char* path, std::int32_t device);
void n64_binding_text(std::int32_t kind, std::int32_t value, char* buffer, std::size_t size);
void n64_input_ini_path(const char* path, char* buffer, std::size_t size);

}  // namespace corvantel
