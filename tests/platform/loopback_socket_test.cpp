// The loopback sockets of the debug server: request and reply lines leave at
// once on both ends, so a round trip never waits out a delayed ACK.
#include <gtest/gtest.h>

#include "platform/socket/loopback_socket.h"

namespace platform = corvantel::platform;

TEST(LoopbackSocket, AcceptedAndConnectedSocketsSendSmallSegmentsAtOnce) {
    platform::SocketHandle listener = platform::kInvalidSocket;
    ASSERT_EQ(platform::loopback_listen(0, 4, &listener), platform::ListenStatus::ok);
    EXPECT_FALSE(platform::socket_sends_at_once(listener)) << "a fresh socket keeps the system default";
    const std::uint16_t port = platform::socket_local_port(listener);
    ASSERT_NE(port, 0);
    const platform::SocketHandle client = platform::loopback_connect(port);
    ASSERT_NE(client, platform::kInvalidSocket);
    bool failed = true;
    const platform::SocketHandle served = platform::socket_accept(listener, 2000, &failed);
    ASSERT_NE(served, platform::kInvalidSocket);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(platform::socket_sends_at_once(client));
    EXPECT_TRUE(platform::socket_sends_at_once(served));
    // The line still arrives whole.
    ASSERT_TRUE(platform::socket_send_all(client, "{\"cmd\":\"ping\"}\n", 15, 1000));
    char buffer[32] = {};
    EXPECT_EQ(platform::socket_receive(served, buffer, sizeof buffer), 15);
    EXPECT_STREQ(buffer, "{\"cmd\":\"ping\"}\n");
    platform::socket_close(served);
    platform::socket_close(client);
    platform::socket_close(listener);
}
