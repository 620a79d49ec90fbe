// One bad camera or client against kv2bridge on loopback: a camera that never answers, clients
// that leave, trickle or stay silent. None of them may lock the others out.
#include <gtest/gtest.h>

#include <atomic>

#include "bridge_test_util.h"
#include "support/wait_for.h"

using namespace bridgetest;
using testwait::WaitFor;

namespace {

SimOptions SmallCamera() {
    SimOptions o;
    o.width = 160;
    o.height = 120;
    o.fps = 10;
    return o;
}

// A "camera" that takes connections into its backlog and never answers a byte.
struct MuteCamera {
    int fd = -1;
    uint16_t port = 0;
    MuteCamera() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 256), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~MuteCamera() { ::close(fd); }
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(port) + "/index.htm?Video=y"; }
};

// Sends request on a new connection and leaves it open; the descriptor, or -1.
int Open(uint16_t port, const std::string& request) {
    int fd = Connect(port);
    if (fd >= 0) SendText(fd, request);
    return fd;
}

// Commands to a camera that never answers take only that camera's command places: another
// camera's commands are still carried out at once.
TEST(BridgeIsolation, ACameraThatNeverAnswersHoldsOnlyItsOwnCommands) {
    MuteCamera mute;
    Camera live(SmallCamera());
    BridgeOptions o;
    o.cameras = {{"mute", mute.Address()}, {"live", live.Address("Video=y")}};
    Running bridge(o);
    std::vector<int> waiting;
    for (int i = 0; i < 20; ++i) waiting.push_back(Open(bridge.Port(), "POST /cam/mute/ptz/up HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(WaitFor([&] { return bridge.bridge->commands.load() >= 8; }, 3s));
    // The mute camera's own commands beyond its share are refused at once.
    const auto start = Clock::now();
    const std::string refused = Exchange(bridge.Port(), "POST /cam/mute/ptz/down HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusOf(refused), 503) << refused;
    EXPECT_LT(testwait::MsSince(start), 1000);
    for (const char* command : {"ptz/up", "ptz/left", "ev?level=9"}) {
        const std::string answer = Exchange(bridge.Port(), std::string("POST /cam/live/") + command + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(StatusOf(answer), 200) << command << ": " << answer;
    }
    for (int fd : waiting) ::close(fd);
    // The mute camera's commands give up on their own; the bridge stops with none left running.
    EXPECT_TRUE(WaitFor([&] { return bridge.bridge->commands.load() == 0; }, 20s));
}

// Clients of a camera that sends nothing sleep out of the server's sight: those that leave
// are freed within the timeout all the same, and however many come, that camera takes only
// its share of the streaming places.
TEST(BridgeIsolation, ClientsOfASilentCameraLeaveInTimeAndNeverTakeEveryPlace) {
    MuteCamera mute;
    Camera live(SmallCamera());
    BridgeOptions o;
    o.maxClients = 8;
    o.timeoutSeconds = 2;
    o.cameras = {{"mute", mute.Address()}, {"live", live.Address("Video=y")}};
    Running bridge(o);
    CameraFeed* muteFeed = BridgeFind(bridge.bridge.get(), "mute");
    CameraFeed* liveFeed = BridgeFind(bridge.bridge.get(), "live");
    ASSERT_TRUE(WaitFor([&] { return CameraFeedNewest(liveFeed) != nullptr; }, 10s));
    std::vector<int> clients;
    int admitted = 0;
    for (int i = 0; i < o.maxClients; ++i) {
        const int fd = Open(bridge.Port(), "GET /cam/mute/stream.mjpg HTTP/1.0\r\n\r\n");
        ASSERT_GE(fd, 0);
        if (StatusOf(ReadUntilClosed(fd, 500ms, nullptr, 12)) == 200) ++admitted;
        clients.push_back(fd);
    }
    EXPECT_EQ(admitted, 6) << "8 places, 2 kept for the other camera";
    const int other = Open(bridge.Port(), "GET /cam/live/stream.mjpg HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusOf(ReadUntilClosed(other, 500ms, nullptr, 12)), 200) << "the other camera still has places";
    EXPECT_EQ(muteFeed->viewers.load(), admitted);
    // They all hang up; the silent camera's places come free within the timeout.
    for (int fd : clients) ::close(fd);
    const auto start = Clock::now();
    EXPECT_TRUE(WaitFor([&] { return muteFeed->viewers.load() == 0; }, 2500ms)) << muteFeed->viewers.load();
    std::printf("silent camera's %d departed clients freed in %ld ms\n", admitted, testwait::MsSince(start));
    EXPECT_EQ(liveFeed->viewers.load(), 1) << "a client still watching stays";
    // A client that stays is not taken for one that left.
    const int staying = Open(bridge.Port(), "GET /cam/mute/stream.mjpg HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusOf(ReadUntilClosed(staying, 500ms, nullptr, 12)), 200);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(muteFeed->viewers.load(), 1);
    ::close(staying);
    ::close(other);
}

// A connection from another loopback address (127.0.0.0/8 is all this machine's), or -1.
int ConnectFrom(const char* source, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the server has closed fd (without waiting).
bool ClosedByServer(int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Connections from one address that trickle their request one byte at a time (each byte
// within the idle timeout) or send nothing at all cannot keep the bridge from answering
// another client: the whole request has --timeout to come, one address gets at most half of
// the connections and an eighth waiting for a request (its oldest then make way).
TEST(BridgeIsolation, TricklingAndSilentConnectionsCannotStarveOtherClients) {
    Camera live(SmallCamera());
    BridgeOptions o;
    o.maxClients = 4;  // 68 connections at most
    o.timeoutSeconds = 2;
    o.cameras = {{"live", live.Address("Video=y")}};
    Running bridge(o);
    int unanswered = 0, probes = 0;
    long slowest = 0;
    auto probe = [&] {
        const auto start = Clock::now();
        const int fd = Connect(bridge.Port());
        SendText(fd, "GET /health HTTP/1.0\r\n\r\n");
        const bool ok = StatusOf(ReadUntilClosed(fd, 1000ms)) == 200;
        ::close(fd);
        ++probes;
        if (!ok) { ++unanswered; std::printf("probe %d unanswered after %ld ms\n", probes, testwait::MsSince(start)); }
        slowest = std::max(slowest, testwait::MsSince(start));
    };
    const std::string request = "GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(64, 'a');
    std::vector<int> trickling;
    for (int i = 0; i < 100; ++i)
        if (const int fd = ConnectFrom("127.0.0.2", bridge.Port()); fd >= 0) trickling.push_back(fd);
    ASSERT_GT(trickling.size(), 80u);
    const auto start = Clock::now();
    size_t at = 0;
    auto nextProbe = start + 500ms;
    while (Clock::now() < start + 5s) {
        for (int fd : trickling) ::send(fd, request.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        at = (at + 1) % request.size();
        for (const auto pause = Clock::now() + 500ms; Clock::now() < pause;) {
            if (Clock::now() >= nextProbe) {
                probe();
                nextProbe = Clock::now() + 1s;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    size_t open = 0;
    for (int fd : trickling) open += ClosedByServer(fd) ? 0 : 1;
    std::printf("trickling: %d of %d health probes unanswered (slowest %ld ms); %zu of %zu trickling connections open after 5 s\n",
                unanswered, probes, slowest, open, trickling.size());
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(open, 0u) << "a trickled request is cut off at the timeout";
    for (int fd : trickling) ::close(fd);

    std::vector<int> silent;
    for (int i = 0; i < 400; ++i)
        if (const int fd = ConnectFrom("127.0.0.3", bridge.Port()); fd >= 0) silent.push_back(fd);
    unanswered = probes = 0;
    slowest = 0;
    for (const auto until = Clock::now() + 3s; Clock::now() < until;) {
        probe();
        std::this_thread::sleep_for(250ms);
    }
    std::printf("silent: %d of %d health probes unanswered (slowest %ld ms) beside %zu silent connections\n",
                unanswered, probes, slowest, silent.size());
    EXPECT_EQ(unanswered, 0);
    for (int fd : silent) ::close(fd);

    // The same crowd from the prober's own address: its oldest silent connections make way.
    silent.clear();
    for (int i = 0; i < 400; ++i)
        if (const int fd = ConnectFrom("127.0.0.1", bridge.Port()); fd >= 0) silent.push_back(fd);
    unanswered = probes = 0;
    slowest = 0;
    for (const auto until = Clock::now() + 2s; Clock::now() < until;) {
        probe();
        std::this_thread::sleep_for(250ms);
    }
    std::printf("same address: %d of %d health probes unanswered (slowest %ld ms) beside %zu silent connections\n",
                unanswered, probes, slowest, silent.size());
    EXPECT_EQ(unanswered, 0);
    for (int fd : silent) ::close(fd);
}

// A "camera" that answers every connection with junk and hangs up.
struct JunkCamera {
    MuteCamera listener;
    std::atomic<bool> stop{false};
    std::thread thread;
    JunkCamera() {
        thread = std::thread([this] {
            while (!stop) {
                pollfd p{listener.fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int fd = ::accept(listener.fd, nullptr, nullptr);
                if (fd < 0) continue;
                SendText(fd, "HTTP/1.0 200 OK\r\n\r\n" + std::string(3000, 'z'));
                ::close(fd);
            }
        });
    }
    ~JunkCamera() {
        stop = true;
        thread.join();
    }
};

// Smaller faults, each a case: the frame rate reported at any rate, a camera that answers
// with junk told from one that cannot be reached, a long header answered, the Bearer scheme
// in any case, and an escaped '/' that does not split a path.
TEST(BridgeIsolation, RatesStatesHeadersSchemesAndEscapedSlashes) {
    SimOptions fast = SmallCamera();
    fast.fps = 60;
    Camera camera(fast);
    JunkCamera junk;
    BridgeOptions o;
    o.token = "Tok/en+9";
    o.cameras = {{"door", camera.Address("Video=y")}, {"junk", junk.listener.Address()}};
    Running bridge(o);
    CameraFeed* door = BridgeFind(bridge.bridge.get(), "door");
    ASSERT_TRUE(WaitFor([&] { return CameraFeedNewest(door) != nullptr; }, 10s));
    std::this_thread::sleep_for(2500ms);
    const double fps = CameraFeedReport(door).fps;
    EXPECT_GT(fps, 45) << "a 60 fps camera";
    EXPECT_LT(fps, 75) << "a 60 fps camera";

    const FeedReport j = CameraFeedReport(BridgeFind(bridge.bridge.get(), "junk"));
    EXPECT_STREQ(j.state, "down");
    EXPECT_EQ(j.reason.find("cannot connect"), std::string::npos) << j.reason;
    EXPECT_NE(j.reason.find("no picture"), std::string::npos) << j.reason;

    const std::string auth = "Authorization: Bearer Tok/en+9\r\n";
    struct Case {
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"GET /cameras HTTP/1.0\r\nAuthorization: bearer Tok/en+9\r\n\r\n", 200},
        {"GET /cameras HTTP/1.0\r\nAuthorization: BEARER  Tok/en+9\r\n\r\n", 200},
        {"GET /cameras HTTP/1.0\r\nAuthorization: bearer tok/en+9\r\n\r\n", 401},  // the token is not
        {"GET /cameras HTTP/1.0\r\nAuthorization: bearerTok/en+9\r\n\r\n", 401},
        {"GET /cameras?token=Tok%2Fen%2B9 HTTP/1.0\r\n\r\n", 200},  // an escaped '/' in a value is one
        {"GET /cam/door/frame.jpg HTTP/1.0\r\n" + auth + "\r\n", 200},
        {"GET /cam/door%2fframe.jpg HTTP/1.0\r\n" + auth + "\r\n", 404},
        {"GET /cam/door%2Fframe.jpg HTTP/1.0\r\n" + auth + "\r\n", 404},
        {"GET /cam%2fdoor/frame.jpg HTTP/1.0\r\n" + auth + "\r\n", 404},
        {"GET /cameras HTTP/1.1\r\nHost: x\r\n" + auth + "X-Big: " + std::string(32500, 'a') + "\r\n\r\n", 431},
        {"GET /cameras HTTP/1.1\r\nHost: x\r\n" + auth + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"GET /cameras HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + auth + "X-Big: " + std::string(15000, 'a') +
             "\r\n\r\n",
         200},
    };
    for (const Case& c : cases) {
        const std::string answer = Exchange(bridge.Port(), c.request);
        EXPECT_EQ(StatusOf(answer), c.status) << c.request.substr(0, 80) << "\n" << answer.substr(0, 200);
    }
}

}  // namespace
