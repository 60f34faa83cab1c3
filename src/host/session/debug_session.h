#pragma once
// The two session modes with the loopback debug server: "--tcp" (the
// machine on a core runner thread, the server on the calling thread) and
// the observing server beside the window or headless loop, whose requests
// that touch the machine are queued and served by the frame loop.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/debug_server/tcp_debug_server.h"

namespace corvantel {

struct Session;

// Runs the "--tcp" mode to its end and shuts the session down; the exit code.
int run_tcp_mode(Session& s);

// One request queued for the frame loop: a state save (1) or load (0), or
// machine work (2) that a debug command runs between frames.
struct ObserveRequest {
    std::uint8_t kind = 0;
    std::string path;  // inside the state folder
    std::string name;  // as the client gave it, below the state folder
    std::uint8_t done = 0;
    std::uint8_t ok = 0;
    std::string error;
    const std::function<void()>* work = nullptr;
};

struct ObserveServer {
    TcpDebugServer server;
    TcpDebugContext ctx;
    std::thread thread;
    std::mutex observe_mutex;
    std::condition_variable observe_done;
    ObserveRequest* observe_pending = nullptr;
    bool observe_queue_enabled = false;
    bool observe_stopping = false;
    std::atomic<bool> has_request{false};  // read by the frame loop without the lock
    std::atomic<bool> start_failed{false};  // the listener could not be opened

    ~ObserveServer();
    void stop();
};

// Starts the observing server when the session asks for one.
void start_observe_server(Session& s);
// Serves the queued request, if any; on the frame loop's thread between frames.
void serve_observe_requests(Session& s);
inline void serve_observe_requests_if_any(Session& s, const std::shared_ptr<ObserveServer>& o) {
    if (o && o->has_request.load(std::memory_order_acquire)) serve_observe_requests(s);
}
// Stops and joins the server; waiting requests answer "shutting down".
void stop_observe_server(Session& s);

struct SessionAutomation;

// The debug server's pre-handler of both modes: commands the session
// answers itself before the command table ("mod_cheats" from the armed mod
// cheats of `automation`).
bool tcp_game_command(const SessionAutomation& automation, const std::string& line, std::string& reply);
// The commands tcp_game_command answers.
std::vector<std::string> tcp_game_command_names();

// The state directory a debug client's file names are kept inside: the
// session's state folder, else "quenlo/states" in the user's state folder
// (made private when missing). False with a reason when neither is had.
bool debug_state_root(const Session& s, std::string& root, std::string& error);

}  // namespace corvantel
