#pragma once
// The capability texts printed at start-up ("bios_backend=", "scanline_backend=",
// "dma_ram_backend=", ...), kept in one table so the banner has one source.
// The named accessors below and runtime_bios_mode_name read from it.
namespace gba {

struct BackendNames {
    const char* bios_lle;
    const char* bios_hle;
    const char* bios_math_lle;
    const char* bios_math_hle;
    const char* scanline;
    const char* memory;
    const char* dma_ram;
    const char* hd_sampler;
    const char* presentation;
};

inline constexpr BackendNames kBackendNames{
    .bios_lle = "LLE (recompiled BIOS)",
    .bios_hle = "HLE (with LLE fallback)",
    .bios_math_lle = "LLE",
    .bios_math_hle = "HLE (Div/DivArm/ArcTan2)",
    .scanline = "HLE (tile-span native-color composition)",
    .memory = "HLE (native ordinary RAM)",
    .dma_ram = "LLE (per-unit DMA bus service)",
    .hd_sampler = "HLE (cached indexed affine surface)",
    .presentation = "HLE (fused native texture packing; RGB24 capability fallback)",
};

// dma_ram_backend_name is declared with the DMA controller (gba/dma/dma.h).
inline const char* hd_sampler_backend_name() { return kBackendNames.hd_sampler; }

}  // namespace gba

namespace corvantel {

inline const char* presentation_backend_name() { return gba::kBackendNames.presentation; }

}  // namespace corvantel
