// The replay recorder's cost on the guest thread and the disk bytes it
// writes per frame, against the frame time of forced interpretation of the
// CPU-bound test cartridge; then the playback of that recording against the
// recorded uncapped run, and against the same run with no capture (the
// recording run, the playback and the run without capture each timed twice,
// the faster taken). Target:
// the recorder below 5% of the frame time, the playback at least as fast as
// the run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cpu_bound_machine.h"
#include "diagnostics/replay/replay_session.h"
#include "diagnostics/snapshot/snapshot.h"
#include "fixtures/fixture_files.h"
#include "runtime/bridge/bridge.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/scheduler/scheduler.h"

namespace {

using Clock = std::chrono::steady_clock;
using corvantel::DiagnosticRegion;
using namespace corvantel::debug;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One booted machine and the callbacks through which a ReplaySession reaches it. The hooks capture
// `this`, so a Bench must stay in place and outlive the session using them; below, it is declared
// before the session and so destroyed after it.
struct Bench {
    runtime_harness::Machine machine;
    // Goes up by one for each checkpoint loaded successfully; a failed load leaves it as it was.
    std::uint64_t generation = 0;

    // The interpreter switch is a global set on success, not a part of this machine.
    bool boot() {
        if (!quenlo::bench::boot_cpu_bound(machine, "replay")) return false;
        g_force_interp = 1;
        return true;
    }

    // Holds pointers into this machine, not copies, so it is valid only while the Bench lives.
    SnapshotContext context() {
        SnapshotContext c;
        c.bus = &machine.bus();
        c.ppu = &machine.ppu();
        return c;
    }

    ReplayHooks hooks() {
        ReplayHooks h;
        h.frame_counter = [this] { return machine.ppu().frame_count; };
        h.load_generation = [this] { return generation; };
        h.serialize_checkpoint = [this](ReplayBytes& out, std::string& e) { return write_snapshot(out, context(), e); };
        h.load_checkpoint = [this](const ReplayBytes& in, std::string& e) {
            if (!read_snapshot(in.data(), in.size(), context(), e)) return false;
            ++generation;
            return true;
        };
        // The bench has no host state to keep, so a fixed text is written and any text is accepted
        // back.
        h.host_bookkeeping_text = [] { return std::string("0 0 0 0 0"); };
        h.parse_host_bookkeeping = [](const std::string&) { return true; };
        // Refilled on each call because the call stack's size follows its current depth: depth 3
        // gives 12 bytes. The entries point at live memory, so their contents change as the
        // machine runs.
        h.diagnostic_regions = [this](std::vector<DiagnosticRegion>& out) {
            gba::GbaBus& bus = machine.bus();
            out.clear();
            out.push_back({"EWRAM", bus.ewram, sizeof bus.ewram, 0});
            out.push_back({"IWRAM", bus.iwram, sizeof bus.iwram, 0});
            out.push_back({"CPU", &g_cpu, 180, 0});
            out.push_back({"IO", bus.io.regs, 1024, 0});
            out.push_back({"call-stack", runtime_call_stack_entries(), 4ull * runtime_call_stack_depth(), 1});
            out.push_back({"VRAM", bus.vram, sizeof bus.vram, 0});
            out.push_back({"palette", bus.palette, sizeof bus.palette, 0});
            out.push_back({"OAM", bus.oam, sizeof bus.oam, 0});
        };
        h.save_memory_snapshot = [this](ReplayBytes& out) { out = machine.bus().saves.export_sram(); };
        h.save_memory_id = [this] { return machine.bus().saves.write_count; };
        h.capture_frame_input = [this](corvantel::DiagnosticFrameInput& in) {
            // The mask keeps the ten key bits of the console and drops the rest.
            in.keys = static_cast<std::uint16_t>(machine.bus().io.keys & 0x3FF);
        };
        h.apply_frame_input = [this](const corvantel::DiagnosticFrameInput& in) { machine.bus().io.set_keys(in.keys); };
        h.request_unwind = [] {};
        return h;
    }
};

}  // namespace

