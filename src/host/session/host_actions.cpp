/*
 * Runs the user's side of a window session once per frame. run_host_actions captures a rewind
 * entry, polls the window, merges in the assist script and the menu's requests, and then carries
 * out saves, loads and rewinds in that order. Loading a state and rewinding both replace the whole
 * machine, so both go through after_machine_replaced and then ask the scheduler to unwind.
 * start_host_actions must run first, since it sets the rewind depth and the autosave interval used
 * here. The autosave and the background flush write the same suspend state file.
 */
#include "host/session/host_actions.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "diagnostics/snapshot/snapshot.h"
#include "diagnostics/snapshot/snapshot_file.h"
#include "gba/apu/clip_mixer.h"
#include "host/battery/battery_save.h"
#include "host/pacer/frame_pacer.h"
#include "host/session/audio_pump.h"
#include "host/session/debug_session.h"
#include "host/session/sensor_feed.h"
#include "host/session/session_dumps.h"
#include "host/session/session_menu.h"
#include "host/session/session_state.h"
#include "host/state/state_files.h"
#include "host/state/suspend_marker.h"
#include "host/window/host_window.h"
#include "platform/log/messages.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/yield/yield.h"

using quenlo::log::Module;

namespace corvantel {
namespace {

// A loaded image brings its own key word: the live source goes back, the
// guest clock and the fingerprint ring restart, and frames count from here.
void after_machine_replaced(Session& s) {
    // Writes the key word back through set_keys instead of leaving the loaded register as it is.
    s.bus->io.set_keys(s.bus->io.keys);
    s.frame_base = s.ppu->frame_count;
    g_runtime_clock = 0;
    // The clock was just set to 0, so the timers are aligned to minus the cycles still pending,
    // modulo 2^32: 20 pending cycles give 0xFFFFFFEC.
    s.bus->io.timers().align_clock(static_cast<std::uint32_t>(0 - g_runtime_pending_cycles));
    runtime_insn_ring_clear();
    // state_generation_hook hands this counter to the replay session, which can tell from it that
    // the machine was replaced.
    ++g_runtime_state_generation;
}

// Called wherever the steady run of frames breaks: after a suspend, a pause, a load or a rewind. A
// session may have no pacer.
void reset_pacer(Session& s) {
    if (s.window.pacer) s.window.pacer->reset();
}

// Appends at the back and drops from the front, which keeps the history oldest first as
// find_rewind_entry needs it.
void capture_rewind(Session& s, HostActions& a) {
    const std::uint64_t frame = s.ppu->frame_count;
    if (a.rewind_depth == 0 || frame < a.rewind_next_frame) return;
    RewindEntry entry{frame, {}};
    std::string error;
    if (write_snapshot(entry.image, snapshot_context(s), error)) {
        a.rewind_history.push_back(std::move(entry));
        while (a.rewind_history.size() > a.rewind_depth) a.rewind_history.pop_front();
    } else {
        quenlo::log::message(Module::corvantel_runtime, "rewind capture failed: %s\n", error.c_str());
    }
    // Moves on after a failed capture too, so a lasting failure logs once per interval and not at
    // every frame.
    a.rewind_next_frame = frame + a.rewind_interval;
}

// Counts calls, not PPU frames, so a load or rewind does not shift the script. Events must be
// sorted by pump: the loop stops at the first one not yet due, and later entries wait behind it. A
// scripted slot replaces the one from the window, and the last event of a pump wins. Scripted
// fast-forward stays on until an event of kind 1.
void run_assist_script(Session& s, HostActions& a, std::int32_t& save_slot, std::int32_t& load_slot, bool& rewind) {
    ++a.host_pump_count;
    const auto& script = s.automation.assist_script;
    while (a.assist_script_index < script.size() && a.host_pump_count >= script[a.assist_script_index].pump) {
        const AssistScriptEvent& event = script[a.assist_script_index++];
        switch (event.kind) {
            case 0: a.scripted_fast_forward = true; break;
            case 1: a.scripted_fast_forward = false; break;
            case 2: save_slot = event.value; break;
            case 3: load_slot = event.value; break;
            case 4: rewind = true; break;
            default: break;
        }
        std::printf("assist_script_event pump=%llu action=%s\n", static_cast<unsigned long long>(event.pump),
                    event.action.c_str());
        std::fflush(stdout);
    }
}

void write_key_trace(Session& s, HostActions& a) {
    std::FILE* trace = s.automation.key_trace;
    if (trace == nullptr) return;
    const gba::IoBlock& io = s.bus->io;
    // Both words are active low, so AND gives a key as pressed when either source presses it:
    // 0x3FE and 0x3F7 give 0x3F6.
    const std::uint16_t keys = static_cast<std::uint16_t>(io.keys & io.keys_extra & 0x3FF);
    // One line per change only; key_trace_written makes sure the first word is written whatever
    // its value.
    if (a.key_trace_written && keys == a.key_trace_last) return;
    std::fprintf(trace, "%llu,0x%04X\n", static_cast<unsigned long long>(s.ppu->frame_count), keys);
    std::fflush(trace);
    a.key_trace_written = true;
    a.key_trace_last = keys;
}

// Background or terminate: everything the user could lose goes to disk first.
void flush_for_background(Session& s, const HostInput& in) {
    const char* reason = in.terminating ? "terminating" : "background";
    std::string error;
    const int status = flush_battery_save(s.bus->saves, s.config, error);
    s.bus->apu.log_mp2k_shadow_stats(reason);
    const std::uint64_t frame = s.ppu->frame_count;
    write_session_diagnostics(s.options, reason, frame);
    bool written = false;
    std::string state_error;
    const std::string state_path = suspend_state_path(s.config);
    // With no frame run there is nothing worth keeping, and a save would overwrite the state of an
    // earlier session.
    if (frame == 0) {
        state_error = "no frame run, previous state kept";
    } else if (save_snapshot_file(state_path, snapshot_context(s), state_error)) {
        written = true;
        // The marker is written only after the state file succeeded, so it does not announce a
        // state that failed to save.
        write_state_marker(suspend_marker_path(s.config), s.config.save_path, frame);
    }
    // Frame 0 counts as kept because the previous state file was left alone.
    if (in.terminating) s.suspend_kept = frame == 0 || written;
    const std::string state_word = written ? state_path : "FAILED " + state_error;
    quenlo::log::message(Module::corvantel_runtime, "%s: save=%s suspend_state=%s%s%s\n",
                         in.terminating ? "terminating" : "entering background",
                         status == kBatteryFlushFailed ? "FAILED" : "flushed", state_word.c_str(), "", "");
    if (in.terminating || !in.background) return;
    // On true the session goes on in this process, so the marker written above is taken away
    // again. On false the session ends here as a quit, with the suspend state standing in for it.
    if (s.window.window.suspend_in_background()) {
        remove_suspend_marker(s.config);
        reset_pacer(s);
    } else {
        s.window.quit_requested = true;
        s.suspend_kept = frame == 0 || written;
    }
}

void run_hotkeys(Session& s, const HostInput& in) {
    HostWindow& w = s.window.window;
    if (in.toggle_fullscreen)
        w.set_fullscreen_mode(w.fullscreen_mode() != 0 ? 0 : (s.config.fullscreen != 0 ? s.config.fullscreen : 1));
    // Taken before the keys act, so the comparison below saves the settings only when a value
    // really changed.
    const std::int32_t scale = w.window_scale(), volume = w.volume();
    if (in.window_bigger) w.change_window_scale(+1);
    if (in.window_smaller) w.change_window_scale(-1);
    if (in.volume_up) w.set_volume(w.volume() + 10);
    if (in.volume_down) w.set_volume(w.volume() - 10);
    // The keys change what the menu keeps in [Display]: saved the same way.
    if (s.window.menu && (w.window_scale() != scale || w.volume() != volume)) {
        s.window.menu->state.display_changed = 1;
        settings_changed(&s.window.menu->state);
    }
    if (in.toggle_fps) w.set_fps_readout(!w.fps_readout());
    if (in.toggle_pause) {
        s.window.paused = !s.window.paused;
        if (!s.window.paused) reset_pacer(s);
    }
}

// Slot 0 means no request. The save comes first, so when both are asked for in one frame it stores
// the machine as it was before the load.
void run_state_slots(Session& s, HostActions& a, std::int32_t save_slot, std::int32_t load_slot) {
    std::string error;
    if (save_slot != 0) {
        const std::string path = state_slot_path(s.config, save_slot);
        if (save_snapshot_file(path, snapshot_context(s), error)) {
            std::printf("savestate_saved slot=%d path=\"%s\"\n", save_slot, path.c_str());
            std::fflush(stdout);
        } else {
            quenlo::log::message(Module::corvantel_runtime, "savestate save (slot %d) failed: %s\n", save_slot,
                                 error.c_str());
        }
    }
    if (load_slot != 0) {
        const std::string path = state_slot_path(s.config, load_slot);
        error.clear();
        if (load_state_file(s, path, error)) {
            // The host call stack still belongs to the guest code that ran before the load, so it
            // has to be left before the guest goes on.
            runtime_request_unwind();
            std::printf("savestate_loaded slot=%d path=\"%s\" pc=0x%08x frame=%llu\n", load_slot, path.c_str(),
                        g_cpu.R[15], static_cast<unsigned long long>(s.ppu->frame_count));
            std::fflush(stdout);
            // One less than the loaded counter, so the loaded frame differs from the last
            // presented one and is not taken as already shown.
            s.window.last_presented_frame = s.ppu->frame_count - 1;
            reset_pacer(s);
            // The entries belong to the run that was just replaced. The next capture is due at
            // once, which starts a new history from the loaded frame.
            a.rewind_history.clear();
            a.rewind_next_frame = s.ppu->frame_count;
        } else {
            quenlo::log::message(Module::corvantel_runtime, "savestate load (slot %d) failed: %s\n", load_slot,
                                 error.c_str());
        }
    }
}

void run_rewind(Session& s, HostActions& a) {
    const std::size_t index = find_rewind_entry(a.rewind_history, rewind_target_frame(s.ppu->frame_count));
    if (index == a.rewind_history.size()) {
        quenlo::log::message(Module::corvantel_runtime, "rewind history is not ready yet\n");
        return;
    }
    const RewindEntry& entry = a.rewind_history[index];
    std::string error;
    if (!read_snapshot(entry.image.data(), entry.image.size(), snapshot_context(s), error)) {
        quenlo::log::message(Module::corvantel_runtime, "rewind failed: %s\n", error.c_str());
        return;
    }
    after_machine_replaced(s);
    runtime_request_unwind();
    // Drops what lies after the restored entry but keeps the entry itself. With an interval of 30
    // at frame 600 the target is 540: entry 540 is restored and kept, 570 and 600 go, and the next
    // capture is due at 570.
    a.rewind_history.erase(a.rewind_history.begin() + static_cast<std::ptrdiff_t>(index) + 1, a.rewind_history.end());
    s.window.last_presented_frame = s.ppu->frame_count - 1;
    a.rewind_next_frame = s.ppu->frame_count + a.rewind_interval;
    reset_pacer(s);
    std::printf("rewind_loaded frame=%llu\n", static_cast<unsigned long long>(s.ppu->frame_count));
    std::fflush(stdout);
}

}  // namespace

void start_host_actions(Session& s) {
    HostActions& a = s.host_actions;
    HostWindow* window = s.window.active ? &s.window.window : nullptr;
    s.suspend_kept = false;
    const std::uint64_t frame = s.ppu->frame_count;
    if (window != nullptr) {
        const char* dir = s.exe_dir.empty() ? "." : s.exe_dir.c_str();
        // The key files must be read before the fast-forward speed is asked for below.
        window->load_key_config(dir, s.options.assist_tools_default != 0, s.options.fast_forward_default);
        window->set_touch_policy(s.options.touch_policy_hook != nullptr, s.options.touch_claims,
                                 s.options.pad_visible_default > 0, s.config.touch_emulation != 0);
        window->load_host_config(dir);
    }
    arm_rewind_history(a, s.options, frame);
    s.window.fast_forward_active = false;
    s.window.fast_forward_multiplier = std::clamp(window != nullptr ? window->fast_forward_multiplier() : 4, 2, 10);
    // A session driven by TCP or an input script, started from a state file or playing back a
    // recording does not autosave, so the autosave cannot replace the user's suspend state with
    // its machine.
    const bool autosave = s.options.autosave_seconds != 0 && s.options.suspend_supported && s.config.window &&
                          !tcp_mode_requested(s.config) && !s.automation.input_script_active &&
                          s.config.load_state_path.empty() && s.config.replay_diagnostic_path.empty();
    s.save_upkeep.autosave_enabled = autosave;
    if (autosave) {
        // Counted in frames at 60 per second: 30 seconds are 1800 frames.
        a.autosave_interval = std::uint64_t{s.options.autosave_seconds} * 60;
        s.save_upkeep.autosave_next_frame = frame + a.autosave_interval;
    }
}

void arm_rewind_history(HostActions& a, const RunOptions& options, std::uint64_t frame) {
    a.rewind_interval = options.rewind_interval != 0 ? options.rewind_interval : 1;
    const std::uint64_t seconds = options.rewind_seconds;
    // Rounds the division up, then adds one entry. 10 seconds at an interval of 7 give (6 + 600) /
    // 7 = 86, so 87 entries. The interval is at least 1 here, so the division is defined.
    a.rewind_depth = seconds == 0 ? 0 : (a.rewind_interval - 1 + seconds * 60) / a.rewind_interval + 1;
    a.rewind_next_frame = frame;
    a.rewind_history.clear();
}

// Walks from the newest entry back and relies on ascending frames. With entries at 480, 510, 540
// and 570 a target of 545 gives index 2.
std::size_t find_rewind_entry(const std::deque<RewindEntry>& history, std::uint64_t target) {
    for (std::size_t i = history.size(); i > 0; --i) {
        if (history[i - 1].frame <= target) return i - 1;
    }
    return history.size();
}

bool load_state_file(Session& s, const std::string& path, std::string& error) {
    if (!load_snapshot_file(path, snapshot_context(s), error)) return false;
    // Voices and clocks are touched only after the load succeeded; a failed load returns before
    // either.
    gba::clip_mixer_stop_voices();
    after_machine_replaced(s);
    return true;
}

void run_autosave(Session& s, std::uint64_t frame) {
    HostActions& a = s.host_actions;
    std::string error;
    if (save_snapshot_file(suspend_state_path(s.config), snapshot_context(s), error)) {
        write_autosave_marker(suspend_marker_path(s.config), s.config.save_path, frame);
        // A success arms the message again, so a run of failures is reported once and a later run
        // once more.
        a.autosave_error_reported = false;
    } else if (!a.autosave_error_reported) {
        quenlo::log::message(Module::corvantel_runtime, "autosave FAILED: %s\n", error.c_str());
        a.autosave_error_reported = true;
    }
    s.save_upkeep.autosave_next_frame = frame + a.autosave_interval;
}

void run_host_actions(Session& s) {
    if (!s.config.window || !s.window.active) return;
    HostActions& a = s.host_actions;
    capture_rewind(s, a);
    const HostInput in = s.window.window.poll_input();
    std::int32_t save_slot = in.save_slot;
    std::int32_t load_slot = in.load_slot;
    bool rewind = in.rewind != 0;
    serve_observe_requests_if_any(s, s.observe);
    run_assist_script(s, a, save_slot, load_slot, rewind);
    const bool fast_forward = in.fast_forward != 0 || a.scripted_fast_forward;
    // Live keys stay out during playback, and during a capture once the frame's input is recorded.
    // Otherwise the frame would run with keys the recording does not hold.
    const bool replay_owns_keys = s.replay.replaying || (s.window.frame_input_recorded && s.replay.capturing);
    if (!s.automation.input_script_active && !replay_owns_keys) {
        s.bus->io.set_keys(in.keys);
        if (s.bus->gyro.enabled())
            feed_host_gyro(in, s.bus->gyro, s.config.gyro_sensitivity, gyro_calibration(s.options));
    }
    write_key_trace(s, a);
    if (in.quit) s.window.quit_requested = true;
    if (in.background || in.terminating) flush_for_background(s, in);
    if (!s.replay.replaying && s.options.solar_present)
        step_solar_override(in.solar_brighter != 0, in.solar_dimmer != 0, in.solar_live != 0);
    // The settings menu's speed and switch; without the menu the window's speed. This game's gate always holds.
    SettingsState* settings = s.window.menu ? &s.window.menu->state : nullptr;
    const std::int32_t speed = settings ? settings->fast_forward_speed : s.window.window.fast_forward_multiplier();
    s.window.fast_forward_multiplier = std::clamp(speed, 2, 10);
    s.window.fast_forward_active = fast_forward || (settings && settings->fast_forward);
    run_hotkeys(s, in);
    if (settings) {
        // Each menu request is taken and cleared in one step, so it acts once. It replaces a slot
        // chosen by key or script in the same frame.
        if (settings->save_request != 0) save_slot = std::exchange(settings->save_request, 0);
        if (settings->load_request != 0) load_slot = std::exchange(settings->load_request, 0);
        if (std::exchange(settings->quit_request, 0) != 0) s.window.quit_requested = true;
    }
    if (s.replay.replaying) {
        // During playback a load or rewind would break the recorded course. The menu's requests
        // are cleared and not left waiting, or they would fire when the playback ends; saving is
        // still allowed.
        if (settings) settings->load_request = settings->rewind_request = 0;
        if (save_slot != 0) run_state_slots(s, a, save_slot, 0);
        return;
    }
    run_state_slots(s, a, save_slot, load_slot);
    if (settings && std::exchange(settings->rewind_request, 0) != 0) rewind = true;
    // Runs after the slots. A load in the same frame has just emptied the history, so the rewind
    // then finds no entry and only logs.
    if (rewind) run_rewind(s, a);
}

}  // namespace corvantel
