// The BIOS mode and the SWI table of the high-level emulation.
#include "gba/backend_names.h"
#include "hle_detail.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/hle/bios_hle.h"
#include "runtime/scheduler/scheduler.h"

int g_runtime_bios_mode = kRuntimeBiosModeLle;

namespace {

using HleCall = std::uint32_t (*)();

// Indexed by SWI number; null: reset, halt, wait and sound-driver calls,
// which the BIOS code runs.
constexpr HleCall kHleCalls[32] = {
    nullptr,                            // 0 SoftReset
    nullptr,                            // 1 RegisterRamReset
    nullptr,                            // 2 Halt
    nullptr,                            // 3 Stop
    nullptr,                            // 4 IntrWait
    nullptr,                            // 5 VBlankIntrWait
    runtime_hle::swi_div,               // 6
    runtime_hle::swi_div_arm,           // 7
    runtime_hle::swi_sqrt,              // 8
    runtime_hle::swi_arctan,            // 9
    runtime_hle::swi_arctan2,           // 10
    runtime_hle::swi_cpu_set,           // 11
    runtime_hle::swi_cpu_fast_set,      // 12
    runtime_hle::swi_bios_checksum,     // 13
    runtime_hle::swi_bg_affine_set,     // 14
    runtime_hle::swi_obj_affine_set,    // 15
    runtime_hle::swi_bit_unpack,        // 16
    runtime_hle::swi_lz77_wram,         // 17
    runtime_hle::swi_lz77_vram,         // 18
    runtime_hle::swi_huff,              // 19
    runtime_hle::swi_rl_wram,           // 20
    runtime_hle::swi_rl_vram,           // 21
    runtime_hle::swi_diff8_wram,        // 22
    runtime_hle::swi_diff8_vram,        // 23
    runtime_hle::swi_diff16,            // 24
    runtime_hle::swi_sound_bias,        // 25
    nullptr,                            // 26 SoundDriverInit
    nullptr,                            // 27 SoundDriverMode
    nullptr,                            // 28 SoundDriverMain
    nullptr,                            // 29 SoundDriverVSync
    nullptr,                            // 30 SoundChannelClear
    runtime_hle::swi_midi_key_to_freq,  // 31
};

}  // namespace

int hle_swi(std::uint32_t number) {
    if (number >= 32 || !kHleCalls[number]) return 0;
    const std::uint32_t cycles = kHleCalls[number]();
    if (cycles == runtime_hle::kHleDecline) return 0;
    runtime_tick(cycles);
    return 1;
}

void runtime_set_bios_mode(int mode) {
    g_runtime_bios_mode = mode;
    g_runtime_swi_hook = mode == kRuntimeBiosModeHle ? hle_swi : nullptr;
}

int runtime_bios_mode() { return g_runtime_bios_mode; }

const char* runtime_bios_mode_name(int mode) {
    if (mode == kRuntimeBiosModeLle) return gba::kBackendNames.bios_lle;
    if (mode == kRuntimeBiosModeHle) return gba::kBackendNames.bios_hle;
    return "unknown";
}

int runtime_bios_math_hle_enabled() { return 0; }
