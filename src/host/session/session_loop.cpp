// The run modes a session offers in this build (the window mode and the
// bounded headless run), their shared loop, the shutdown and exit code.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/snapshot/snapshot.h"
#include "diagnostics/snapshot/snapshot_file.h"
#include "games/widescreen/ws_probe.h"
#include "host/battery/battery_save.h"
#include "host/dumps/picture_dump.h"
#include "host/session/crash_line.h"
#include "host/session/debug_session.h"
#include "host/session/demo_input.h"
#include "host/session/replay_hooks.h"
#include "host/session/save_upkeep.h"
#include "host/session/session_dumps.h"
#include "host/session/session_menu.h"
#include "host/session/session_runner.h"
#include "host/session/session_state.h"
#include "host/session/session_video.h"
#include "host/session/session_window.h"
#include "host/state/state_files.h"
#include "host/state/suspend_marker.h"
#include "platform/file_io.h"
#include "platform/folder_write.h"
#include "platform/log/messages.h"
#include "platform/stop_signals.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/yield/yield.h"
#include "selfheal/worker/heal_worker.h"

using quenlo::log::Module;

namespace corvantel {
namespace {

using Clock = std::chrono::steady_clock;

// Run-time healing stops once per session: where the loop ends, or on the
// way out of any other path (the debug server, a refused replay, a window
// that would not open), so that its worker never outlives the session.
bool g_healing_stopped = false;
void stop_healing() {
    if (g_healing_stopped) return;
    g_healing_stopped = true;
    selfheal_shutdown();
}

// A recording cannot be played while a debug client drives the machine.
int refuse_replay_with_tcp(Session& s) {
    if (tcp_mode_requested(s.config) && !s.config.replay_diagnostic_path.empty()) {
        quenlo::log::message(Module::corvantel_diagnostics,
                             "--replay-diagnostic needs present-in-place and no --tcp\n");
        runtime_clear_stacks();
        return 2;
    }
    return 0;
}

std::size_t count_nonzero(const std::uint8_t* bytes, std::size_t size) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i) n += bytes[i] != 0;
    return n;
}

void record_key_change(SessionAutomation& a, const gba::GbaBus& bus, std::uint64_t frame) {
    if (!a.key_trace) return;
    const std::uint16_t keys = static_cast<std::uint16_t>((bus.io.regs[0x130] | bus.io.regs[0x131] << 8) & 0x3FF);
    if (keys == a.key_trace_last) return;
    a.key_trace_last = keys;
    std::fprintf(a.key_trace, "%llu,0x%03x\n", static_cast<unsigned long long>(frame), keys);
    std::fflush(a.key_trace);
}

// The replay's frame calls of a headless run, from the present hook ('h')
// or from the loop itself ('l'); true when the run is to stop.
bool replay_tick_loop(Session& s, char driver) {
    const std::uint64_t frame = s.ppu->frame_count;
    if (frame == s.replay_tick_frame) return false;
    runtime_frame_start_handled();
    s.replay.record_frame_end();
    s.replay.record_input(driver);
    s.replay_tick_frame = frame;
    if (s.replay.done()) return true;
    return s.config.frames >= 0 && bounded_run_predicate(*s.ppu, s.frame_base, s.config.frames);
}

// The present hook of a headless replay: the frame calls at the first yield
// after each VBlank, as a window session that presents in place made them.
bool replay_tick(Session& s) {
    return platform::session_stop_requested() || replay_tick_loop(s, g_runtime_present_frame_start ? 'l' : 'h') ||
           s.replay.done();
}

