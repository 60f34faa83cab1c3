// Host-and-port texts and the UDP port probes against a port a real socket
// of another process holds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "launcher/net/netplay_ports.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

// Checks how a port is read from and written into host-and-port text, then how UDP ports are
// probed against a real socket. The text cases are tables run through one loop each. For the
// probes, a child process takes a port and reports its number through a file, and dropping the
// holder frees the port again. That order matters: the same port must first read busy and then
// free.
struct ParseCase {
    const char* text;
    int port;
};

TEST(NetplayPortTest, ParseTakesTheDigitsAfterTheLastColonInRange) {
    // 7777 is the answer when no usable port is found: no colon, no digits, or a value outside 1
    // to 65535. Reading stops at the first non-digit, so "h:12a" gives 12, while "h:-5" falls
    // back.
    const ParseCase cases[] = {
        {nullptr, 7777},      {"", 7777},         {"host:0", 7777},
        {"host:65536", 7777}, {"host:", 7777},    {":", 7777},
        {"1234", 7777},       {"a:b:9000", 9000}, {"h:12a", 12},
        {"h: 42", 42},        {"h:+43", 43},      {"h:-5", 7777},
        {"h:65535", 65535},   {"h:1", 1},         {"h:99999999999999999999", 7777},
        {"[::1]:7000", 7000},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(netplay_parse_port(c.text), c.port) << (c.text ? c.text : "(null)");
}

struct SetCase {
    const char* before;
    std::size_t size;
    int port;
    int result;
    const char* after;
};

TEST(NetplayPortTest, SetRewritesTheHostAndPortOrLeavesTheBuffer) {
    const std::string long_host(80, 'h');
    // The size is what the call is told, not the real 128 bytes, so small sizes can be tried
    // without risk. A refused call must leave the old text whole: "keep:1" with size 3 stays
    // "keep:1".
    const SetCase cases[] = {
        {"", 64, 9000, 0, "0.0.0.0:9000"},
        {":1234", 64, 9000, 0, "0.0.0.0:9000"},
        {"example.org:1", 64, 7778, 0, "example.org:7778"},
        {"a:b:c", 64, 5, 0, "a:b:5"},
        {"nohost", 64, 80, 0, "nohost:80"},
        {"keep:1", 64, 0, -1, "keep:1"},
        {"keep:1", 64, 65536, -1, "keep:1"},
        {"keep:1", 3, 80, -1, "keep:1"},
        {"toolong.example:1", 10, 8080, -1, "toolong.example:1"},
    };
    for (const SetCase& c : cases) {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "%s", c.before);
        EXPECT_EQ(netplay_set_port(buffer, c.size, c.port), c.result) << c.before;
        EXPECT_STREQ(buffer, c.after) << c.before;
    }
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%s:1", long_host.c_str());
    ASSERT_EQ(netplay_set_port(buffer, sizeof buffer, 2), 0);
    // The buffer has room for all 80 characters of the host, yet 63 are kept, so the limit is on
    // the host itself and not on the buffer.
    EXPECT_EQ(std::string(buffer), std::string(63, 'h') + ":2");
    EXPECT_EQ(netplay_set_port(nullptr, 64, 80), -1);
}

// A python process binds a UDP port the system picks and holds it until its
// standard input closes.
class HeldPort {
public:
    explicit HeldPort(const std::string& file) {
        // The number is written to a .tmp file and then renamed, so the polling loop can't read a
        // half-written port.
        const std::string cmd =
            "python3 -c \"import socket,sys,os\n"
            "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(('0.0.0.0',0))\n"
            "open(sys.argv[1]+'.tmp','w').write(str(s.getsockname()[1])); os.rename(sys.argv[1]+'.tmp',sys.argv[1])\n"
            "sys.stdin.read()\" '" +
            file + "'";
        pipe_ = popen(cmd.c_str(), "w");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pipe_ && std::chrono::steady_clock::now() < deadline) {
            if (auto text = quenlo_test::read_text(file)) {
                port_ = std::atoi(text->c_str());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~HeldPort() {
        // pclose closes the child's standard input, which ends its read, and then waits for it to
        // exit.
        if (pipe_) pclose(pipe_);
    }
    int port() const { return port_; }

private:
    FILE* pipe_ = nullptr;
    // Stays 0 if the child reports nothing in time, which the test's ASSERT_GT catches.
    int port_ = 0;
};

TEST(NetplayPortTest, APortAnotherProcessHoldsProbesBusyAndIsFreeAfterwards) {
    quenlo_test::ScratchDir dir;
    int port = 0;
    {
        HeldPort held(dir / "port");
        port = held.port();
        ASSERT_GT(port, 0);
        EXPECT_EQ(netplay_udp_port_free(port), 0);
        // With one attempt the search can't move on to a neighbouring port, so a busy start means
        // -1.
        const int found = netplay_find_udp_port(port, 1);
        EXPECT_EQ(found, -1);
    }
    // The probe itself keeps nothing: two probes in a row both see it free.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (netplay_udp_port_free(port) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(netplay_udp_port_free(port), 1);
    EXPECT_EQ(netplay_udp_port_free(port), 1);
}

TEST(NetplayPortTest, ProbesRefusePortsOutOfRangeAndStayInRange) {
    for (int port : {0, -1, 65536, 1 << 30}) EXPECT_EQ(netplay_udp_port_free(port), 0) << port;
    // Only two valid ports remain from 65534 up, so the 32 attempts must stop at 65535.
    const int near_top = netplay_find_udp_port(65534, 32);
    EXPECT_TRUE(near_top == 65534 || near_top == 65535 || near_top == -1) << near_top;
    // A zero start and a zero count stand for 7777 and 32 attempts.
    const int from_default = netplay_find_udp_port(0, 0);
    EXPECT_TRUE(from_default == -1 || (from_default >= 7777 && from_default < 7777 + 32)) << from_default;
}

TEST(NetplayPortTest, LanAddressNeedsSixteenBytes) {
    char small[15];
    std::memset(small, 'x', sizeof small);
    small[14] = '\0';
    EXPECT_EQ(netplay_lan_bind_address(small, sizeof small), -1);
    EXPECT_EQ(std::string(small), std::string(14, 'x'));
    EXPECT_EQ(netplay_lan_bind_address(nullptr, 64), -1);
    char buffer[32];
    ASSERT_EQ(netplay_lan_bind_address(buffer, sizeof buffer), 0);
    const std::string text = buffer;
    ASSERT_EQ(text.rfind("0.0.0.0:", 0), 0u);
    const int port = std::atoi(text.c_str() + 8);
    EXPECT_GE(port, 7778);
    EXPECT_LE(port, 7809);
}

}  // namespace
}  // namespace corvantel
