// Request lines for the debug server under AddressSanitizer: random bytes,
// valid requests with their keys, values and quotes cut, repeated and
// flipped, each dispatched on a real machine: frames and instructions run on
// the execution core, states are written and read by the snapshot code.
// Every reply must be one line that starts as a JSON object. Then the server on loopback takes 1,000
// connections (empty, binary, unterminated, oversized) and must still
// answer, with no descriptor left behind.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/debug_server/tcp_debug_server.h"
#include "diagnostics/snapshot/snapshot.h"
#include "fuzz/fuzz_support.h"
#include "platform/socket/loopback_socket.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/yield/yield.h"

namespace platform = corvantel::platform;

namespace {

// Both main and mutate draw from this list by its sizeof, so an entry can be added with no other
// change. Since the generator starts from a fixed seed, a longer or shorter list also changes all
// the lines a run produces.
const char* const kSeeds[] = {
    R"({"cmd":"ping"})",
    R"({"cmd":"run_frames","n":3,"keyinput":"0x3F0"})",
    R"({"cmd":"frame"})",
    R"({"cmd":"step_inst"})",
    R"({"cmd":"step"})",
    R"({"cmd":"pause"})",
    R"({"cmd":"run_status"})",
    R"({"cmd":"read_oam","addr":"0x070003FC","len":4})",
    R"({"cmd":"read_pal","addr":0,"len":16})",
    R"({"cmd":"read_vram","addr":"0x06017FF0","len":16})",
    R"({"cmd":"read_iwram","addr":16,"len":32})",
    R"({"cmd":"read_rom","addr":"0x08000000","len":64})",
    R"({"cmd":"write_mem","addr":"0x0203FFFE","hex":"abcd"})",
    R"({"cmd":"write_mem","addr":"0x03000000","hex":"0g1z"})",
    R"({"cmd":"read_ewram","addr":"0x02000000","len":8})",
    R"({"cmd":"read_io","addr":"0x04000000","len":96})",
    R"({"cmd":"matrix_state"})",
    R"({"cmd":"m4a_dump"})",
    R"({"cmd":"m4a_detect"})",
    R"({"cmd":"set_keyinput","value":"0x3FF"})",
    R"({"cmd":"set_break_pc","value":0})",
    R"({"cmd":"symbol","addr":"0x08000100"})",
    R"({"cmd":"ppu_state"})",
    R"({"cmd":"audio_samples","max":64})",
    R"({"cmd":"audio_cap","count":16,"start":3})",
    R"({"cmd":"audio_state"})",
    R"({"cmd":"audio_trace","max":8})",
    R"({"cmd":"runtime_trace","max":4})",
    R"({"cmd":"cyc_anchor","pc":"0x08000000","hits":4})",
    R"({"cmd":"irq_cap","count":4})",
    R"({"cmd":"mmio_cap","count":4,"start":0})",
    R"({"cmd":"registers"})",
    R"({"cmd":"counters"})",
    R"({"cmd":"misses"})",
    R"({"cmd":"savestate_save","path":"a\\b\"c"})",
    R"({"cmd":"fp_save","path":"x"})",
    R"({"cmd":"savestate_load","path":"x"})",
    R"({"cmd":"savestate_save","path":"x"})",
    R"({"cmd":"mod_cheats"})",
    "ping",
    "",
};

// Fragments that open or close syntax at random places, so a cut value can gain a stray quote, key
// or brace. The long numbers sit on edges: 18446744073709551615 is the largest 64-bit value and
// 4294967295 the largest 32-bit one.
const char* const kPieces[] = {"\"",         ":",       ",",         "{",         "}",
                               "\\",         "0x",      "-",         "\"addr\"",  "\"len\"",
                               "\"hex\"",    "\"n\"",   "\"path\"",  "\"start\"", "\"value\"",
                               "\"count\"",  "\"max\"", "\"frame\"", "\"emu_",    "18446744073709551615",
                               "4294967295", "262144",  "0",         " ",         "\r"};