// Everything but the step count changes only with the frame (host input,
// traces, save upkeep, the limit), so a step that stays inside the frame
// goes straight on to the next: under interpretation a step is one
// instruction, and one call takes every step up to the next frame or
// anything else that is due.
//
// The first frame is handled once at the session start, before any guest
// code runs, in every mode. Where the first budget returns depends on the
// code that runs: interpretation ends it at the next frame start, warm
// native code may yield inside the starting frame. Handling the starting
// frame at one fixed point keeps recordings and their playback on the same
// frames whatever healed code ran.
void run_loop(Session& s, bool demo_active, DemoInputDriver& demo) {
    gba::GbaPpu& ppu = *s.ppu;
    WindowState& w = s.window;
    std::uint64_t step_count = 0;
    std::uint64_t seen_frame = ~std::uint64_t{0};
    std::uint64_t sidecar_frame = ~std::uint64_t{0};
    std::string flush_error;
    const std::function<void()> flush = [&] { flush_battery_save(s.bus->saves, s.config, flush_error); };
    // The window's frame (true when the session is to end).
    const auto window_frame = [&]() -> bool {
        if (ppu.frame_count != seen_frame) {
            seen_frame = ppu.frame_count;
            if (demo_active && !s.automation.input_script_active) demo.apply(s.bus->io, seen_frame);
            // The host actions write the key trace of a window session.
            if (s.automation.wram_trace) write_wram_trace_frame(s.automation);
        }
        if (ppu.frame_count != w.last_presented_frame) {
            windowed_frame_body(s, 'l');
            w.host_action_tick = 0;
        }
        return w.quit_requested;
    };
    // A headless run's frame (true when the run is to stop).
    const auto headless_frame = [&]() -> bool {
        if (ppu.frame_count == seen_frame) return false;
        const std::uint64_t frame = seen_frame = ppu.frame_count;
        runtime_frame_start_handled();
        if (demo_active && !s.automation.input_script_active) demo.apply(s.bus->io, frame);
        if (s.automation.input_script_active) apply_input_script(s.automation, s.bus->io, frame);
        if (s.replay.replaying && (replay_tick_loop(s, 'l') || s.replay.done())) return true;
        record_key_change(s.automation, *s.bus, frame);
        if (s.automation.wram_trace) write_wram_trace_frame(s.automation);
        run_save_upkeep(s.save_upkeep, s.bus->saves, frame, flush, {});
        if (platform::session_stop_requested()) return true;
        return s.config.frames >= 0 && bounded_run_predicate(ppu, s.frame_base, s.config.frames);
    };
    if (w.active ? window_frame() : headless_frame()) return;
    for (;;) {
        // A stop also makes the guest code return at its next check, before
        // any frame body could see it.
        if (platform::session_stop_requested()) [[unlikely]]
            break;
        if (w.active) {
            if (w.quit_requested) break;
            run_pause_loop(s);
            if (w.quit_requested) break;
        }
        s.counters.step_allowance = s.step_limit - step_count;
        run_frame_budget(s.counters);
        serve_observe_requests_if_any(s, s.observe);
        drive_widescreen_sidecar(s, sidecar_frame);
        if (w.active) {
            // The frame body runs here when it does not run inside guest
            // execution; the window counts presented frames, not guest ones.
            window_frame();
            step_count += s.counters.last_steps;
            if (step_count >= s.step_limit) break;
            continue;
        }
        if (ppu.frame_count != seen_frame) [[unlikely]] {
            if (headless_frame()) break;
        }
        step_count += s.counters.last_steps;
        if (step_count >= s.step_limit) break;
    }
}

// False when a requested picture could not be written (its message printed).
bool write_picture_dumps(const Session& s) {
    if (s.config.dump_bmp_path.empty() && s.config.dump_png_path.empty()) return true;
    // An active sidecar fills its cache for the margins first, so the picture is drawn anew.
    const bool refill = ws::widescreen_sidecar_armed() && s.config.view_width > 240 && ws::widescreen_sidecar_active();
    if (refill) ws::fill_widescreen_sidecar_cache();
    const gba::GbaBus& bus = *s.bus;
    const auto dispcnt = static_cast<std::uint16_t>(bus.io.regs[0] | bus.io.regs[1] << 8);
    const FinalPicture picture = final_picture(*s.ppu, dispcnt, bus.io.regs, bus.vram, bus.oam, bus.palette, refill);
    const std::vector<std::uint8_t>& pixels = picture.pixels;
    const std::uint32_t w = picture.width;
    const std::uint32_t h = picture.height;
    bool written = true;
    const auto report = [&written](const std::string& path, const std::string& reason) {
        quenlo::log::message(Module::corvantel_runtime, "failed to write %s: %s\n", path.c_str(),
                             reason.empty() ? "unknown error" : reason.c_str());
        written = false;
    };
    std::string reason;
    if (!s.config.dump_bmp_path.empty() &&
        !write_bmp(s.config.dump_bmp_path, pixels.data(), w, static_cast<std::int32_t>(h), &reason))
        report(s.config.dump_bmp_path, reason);
    reason.clear();
    if (!s.config.dump_png_path.empty() && !write_png(s.config.dump_png_path, pixels.data(), w, h, &reason))
        report(s.config.dump_png_path, reason);
    return written;
}

