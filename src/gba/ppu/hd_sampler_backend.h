#pragma once
// Capability line of the high-resolution affine sampler, printed at start-up.
namespace gba {

inline const char* hd_sampler_backend_name() { return "HLE (cached indexed affine surface)"; }

}  // namespace gba
