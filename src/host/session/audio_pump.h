#pragma once
// The per-frame steps that move sound out of the machine and host sensor
// data into it: the audio pump and the gyro feed.
#include <cstddef>
#include <cstdint>

namespace gba {
class Apu;
class GbaGyro;
}  // namespace gba

namespace corvantel {

class HostWindow;
struct HostInput;
struct RunOptions;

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

// The frame body's audio step, every handled frame (also when fast-forward
// skipped the picture): one block to the window's audio output.
void pump_audio(gba::Apu& apu, HostWindow& window, bool fast_forward_active);

// The game's gyro calibration where it is usable (finite, above 0), else 1.
float gyro_calibration(const RunOptions& options);

// A host action when the cartridge has a gyro and live input applies.
void feed_host_gyro(const HostInput& input, gba::GbaGyro& gyro, float sensitivity, float calibration);

// The execution core's host pump in window mode (every 16384 guest cycles
// once 8 ms have passed), so the window stays responsive through long guest
// stretches between frames; and its installation with the core.
void pump_sdl_events(HostWindow& window);
void install_sdl_event_pump(HostWindow& window);

}  // namespace corvantel
