#pragma once
// Where the dispatcher asks the RAM-code views (code the game copies to RAM,
// translated once and recognised by its bytes). The registry is empty until
// the view matcher is linked in and registers itself here.
#include <cstdint>

struct RuntimeRamCodeMatch {
    void (*ram_fn)();
    void (*cart_fn)();
    std::uint32_t base;    // run-time guest address of the view's first byte
    std::uint32_t offset;  // byte offset of the matched instruction
};

struct RuntimeRamCodeViews {
    std::uint32_t record_count = 0;
    // True with *out filled when a registered view holds (pc, thumb).
    bool (*match)(std::uint32_t pc, std::uint32_t thumb, RuntimeRamCodeMatch* out) = nullptr;
    // Bit r set: match may answer for a pc in region r (pc >> 24). A
    // matcher installed without saying so may answer anywhere.
    std::uint32_t regions = 0xFFFFu;
};
extern RuntimeRamCodeViews g_runtime_ram_code_views;

// Run-time base of the view being entered, set by the dispatcher.
extern thread_local std::uint32_t g_runtime_native_ram_base;
