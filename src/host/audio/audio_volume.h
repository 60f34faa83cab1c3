#pragma once
// The user volume applied to queued sound.
#include <cstddef>
#include <cstdint>

namespace corvantel {

// out[i] = volume x in[i] / 100, truncated toward zero (volume 0..100).
void scale_audio_volume(const std::int16_t* in, std::int16_t* out, std::size_t count, std::int32_t volume);

}  // namespace corvantel