void print_final_lines(const Session& s) {
    const gba::GbaBus& bus = *s.bus;
    std::printf(
        "\nfinal_pc=0x%08x unmapped=%zu io_unhandled=%zu steps=%llu cycles=%llu ppu_vcount=%u ppu_frames=%llu "
        "frames_presented=%d\n",
        g_cpu.R[15], static_cast<std::size_t>(bus.unmapped_count), static_cast<std::size_t>(bus.io.io_unhandled),
        static_cast<unsigned long long>(s.counters.core_steps),
        static_cast<unsigned long long>(s.counters.cycles_elapsed), unsigned{s.ppu->vcount},
        static_cast<unsigned long long>(s.ppu->frame_count), static_cast<int>(s.presented_frames));
    std::printf("pal_nonzero=%zu/1024 vram_nonzero=%zu/98304 oam_nonzero=%zu/1024\n",
                count_nonzero(bus.palette, sizeof bus.palette), count_nonzero(bus.vram, sizeof bus.vram),
                count_nonzero(bus.oam, sizeof bus.oam));
    if (bus.mapper.active)
        std::printf("matrix_maps=%u matrix_highest_physical_end=0x%08x\n", static_cast<unsigned>(bus.mapper.map_count),
                    static_cast<unsigned>(bus.mapper.highest_end));
    std::fflush(stdout);
}

// A loaded state brings its own key word; the live source is put back. The
// guest clock restarts, the fingerprint ring no longer matches the machine,
// code that caches per-state data sees a new generation, and frames count
// from the loaded one.
void after_state_load(Session& s) {
    s.bus->io.set_keys(s.bus->io.keys);
    g_runtime_clock = 0;
    runtime_insn_ring_clear();
    ++g_runtime_state_generation;
    s.frame_base = s.ppu->frame_count;
}

// CORVANTEL_MMIO_DUMP: the capture ring as CSV, fetched in blocks.
void write_mmio_dump(const std::string& file) {
    if (file.empty()) return;
    const char* path = file.c_str();
    platform::MadeFile made(path);
    std::FILE* out = made.stream();
    if (!out) return;
    std::fputs("idx,cycle,pc,addr,value,size\n", out);
    const std::uint64_t first = gba::mmio_capture_first_index();
    const std::uint64_t end = gba::mmio_capture_count();
    std::vector<gba::MmioCaptureRecord> block(1024);
    for (std::uint64_t index = first; index < end;) {
        std::uint64_t got_first = index;
        const std::size_t n = gba::mmio_capture_copy(index, block.size(), block.data(), &got_first);
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i) {
            const gba::MmioCaptureRecord& r = block[i];
            std::fprintf(out, "%llu,%llu,0x%08x,0x%08x,0x%x,%u\n", static_cast<unsigned long long>(got_first + i),
                         static_cast<unsigned long long>(r.cycle), r.pc, r.address, r.value, r.size);
        }
        index = got_first + n;
    }
    if (!made.commit()) return;
    quenlo::log::message(Module::mmio_dump, "wrote %llu..%llu -> %s\n", static_cast<unsigned long long>(first),
                         static_cast<unsigned long long>(end), path);
}

// The stop signals are caught for the whole session, from before the
// first line it prints to the end of its shutdown.
struct StopSignalScope {
    StopSignalScope() { platform::install_stop_signal_handlers(&g_runtime_stop_requested); }
    ~StopSignalScope() { platform::restore_stop_signal_handlers(); }
    StopSignalScope(const StopSignalScope&) = delete;
    StopSignalScope& operator=(const StopSignalScope&) = delete;
};

}  // namespace

