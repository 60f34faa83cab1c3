#pragma once
// BIOS services run in host code. In the high-level mode the SWI entry first
// offers every SWI number to hle_swi; the math, copy and decompression calls
// are performed here on g_cpu and on guest memory through the bus helpers,
// charged with a cycle model of the console's BIOS, and every other number
// falls back to the BIOS code itself.
#include <cstdint>

inline constexpr int kRuntimeBiosModeLle = 0;  // "LLE (recompiled BIOS)"
inline constexpr int kRuntimeBiosModeHle = 1;  // "HLE (with LLE fallback)"

extern int g_runtime_bios_mode;

// Stores the mode; installs hle_swi in g_runtime_swi_hook for mode 1 and
// clears the slot for any other value.
void runtime_set_bios_mode(int mode);
int runtime_bios_mode();
const char* runtime_bios_mode_name(int mode);
// The math calls are never split off from the HLE mode: always 0.
int runtime_bios_math_hle_enabled();

// 1: performed here (registers, memory and cycles done); 0: run the BIOS.
int hle_swi(std::uint32_t number);

// The checksum the console's own BIOS reports for SWI 13.
inline constexpr std::uint32_t kBiosChecksumValue = 0xBAAE187Fu;
