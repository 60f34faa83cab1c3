/*
 * Moves one block of sound from the emulated sound unit to the window and turns host tilt input
 * into a gyro offset. A block is drained, has the clip voices mixed in at its own rate and goes to
 * the sink, in that order. The gyro path picks mouse or sensor motion, scales it and clamps it.
 */
#include "host/session/audio_pump.h"

#include <algorithm>
#include <cmath>

#include "gba/apu/apu.h"
#include "gba/apu/clip_mixer.h"
#include "gba/gpio/gyro.h"
#include "host/config/run_options.h"
#include "host/window/host_window.h"

namespace corvantel {

std::size_t pump_audio_block(gba::Apu& apu, bool fast_forward_active, AudioSink sink, void* user) {
    std::int16_t block[kAudioPumpBlock];
    std::int32_t rate = 0;
    const std::size_t n = apu.drain_output(block, kAudioPumpBlock, &rate);
    // Fast-forward is silent: the sound unit is still drained every frame.
    if (n == 0 || fast_forward_active) return n;
    gba::clip_mixer_mix(block, n, static_cast<std::uint32_t>(rate));
    if (sink) sink(user, block, n, rate);
    return n;
}

int host_gyro_offset(std::int32_t mouse_dx, bool mouse_tilt, float gyro_rate, float sensitivity, float calibration) {
    // A 10 pixel drag gives 250; with sensitivity 0.5 and calibration 1 the offset is 125.
    const double raw = mouse_tilt ? double(mouse_dx) * 25 : -128.0 * double(gyro_rate);
    const double value = std::trunc(raw * double(sensitivity) * double(calibration));
    // NaN would pass through std::clamp, and converting it to int is undefined.
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::clamp(value, -1536.0, 1536.0));
}

void pump_audio(gba::Apu& apu, HostWindow& window, bool fast_forward_active) {
    // The lambda captures nothing, so it converts to the plain function pointer the sink needs;
    // the window travels through user.
    pump_audio_block(
        apu, fast_forward_active,
        [](void* user, std::int16_t* samples, std::size_t count, std::int32_t rate) {
            static_cast<HostWindow*>(user)->queue_audio(samples, static_cast<std::int32_t>(count),
                                                        static_cast<std::uint32_t>(rate));
        },
        &window);
}

float gyro_calibration(const RunOptions& options) {
    const float c = options.gyro_calibration;
    return std::isfinite(c) && c > 0.0f ? c : 1.0f;
}

void feed_host_gyro(const HostInput& input, gba::GbaGyro& gyro, float sensitivity, float calibration) {
    gyro.set_offset(host_gyro_offset(input.mouse_dx, input.mouse_drag != 0, input.gyro_z, sensitivity, calibration));
}

}  // namespace corvantel
