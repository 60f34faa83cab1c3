// The window's audio output: the SDL playback device, opened at creation in
// callback mode (the audio bridge resamples to the device's rate) or in
// queue mode (CORVANTEL_AUDIO_DIRECT: samples queued at the device's rate),
// the per-frame queueing with the user volume, and the probe lines.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/audio/audio_bridge.h"
#include "host/audio/audio_volume.h"
#include "host/window/audio_output_detail.h"
#include "host/window/host_window_detail.h"
#include "host/window/window_messages.h"
#include "platform/env/env_switch.h"

namespace corvantel {
namespace {

// Takes sample blocks from the caller and gets them to an SDL device by one of two paths chosen in
// open_audio_output. queue_audio checks the window and passes the block to queue_audio_output,
// which applies the volume, then either steps it to the device's rate and queues it with SDL, or
// pushes it into the bridge. SDL's audio thread pulls from the bridge through
// audio_bridge_callback; bridge_mutex guards the bridge between the two threads, and a cleared
// bridge_ready means silence there. The device has to be closed before the bridge and mutex go,
// the order close_audio_output keeps.
constexpr int kDeviceRate = 65536;
constexpr Uint16 kDeviceSamples = 1024;
// Queue mode plays once more than this many bytes wait (8192 samples).
constexpr Uint32 kDirectStartBytes = 16383;
constexpr std::uint64_t kProbeEvery = 120;

// Each mode's probe reads the switch once per process.
bool direct_probe_on() {
    static const bool on = runtime_env::switch_on("CORVANTEL_AUDIO_PROBE");
    return on;
}
bool bridge_probe_on() {
    static const bool on = runtime_env::switch_on("CORVANTEL_AUDIO_PROBE");
    return on;
}

// Callback mode's probe totals and the once-per-process queue failure line.
std::uint64_t g_bridge_probe_pushes = 0;
std::uint64_t g_bridge_probe_samples = 0;
bool g_queue_failure_reported = false;

// Mono 16-bit samples take 2 bytes, so at 65536 Hz a millisecond is 131.072 bytes and 16384 queued
// bytes are 125 ms. A rate of 0 yields 0 instead of a division by zero.
double queue_ms(Uint32 bytes, std::uint32_t rate) { return rate ? bytes / (rate * 2.0 / 1000.0) : 0.0; }

// The queue device keeps the rate it opened at; a guest block at another
// rate is stepped to it (sample and hold) so its pitch stays right.
std::int32_t convert_to_rate(const std::int16_t* samples, std::int32_t count, std::uint32_t from, std::uint32_t to,
                             std::vector<std::int16_t>& out) {
    // from must not be 0; the caller checks it. 64-bit products keep count * to from overflowing.
    // For 400 samples going from 32768 to 65536 Hz, frames is 800 and each input sample is used
    // twice; i * from / to stays below count because i stays below count * to / from.
    const std::uint64_t frames = static_cast<std::uint64_t>(count) * to / from;
    out.resize(static_cast<std::size_t>(frames));
    for (std::uint64_t i = 0; i < frames; ++i) out[i] = samples[i * from / to];
    return static_cast<std::int32_t>(frames);
}

void queue_direct(AudioOutput& m, const std::int16_t* samples, std::int32_t count) {
    DirectAudioStats& st = m.direct_stats;
    Uint32 queued = SDL_GetQueuedAudioSize(m.audio_device);
    // An empty queue while playing is an underrun: pausing lets the queue build up to the start
    // threshold again, instead of playing each block as it arrives with gaps between.
    if (m.direct_playing && queued == 0) {
        ++st.underruns;
        m.direct_playing = 0;
        SDL_PauseAudioDevice(m.audio_device, 1);
    }
    // The low mark is read before queueing and the high mark after it. The first push stores its
    // reading outright, so the field's initial value can't pass for a minimum.
    st.min_queued = st.pushes == 0 ? queued : std::min(st.min_queued, queued);
    if (SDL_QueueAudio(m.audio_device, samples, static_cast<Uint32>(count) * 2) != 0) {
        if (!g_queue_failure_reported) {
            g_queue_failure_reported = true;
            window_say("host_window: SDL_QueueAudio failed: %s\n", SDL_GetError());
        }
        return;
    }
    queued = SDL_GetQueuedAudioSize(m.audio_device);
    st.max_queued = std::max(st.max_queued, queued);
    ++st.pushes;
    st.samples += static_cast<std::uint64_t>(count);
    // With blocks of 1000 samples the ninth starts playback: eight make 16000 bytes, nine make
    // 18000, and a paused device drains nothing.
    if (!m.direct_playing && queued > kDirectStartBytes) {
        m.direct_playing = 1;
        SDL_PauseAudioDevice(m.audio_device, 0);
    }
    if (!direct_probe_on()) return;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t s = samples[i];
        if (s == 0) continue;
        ++st.nonzero_samples;
        st.peak = std::max(st.peak, std::abs(s));
        st.sum_squares += static_cast<long double>(s) * s;
    }
    st.window_samples += static_cast<std::uint64_t>(count);
    if (st.pushes % kProbeEvery != 0) return;
    // Silent samples count in the divisor: 0, 0, 300, -400 have squares summing to 250000, a mean
    // of 62500 and an rms of 250.
    const double rms = st.window_samples ? std::sqrt(static_cast<double>(st.sum_squares / st.window_samples)) : 0.0;
    window_say(
        "[gba-audio-probe] direct pushes=%llu audio=%.1fs queue=%.1fms min=%.1fms max=%.1fms underrun=%llu "
        "block_nonzero=%zu/%zu rms=%.1f peak=%d\n",
        static_cast<unsigned long long>(st.pushes), static_cast<double>(st.samples) / 65536.0,
        queue_ms(queued, m.direct_rate), queue_ms(st.min_queued, m.direct_rate), queue_ms(st.max_queued, m.direct_rate),
        static_cast<unsigned long long>(st.underruns), static_cast<std::size_t>(st.nonzero_samples),
        static_cast<std::size_t>(st.window_samples), rms, static_cast<int>(st.peak));
    st.sum_squares = 0;
    st.nonzero_samples = 0;
    st.peak = 0;
    st.window_samples = 0;
    st.min_queued = st.max_queued = queued;
}

void probe_bridge(AudioOutput& m, std::int32_t count) {
    ++g_bridge_probe_pushes;
    g_bridge_probe_samples += static_cast<std::uint64_t>(count);
    if (g_bridge_probe_pushes % kProbeEvery != 0) return;
    AudioBridgeStats st;
    SDL_LockMutex(m.bridge_mutex);
    AudioBridge::stats(&m.bridge, &st);
    const double fill = AudioBridge::fill_ms(&m.bridge);
    const double output_rate = m.bridge.config.output_rate;
    SDL_UnlockMutex(m.bridge_mutex);
    const double audio_s = static_cast<double>(g_bridge_probe_samples) / 65536.0;
    // This build translates no guest code at run time: its compile time is 0.
    const double compile_ms = 0.0;
    window_say(
        "[gba-audio-probe] pushes=%llu audio=%.1fs bridge_underrun=%llu(%.2f/s) stretch=%.0fms(ev=%llu) "
        "overflow_drops=%llu fill_ms=%.1f corr=%+.3f%% gt_compile=%.1fms(+%.1fms)\n",
        static_cast<unsigned long long>(g_bridge_probe_pushes), audio_s, static_cast<unsigned long long>(st.underruns),
        audio_s > 0 ? static_cast<double>(st.underruns) / audio_s : 0.0,
        output_rate > 0 ? static_cast<double>(st.stretched_frames) * 1000.0 / output_rate : 0.0,
        static_cast<unsigned long long>(st.stretch_events), static_cast<unsigned long long>(st.overflow_drops), fill,
        st.correction * 100.0, compile_ms, 0.0);
}

// A new producer rate: a filter built for a rate above the device's (or
// needed for one) is rebuilt; otherwise only the rate changes. False when a
// rebuild failed and the bridge is off.
bool follow_source_rate(AudioOutput& m, std::uint32_t rate) {
    if (rate == 0 || rate == static_cast<std::uint32_t>(m.bridge.config.input_rate)) return true;
    SDL_LockMutex(m.bridge_mutex);
    const double old_rate = m.bridge.config.input_rate;
    const double output_rate = m.bridge.config.output_rate;
    bool ok = true;
    // With a 48000 Hz device, going from 32000 to 44100 changes the rate field alone, while 65536
    // to 32768 or back rebuilds the filter.
    if (old_rate > output_rate || rate > output_rate) {
        AudioBridgeConfig config = m.bridge.config;
        config.input_rate = rate;
        if (AudioBridge::init(&m.bridge, &config) != 0) {
            // Cleared under the lock: the callback checks it again there.
            m.bridge_ready = 0;
            ok = false;
        }
    } else {
        m.bridge.config.input_rate = rate;
    }
    SDL_UnlockMutex(m.bridge_mutex);
    return ok;
}

}  // namespace

