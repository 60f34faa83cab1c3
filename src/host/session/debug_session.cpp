// The session side of the debug server: the "--tcp" core runner and its
// handlers, and the observing server's request queue.
#include "host/session/debug_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include "diagnostics/json/json_writer.h"
#include "diagnostics/snapshot/snapshot_file.h"
#include "gba/apu/clip_mixer.h"
#include "host/battery/battery_save.h"
#include "host/session/frame_budget.h"
#include "host/session/host_actions.h"
#include "host/session/mod_session_slots.h"
#include "host/session/session_dumps.h"
#include "host/session/session_state.h"
#include "host/touch/touch_input.h"
#include "platform/confined_path.h"
#include "platform/file_io.h"
#include "platform/folder_write.h"
#include "platform/log/messages.h"
#include "platform/private_files.h"
#include "platform/stop_signals.h"
#include "platform/timing.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/yield.h"
#include "selfheal/worker/heal_worker.h"

using quenlo::log::Module;

namespace corvantel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kWedgedSteps = 2'000'000;
constexpr auto kIdleSlice = std::chrono::nanoseconds(4'000'000);
constexpr auto kParkTimeout = std::chrono::nanoseconds(2'000'000'000);
// A state file larger than any snapshot this machine writes is not read.
constexpr std::uint64_t kMaxStateFile = 64ull << 20;
constexpr char kNotParked[] = "core not parked (running/wedged) \xE2\x80\x94 pause first";

enum CoreState : int { kParked = 0, kRun = 1, kStepFrame = 2, kQuit = 3 };

bool confined(const Session& s, const std::string& path, platform::ConfinedUse use, std::string& out,
              std::string& error) {
    std::string root;
    if (!debug_state_root(s, root, error)) return false;
    return platform::confine_path(root, path, use, kMaxStateFile, out, error);
}

// What a debug client may write: names of one kind only, and never over a
// file of another kind (the cartridge, config.ini or a save sit in the same
// folder when the user points the state folder there).
struct WrittenKind {
    const char* extension;
    const char* magic;  // the first bytes of every file of this kind
};
constexpr WrittenKind kStateFileKind{".state", "GBAS"};
constexpr WrittenKind kFingerprintFileKind{".gfp", "GFP1"};

bool confined_write(const Session& s, const std::string& path, const WrittenKind& kind, std::string& out,
                    std::string& error) {
    const std::string_view extension = kind.extension;
    if (path.size() <= extension.size() ||
        path.compare(path.size() - extension.size(), extension.size(), extension) != 0) {
        error = std::string("the file name must end in ") + kind.extension;
        return false;
    }
    if (!confined(s, path, platform::ConfinedUse::write, out, error)) return false;
    if (!platform::file_exists(out)) return true;
    // Only the first bytes: a fingerprint file can be far larger than any state.
    const std::size_t magic_size = std::char_traits<char>::length(kind.magic);
    char head[8] = {};
    std::ifstream existing(out, std::ios::binary);
    if (!existing.read(head, static_cast<std::streamsize>(magic_size)) ||
        std::memcmp(head, kind.magic, magic_size) != 0) {
        error = std::string("refusing to replace a file that is not a ") + (kind.extension + 1) + " file";
        return false;
    }
    return true;
}

// The "--tcp" core runner's control block. Only the runner touches the
// machine: handlers hand it frames, and work that it runs while parked.
class CoreRunner {
public:
    explicit CoreRunner(Session& s) : s_(s) {}

    void core_runner_thread() {
        runtime_thread_reset();
        runtime_mark_stack_base();
        std::unique_lock lock(core_mutex);
        for (;;) {
            while (core_state == kParked) {
                if (work_) {
                    (*work_)();
                    work_ = nullptr;
                    work_done_ = true;
                    publish();
                    core_cv.notify_all();
                    continue;
                }
                if (!core_parked) publish();
                core_parked = true;
                core_cv.notify_all();
                const auto deadline = Clock::now() + kIdleSlice;
                core_cv.wait_until(lock, deadline, [&] { return core_state != kParked || work_ != nullptr; });
            }
            const int state = core_state;
            if (state == kQuit) return;
            // Parked means idle in state 0, not "was idle once".
            core_parked = false;
            lock.unlock();
            const bool complete = run_one_frame();
            lock.lock();
            if (state == kStepFrame) {
                ++frames_done_;
                // A request for several frames goes on without a hand-over per
                // frame, unless the session is to end.
                if (complete && frames_done_ < frames_wanted_ && !platform::session_stop_requested()) continue;
                step_ok = complete;
                step_done = true;
                core_state = kParked;
            } else if (!complete && core_state == kRun) {
                core_state = kParked;  // a wedged game parks by itself
            }
            publish();
            core_cv.notify_all();
        }
    }

    bool tcp_run_frame() { return run_frames(1) == 1; }

    // Up to n frames in one request; the count of frames that reached a VBlank.
    std::uint64_t run_frames(std::uint64_t n) {
        if (n == 0) return 0;
        std::unique_lock lock(core_mutex);
        step_done = false;
        frames_wanted_ = n;
        frames_done_ = 0;
        core_state = kStepFrame;
        core_parked = false;
        core_cv.notify_all();
        core_cv.wait(lock, [&] { return step_done; });
        return step_ok ? frames_done_ : frames_done_ - 1;
    }

    void tcp_resume() {
        std::lock_guard lock(core_mutex);
        core_state = kRun;
        core_parked = false;
        core_cv.notify_all();
    }

    void tcp_pause() {
        std::unique_lock lock(core_mutex);
        park(lock);
    }

    void quit() {
        std::lock_guard lock(core_mutex);
        core_state = kQuit;
        core_cv.notify_all();
    }

    // Parks the runner (2 s at most) and runs `work` while it stays parked; a
    // runner that was running goes on afterwards when `resume_after`. Only
    // the calling thread changes the state, so the parked runner does nothing
    // until the work is done; the work runs here, without the lock, and may
    // hand guest execution to the runner with run_on_runner.
    bool run_parked(const std::function<void()>& work, bool resume_after, std::string& error) {
        std::unique_lock lock(core_mutex);
        const bool was_running = core_state == kRun;
        if (!park(lock)) {
            error = kNotParked;
            return false;
        }
        lock.unlock();
        work();
        lock.lock();
        if (was_running && resume_after) {
            core_state = kRun;
            core_parked = false;
            core_cv.notify_all();
        }
        return true;
    }

    // Runs `work` on the runner thread, which owns guest execution (its
    // stack base and per-thread values); only while it is parked.
    void run_on_runner(const std::function<void()>& work) {
        std::unique_lock lock(core_mutex);
        work_done_ = false;
        work_ = &work;
        core_cv.notify_all();
        core_cv.wait(lock, [&] { return work_done_; });
    }

    std::string tcp_run_status() {
        std::lock_guard lock(core_mutex);
        const char* run = core_state == kStepFrame ? "stepping"
                          : core_state == kQuit    ? "quit"
                          : core_state == kRun     ? "running"
                                                   : "paused";
        char text[192];
        std::snprintf(text, sizeof text,
                      "{\"ok\":true,\"run\":\"%s\",\"parked\":%s,\"pc\":\"0x%08X\",\"cpsr\":\"0x%08X\",\"frame\":%llu,"
                      "\"vblank_starts\":%llu}",
                      run, core_parked ? "true" : "false", pc_, cpsr_, static_cast<unsigned long long>(frame_),
                      static_cast<unsigned long long>(vblanks_));
        return text;
    }

private:
    bool park(std::unique_lock<std::mutex>& lock) {
        // Already idle: waking the runner only to have it wait again costs a
        // thread switch on every read-only request.
        if (core_parked && core_state == kParked) return true;
        if (core_state == kRun) core_state = kParked;
        core_cv.notify_all();
        return core_cv.wait_for(lock, kParkTimeout, [&] { return core_parked && core_state == kParked; });
    }

    // Runs core steps until a new VBlank, or gives up after kWedgedSteps.
    // The frame ends at the instruction where the yield check takes that
    // VBlank (outside handlers, in User or System mode), or at the start of
    // the next picture for a guest that never gets there. Both are points
    // of the guest's own run: forced interpretation, the bridge and healed
    // code come back at other steps in between, and end the frame at the
    // same instruction.
    bool run_one_frame() {
        const std::uint64_t vblanks = g_runtime_vblank_count;
        // The picture the next VBlank belongs to: this one, or once its
        // VBlank has begun the next.
        const std::uint64_t picture_frame =
            s_.ppu->frame_count + (s_.ppu->line >= gba::kPpuVisibleLines ? 1u : 0u);
        std::uint64_t steps = 0;
        bool complete = false;
        while (steps < kWedgedSteps) {
            s_.counters.step_allowance = kWedgedSteps - steps;
            run_frame_budget(s_.counters);
            steps += s_.counters.last_steps ? s_.counters.last_steps : 1;
            if (g_runtime_vblank_count == vblanks) continue;
            if (g_runtime_last_yield_vblank == g_runtime_vblank_count || s_.ppu->frame_count > picture_frame) {
                complete = true;
                break;
            }
        }
        if (complete && s_.automation.wram_trace) write_wram_trace_frame(s_.automation);
        return complete;
    }

    // What run_status reports, copied by the runner whenever it stops.
    void publish() {
        pc_ = g_cpu.R[15];
        cpsr_ = g_cpu.cpsr;
        frame_ = s_.ppu->frame_count;
        vblanks_ = g_runtime_vblank_count;
    }

    Session& s_;
    std::mutex core_mutex;
    std::condition_variable core_cv;
    int core_state = kParked;
    bool core_parked = true;
    bool step_done = false;
    bool step_ok = true;
    std::uint64_t frames_wanted_ = 0;
    std::uint64_t frames_done_ = 0;
    const std::function<void()>* work_ = nullptr;
    bool work_done_ = false;
    std::uint32_t pc_ = 0;
    std::uint32_t cpsr_ = 0;
    std::uint64_t frame_ = 0;
    std::uint64_t vblanks_ = 0;
};

std::string tcp_misses_query() {
    std::string out;
    runtime_coverage_json_text(out);
    return out;
}

bool tcp_save_state(Session& s, CoreRunner& core, const std::string& path, std::string& error) {
    std::string file;
    if (!confined_write(s, path, kStateFileKind, file, error)) return false;
    bool ok = false;
    std::string root;
    if (!debug_state_root(s, root, error)) return false;
    // Made relative to the state folder opened once: a link swapped in
    // since the check above is not followed.
    const std::function<void()> save = [&] { ok = save_snapshot_below(root, path, snapshot_context(s), error); };
    // A save does not change what the core was doing: a running core runs on.
    return core.run_parked(save, true, error) && ok;
}

bool tcp_load_state(Session& s, CoreRunner& core, const std::string& path, std::string& error) {
    std::string file;
    if (!confined(s, path, platform::ConfinedUse::read, file, error)) return false;
    bool ok = false;
    const std::function<void()> load = [&] {
        ok = load_state_file(s, file, error);
        if (ok) s.counters.sync_frames = s.ppu->frame_count;
    };
    return core.run_parked(load, false, error) && ok;
}

bool tcp_fp_save(Session& s, CoreRunner& core, const std::string& path, std::uint32_t& count, std::string& error) {
    std::string file;
    if (!confined_write(s, path, kFingerprintFileKind, file, error)) return false;
    std::string root;
    if (!debug_state_root(s, root, error)) return false;
    bool written = false;
    const std::function<void()> write = [&] {
        written = runtime_insn_ring_count() == 0;  // an empty ring writes no file
        if (written) return;
        std::uint32_t records = 0;
        const platform::FolderFill fill = [&](std::FILE* f) { return runtime_insn_ring_write_to(f, records); };
        written = platform::write_file_below(root, path, fill, platform::kDefaultFileMode,
                                             platform::FolderReplace::any) == platform::WriteStatus::ok;
        if (written) count = records;
    };
    if (!core.run_parked(write, true, error)) return false;
    if (!written) error = "could not write " + path;
    return written;
}

// One guest step, on the runner (the command runs as parked work).
bool tcp_step_instruction(Session& s, CoreRunner& core) {
    core.run_on_runner([&s] {
        s.counters.step_allowance = 1;
        run_frame_budget(s.counters);
    });
    return true;
}

// Queues a request for the frame loop and waits until it was served.
bool observe_queue_request(ObserveServer& o, ObserveRequest& request, std::string& error) {
    std::unique_lock lock(o.observe_mutex);
    if (o.observe_stopping) {
        error = "shutting down";
        return false;
    }
    if (o.observe_pending) {
        error = "another request pending";
        return false;
    }
    o.observe_pending = &request;
    o.has_request.store(true, std::memory_order_release);
    o.observe_done.wait(lock, [&] { return request.done || o.observe_stopping; });
    if (!request.done) {
        if (o.observe_pending == &request) o.observe_pending = nullptr;
        error = "shutting down";
        return false;
    }
    error = request.error;
    return request.ok != 0;
}

std::string observe_run_status(ObserveServer& o, Session& s) {
    std::string reply;
    const std::function<void()> read = [&] {
        char text[192];
        std::snprintf(text, sizeof text,
                      "{\"ok\":true,\"run\":\"windowed\",\"parked\":false,\"pc\":\"0x%08X\",\"frame\":%llu,"
                      "\"vblank_starts\":%llu}",
                      g_cpu.R[15], static_cast<unsigned long long>(s.ppu->frame_count),
                      static_cast<unsigned long long>(g_runtime_vblank_count));
        reply = text;
    };
    ObserveRequest request;
    request.kind = 2;
    request.work = &read;
    std::string error;
    if (!observe_queue_request(o, request, error)) tcp_error_reply(reply, error);
    return reply;
}

void observe_server_thread(ObserveServer* server, std::uint16_t port) {
    if (!tcp_debug_server(server->server, port, server->ctx)) {
        server->start_failed.store(true);
        quenlo::log::message(Module::corvantel_runtime, "observe TCP server did not start\n");
        return;
    }
    // Ended by a client's quit rather than by the session: the session ends too.
    if (!server->server.stop_requested.load()) platform::request_session_stop();
}

}  // namespace