// Commands that walk whole memories or run whole frames: taken now and then
// so the loop stays quick.
bool heavy(TcpCommand c) {
    // The test is made on the command parsed from the mutated line, not on the seed it came from.
    // A command missing from this list is dispatched each time it turns up; main lets through one
    // in 128 of the listed ones, counted together.
    return c == TcpCommand::state_hash || c == TcpCommand::screenshot || c == TcpCommand::presentation_screenshot ||
           c == TcpCommand::read_rom || c == TcpCommand::read_ewram || c == TcpCommand::read_vram ||
           c == TcpCommand::audio_cap || c == TcpCommand::mmio_cap || c == TcpCommand::irq_cap ||
           c == TcpCommand::m4a_detect || c == TcpCommand::run_frames || c == TcpCommand::step ||
           c == TcpCommand::savestate_save || c == TcpCommand::savestate_load;
}

// Applies one to four edits in sequence, each to the result of the one before, so a line may be
// emptied by a cut and then grow again from an insert. The caller's string is untouched because
// the line is taken by value.
std::string mutate(std::string line, fuzz::Rng& rng) {
    const int edits = 1 + static_cast<int>(rng.below(4));
    for (int e = 0; e < edits; ++e) {
        // The position may equal the length, which lets an insert append: for "ping" it runs from
        // 0 to 4. The cases that erase or overwrite a byte must therefore test that it is below
        // the size.
        const std::size_t at = line.empty() ? 0 : rng.below(static_cast<std::uint32_t>(line.size() + 1));
        switch (rng.below(6)) {
            case 0:
                if (!line.empty() && at < line.size()) line.erase(at, 1 + rng.below(8));
                break;
            case 1: line.insert(at, kPieces[rng.below(sizeof kPieces / sizeof *kPieces)]); break;
            case 2:
                if (at < line.size()) line[at] = static_cast<char>(rng.next());
                break;
            case 3: line.insert(at, 1, static_cast<char>(rng.next())); break;
            // Position 0 empties the line, and a position at the end leaves it whole.
            case 4: line = line.substr(0, at); break;
            // Puts a second whole request behind the first on the same line, unless the line was
            // empty.
            case 5: line += kSeeds[rng.below(sizeof kSeeds / sizeof *kSeeds)]; break;
        }
    }
    return line;
}

void check_reply(const std::string& reply, const std::string& line, std::uint64_t i) {
    // The empty test has to come first, because front and back are undefined on an empty string.
    // Only the two outer characters are compared; the text between them is not parsed. The line is
    // printed with %s, so a random line with a zero byte shows only up to that byte.
    if (reply.empty() || reply.front() != '{' || reply.back() != '}') {
        std::fprintf(stderr, "line: %s\nreply: %s\n", line.c_str(), reply.c_str());
        fuzz::fail("tcp_dispatch", "reply is not one JSON object", i);
    }
    // A trailing newline counts as well, so the dispatcher must return the bare object without a
    // line end.
    if (reply.find('\n') != std::string::npos) fuzz::fail("tcp_dispatch", "reply spans lines", i);
}

