// The debug server under ThreadSanitizer. A machine thread owns a counter and
// runs the work that "work" requests hand it (as the session's core runner
// does); clients on three threads send requests; then servers are started
// and stopped from other threads before listening, while accepting and
// while serving. Every stop must end its server, every work request must
// have run on the machine thread, and no access may race.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/debug_server/tcp_debug_server.h"
#include "platform/socket/loopback_socket.h"

namespace platform = corvantel::platform;

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "tcp_server: %s\n", what);
    std::exit(1);
}

// The thread that owns the machine (here one counter) and runs posted work.
class Machine {
public:
    Machine() : thread_([this] { run(); }) {}
    ~Machine() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool access(const std::function<void()>& work) {
        std::unique_lock lock(mutex_);
        work_ = &work;
        done_ = false;
        cv_.notify_all();
        cv_.wait(lock, [&] { return done_; });
        return true;
    }
    std::uint64_t counter = 0;  // touched only on the machine thread
    std::thread::id id() const { return thread_.get_id(); }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait_for(lock, std::chrono::milliseconds(4), [&] { return quit_ || work_; });
            if (quit_) return;
            ++counter;  // the machine runs on between requests
            if (work_) {
                (*work_)();
                work_ = nullptr;
                done_ = true;
                cv_.notify_all();
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    const std::function<void()>* work_ = nullptr;
    bool done_ = false;
    bool quit_ = false;
    std::thread thread_;
};

Machine* g_machine = nullptr;
std::atomic<std::uint64_t> g_off_thread{0};

std::uint16_t port_of(TcpDebugServer& server) {
    for (int i = 0; i < 5000 && server.listen_socket.load() == -1 && !server.stop_requested.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int s = server.listen_socket.load();
    return s == -1 ? 0 : platform::socket_local_port(s);
}

std::string ask(platform::SocketHandle s, const char* line) {
    platform::socket_send_all(s, line, std::strlen(line), 5000);
    std::string reply;
    char c;
    while (platform::socket_receive(s, &c, 1) == 1 && c != '\n') reply.push_back(c);
    return reply;
}

}  // namespace

// The command table stands in for the real one: ping, work and quit.
bool tcp_dispatch_command(const TcpDebugContext& ctx, std::string_view line, std::string& reply) {
    if (line == "quit") {
        reply = "{\"bye\":true}";
        return true;
    }
    if (line == "work") {
        std::uint64_t seen = 0;
        std::string error;
        ctx.machine_access(
            [&] {
                if (std::this_thread::get_id() != g_machine->id()) g_off_thread.fetch_add(1);
                seen = ++g_machine->counter;
            },
            error);
        reply = "{\"counter\":" + std::to_string(seen) + "}";
        return false;
    }
    reply = line == "ping" ? "{\"ok\":true}" : "{\"ok\":false}";
    return false;
}

int main() {
    Machine machine;
    g_machine = &machine;
    TcpDebugContext ctx;
    ctx.machine_access = [](const std::function<void()>& work, std::string&) { return g_machine->access(work); };

    {
        TcpDebugServer server;
        bool result = false;
        std::thread t([&] { result = tcp_debug_server(server, 0, ctx); });
        const std::uint16_t port = port_of(server);
        check(port != 0, "no port");
        std::vector<std::thread> clients;
        std::atomic<int> answered{0};
        for (int c = 0; c < 3; ++c) {
            clients.emplace_back([&] {
                for (int k = 0; k < 20; ++k) {
                    const platform::SocketHandle s = platform::loopback_connect(port);
                    if (s == platform::kInvalidSocket) continue;
                    for (int r = 0; r < 10; ++r) {
                        if (ask(s, "work\n").rfind("{\"counter\":", 0) == 0) answered.fetch_add(1);
                    }
                    platform::socket_close(s);
                }
            });
        }
        for (std::thread& c : clients) c.join();
        check(answered.load() == 600, "every work request answered");
        const platform::SocketHandle s = platform::loopback_connect(port);
        check(ask(s, "quit\n") == "{\"bye\":true}", "quit answered");
        platform::socket_close(s);
        t.join();
        check(result, "server ended after quit");
    }
    check(g_off_thread.load() == 0, "work ran off the machine thread");

    // Stops from other threads at every stage.
    for (int i = 0; i < 60; ++i) {
        TcpDebugServer server;
        std::atomic<bool> done{false};
        std::thread t([&] {
            check(tcp_debug_server(server, 0, ctx), "a stopped server returns true");
            done = true;
        });
        const int stage = i % 3;
        if (stage >= 1) {
            const std::uint16_t port = port_of(server);
            if (stage == 2 && port != 0) {
                const platform::SocketHandle s = platform::loopback_connect(port);
                ask(s, "ping\n");
                std::thread([&] { stop_tcp_debug_server(server); }).join();
                platform::socket_close(s);
            }
        }
        std::thread a([&] { stop_tcp_debug_server(server); });
        std::thread b([&] { stop_tcp_debug_server(server); });
        a.join();
        b.join();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        check(done, "a stop ends the server within 2 s");
        t.join();
    }
    std::printf("tcp_server: 600 work requests on the machine thread, 60 stops\n");
    return 0;
}
