#pragma once
// The per-frame steps that move sound out of the machine and host sensor
// data into it: the audio pump and the gyro feed.
#include <cstddef>
#include <cstdint>

namespace gba {
class Apu;
}

namespace corvantel {

// At most this many samples leave the machine per frame.
inline constexpr std::size_t kAudioPumpBlock = 2048;

// Where a drained block goes: samples, count, their rate in Hz.
using AudioSink = void (*)(void* user, std::int16_t* samples, std::size_t count, std::int32_t rate_hz);

// One block from the sound unit, mixed with the host clip voices and handed
// to `sink`; under fast-forward the block is drained and dropped. Returns the
// samples drained.
std::size_t pump_audio_block(gba::Apu& apu, bool fast_forward_active, AudioSink sink, void* user);

// The gyro offset for the host's tilt input: a mouse drag (25 per pixel)
// when mouse tilt is on, else the device's rotation rate in rad/s, scaled by
// the user's sensitivity and the game's calibration, clamped to +-1536.
int host_gyro_offset(std::int32_t mouse_dx, bool mouse_tilt, float gyro_rate, float sensitivity, float calibration);

}  // namespace corvantel