void audio_bridge_callback(void* user, std::uint8_t* stream, int bytes) {
    auto* m = static_cast<AudioOutput*>(user);
    // Also covers a failed mutex creation: bridge_ready then stays 0 and the null mutex isn't
    // locked. SDL doesn't clear the buffer beforehand, so silence has to be written.
    if (!m || !m->bridge_ready) {
        SDL_memset(stream, 0, static_cast<std::size_t>(bytes));
        return;
    }
    SDL_LockMutex(m->bridge_mutex);
    if (m->bridge_ready) {
        // pull is asked for whole samples, so the last byte of an odd-sized buffer is cleared
        // here: 5 bytes are 2 samples and one spare.
        if (bytes % 2) stream[bytes - 1] = 0;
        AudioBridge::pull(&m->bridge, reinterpret_cast<std::int16_t*>(stream), bytes / 2);
    } else {
        SDL_memset(stream, 0, static_cast<std::size_t>(bytes));
    }
    SDL_UnlockMutex(m->bridge_mutex);
}

void open_audio_output(AudioOutput& m) {
    m.direct_audio = runtime_env::switch_on("CORVANTEL_AUDIO_DIRECT") ? 1 : 0;
    SDL_AudioSpec want{};
    want.freq = kDeviceRate;
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = kDeviceSamples;
    // SDL_QueueAudio works on a device opened without a callback, so direct mode leaves it null.
    // In callback mode SDL keeps &m until the device closes.
    if (!m.direct_audio) {
        want.callback = audio_bridge_callback;
        want.userdata = &m;
    }
    const char* name = runtime_env::nonempty_text("CORVANTEL_AUDIO_DEVICE");
    SDL_AudioSpec have{};
    // A null name picks the default device. Direct mode allows no changes, so SDL converts from
    // the requested format itself; bridge mode accepts another rate, reported in have.freq and
    // used for the bridge's config.
    m.audio_device = SDL_OpenAudioDevice(name, 0, &want, &have, m.direct_audio ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (m.audio_device == 0) {
        window_say("host_window: no audio device (%s); the session runs without sound\n", SDL_GetError());
        return;
    }
    if (m.direct_audio) {
        m.direct_rate = static_cast<std::uint32_t>(have.freq);
        const char* driver = SDL_GetCurrentAudioDriver();
        window_say("host_window: audio=direct-queue driver=%s device=%s format=%dHz mono S16 quantum=%u\n",
                   driver ? driver : "(unknown)", name ? name : "(default)", have.freq, unsigned{have.samples});
        if (direct_probe_on()) {
            const int devices = SDL_GetNumAudioDevices(0);
            for (int i = 0; i < devices; ++i) {
                const char* device = SDL_GetAudioDeviceName(i, 0);
                window_say("host_window: audio_device[%d]=%s\n", i, device ? device : "");
            }
        }
        return;  // paused until the queue fills
    }
    m.bridge_mutex = SDL_CreateMutex();
    const AudioBridgeConfig config = audio_bridge_host_config(have.freq);
    if (m.bridge_mutex && AudioBridge::init(&m.bridge, &config) == 0) m.bridge_ready = 1;
    // Unpaused last, once mutex and bridge are ready; if either failed the callback writes
    // silence.
    SDL_PauseAudioDevice(m.audio_device, 0);
}

void HostWindow::queue_audio(const std::int16_t* samples, std::int32_t count) { queue_audio(samples, count, 65536); }

// SDL_CloseAudioDevice returns after a running callback has ended. The id goes to 0, which makes a
// repeat call do nothing and queue_audio_output drop its blocks.
void stop_audio_device(AudioOutput& m) {
    if (m.audio_device == 0) return;
    SDL_CloseAudioDevice(m.audio_device);
    m.audio_device = 0;
}

void close_audio_output(AudioOutput& m) {
    stop_audio_device(m);
    if (m.bridge_ready) AudioBridge::destroy(&m.bridge);
    if (m.bridge_mutex) SDL_DestroyMutex(m.bridge_mutex);
    m.bridge_mutex = nullptr;
}

void HostWindow::queue_audio(const std::int16_t* samples, std::int32_t count, std::uint32_t source_rate) {
    if (!created || !impl || !samples || count <= 0) return;
    queue_audio_output(impl->audio, samples, count, source_rate);
}

void queue_audio_output(AudioOutput& m, const std::int16_t* samples, std::int32_t count, std::uint32_t source_rate) {
    if (m.audio_device == 0) return;
    const std::int16_t* block = samples;
    // The caller's samples are const, so a scaled copy goes to volume_scratch; at 100 the block
    // passes through uncopied.
    if (m.volume != 100) {
        m.volume_scratch.resize(static_cast<std::size_t>(count));
        scale_audio_volume(samples, m.volume_scratch.data(), static_cast<std::size_t>(count), m.volume);
        block = m.volume_scratch.data();
    }
    if (m.direct_audio) {
        // A source rate of 0 is taken as the device's own, which also keeps 0 out of the division
        // in convert_to_rate.
        if (source_rate != 0 && m.direct_rate != 0 && source_rate != m.direct_rate) {
            static std::vector<std::int16_t> converted;
            count = convert_to_rate(block, count, source_rate, m.direct_rate, converted);
            // A tiny block can round down to nothing: 1 sample from 96000 to 65536 Hz gives 0
            // frames.
            if (count <= 0) return;
            block = converted.data();
        }
        queue_direct(m, block, count);
        return;
    }
    // Without a bridge the callback plays silence and the samples go nowhere.
    if (!m.bridge_ready || !follow_source_rate(m, source_rate)) return;
    SDL_LockMutex(m.bridge_mutex);
    AudioBridge::push(&m.bridge, block, count);
    SDL_UnlockMutex(m.bridge_mutex);
    if (bridge_probe_on()) probe_bridge(m, count);
}

}  // namespace corvantel