int run_session(Session& s) {
    const StopSignalScope stop_signals;
    const CrashLineScope crash_line;
    std::string error;
    arm_wram_trace(s.automation, *s.bus, s.host);
    arm_environment_cheats(s.automation, *s.bus, s.host.cheats);
    arm_frame_start_hook(s, arm_mod_cheats(s.automation, *s.bus, !s.config.replay_diagnostic_path.empty()));
    if (const int code = refuse_replay_with_tcp(s)) return code;
    if (tcp_mode_requested(s.config)) return run_tcp_mode(s);
    if (s.config.window) {
        if (const int code = open_window_mode(s)) return code;
        arm_window_fatal_cleanup(s);
    }
    arm_touch_keys(s);
    start_observe_server(s);
    if (!arm_input_trace(s.automation, s.host, s.config.quiet, error))
        return s.fail("[corvantel:runtime] %s\n", error.c_str());
    if (!s.host.assist_script.empty()) {
        if (!parse_assist_script(s.host.assist_script, s.automation.assist_script, error))
            return s.fail("[corvantel:runtime] invalid Assist script event: %s\n", error.c_str());
        // Its events count host pumps, which only the window mode has.
        if (!s.config.quiet) std::printf("assist_script=ENABLED events=%zu\n", s.automation.assist_script.size());
    }
    s.present_in_place = s.host.present_in_place;
    if (const int code = arm_replay(s)) return code;
    if (s.config.steps_set) s.step_limit = static_cast<std::uint64_t>(std::max(s.config.steps, 0));
    if (s.config.load_state_path.empty() && s.options.suspend_supported) {
        resume_suspended_session(
            s.config,
            [&s](const std::string& path, std::string* error) {
                if (!load_snapshot_file(path, snapshot_context(s), error)) return false;
                after_state_load(s);
                return true;
            },
            [&s] { return s.ppu->frame_count; });
    } else if (!s.config.load_state_path.empty()) {
        if (!load_snapshot_file(s.config.load_state_path, snapshot_context(s), &error))
            return s.fail("[corvantel:runtime] --load-state \"%s\" failed: %s\n", s.config.load_state_path.c_str(),
                          error.c_str());
        after_state_load(s);
        std::printf("savestate_loaded path=\"%s\" pc=0x%08x frame=%llu\n", s.config.load_state_path.c_str(),
                    g_cpu.R[15], static_cast<unsigned long long>(s.ppu->frame_count));
        std::fflush(stdout);
    }

    const bool demo_active = s.host.demo_input.has_value();
    DemoInputDriver demo = DemoInputDriver::from_options(s.host);
    gba::GbaPpu& ppu = *s.ppu;
    s.frame_base = ppu.frame_count;
    if (s.window.active && s.present_in_place) {
        quenlo::log::message(Module::corvantel_runtime,
                             "present-in-place ON (frame-boundary resume misses eliminated structurally; "
                             "CORVANTEL_PRESENT_IN_PLACE=0 to disable)\n");
        // A frame start is where the loop does the frame when interpretation runs.
        runtime_set_present_hook(
            [&s](std::uint64_t, bool) { return windowed_frame_body(s, g_runtime_present_frame_start ? 'l' : 'h'); });
    } else if (!s.window.active && s.config.frames >= 0 && !demo_active && !s.automation.input_script_active &&
               s.present_in_place && !s.replay.replaying) {
        quenlo::log::message(Module::corvantel_runtime,
                             "headless present-in-place ON (unwind at final frame only; "
                             "CORVANTEL_PRESENT_IN_PLACE=0 to disable)\n");
        const std::uint64_t base = s.frame_base;
        const std::int32_t frames = s.config.frames;
        // A stop signal unwinds at the next frame, too.
        if (s.observe) {
            runtime_set_present_hook([&s, &ppu, base, frames](std::uint64_t, bool) {
                serve_observe_requests_if_any(s, s.observe);
                return platform::session_stop_requested() || bounded_run_predicate(ppu, base, frames);
            });
        } else {
            runtime_set_present_hook([&ppu, base, frames](std::uint64_t, bool) {
                return platform::session_stop_requested() || bounded_run_predicate(ppu, base, frames);
            });
        }
    } else if (!s.window.active && s.replay.replaying && s.present_in_place) {
        runtime_set_present_hook([&s](std::uint64_t, bool) { return replay_tick(s); });
    }
    runtime_mark_stack_base();
    if (s.automation.input_script_active) apply_input_script(s.automation, s.bus->io, ppu.frame_count);
    const Clock::time_point session_start = Clock::now();
    if (s.step_limit != 0) run_loop(s, demo_active, demo);
    // From here on a further signal only waits for the shutdown to end.
    const int stop_signal = platform::stop_signal_received();

    const Clock::time_point session_end = Clock::now();
    // A closed window ends at once: the compile in progress stops with the
    // rest, and the next start finishes what is queued.
    if (stop_signal != 0 || s.config.window) selfheal_cancel_compiles();
    if (s.config.window) selfheal_leave_queued_heals();
    stop_healing();
    const std::uint64_t end_frame = ppu.frame_count;
    runtime_set_present_hook({});
    runtime_set_host_pump_hook({});
    g_runtime_stop_requested = 0;
    write_mmio_dump(s.host.mmio_dump);
    stop_observe_server(s);
    // The battery save is written before the window goes.
    const int flushed =
        s.window.active ? close_window_mode(s, error) : flush_battery_save(s.bus->saves, s.config, error);
    const bool windowed = s.config.window != 0;
    s.bus->apu.log_mp2k_shadow_stats("exit");
    if (s.config.frames >= 0) {
        const double seconds = std::chrono::duration<double>(session_end - session_start).count();
        const double guest = seconds > 0 ? static_cast<double>(end_frame - s.frame_base) / seconds : 0.0;
        const double present = seconds > 0 ? static_cast<double>(s.presented_frames) / seconds : 0.0;
        std::printf(
            "%s start_frame=%llu end_frame=%llu presented=%llu view_width=%u uncapped=%u seconds=%.6f "
            "guest_fps=%.3f present_fps=%.3f\n",
            windowed ? "bounded_window" : "bounded_run", static_cast<unsigned long long>(s.frame_base),
            static_cast<unsigned long long>(end_frame), static_cast<unsigned long long>(s.presented_frames),
            s.ppu->row_width(), unsigned{s.config.uncapped}, seconds, guest, windowed ? present : 0.0);
        std::fflush(stdout);
    }
    if (!s.suspend_kept) remove_suspend_marker(s.config);
    write_session_diagnostics(s.options, "exit", ppu.frame_count);
    s.replay.finish();
    const int replay_code = debug::replay_outcome_code(s.replay);
    // A requested output that was not written fails the run (as a failed
    // battery flush does), after the shutdown has gone on to its end.
    bool outputs_written = !s.output_failed;
    if (!s.config.dump_state_path.empty() &&
        !save_snapshot_file(s.config.dump_state_path, snapshot_context(s), &error)) {
        quenlo::log::message(Module::plain, "Final diagnostic snapshot failed: %s\n", error.c_str());
        outputs_written = false;
    }
    if (!write_picture_dumps(s)) outputs_written = false;
    print_hd_statistics(s);
    print_final_lines(s);
    write_widescreen_reports(s);
    write_debug_dumps(s.miss_proposal_path, s.coverage_path, s.host, *s.bus);
    runtime_clear_stacks();
    if (stop_signal != 0) {
        quenlo::log::message(Module::corvantel_runtime, "session interrupted by signal %d\n", stop_signal);
        return 128 + stop_signal;  // the shell's code for a run ended by that signal
    }
    if (replay_code != 0) return replay_code;
    return flushed == kBatteryFlushFailed || !outputs_written ? 1 : 0;
}

int run_game(int argc, char** argv, const RunOptions& options) {
    Session session(options);
    g_healing_stopped = false;
    platform::clear_session_stop_request();
    if (const int code = start_session(session, argc, argv)) return code;
    if (session.netplay_code) return *session.netplay_code;
    const int code = run_session(session);
    stop_healing();
    return code;
}

}  // namespace corvantel