// The context is copied, yet its pointers and callbacks still refer to main's locals. The server
// thread is joined before this returns, so it cannot use them after main has ended.
void hostile_connections(TcpDebugContext ctx) {
    TcpDebugServer server;
    bool result = false;
    std::thread t([&] { result = tcp_debug_server(server, 0, ctx); });
    while (server.listen_socket.load() == -1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above ends once the thread has published its listening socket. The server was given
    // port 0, so the number really in use has to be read back from that socket.
    const std::uint16_t port = platform::socket_local_port(server.listen_socket.load());
    const auto ping = [&] {
        const platform::SocketHandle s = platform::loopback_connect(port);
        platform::socket_send_all(s, "ping\n", 5, 5000);
        char buf[64];
        const long n = platform::socket_receive(s, buf, sizeof buf);
        platform::socket_close(s);
        // The count is tested before the cast: a negative result turned into size_t would ask for
        // an enormous string.
        return n > 0 && std::string(buf, static_cast<std::size_t>(n)).find("corvantel_native") != std::string::npos;
    };
    if (!ping()) fuzz::fail("tcp_dispatch", "no answer before the connections", 0);
    // Gives the server time to close its end of the ping. Were that descriptor still open, the
    // first count would be one too high and could hide one that is left behind later.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int before = platform::open_descriptor_count();
    fuzz::Rng rng(0x7C9D);
    std::string junk;
    for (int i = 0; i < 1000; ++i) {
        const platform::SocketHandle s = platform::loopback_connect(port);
        if (s == platform::kInvalidSocket) fuzz::fail("tcp_dispatch", "connection refused", static_cast<unsigned>(i));
        junk.clear();
        // The five shapes take turns, 200 connections each. The random one can draw a length of 0
        // and then sends nothing, like the first. The fourth stops in the middle of a request,
        // with neither a value nor a newline.
        switch (i % 5) {
            case 0: break;
            case 1: junk.assign(1 + rng.below(64), '\n'); break;
            case 2:
                for (std::uint32_t k = rng.below(512); k > 0; --k) junk.push_back(static_cast<char>(rng.next()));
                break;
            case 3: junk = R"({"cmd":"read_iwram","addr":0,"len":)"; break;
            case 4: junk.assign(262145, 'z'); break;
        }
        // The result of the send is ignored, since the server may hang up on junk early. What
        // counts is the ping after the loop.
        if (!junk.empty()) platform::socket_send_all(s, junk.data(), junk.size(), 5000);
        platform::socket_close(s);
    }
    if (!ping()) fuzz::fail("tcp_dispatch", "no answer after the connections", 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int after = platform::open_descriptor_count();
    // Only growth is a failure: 9 before and 11 after reports 2, while a lower count passes.
    if (after > before) fuzz::fail("tcp_dispatch", "descriptors left open", static_cast<unsigned>(after - before));
    // Stop, join, then read the result: it is a plain bool written by the thread, so reading it
    // before the join would be a data race.
    stop_tcp_debug_server(server);
    t.join();
    if (!result) fuzz::fail("tcp_dispatch", "server did not end cleanly", 0);
    std::printf("tcp_dispatch: 1000 connections, descriptors %d before and %d after\n", before, after);
}

}  // namespace

// Frames a single request may run: a mutated count must not hold the loop.
constexpr int kFramesPerLine = 3;
// States kept by name: a request cannot make the loop hold more.
constexpr std::size_t kStatesKept = 4;

int main(int argc, char** argv) {
    const std::uint64_t n = fuzz::iterations(argc, argv, 1000000);
    // A real machine: a BIOS of zeros, a cartridge of pattern bytes that the
    // core executes as whatever instructions they are.
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    std::vector<std::uint8_t> bios(0x4000, 0);
    std::vector<std::uint8_t> rom(0x4000);
    // The cast keeps the low byte, so index 9 gives 279 - 256 = 23. As 31 is odd, all 256 byte
    // values appear before the pattern repeats.
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 31);
    std::string load_error;
    if (!machine.load(bios, rom, &load_error)) fuzz::fail("tcp_dispatch", load_error.c_str(), 0);
    machine.attach();
    // The snapshot context, the debug context and the callbacks below share these counters by
    // address or reference, so they must outlive them all.
    std::uint64_t steps = 0, cycles = 0, sync_frames = 0;
    SnapshotContext snapshot;
    snapshot.bus = &machine.bus();
    snapshot.ppu = &machine.ppu();
    snapshot.steps = &steps;
    snapshot.cycles = &cycles;
    snapshot.sync_frames = &sync_frames;
    std::map<std::string, std::vector<std::uint8_t>> states;
    int frames_left = kFramesPerLine;
    std::uint64_t frames_run = 0, instructions_run = 0, states_saved = 0, states_loaded = 0;

    TcpDebugContext ctx;
    ctx.cpu = &g_cpu;
    ctx.bus = &machine.bus();
    ctx.ppu = &machine.ppu();
    // Spends the allowance that main refills before each dispatch, so a request for five frames
    // gets at most three and then false. A run that stopped or stalled also answers false, but its
    // steps, cycles and frame have already been counted.
    ctx.run_frame = [&] {
        if (frames_left <= 0) return false;
        --frames_left;
        const runtime_harness::FrameRun run = runtime_harness::run_frame_budget();
        steps += run.steps;
        cycles += run.cycles;
        ++frames_run;
        return !run.stopped && !run.stalled;
    };
    ctx.step_instruction = [&] {
        runtime_harness::step();
        ++steps;
        ++instructions_run;
        return true;
    };
    // The limit applies to new names only. With four states kept, saving over one of them still
    // works and a fifth name is refused.
    ctx.save_state = [&](const std::string& path, std::string& error) {
        if (!states.count(path) && states.size() >= kStatesKept) {
            error = "too many states";
            return false;
        }
        if (!write_snapshot(states[path], snapshot, error)) return false;
        ++states_saved;
        return true;
    };
    ctx.load_state = [&](const std::string& path, std::string& error) {
        // Uses find because operator[] would add an empty state for an unknown name and use up one
        // of the slots.
        const auto found = states.find(path);
        if (found == states.end()) {
            error = "no such state";
            return false;
        }
        if (!read_snapshot(found->second.data(), found->second.size(), snapshot, error)) return false;
        ++states_loaded;
        return true;
    };
    ctx.fp_save = [](const std::string&, std::uint32_t& count, std::string&) {
        count = 0;
        return true;
    };
    ctx.steps = &steps;
    ctx.cycles_elapsed = &cycles;
    ctx.frame_counter = &sync_frames;
    ctx.misses_query = [] { return std::string("{\"ok\":true}"); };
    fuzz::Rng rng(0x5EED1234ABCDull);
    std::string reply;
    std::uint64_t heavy_seen = 0;
    std::uint64_t answered = 0;
    // The index counts lines made and the loop ends on lines answered, so skipped heavy lines do
    // not shorten the run. Failures report the index.
    for (std::uint64_t i = 0; answered < n; ++i) {
        std::string line;
        if (rng.below(4) == 0) {
            for (std::uint32_t k = rng.below(96); k > 0; --k) line.push_back(static_cast<char>(rng.next()));
        } else {
            line = mutate(kSeeds[rng.below(sizeof kSeeds / sizeof *kSeeds)], rng);
        }
        const TcpCommand c = tcp_command_of(line);
        // The counter moves only for heavy commands, and the first one let through is the 128th.
        if (heavy(c) && (++heavy_seen % 128) != 0) continue;
        // Cleared so that a dispatch that writes nothing is caught as an empty reply instead of
        // passing with the previous one.
        reply.clear();
        frames_left = kFramesPerLine;
        tcp_dispatch_command(ctx, line, reply);
        check_reply(reply, line, i);
        ++answered;
    }
    // Clears the global break address, so that no value left by the loop carries over into the
    // server run.
    g_runtime_break_pc = 0;
    std::printf(
        "tcp_dispatch: %llu lines answered; %llu frames and %llu instructions run, %llu states saved and "
        "%llu loaded\n",
        static_cast<unsigned long long>(answered), static_cast<unsigned long long>(frames_run),
        static_cast<unsigned long long>(instructions_run), static_cast<unsigned long long>(states_saved),
        static_cast<unsigned long long>(states_loaded));
    // Guards against a run that passes without having touched the machine. Frames and states come
    // from heavy commands, so a very small iteration count can end here too.
    if (frames_run == 0 || instructions_run == 0 || states_saved == 0 || states_loaded == 0)
        fuzz::fail("tcp_dispatch", "the machine commands never ran", answered);
    hostile_connections(ctx);
    return 0;
}
