#pragma once
// The BIOS calls that hle_swi performs, one function each. Every function
// works on g_cpu and guest memory and returns the cycles to charge, or
// kHleDecline when the BIOS code must run the call instead.
#include <cstdint>

namespace runtime_hle {

inline constexpr std::uint32_t kHleDecline = 0xFFFFFFFFu;
// Flat cost of the calls without a model of their own.
inline constexpr std::uint32_t kHleFlatCycles = 45;

// The BIOS arctangent of a signed 1.14 value: its polynomial's final and
// middle terms and the cycles of its multiplications.
struct ArcTanModel {
    std::uint32_t result;  // upper 16 bits of the last product
    std::uint32_t r1;      // -(x * x >> 14)
    std::uint32_t r3;      // last polynomial term
    std::uint32_t cycles;
};
ArcTanModel arctan_model(std::int32_t x);

// Multiplier early-termination class (1-4) of a 32-bit value.
inline std::uint32_t multiplier_class(std::uint32_t v) {
    const auto all_same = [v](int from_bit) {
        const std::uint32_t high = v >> from_bit;
        return high == 0 || high == (0xFFFFFFFFu >> from_bit);
    };
    if (all_same(8)) return 1;
    if (all_same(16)) return 2;
    if (all_same(24)) return 3;
    return 4;
}

// hle_math.cpp
std::uint32_t swi_div();
std::uint32_t swi_div_arm();
std::uint32_t swi_sqrt();
std::uint32_t swi_arctan();
std::uint32_t swi_arctan2();

// hle_memory.cpp
std::uint32_t swi_cpu_set();
std::uint32_t swi_cpu_fast_set();
std::uint32_t swi_bios_checksum();
std::uint32_t swi_bg_affine_set();
std::uint32_t swi_obj_affine_set();
std::uint32_t swi_sound_bias();
std::uint32_t swi_midi_key_to_freq();

// hle_unpack.cpp
std::uint32_t swi_bit_unpack();
std::uint32_t swi_lz77_wram();
std::uint32_t swi_lz77_vram();
std::uint32_t swi_huff();
std::uint32_t swi_rl_wram();
std::uint32_t swi_rl_vram();
std::uint32_t swi_diff8_wram();
std::uint32_t swi_diff8_vram();
std::uint32_t swi_diff16();

}  // namespace runtime_hle