// Takes the frame count as an optional argument. Timings alternate between plain run, recording
// and playback, each on a freshly booted machine. The exit status is 0 only when both playbacks
// matched; missed speed targets show in the printed figures alone.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const int frames = argc > 1 ? std::atoi(argv[1]) : 10000;
    const fs::path dir = fs::temp_directory_path() / "quenlo-replay-bench";
    // Files left by an earlier run would otherwise be added to the disk total, which sums whatever
    // is in the recording folder.
    fs::remove_all(dir);
    ReplayConfig config;
    config.directory = dir.string();
    config.program_stem = "bench";

    // The uncapped run alone, without capture.
    const auto time_run = [frames]() -> double {
        // Booting happens before the clock starts, and a negative result marks a failed boot.
        Bench run;
        if (!run.boot()) return -1;
        const auto t = Clock::now();
        for (int f = 0; f < frames; ++f) runtime_harness::run_frame_budget();
        return since(t);
    };
    double run_seconds = time_run();
    if (run_seconds < 0) return 1;

    // The recording run, the playback and the run without capture are each
    // timed twice, interleaved, and the faster of each pair taken (the host
    // may be busy with other work); the playbacks play the first recording.
    struct Recording {
        bool ok = false;
        double seconds = 0;           // the whole recording run
        double recorder_seconds = 0;  // the recorder's own calls on the guest thread
        std::string base;
        std::uintmax_t disk = 0;
    };
    // Each recording gets its own folder, so the disk sum covers one recording only.
    const auto time_recording = [&](const std::string& folder) -> Recording {
        Recording r;
        ReplayConfig c = config;
        c.directory = folder;
        Bench rec;
        if (!rec.boot()) return r;
        ReplaySession recorder;
        if (!recorder.start_capture(c, rec.hooks())) return r;
        const auto begin = Clock::now();
        // Each pass closes the previous frame and records input before running the next, so the
        // first pair of calls comes before any frame has run. With 3 frames there are four pairs:
        // three here and one after the loop, which closes the last frame.
        for (int f = 0; f < frames; ++f) {
            const auto t = Clock::now();
            recorder.record_frame_end();
            recorder.record_input('h');
            r.recorder_seconds += since(t);
            runtime_harness::run_frame_budget();
        }
        // This closing pair counts in the whole run's seconds but not in recorder_seconds.
        recorder.record_frame_end();
        recorder.record_input('h');
        r.seconds = since(begin);
        r.base = recorder.base_path;
        // Finishing comes after the clock is read, so its cost is not in r.seconds, and before the
        // file sizes are added up.
        recorder.finish();
        for (const auto& entry : fs::directory_iterator(folder)) r.disk += entry.file_size();
        r.ok = true;
        return r;
    };
    struct Playback {
        int played = 0;
        double seconds = 0;         // the whole playback
        double player_seconds = 0;  // the player's own calls on the guest thread
        bool matched = false;
    };
    // A playback that cannot boot or start returns with matched false, which makes main return 1.
    const auto time_playback = [&](const std::string& base) -> Playback {
        Playback p;
        Bench play;
        if (!play.boot()) return p;
        ReplaySession player;
        if (!player.start_replay(segment_path(base, 1), config, play.hooks())) return p;
        const auto begin = Clock::now();
        // `played` counts frames actually run: the break below skips the increment. If the player
        // is done at its fourth pair of calls, three frames have run and played is 3.
        for (; !player.done(); ++p.played) {
            const auto t = Clock::now();
            player.record_frame_end();
            player.record_input('h');
            p.player_seconds += since(t);
            // The calls above can end the playback; without this test one more frame would be run,
            // timed and counted.
            if (player.done()) break;
            runtime_harness::run_frame_budget();
        }
        p.seconds = since(begin);
        player.finish();
        p.matched = player.ended;
        return p;
    };
    const Recording rec1 = time_recording((dir / "first").string());
    if (!rec1.ok) return 1;
    const Playback first = time_playback(rec1.base);
    run_seconds = std::min(run_seconds, time_run());
    const Recording rec2 = time_recording((dir / "second").string());
    if (!rec2.ok) return 1;
    const Playback second = time_playback(rec1.base);
    // Chosen by the time of the whole run, while the recorder's own time below is the smaller of
    // the two and may come from the other recording.
    const Recording& rec = rec2.seconds < rec1.seconds ? rec2 : rec1;
    const double record_seconds = rec.seconds;
    const double recorder_seconds = std::min(rec1.recorder_seconds, rec2.recorder_seconds);
    // The size belongs to the first recording, the one both playbacks read.
    const std::uintmax_t disk = rec1.disk;
    const Playback& best = second.seconds < first.seconds ? second : first;
    const int played = best.played;
    const double play_seconds = best.seconds;
    const double player_seconds = best.player_seconds;
    const bool matched = first.matched && second.matched;
    // Seconds to microseconds per frame: 20 s over 10000 frames is 2000 us, of which a recorder
    // cost of 30 us would be 1.5%.
    const double frame_us = run_seconds / frames * 1e6;
    const double recorder_us = recorder_seconds / frames * 1e6;
    // Playback times are divided by at least 1, so a playback that ran no frame does not divide by
    // zero. A ratio above 1 means that playback was slower per frame than the run it is compared
    // with.
    std::printf(
        "replay: %d frames of forced interpretation, %.1f us/frame uncapped\n"
        "replay: recorder %.2f us/frame on the guest thread (%.2f%% of a frame; target < 5%%), recording run "
        "%.1f us/frame\n"
        "replay: %.0f disk bytes/frame (%llu bytes)\n"
        "replay: playback %d frames, %.1f us/frame (%.2fx the recorded uncapped run, %.2fx the run without "
        "capture; target <= 1x), verification %.2f us/frame on the guest thread, %s\n",
        frames, frame_us, recorder_us, 100.0 * recorder_us / frame_us, record_seconds / frames * 1e6,
        static_cast<double>(disk) / frames, static_cast<unsigned long long>(disk), played,
        play_seconds / std::max(played, 1) * 1e6, (play_seconds / std::max(played, 1)) / (record_seconds / frames),
        (play_seconds / std::max(played, 1)) / (run_seconds / frames), player_seconds / std::max(played, 1) * 1e6,
        matched ? "MATCHED" : "NOT matched");
    fs::remove_all(dir);
    return matched ? 0 : 1;
}