bool debug_state_root(const Session& s, std::string& root, std::string& error) {
    if (!s.config.state_dir.empty()) {
        root = s.config.state_dir;
        return true;
    }
    // Not the working folder: that is where the cartridge and config.ini often are.
    std::string base;
    if (!platform::user_state_base(base, error)) return false;
    if (!platform::ensure_private_directory_tree(base, "quenlo/states", error)) return false;
    root = base + "/quenlo/states";
    return true;
}

std::vector<std::string> tcp_game_command_names() {
    return {"mod_cheats",
            "key_synth",
            "touch_back",
            "touch_drag",
            "touch_events",
            "touch_gestures",
            "touch_long_press",
            "touch_script",
            "touch_status",
            "touch_tap",
            "touch_three_finger_tap",
            "touch_two_finger_tap"};
}

bool tcp_game_command(const SessionAutomation& automation, const std::string& line, std::string& reply) {
    if (TouchInput::instance().handle_debug_command(line, reply)) return true;
    if (tcp_request_command(line) != "mod_cheats") return false;
    // Armed once before the session runs, so the flag is fixed while the server serves.
    const bool active = automation.mod_cheat_bus != nullptr;
    reply.assign("{\"ok\":true,\"active\":");
    reply.append(active ? "true" : "false");
    reply.append(",\"frames_applied\":");
    reply.append(std::to_string(automation.mod_cheat_frames.load(std::memory_order_relaxed)));
    reply.append(",\"cheats\":[");
    const ModSessionSlots& mods = mod_session_slots();
    if (active && mods.active_cheat_names) {
        bool first = true;
        for (const std::string& name : mods.active_cheat_names()) {
            if (!first) reply.push_back(',');
            first = false;
            // Names come from package manifests: escaped so none can break the reply.
            reply.push_back('"');
            json_append_escaped(reply, name);
            reply.push_back('"');
        }
    }
    reply.append("]}");
    return true;
}

