// The debug server over real loopback connections: framing, limits, the
// refusal of browser requests, slow readers, stopping from another thread,
// many connections and the descriptors they leave.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/debug_server/tcp_debug_server.h"
#include "platform/socket/loopback_socket.h"

namespace platform = corvantel::platform;
using Clock = std::chrono::steady_clock;

namespace {

// A server on a port the system picks, run on its own thread.
struct RunningServer {
    TcpDebugServer server;
    TcpDebugContext ctx;
    std::thread thread;
    // Set after result is written. Because it is atomic, a test that has seen it true can read
    // result without a lock.
    std::atomic<bool> returned{false};
    bool result = false;
    std::uint16_t port = 0;

    // Set the callbacks in ctx before calling this, since the server thread uses ctx from here on.
    // Port 0 lets the system choose, so the real port is known only once the server has published
    // its listening socket; until then the field holds -1.
    void start() {
        thread = std::thread([this] {
            result = tcp_debug_server(server, 0, ctx);
            returned = true;
        });
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (server.listen_socket.load() == -1 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        port = platform::socket_local_port(server.listen_socket.load());
        // A failed assertion leaves only this function, so the calling test would still go on.
        ASSERT_NE(port, 0);
    }
    // The limit turns a server that hangs into a failed check instead of a test run that does not
    // end.
    bool wait_returned(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!returned && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return returned;
    }
    // A std::thread that is destroyed while still joinable ends the program, so the server is
    // stopped and joined first. Stopping is also fine when the test has already stopped it or the
    // server has quit.
    ~RunningServer() {
        stop_tcp_debug_server(server);
        if (thread.joinable()) thread.join();
    }
};

struct Client {
    platform::SocketHandle s = platform::kInvalidSocket;
    // Bytes received after the last line handed out. One receive can bring several replies, so the
    // rest waits here for the next call of line.
    std::string pending;
    explicit Client(std::uint16_t port) : s(platform::loopback_connect(port)) {}
    ~Client() { platform::socket_close(s); }
    bool send(const std::string& bytes) { return platform::socket_send_all(s, bytes.data(), bytes.size(), 5000); }
    // The next reply line without its line feed; "<closed>" when the server closed first.
    std::string line() {
        for (;;) {
            const std::size_t lf = pending.find('\n');
            if (lf != std::string::npos) {
                std::string l = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                return l;
            }
            char buffer[65536];
            const long n = platform::socket_receive(s, buffer, sizeof buffer);
            // A closed connection and a receive error look the same to the caller, and a reply cut
            // off before its line feed is dropped.
            if (n <= 0) return "<closed>";
            pending.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Reads from the socket itself and does not look at pending. A byte that still arrives counts
    // as not closed.
    bool closed_by_server() {
        char b;
        return platform::socket_receive(s, &b, 1) <= 0;
    }
};

constexpr char kPong[] = R"({"ok":true,"who":"corvantel_native"})";
constexpr char kUnknown[] = R"({"ok":false,"error":"unknown command"})";

TEST(TcpTransport, LinesAreCutAtLineFeedsWithOneCarriageReturnDropped) {
    RunningServer srv;
    std::vector<std::string> seen;
    // The pre-handler sees each line before the server's own commands do, so it can record them
    // all. Returning false passes the line on.
    srv.ctx.pre_handler = [&](const std::string& line, std::string& reply) {
        seen.push_back(line);
        if (line.rfind("echo", 0) != 0) return false;
        reply = "{\"len\":" + std::to_string(line.size()) + "}";
        return true;
    };
    srv.start();
    Client c(srv.port);
    c.send("ping\r\n");
    EXPECT_EQ(c.line(), kPong);
    c.send("echo\r\r\n");
    EXPECT_EQ(c.line(), R"({"len":5})");  // the second carriage return stays
    c.send("\n");
    EXPECT_EQ(c.line(), kUnknown);  // the empty line is dispatched
    c.send("{\"cmd\":\"pi");
    // The pause lets the first half arrive alone, so the server has to join one line from two
    // receives. The second send then completes it and brings two more lines.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.send("ng\"}\nping\n{\"cmd\":\"nothing\"}\n");
    EXPECT_EQ(c.line(), kPong);
    EXPECT_EQ(c.line(), kPong);
    EXPECT_EQ(c.line(), kUnknown);
    // The length is given because the text contains a NUL, where a plain C string would end. Four
    // letters and three bytes make 7.
    c.send(std::string("echo\0\x01\xff", 7) + "\n");
    EXPECT_EQ(c.line(), R"({"len":7})");  // NUL and binary bytes are line bytes
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[2], "");
}

TEST(TcpTransport, ALineOfMoreThan262144BytesEndsTheConnection) {
    RunningServer srv;
    srv.start();
    Client c(srv.port);
    c.send(std::string(262144, 'a'));
    c.send("\nping\n");  // exactly 262,144 bytes still form a line
    EXPECT_EQ(c.line(), kUnknown);
    EXPECT_EQ(c.line(), kPong);
    // One byte over the limit and no line feed: the server must refuse at once and not wait for
    // the line to end.
    c.send(std::string(262145, 'b'));
    EXPECT_EQ(c.line(), R"({"ok":false,"error":"line too long"})");
    EXPECT_TRUE(c.closed_by_server());
    Client next(srv.port);
    next.send("ping\n");
    EXPECT_EQ(next.line(), kPong);  // the server goes on with an empty pending input
}

TEST(TcpTransport, BrowserRequestsAreRefusedAndTheConnectionClosed) {
    RunningServer srv;
    int handled = 0;
    // Counts frames. Some of the requests carry a run_frames command in the address or body, and
    // it must not be carried out.
    srv.ctx.run_frame = [&] { return ++handled, true; };
    srv.start();
    // The last two requests have no line feed at all, so the refusal has to come from the
    // unfinished line.
    for (const char* request : {"GET /?{\"cmd\":\"run_frames\",\"n\":5} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                "POST / HTTP/1.1\r\nContent-Type: text/plain\r\n\r\n{\"cmd\":\"run_frames\",\"n\":5}\n",
                                "Host: 127.0.0.1\r\n", "Origin: http://example.com\n", "Content-Length: 20\n",
                                "OPTIONS * HTTP/1.1", "PUT /x HTTP/1.1"}) {
        Client c(srv.port);
        c.send(request);
        EXPECT_EQ(c.line(), R"({"ok":false,"error":"not a debug request"})") << request;
        EXPECT_TRUE(c.closed_by_server()) << request;
    }
    EXPECT_EQ(handled, 0);
}

TEST(TcpTransport, QuitIsAnsweredThenTheServerEndsAndFreesThePort) {
    RunningServer srv;
    srv.start();
    Client c(srv.port);
    // Both lines go out in one send, so the ping is probably waiting when quit is handled, and it
    // must get no reply.
    c.send("{\"cmd\":\"quit\"}\nping\n");
    EXPECT_EQ(c.line(), R"({"ok":true,"bye":true})");
    EXPECT_EQ(c.line(), "<closed>");
    ASSERT_TRUE(srv.wait_returned(std::chrono::seconds(2)));
    EXPECT_TRUE(srv.result);
    platform::SocketHandle again = platform::kInvalidSocket;
    // Listening on the same port again works only if the server has let go of it.
    EXPECT_EQ(platform::loopback_listen(srv.port, 1, &again), platform::ListenStatus::ok);
    platform::socket_close(again);
}

TEST(TcpTransport, StopWorksBeforeStartWhileAcceptingAndWhileServing) {
    {
        TcpDebugServer server;
        // A stop that comes before the server starts is remembered, and a second one changes
        // nothing. The server then returns true at once and leaves no listening socket.
        stop_tcp_debug_server(server);
        stop_tcp_debug_server(server);
        const auto t0 = Clock::now();
        EXPECT_TRUE(tcp_debug_server(server, 0, TcpDebugContext{}));
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
        EXPECT_EQ(server.listen_socket.load(), -1);
    }
    {
        RunningServer srv;
        srv.start();
        // The stop comes from a third thread while no client is connected, so it has to wake a
        // server that is waiting for one.
        std::thread([&] { stop_tcp_debug_server(srv.server); }).join();
        EXPECT_TRUE(srv.wait_returned(std::chrono::milliseconds(1000)));
        EXPECT_TRUE(srv.result);
    }
    {
        RunningServer srv;
        srv.start();
        Client c(srv.port);
        c.send("ping\n");
        // The reply shows that the connection is being served before the stop is sent.
        EXPECT_EQ(c.line(), kPong);
        std::thread([&] { stop_tcp_debug_server(srv.server); }).join();
        EXPECT_TRUE(srv.wait_returned(std::chrono::milliseconds(1000)));
        EXPECT_TRUE(c.closed_by_server());
    }
}

TEST(TcpTransport, AClientThatNeverReadsLosesItsConnectionAndOthersAreServed) {
    RunningServer srv;
    // 1 MiB for each reply. The 64 requests ask for more than 64 MiB, far beyond what unread
    // socket buffers hold, so the server's send has to stall.
    const std::string big(1 << 20, 'x');
    srv.ctx.pre_handler = [&](const std::string& line, std::string& reply) {
        if (line != "big") return false;
        reply = "{\"data\":\"" + big + "\"}";
        return true;
    };
    srv.start();
    const auto t0 = Clock::now();
    {
        Client silent(srv.port);
        std::string requests;
        for (int i = 0; i < 64; ++i) requests += "big\n";
        silent.send(requests);
        // The next client is accepted once the stalled send has given up.
        Client next(srv.port);
        next.send("ping\n");
        EXPECT_EQ(next.line(), kPong);
    }
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
}

TEST(TcpTransport, AThousandDroppedConnectionsLeaveNoDescriptorBehind) {
    RunningServer srv;
    srv.start();
    {
        // One full exchange comes first, so descriptors that stay open after first use are already
        // in the count taken below.
        Client warm(srv.port);
        warm.send("ping\n");
        EXPECT_EQ(warm.line(), kPong);
    }
    // Gives the server time to close its side of the connection before the descriptors are
    // counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int before = platform::open_descriptor_count();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 1000; ++i) {
        // Each client closes at the end of its pass, so the server meets the close at different
        // points: before any data, inside a line, or with replies still unread.
        Client c(srv.port);
        switch (i % 4) {
            case 0: break;                                            // nothing sent
            case 1: c.send("{\"cmd\":\"ping\""); break;               // unterminated at close
            case 2: c.send(std::string("\0\xfe\x80\n\n", 5)); break;  // binary, empty lines
            case 3: c.send("ping\n"); break;
        }
    }
    Client last(srv.port);
    last.send("ping\n");
    // The answer shows that the server got through the dropped connections and still serves.
    EXPECT_EQ(last.line(), kPong);
    // The server's client socket of `last` is the one extra descriptor besides our own.
    EXPECT_LE(platform::open_descriptor_count(), before + 2);
}

}  // namespace
