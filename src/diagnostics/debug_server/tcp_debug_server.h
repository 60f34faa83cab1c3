#pragma once
// The loopback TCP debug server: one client at a time, one request line in,
// one JSON reply line out; a client that sends no request for a while loses
// its turn when another one waits. The transport (tcp_transport.cpp), the command
// table (tcp_commands.cpp), the memory commands (tcp_memory.cpp) and the
// capture commands (tcp_capture.cpp).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct GuestCpuState;
struct RuntimeTraceEntry;
namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

// Shared between the server loop and whoever stops it. Closes nothing on
// destruction: destroy it only after tcp_debug_server has returned.
struct TcpDebugServer {
    TcpDebugServer() = default;
    std::atomic<bool> stop_requested{false};
    std::atomic<int> listen_socket{-1};
    std::atomic<int> client_socket{-1};
};

// What the session hands the server. Empty callables are "not wired", null
// pointers read as 0.
struct TcpDebugContext {
    GuestCpuState* cpu = nullptr;
    gba::GbaBus* bus = nullptr;
    gba::GbaPpu* ppu = nullptr;
    std::function<bool()> run_frame;
    std::function<bool()> step_instruction;
    std::function<bool(const std::string& path, std::string& error)> save_state;
    std::function<bool(const std::string& path, std::string& error)> load_state;
    // The instruction fingerprints into a file: false with `error` when the
    // path is refused or the file cannot be written.
    std::function<bool(const std::string& path, std::uint32_t& count, std::string& error)> fp_save;
    std::function<std::uint32_t(RuntimeTraceEntry* out, std::uint32_t max)> trace_copy;
    std::uint64_t* irq_entries = nullptr;
    std::uint64_t* swi_entries = nullptr;
    std::uint64_t* halt_steps = nullptr;
    std::uint64_t* vblank_irqs_raised = nullptr;
    std::uint64_t* steps = nullptr;
    std::uint64_t* cycles_elapsed = nullptr;
    std::uint32_t* last_step_cycles = nullptr;
    std::uint64_t* frame_counter = nullptr;
    std::function<std::string()> misses_query;
    std::function<void()> resume;
    std::function<void()> pause;
    std::function<std::string()> run_status;
    std::function<bool(const std::string& line, std::string& reply)> pre_handler;
    // The commands pre_handler answers, for "help".
    std::vector<std::string> pre_handler_commands;
    // Runs `work` where it may touch the machine (the parked core runner, or
    // the frame loop between frames) and waits for it; false with `error`
    // when that cannot be had. Empty: the work runs on the server's thread.
    std::function<bool(const std::function<void()>& work, std::string& error)> machine_access;
    // Optional: run_frames in one call (up to n frames, the count that ran),
    // so a long run is not one hand-over per frame. Needs run_frame too.
    std::function<std::uint64_t(std::uint64_t n)> run_frames;
    // Optional: true when the session is to end (a stop signal); the server
    // looks between requests and while it waits, and ends as on a stop.
    std::function<bool()> stop_check;
    // audio_samples copies the newest samples and leaves the output ring to
    // the player (a session whose sound is heard) instead of taking them.
    bool audio_samples_peek = false;
};

// Runs the server on the calling thread: false when start-up fails, true
// after "quit" or a stop. Port 0 listens on a port the system picks; the
// line printed names the port really bound.
bool tcp_debug_server(TcpDebugServer& server, std::uint16_t port, const TcpDebugContext& ctx);
// Any thread, any time, more than once; does not wait.
void stop_tcp_debug_server(TcpDebugServer& server);

// Request and reply helpers; keys include their double quotes ("\"addr\"").
// A number of more than 64 bits is too_large, never read modulo 2^64.
enum class TcpNumber { absent, found, too_large };
TcpNumber tcp_request_number_status(std::string_view line, std::string_view key, std::uint64_t* out);
// True only for a number that was found and fits.
bool tcp_request_number(std::string_view line, std::string_view key, std::uint64_t* out);
bool tcp_request_string(std::string_view line, std::string_view key, std::string* out);
void tcp_append_hex(std::string& reply, const std::uint8_t* bytes, std::size_t count);
void tcp_error_reply(std::string& reply, std::string_view text);

// A line a browser could send (an HTTP request or header line): refused and
// the connection closed, so a web page cannot drive the server.
bool tcp_line_looks_like_http(std::string_view line);

// The rows of the dispatch table, in its order.
enum class TcpCommand {
    ping,
    run_frames,
    frame,
    step_inst,
    step,
    resume,
    pause,
    run_status,
    read_oam,
    read_pal,
    read_vram,
    read_iwram,
    read_rom,
    write_mem,
    read_ewram,
    read_io,
    matrix_state,
    m4a_dump,
    m4a_detect,
    set_keyinput,
    set_break_pc,
    symbol,
    ppu_state,
    presentation_screenshot,
    screenshot,
    audio_samples,
    audio_cap,
    audio_state,
    audio_trace,
    runtime_trace,
    cyc_anchor,
    irq_cap,
    mmio_cap,
    state_hash,
    registers,
    counters,
    misses,
    savestate_save,
    fp_save,
    savestate_load,
    quit,
    help,
    unknown,
};
// The request's "cmd" string when the line is one JSON object (the bare line
// "ping" counts as its own name); else empty.
std::string tcp_request_command(std::string_view line);
TcpCommand tcp_command_of(std::string_view line);

// Fills `reply` for one line; true only for "quit".
bool tcp_dispatch_command(const TcpDebugContext& ctx, std::string_view line, std::string& reply);

// Memory commands.
std::uint32_t tcp_read_io32(gba::GbaBus& bus, std::uint32_t offset);
void tcp_read_memory_region(const std::uint8_t* region, std::uint64_t size, std::string_view line, std::string& reply,
                            std::uint32_t base);
void tcp_read_io(gba::GbaBus* bus, std::string_view line, std::string& reply);
void tcp_write_memory(gba::GbaBus& bus, std::string_view line, std::string& reply);
void tcp_state_hash_reply(const gba::GbaBus& bus, std::string& reply);
// The state hash's byte function: FNV-1a's prime from its own start value.
inline constexpr std::uint64_t kTcpHashStart = 0x14650FB0739D0383ull;
std::uint64_t tcp_state_hash_bytes(const std::uint8_t* bytes, std::size_t size, std::uint64_t x = kTcpHashStart);

// Capture commands.
void tcp_audio_trace_reply(const gba::GbaBus& bus, std::string_view line, std::string& reply);
void tcp_irq_capture_reply(std::string_view line, std::string& reply);
void tcp_mmio_capture_reply(std::string_view line, std::string& reply);
void tcp_runtime_trace_reply(const TcpDebugContext& ctx, std::string_view line, std::string& reply);
void tcp_cycle_anchor_reply(std::string_view line, std::string& reply);
void tcp_audio_state_reply(const gba::GbaBus& bus, std::string& reply);
void tcp_audio_capture_reply(const gba::GbaBus& bus, std::string_view line, std::string& reply);