int run_tcp_mode(Session& s) {
    CoreRunner core(s);
    s.counters.sync_frames = s.ppu->frame_count;
    std::thread runner([&core] { core.core_runner_thread(); });

    TcpDebugServer server;
    TcpDebugContext ctx;
    ctx.cpu = &g_cpu;
    ctx.bus = s.bus;
    ctx.ppu = s.ppu;
    ctx.run_frame = [&core] { return core.tcp_run_frame(); };
    ctx.run_frames = [&core](std::uint64_t n) { return core.run_frames(n); };
    ctx.step_instruction = [&s, &core] { return tcp_step_instruction(s, core); };
    ctx.save_state = [&](const std::string& path, std::string& error) { return tcp_save_state(s, core, path, error); };
    ctx.load_state = [&](const std::string& path, std::string& error) { return tcp_load_state(s, core, path, error); };
    ctx.fp_save = [&](const std::string& path, std::uint32_t& count, std::string& error) {
        return tcp_fp_save(s, core, path, count, error);
    };
    ctx.trace_copy = runtime_trace_copy_recent;
    ctx.irq_entries = &g_runtime_irq_entries;
    ctx.halt_steps = &s.counters.halt_steps;
    ctx.steps = &s.counters.core_steps;
    ctx.cycles_elapsed = &g_runtime_clock;
    ctx.last_step_cycles = &s.counters.last_step_cycles;
    ctx.frame_counter = &s.counters.sync_frames;
    ctx.misses_query = tcp_misses_query;
    ctx.resume = [&core] { core.tcp_resume(); };
    ctx.pause = [&core] { core.tcp_pause(); };
    ctx.run_status = [&core] { return core.tcp_run_status(); };
    ctx.pre_handler = [&s](const std::string& line, std::string& reply) {
        return tcp_game_command(s.automation, line, reply);
    };
    ctx.pre_handler_commands = tcp_game_command_names();
    ctx.machine_access = [&core](const std::function<void()>& work, std::string& error) {
        return core.run_parked(work, true, error);
    };
    // A stop signal (caught for the whole session) ends the server at its
    // next look, and the session the normal way.
    ctx.stop_check = [] { return platform::session_stop_requested(); };
    const bool served = tcp_debug_server(server, static_cast<std::uint16_t>(s.config.tcp_port), ctx);

    core.quit();
    if (runner.joinable()) runner.join();
    const int stop_signal = platform::stop_signal_received();
    if (stop_signal != 0) selfheal_cancel_compiles();
    selfheal_leave_queued_heals();
    std::string error;
    const int flushed = flush_battery_save(s.bus->saves, s.config, error);
    write_session_diagnostics(s.options, "exit", s.ppu->frame_count);
    write_debug_dumps(s.miss_proposal_path, s.coverage_path, s.host, *s.bus);
    runtime_clear_stacks();
    if (stop_signal != 0) {
        quenlo::log::message(Module::corvantel_runtime, "session interrupted by signal %d\n", stop_signal);
        return 128 + stop_signal;
    }
    return !served || flushed == kBatteryFlushFailed ? 1 : 0;
}

