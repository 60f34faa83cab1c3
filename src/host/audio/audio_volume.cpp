#include "host/audio/audio_volume.h"

namespace corvantel {

void scale_audio_volume(const std::int16_t* in, std::int16_t* out, std::size_t count, std::int32_t volume) {
    std::size_t i = 0;
    // Eight at a time, so that the compiler can keep them in one vector.
    for (; i + 8 <= count; i += 8)
        for (std::size_t k = 0; k < 8; ++k) out[i + k] = static_cast<std::int16_t>(volume * in[i + k] / 100);
    for (; i < count; ++i) out[i] = static_cast<std::int16_t>(volume * in[i] / 100);
}

}  // namespace corvantel
