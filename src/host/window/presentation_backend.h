#pragma once
// Capability line of the presentation path, printed at start-up.
namespace corvantel {

inline const char* presentation_backend_name() {
    return "HLE (fused native texture packing; RGB24 capability fallback)";
}

}  // namespace corvantel