ObserveServer::~ObserveServer() { stop(); }

void ObserveServer::stop() {
    {
        std::lock_guard lock(observe_mutex);
        observe_stopping = true;
        observe_done.notify_all();
    }
    stop_tcp_debug_server(server);
    if (thread.joinable()) thread.join();
}

void start_observe_server(Session& s) {
    const std::int32_t port = s.config.tcp_observe_port;
    if (port <= 0 || port > 65535) return;
    auto o = std::make_shared<ObserveServer>();
    ObserveServer* const server = o.get();
    TcpDebugContext& ctx = o->ctx;
    ctx.cpu = &g_cpu;
    ctx.bus = s.bus;
    ctx.ppu = s.ppu;
    const auto queue_file = [&s, server](std::uint8_t kind, const std::string& path, std::string& error) {
        ObserveRequest request;
        request.kind = kind;
        request.name = path;
        if (kind ? !confined_write(s, path, kStateFileKind, request.path, error)
                 : !confined(s, path, platform::ConfinedUse::read, request.path, error))
            return false;
        return observe_queue_request(*server, request, error);
    };
    ctx.save_state = [queue_file](const std::string& path, std::string& error) { return queue_file(1, path, error); };
    ctx.load_state = [queue_file](const std::string& path, std::string& error) { return queue_file(0, path, error); };
    ctx.misses_query = tcp_misses_query;
    ctx.run_status = [server, &s] { return observe_run_status(*server, s); };
    ctx.trace_copy = runtime_trace_copy_recent;
    ctx.pre_handler = [&s](const std::string& line, std::string& reply) {
        return tcp_game_command(s.automation, line, reply);
    };
    ctx.pre_handler_commands = tcp_game_command_names();
    ctx.machine_access = [server](const std::function<void()>& work, std::string& error) {
        ObserveRequest request;
        request.kind = 2;
        request.work = &work;
        return observe_queue_request(*server, request, error);
    };
    // The player hears the output ring; the server only looks at it.
    ctx.audio_samples_peek = true;
    o->observe_queue_enabled = true;
    o->thread = std::thread(observe_server_thread, server, static_cast<std::uint16_t>(port));
    // The line tells clients they may connect: say it once the port listens.
    const std::int64_t give_up = platform::monotonic_now_ns() + 5'000'000'000;
    while (server->server.listen_socket.load() == -1 && !server->start_failed.load() &&
           platform::monotonic_now_ns() < give_up)
        platform::sleep_for_ns(1'000'000);
    if (server->start_failed.load()) {
        s.observe = std::move(o);
        return;
    }
    quenlo::log::message(Module::corvantel_runtime,
                         "windowed observe TCP on 127.0.0.1:%d (reads, touch_*, game commands, queued savestates; "
                         "no step)\n",
                         port);
    s.observe = std::move(o);
}

