// The window run mode of a session.
#include "host/session/session_window.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "gba/ppu/hires/hd_frame.h"
#include "host/battery/battery_save.h"
#include "host/dumps/picture_dump.h"
#include "host/session/audio_pump.h"
#include "host/session/host_actions.h"
#include "host/session/session_dumps.h"
#include "host/session/session_menu.h"
#include "host/session/session_state.h"
#include "host/session/session_video.h"
#include "platform/env/env_switch.h"
#include "platform/folder_write.h"
#include "platform/log/messages.h"
#include "platform/stop_signals.h"
#include "platform/timing.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/fatal/fatal.h"
#include "runtime/yield/yield.h"

using quenlo::log::Module;

namespace corvantel {
namespace {

// Runs a session inside a host window, from set-up through the work done for each new guest frame
// to the final save flush. open_window_mode() prepares the state in s.window,
// windowed_frame_body() then handles one guest frame per call, and close_window_mode() ends the
// mode. Within a frame the picture goes into host_frame first, because both presentation and the
// frame dump read it from there. Steps that want the session to end set quit_requested, which the
// frame body returns to its caller. The pointer below lets the fatal-error hook, which takes no
// arguments, find the session it must close.
Session* g_fatal_session = nullptr;

std::uint64_t steady_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Gives 0 when the times are equal or reversed, since the unsigned subtraction would otherwise
// wrap to a huge duration. Fractions are cut off: 1999 ns counts as 1 microsecond.
std::uint32_t micros_between(std::uint64_t earlier, std::uint64_t later) {
    return later > earlier ? static_cast<std::uint32_t>((later - earlier) / 1000) : 0;
}

// Joins the two register bytes with the low byte first: 0x40 and 0x04 give 0x0440.
std::uint16_t dispcnt_of(const gba::GbaBus& bus) {
    return static_cast<std::uint16_t>(bus.io.regs[0] | bus.io.regs[1] << 8);
}

// The picture of the frame: the finished frame when the PPU has one and the
// view kept its size, else rendered now from the current registers.
void take_picture(Session& s) {
    // The geometry is refreshed before the size is worked out, so the buffer is measured with the
    // current row width and height.
    const bool resized = refresh_view_geometry(s);
    gba::GbaPpu& ppu = *s.ppu;
    WindowState& w = s.window;
    // Three bytes for each pixel: a 240 by 160 view needs 115200 bytes.
    const std::size_t size = std::size_t{ppu.row_width()} * ppu.frame_height() * 3;
    w.host_frame.resize(size);
    // The size test also keeps the copy below from reading past the end of a presentation buffer
    // that is smaller than the view.
    if (resized || !ppu.frame_ready || ppu.presentation_buffer.size() < size) {
        const gba::GbaBus& bus = *s.bus;
        ppu.render_frame(w.host_frame.data(), dispcnt_of(bus), bus.io.regs, bus.vram, bus.oam, bus.palette);
    } else {
        std::memcpy(w.host_frame.data(), ppu.presentation_pixels(), size);
    }
}

// The picture of `frame` as the window holds it, while the dump asks for it.
void dump_frame(Session& s, std::uint64_t frame) {
    FrameDump& d = s.window.frame_dump;
    // An empty folder is the off switch. With first = 100, frames 0 to 99 pass by without being
    // written or counted.
    if (d.folder.empty() || frame < d.first || d.written >= d.count) return;
    const gba::GbaPpu& ppu = *s.ppu;
    const std::vector<std::uint8_t> png = encode_png(s.window.host_frame.data(), ppu.row_width(), ppu.frame_height());
    char name[32];
    std::snprintf(name, sizeof name, "f_%06llu.png", static_cast<unsigned long long>(frame));
    const std::string path = d.folder + "/" + name;
    // An empty encoding is tested first, so a picture that failed to encode creates no file and is
    // handled like a failed write.
    if (png.empty() || platform::write_file_below(d.folder, name, png.data(), png.size(), platform::kDefaultFileMode,
                                                  platform::FolderReplace::any) != platform::WriteStatus::ok) {
        quenlo::log::message(Module::corvantel_runtime, "failed to write %s\n", path.c_str());
        // Clearing the folder makes later calls return at the first test, so the failure is logged
        // once and the session plays on.
        d.folder.clear();
        return;
    }
    // Only successful writes are counted. With count = 200, the 200th file asks the session to
    // quit.
    if (++d.written >= d.count) s.window.quit_requested = true;
}

void fatal_cleanup() {
    Session* s = g_fatal_session;
    // The pointer is cleared before closing starts, so a second fatal error during the close finds
    // null and returns instead of entering the close again.
    g_fatal_session = nullptr;
    if (!s) return;
    // close_window_mode() needs somewhere to put its error text; on this path the text and the
    // returned flush result are both dropped.
    std::string error;
    close_window_mode(*s, error);
}

}  // namespace

int open_window_mode(Session& s) {
    WindowState& w = s.window;
    if (!HostWindow::supported()) {
        return s.fail("[corvantel:runtime] --window requested but SDL2 is not available in this build\n");
    }
    const gba::GbaPpu& ppu = *s.ppu;
    const char* title = s.options.title && *s.options.title ? s.options.title : "corvantel";
    // Set before create(), so the preference is already in place when the window is made.
    w.window.prefer_opengl = s.config.internal_resolution > 1;
    if (!w.window.create(s.config.scale, static_cast<std::int32_t>(ppu.row_width()),
                         static_cast<std::int32_t>(ppu.frame_height()), title,
                         s.config.screen.empty() ? nullptr : s.config.screen.c_str(), s.config.linear_filter != 0,
                         s.config.sharp_filter != 0, s.resize_view_active, s.options.resizable_window != 0)) {
        std::fflush(stderr);
        runtime_clear_stacks();
        return 1;
    }
    w.active = true;
    // The key files, the touch policy, config.ini, the fast-forward speed,
    // rewind and autosave.
    start_host_actions(s);
    if (s.config.fullscreen != 0) w.window.set_fullscreen_mode(s.config.fullscreen);
    w.window.set_volume(s.config.volume);
    w.window.set_fps_readout(s.options.fps_readout_default != 0);
    attach_settings_menu(s);
    refresh_view_geometry(s);
    install_sdl_event_pump(w.window);
    // Sized after the geometry refresh and filled with zeros, so the buffer holds a black picture
    // until take_picture() fills it.
    w.host_frame.assign(std::size_t{ppu.row_width()} * ppu.frame_height() * 3, 0);
    w.pacer = std::make_unique<FramePacer>(FramePacer::kConsoleFramesPerSecond);
    w.pacer->unpaced = s.config.uncapped != 0;
    if (const char* path = runtime_env::nonempty_text("CORVANTEL_FRAME_PHASE")) {
        w.frame_phases.enabled = true;
        w.frame_phases.path = path;
        // All slots are allocated here, so recording during play never has to grow the vector.
        // record_frame_phases() ignores a ring that lacks this exact size.
        w.frame_phases.slots.assign(kFramePhaseSlots, FramePhaseRecord{});
    }
    w.frame_dump = frame_dump_from_environment();
    return 0;
}

// The folder is filled in last. Every earlier return therefore hands back an empty folder, which
// dump_frame() takes as no dump, whatever the other fields hold.
FrameDump frame_dump_from_environment() {
    FrameDump d;
    const char* folder = runtime_env::nonempty_text("CORVANTEL_FRAMEDUMP_DIR");
    if (!folder) return d;
    if (const char* start = runtime_env::nonempty_text("CORVANTEL_FRAMEDUMP_START")) {
        // A negative start would wrap to a frame that never comes.
        const std::optional<std::int64_t> first = runtime_env::parse_leading_decimal(start);
        // The sign alone is enough to refuse the value, so "-0" is turned down as well as "-5".
        if (start[0] == '-' || (first && *first < 0)) {
            quenlo::log::message(Module::corvantel_runtime,
                                 "ignoring CORVANTEL_FRAMEDUMP_DIR: CORVANTEL_FRAMEDUMP_START='%s' is below 0\n",
                                 start);
            return d;
        }
        d.first = runtime_env::parse_leading_unsigned(start, 0);
    }
    if (const char* count = runtime_env::text("CORVANTEL_FRAMEDUMP_COUNT")) {
        // Text without a leading number becomes 0 and is refused below like a real 0.
        const std::int64_t n = runtime_env::parse_leading_decimal(count).value_or(0);
        if (n <= 0) {
            quenlo::log::message(
                Module::corvantel_runtime,
                "ignoring CORVANTEL_FRAMEDUMP_DIR: CORVANTEL_FRAMEDUMP_COUNT='%s' asks for no frames\n", count);
            return d;
        }
        // Limited before the narrowing cast: 3000000000 becomes 2147483647 instead of turning
        // negative.
        d.count = static_cast<std::int32_t>(std::min<std::int64_t>(n, INT32_MAX));
    }
    d.folder = folder;
    return d;
}

// The times must come in the order t0 to t5, as each phase is the gap between two neighbours.
// Guest time is the exception: it runs from the end of the previous record to t0, so it also
// covers frames that fast-forward passed over without a record.
void record_frame_phases(FramePhaseRing& ring, std::uint64_t frame, std::uint64_t t0, std::uint64_t t1,
                         std::uint64_t t2, std::uint64_t t3, std::uint64_t t4, std::uint64_t t5) {
    if (ring.slots.size() != kFramePhaseSlots) return;
    FramePhaseRecord r;
    r.frame = frame;
    // The first record has no predecessor, so its guest time is 0 rather than the time since the
    // clock's start.
    r.guest_us = ring.last_end != 0 ? micros_between(ring.last_end, t0) : 0;
    r.render_us = micros_between(t0, t1);
    r.present_us = micros_between(t1, t2);
    r.audio_us = micros_between(t2, t3);
    r.pump_us = micros_between(t3, t4);
    r.pacer_us = micros_between(t4, t5);
    // No translator runs in this build, so no guest compile time accrues.
    const std::uint64_t compile_ns = 0;
    r.compile_us = static_cast<std::uint32_t>((compile_ns - ring.last_compile_ns) / 1000);
    // The mask works as a remainder because the slot count, 16384, is a power of two. Record
    // number 16385 lands in slot 1 and replaces the older record there.
    ring.slots[ring.count & (kFramePhaseSlots - 1)] = r;
    ring.last_end = t5;
    ring.last_compile_ns = compile_ns;
    ++ring.count;
}

bool write_frame_phases(const FramePhaseRing& ring) {
    if (ring.path.empty() || ring.count == 0) return false;
    platform::MadeFile out(ring.path);
    std::FILE* f = out.stream();
    if (!f) return false;
    std::fputs("frame,guest_us,render_us,present_us,audio_us,pump_us,pacer_us,compile_us\n", f);
    const std::uint64_t n = std::min<std::uint64_t>(ring.count, kFramePhaseSlots);
    // Walks from the oldest record still held to the newest. With count = 20000, n is 16384 and i
    // starts at 3616, so the rows stay in time order although the slots wrap.
    for (std::uint64_t i = ring.count - n; i < ring.count; ++i) {
        const FramePhaseRecord& r = ring.slots[i & (kFramePhaseSlots - 1)];
        std::fprintf(f, "%llu,%u,%u,%u,%u,%u,%u,%u\n", static_cast<unsigned long long>(r.frame), r.guest_us,
                     r.render_us, r.present_us, r.audio_us, r.pump_us, r.pacer_us, r.compile_us);
    }
    // The success message below is printed only once the commit has gone through.
    if (!out.commit()) return false;
    quenlo::log::message(Module::plain, "[frame-phase] dumped %llu frames -> %s\n", static_cast<unsigned long long>(n),
                         ring.path.c_str());
    std::fflush(stderr);
    return true;
}

// Picks the best picture on hand: the completed high-resolution frame, then the high-resolution
// output pixels, then the console picture in host_frame. Without a high-resolution renderer only
// the last applies, so host_frame must be filled before the call.
void present_session_frame(Session& s) {
    WindowState& w = s.window;
    gba::GbaPpu& ppu = *s.ppu;
    gba::GbaHighResolutionFrame* hd = ppu.hd_frame.get();
    if (!hd) {
        w.window.present_frame(w.host_frame.data());
        return;
    }
    try {
        // Deferred raster is turned on once the window can show such frames. The PPU's flag and
        // the frame's own setting are changed together, here and where it is turned off.
        if (!hd->deferred && w.window.hd_available()) {
            ppu.hd_deferred = true;
            hd->set_deferred_raster(true);
        }
        if (hd->frame_ready) {
            // This copy of the shared pointer keeps the frame alive while it is presented, even if
            // completed_frame is replaced meanwhile.
            const std::shared_ptr<const gba::GbaHighResolutionFrame::DrawFrame> frame = hd->completed_frame;
            if (frame && w.window.present_hd(frame.get())) {
                ++w.hd_presents;
                return;
            }
        }
        if (const std::uint8_t* pixels = hd->output_pixels()) {
            w.window.present(pixels, static_cast<std::int32_t>(hd->width * hd->scale),
                             static_cast<std::int32_t>(hd->height * hd->scale));
            ++w.hd_presents;
        } else {
            w.window.present_frame(w.host_frame.data());
        }
        // Checked after presenting, so losing the window's high-resolution support switches
        // deferral off for the frames that follow.
        if (hd->deferred && !w.window.hd_available()) {
            ppu.hd_deferred = false;
            hd->set_deferred_raster(false);
        }
    } catch (const std::exception& e) {
        // Called inside guest execution: the console picture stands in.
        quenlo::log::message(Module::corvantel_runtime, "high-resolution frame failed: %s\n", e.what());
        w.window.present_frame(w.host_frame.data());
    }
}

namespace {

bool menu_open(const WindowState& w) { return w.menu && settings_menu_is_open(w.menu->menu); }

}  // namespace

void run_pause_loop(Session& s) {
    WindowState& w = s.window;
    if (w.quit_requested) return;
    bool held = false;
    // The open menu holds the game as the pause does. Its picture changes
    // only with input (a step, a hover, a click) and while a toast shows, so
    // it is drawn again only then, for a few frames to let ImGui settle, and
    // the loop sleeps a frame's time between polls.
    constexpr int kSettleFrames = 4;
    // Starting with the full count gets a newly opened menu drawn at once.
    int settle = kSettleFrames;
    while (s.config.window && !w.quit_requested && (w.paused || menu_open(w))) {
        held = true;
        const bool menu = menu_open(w);
        // The event count is read before the host actions and compared after them, so a difference
        // means input arrived in this pass.
        const std::uint64_t events = w.window.input_events();
        run_host_actions(s);
        // The frame body does not get past this loop while the game is held, so a stop signal has
        // to be noticed here too.
        if (platform::stop_signal_received() != 0) w.quit_requested = true;
        if (!menu) {
            present_session_frame(s);
            platform::sleep_for_ns(10000000);
            continue;
        }
        if (w.window.input_events() != events || !menu_open(w) || w.menu->menu->toast_frames > 0)
            settle = kSettleFrames;
        if (settle > 0) {
            --settle;
            present_session_frame(s);
        }
        platform::sleep_for_ns(16'666'667);
    }
    // Only a real hold resets the pacer, so the time spent waiting here is not taken for a late
    // frame.
    if (held && w.pacer) w.pacer->reset();
}

bool windowed_frame_body(Session& s, char driver) {
    WindowState& w = s.window;
    gba::GbaPpu& ppu = *s.ppu;
    const std::uint64_t frame = ppu.frame_count;
    // A repeated call for the same guest frame does nothing but report the quit state. The stored
    // number starts at all ones, so frame 0 still counts as new.
    if (frame == w.last_presented_frame) return w.quit_requested;
    runtime_frame_start_handled();
    // Sampled before record_frame_end(); the same value then steers both the host actions and the
    // input script below.
    const bool pending = s.replay.input_pending();
    s.replay.record_frame_end();
    const bool timed = w.frame_phases.enabled;
    const std::uint64_t t0 = timed ? steady_ns() : 0;
    std::uint64_t t1 = t0;
    std::uint64_t t2 = t0;
    bool presented = false;
    // With a multiplier of 4, fast-forward presents frames 0, 4, 8 and so on. Audio, saves, host
    // actions and replay still run for those between.
    if (!w.fast_forward_active || frame % static_cast<std::uint64_t>(w.fast_forward_multiplier) == 0) {
        take_picture(s);
        if (timed) t1 = steady_ns();
        try {
            present_session_frame(s);
        } catch (const std::exception& e) {
            // Called inside guest execution: nothing may unwind through it.
            quenlo::log::message(Module::corvantel_runtime, "%s\n", e.what());
            w.quit_requested = true;
            s.output_failed = true;
        }
        presented = true;
        if (timed) t2 = steady_ns();
    }
    // Also runs on frames that fast-forward passed over; host_frame then still holds the last
    // picture taken.
    dump_frame(s, frame);
    pump_audio(s.bus->apu, w.window, w.fast_forward_active);
    run_save_upkeep(
        s.save_upkeep, s.bus->saves, frame,
        [&s] {
            std::string error;
            flush_battery_save(s.bus->saves, s.config, error);
        },
        [&s](std::uint64_t at) { run_autosave(s, at); });
    const std::uint64_t t3 = timed ? steady_ns() : 0;
    // The flag is raised only while the host actions run, telling them that this frame's input is
    // already pending in the replay.
    w.frame_input_recorded = pending;
    run_host_actions(s);
    w.frame_input_recorded = false;
    if (platform::session_stop_requested()) w.quit_requested = true;
    run_pause_loop(s);
    // While a capture has input pending for this frame, the script is held back so that it does
    // not alter that input.
    if (s.automation.input_script_active && !(pending && s.replay.capturing))
        apply_input_script(s.automation, s.bus->io, ppu.frame_count);
    // Comes after the script has been applied, so the recording follows the script's changes to
    // the I/O state.
    s.replay.record_input(driver);
    if (s.replay.replaying && s.replay.done()) w.quit_requested = true;
    const std::uint64_t t4 = timed ? steady_ns() : 0;
    const std::uint64_t previous = w.last_presented_frame;
    // Updated on frames that were not presented as well, so despite its name it holds the last
    // frame handled.
    w.last_presented_frame = frame;
    // Frames that were passed over leave here uncounted and without a wait, which is what makes
    // fast-forward fast.
    if (!presented) return w.quit_requested;
    ++s.presented_frames;
    // A negative frame limit means no limit.
    if (s.config.frames >= 0 && s.presented_frames >= static_cast<std::uint64_t>(s.config.frames))
        w.quit_requested = true;
    // Waits for the guest frames since the last one handled. In fast-forward by 4, frames 5 to 7
    // return earlier and frame 8 waits for 8 - 7 = 1, so four guest frames take the time of one.
    // The all-ones start value is replaced by a wait of 1.
    if (w.pacer) w.pacer->wait(previous == ~std::uint64_t{0} ? 1 : frame - previous);
    if (timed) record_frame_phases(w.frame_phases, frame, t0, t1, t2, t3, t4, steady_ns());
    return w.quit_requested;
}

namespace {

// CORVANTEL_GPU_FRAME_DUMP: the presented picture as the GPU renderer
// holds it; a requested read-back that fails ends the run non-zero.
void write_gpu_readback(Session& s) {
    const char* path = runtime_env::nonempty_text("CORVANTEL_GPU_FRAME_DUMP");
    if (!path) return;
    std::vector<std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The sizes are checked to be positive before they are cast to unsigned for the PNG writer.
    const bool ok =
        s.window.window.capture_presentation(&pixels, &width, &height) && width > 0 && height > 0 &&
        write_png(path, pixels.data(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    quenlo::log::message(Module::plain, "hd_gpu_readback: success=%u width=%u height=%u\n", ok ? 1u : 0u,
                         static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!ok) s.output_failed = true;
}

}  // namespace

int close_window_mode(Session& s, std::string& error) {
    // Disarms the fatal hook for this session, so a later fatal error does not close it a second
    // time.
    if (g_fatal_session == &s) g_fatal_session = nullptr;
    write_frame_phases(s.window.frame_phases);
    // Reads the picture back from the window's renderer, so it has to come before shutdown().
    write_gpu_readback(s);
    const int flushed = flush_battery_save(s.bus->saves, s.config, error);
    detach_settings_menu(s);
    s.window.window.shutdown();
    s.window.active = false;
    return flushed;
}

void arm_window_fatal_cleanup(Session& s) {
    // The pointer is set before the hook is registered, so the hook finds its session from the
    // moment it can be called.
    g_fatal_session = &s;
    runtime_set_fatal_cleanup(fatal_cleanup);
}

}  // namespace corvantel
