// The socket layer's contracts: address parsing, bounded and stoppable waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/os/net.h"
#include "support/wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

using testwait::MsSince;

// Each case must parse or fail as listed, and a success must leave the four octets in dotted order
// in memory, which the memcmp checks.
TEST(NetParseDotted, AcceptsAddressesOnly) {
    struct Case {
        const char* text;
        bool ok;
        uint8_t bytes[4];
    } cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"192.168.1.5", true, {192, 168, 1, 5}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"127.1", true, {127, 0, 0, 1}},  // the short form inet_addr takes
        {"", false, {}},
        {"camera.local", false, {}},
        {"1.2.3.4 junk", false, {}},
        {"1.2.3.4.5", false, {}},
        {"256.1.1.1", false, {}},
        {"1.2.3.4 ", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t address = 0;
        ASSERT_EQ(NetParseDotted(c.text, &address), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::memcmp(&address, c.bytes, 4), 0);
        }
    }
}

TEST(NetResolve, DottedNeedsNoQueryAndStopIsHonoured) {
    uint32_t address = 0;
    char name[64];
    // A dotted host resolves with a zero time bound, since no query is made, and its own text
    // comes back as the name.
    EXPECT_EQ(NetResolve("10.1.2.3", 0, {}, &address, name, sizeof name), NetStatus::Ok);
    EXPECT_STREQ(name, "10.1.2.3");
    std::atomic<uint8_t> stop{1};
    // The stop flag is already raised, so a name that needs a query returns Stopped; an empty host
    // is Invalid.
    EXPECT_EQ(NetResolve("localhost", 5000, {&stop}, &address), NetStatus::Stopped);
    EXPECT_EQ(NetResolve("", 5000, {}, &address), NetStatus::Invalid);
    EXPECT_EQ(NetResolve("localhost", 5000, {}, &address, name, 4), NetStatus::Ok);
    EXPECT_EQ(std::string(name).size(), 3u);  // cut to the buffer, terminated
}

// A listener whose accept queue is full leaves new connects hanging: the bound and the stop
// flag must end them.
struct FullListener {
    // The listener gets a backlog of 0, and four loopback connects, each with a 200 bound, are
    // made to fill its queue; their results are not checked.
    NetSocketHolder listener{NetTcpSocket()};
    std::vector<NetSocketHolder> fillers;
    NetAddress address{};
    FullListener() {
        NetParseDotted("127.0.0.1", &address.address);
        NetBind(listener.Get(), address);
        NetListen(listener.Get(), 0);
        NetLocalAddress(listener.Get(), &address);
        for (int i = 0; i < 4; ++i) {
            NetSocketHolder s(NetTcpSocket());
            NetConnect(s.Get(), address, 200);
            fillers.push_back(std::move(s));
        }
    }
};

// The first connect must give up as TimedOut well inside 2 s. The second has a 30 s bound, so only
// the stop flag, raised by another thread after 200 ms, can end it within 1.5 s.
TEST(NetConnect, TimesOutAndStopsPromptly) {
    FullListener full;
    NetSocketHolder a(NetTcpSocket());
    auto start = Clock::now();
    EXPECT_EQ(NetConnect(a.Get(), full.address, 300), NetStatus::TimedOut);
    EXPECT_LT(MsSince(start), 2000);

    std::atomic<uint8_t> stop{0};
    NetSocketHolder b(NetTcpSocket());
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = 1;
    });
    start = Clock::now();
    EXPECT_EQ(NetConnect(b.Get(), full.address, 30000, {&stop}), NetStatus::Stopped);
    EXPECT_LT(MsSince(start), 1500);
    raiser.join();
}

TEST(NetConnect, RefusedAndWaits) {
    NetSocketHolder bound(NetTcpSocket());
    NetAddress address{};
    NetParseDotted("127.0.0.1", &address.address);
    ASSERT_TRUE(NetBind(bound.Get(), address));
    ASSERT_TRUE(NetLocalAddress(bound.Get(), &address));
    NetSocketHolder s(NetTcpSocket());
    // A bound socket that is not yet listening refuses the connect, and waiting on the invalid
    // socket reports -1.
    EXPECT_EQ(NetConnect(s.Get(), address, 1000), NetStatus::Refused);
    EXPECT_EQ(NetWaitReadable(kNetInvalidSocket, 200), -1);

    ASSERT_TRUE(NetListen(bound.Get(), 4));
    NetSocketHolder client(NetTcpSocket());
    ASSERT_EQ(NetConnect(client.Get(), address, 1000), NetStatus::Ok);
    NetSocketHolder server(NetAccept(bound.Get(), 1000));
    ASSERT_TRUE(server.Valid());
    // The waits report 0 when nothing becomes ready within the bound and 1 when something does.
    EXPECT_EQ(NetWaitReadable(server.Get(), 200), 0);
    EXPECT_EQ(NetWaitWritable(client.Get(), 200), 1);
    ASSERT_EQ(NetSendAll(client.Get(), "abc", 3, 1000), NetStatus::Ok);
    EXPECT_EQ(NetWaitReadable(server.Get(), 1000000), 1);
    char buffer[8];
    EXPECT_EQ(NetRecv(server.Get(), buffer, sizeof buffer), 3);
    client.Reset();
    EXPECT_EQ(NetRecv(server.Get(), buffer, sizeof buffer), 0);  // end of stream
    // Sending to a closed peer fails instead of raising SIGPIPE.
    NetStatus last = NetStatus::Ok;
    // The first sends to a closed peer can still succeed until the peer's reset arrives, so up to
    // 50 are tried, and the first non-Ok status must be Failed.
    for (int i = 0; i < 50 && last == NetStatus::Ok; ++i) last = NetSendAll(server.Get(), "x", 1, 100);
    EXPECT_EQ(last, NetStatus::Failed);
}

// A datagram sent to the bound loopback port arrives whole: NetSendTo and NetRecvFrom both return
// 5, and the sender address matches the loopback address.
TEST(NetUdp, DatagramRoundTrip) {
    NetSocketHolder a(NetUdpSocket()), b(NetUdpSocket());
    NetAddress address{};
    NetParseDotted("127.0.0.1", &address.address);
    ASSERT_TRUE(NetBind(b.Get(), address));
    ASSERT_TRUE(NetLocalAddress(b.Get(), &address));
    ASSERT_EQ(NetSendTo(a.Get(), "AUDIO", 5, address), 5);
    ASSERT_EQ(NetWaitReadable(b.Get(), 1000000), 1);
    char buffer[16];
    NetAddress from{};
    EXPECT_EQ(NetRecvFrom(b.Get(), buffer, sizeof buffer, &from), 5);
    EXPECT_EQ(std::string(buffer, 5), "AUDIO");
    EXPECT_EQ(from.address, address.address);
}

}  // namespace