void serve_observe_requests(Session& s) {
    ObserveServer* const o = s.observe.get();
    if (!o || !o->observe_queue_enabled) return;
    std::lock_guard lock(o->observe_mutex);
    ObserveRequest* const r = o->observe_pending;
    if (!r || r->done) return;
    if (r->kind == 2) {
        (*r->work)();
        r->ok = 1;
    } else {
        bool ok;
        if (r->kind == 1) {
            std::string root;
            ok = debug_state_root(s, root, r->error) &&
                 save_snapshot_below(root, r->name, snapshot_context(s), r->error);
        } else {
            ok = load_state_file(s, r->path, r->error);
            if (ok) {
                runtime_request_unwind();
                s.window.last_presented_frame = s.ppu->frame_count - 1;
                if (s.window.pacer) s.window.pacer->reset();
            }
        }
        r->ok = ok ? 1 : 0;
        std::printf("observer_savestate_%s path=\"%s\" ok=%d\n", r->kind == 1 ? "saved" : "loaded", r->path.c_str(),
                    ok ? 1 : 0);
        std::fflush(stdout);
    }
    r->done = 1;
    o->observe_pending = nullptr;
    o->has_request.store(false, std::memory_order_release);
    o->observe_done.notify_all();
}

void stop_observe_server(Session& s) {
    if (!s.observe) return;
    s.observe->stop();
    s.observe.reset();
}

}  // namespace corvantel
