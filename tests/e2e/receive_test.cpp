// The video receive thread against the simulated camera on loopback: frames whole and in
// pieces, request lines on the wire, faults that force a reconnect, and prompt ends.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/lifecycle.h"
#include "link/video_receive.h"
#include "platform/os/net.h"
#include "platform/os/sync.h"
#include "platform/ui/status_observer.h"
#include "platform/ui/ui.h"
#include "sim/sim_camera.h"
#include "sim/sim_context.h"
#include "state/frame_queue.h"
#include "state/state_text.h"
#include "support/frame_slot.h"
#include "support/wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testwait::MsSince;

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Every status text any control writes, in order.
std::mutex statusLock;
std::vector<std::string> statusTexts;
void RecordStatus(const char* text) {
    std::lock_guard guard(statusLock);
    statusTexts.emplace_back(text);
}
std::vector<std::string> Statuses() {
    std::lock_guard guard(statusLock);
    return statusTexts;
}
int CountStatus(const std::string& text) {
    int n = 0;
    for (const auto& s : Statuses()) n += s == text;
    return n;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using testwait::WaitFor;

// One frame as the consumer saw it.
struct SeenFrame {
    uint32_t number, length;
    uint16_t width, height, closeNumber;
    bool wellFormed;  // marker, payload begins with SOI and the info segment, ends with EOI
    std::string cameraName;
    uint64_t sentUs, arrivedUs, takenUs;  // kv2cam's send stamp (0 without), the link's, the consumer's
};

// A control record with the receive thread running against a simulated camera, and a consumer
// that stands in for the decode thread: it checks each frame and gives the slot back.
class ReceiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Workers hold a reference until their very end, as they do on the control object.
        life_.owner = &references_;
        life_.addReference = [](void* owner) { ++*static_cast<std::atomic<int>*>(owner); };
        life_.releaseReference = [](void* owner) { --*static_cast<std::atomic<int>*>(owner); };
        ControlStateConstruct(s_.get(), &life_);
        s_->videoOn = 1;
        s_->window = CreateWindowA("Static", nullptr, 0, 0, 320, 240, nullptr, nullptr);
        s_->link.queue = FrameQueueCreate(10);
        for (int i = 0; i < kFrameSlotCount; ++i) FrameSlotRelease(s_.get(), s_->link.frameSlots[i]);
        logPath_ = ::testing::TempDir() + "kv2cam_requests_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        std::remove(logPath_.c_str());
        {
            std::lock_guard guard(statusLock);
            statusTexts.clear();
        }
        SetStatusObserver(RecordStatus);
    }

    void TearDown() override {
        StopReceiver();
        consuming_ = false;
        if (consumer_.joinable()) consumer_.join();
        SimCameraStop(camera_);
        camera_ = nullptr;
        SetStatusObserver(nullptr);
        FrameQueueDestroy(&s_->link.queue);
        DestroyWindow(s_->window);
        s_->window = nullptr;
        ControlStateRelease(s_.get());  // the receive waker, as a control frees it with its record
        std::remove(logPath_.c_str());
    }

    // A fresh control and camera for the next case of a table.
    void Renew() {
        TearDown();
        frames_.clear();
        s_.reset(new ControlState{});
        SetUp();
    }

    // Starts kv2cam with these extra options on a free port. Small pictures keep it quick.
    void StartCamera(SimOptions options = {}) {
        options.port = 0;
        options.quiet = true;
        options.logPath = logPath_;
        if (options.width == 640 && options.height == 480) options.width = 160, options.height = 112;
        std::string error;
        camera_ = SimCameraStart(options, &error);
        ASSERT_NE(camera_, nullptr) << error;
        SetHost("127.0.0.1", SimCameraPort(camera_));
    }

    void SetHost(const char* host, uint16_t port) {
        TextFieldSet(s_->host, sizeof s_->host, host);
        s_->httpPort = port;
    }

    void StartReceiver(bool consume = true) {
        if (consume) {
            consuming_ = true;
            consumer_ = std::thread([this] { Consume(); });
        }
        ASSERT_TRUE(StartWorker(s_.get(), &s_->receiveThread, VideoReceiveThread));
    }

    // Sets the stopping flag and returns how long the thread took to clear its handle.
    long StopReceiver() {
        auto start = Clock::now();
        s_->stopping = 1;
        WaitFor([&] { return s_->receiveThread.load() == nullptr; }, 12000ms);
        EXPECT_EQ(s_->receiveThread.load(), nullptr);
        long took = MsSince(start);
        WaitFor([&] { return references_.load() == 0; }, 2000ms);
        return took;
    }

    void Consume() {
        while (consuming_) {
            void* item = nullptr;
            if (FrameQueueGet(s_->link.queue, 50, &item) != 1) continue;
            auto* slot = static_cast<uint8_t*>(item);
            SeenFrame f{};
            f.takenUs = MonotonicMicroseconds();
            f.arrivedUs = LinkSlotArrivedUs(&s_->link, slot);
            f.sentUs = U32(slot + 236) | uint64_t{U32(slot + 240)} << 32;
            f.number = U32(slot + 30);
            f.length = U32(slot + 22);
            f.width = U16(slot + 26);
            f.height = U16(slot + 28);
            const uint8_t* p = slot + 40;
            f.wellFormed = slot[20] == '*' && f.length <= kMaxFramePayload;
            if (f.length > 0) {
                f.wellFormed = f.wellFormed && f.length > 440 && p[0] == 0xFF && p[1] == 0xD8 &&
                               U16(slot + 44) == 0xB101 && p[f.length - 2] == 0xFF && p[f.length - 1] == 0xD9;
                f.closeNumber = U16(slot + 248);
                const uint8_t* item1 = slot + 60 + 34;
                f.cameraName.assign(reinterpret_cast<const char*>(item1 + 4), std::min<int>(item1[0], 30));
                s_->streamCloseNumber = f.closeNumber;  // as the decode thread does
            }
            {
                std::lock_guard guard(framesLock_);
                frames_.push_back(f);
            }
            FrameSlotRelease(s_.get(), slot);
        }
    }

    std::vector<SeenFrame> Frames() {
        std::lock_guard guard(framesLock_);
        return frames_;
    }
    bool WaitFrames(size_t n, std::chrono::milliseconds limit = 10000ms) {
        return WaitFor([&] { return Frames().size() >= n; }, limit);
    }
    std::vector<std::string> Requests() { return ReadLines(logPath_); }
    bool WaitRequests(size_t n, std::chrono::milliseconds limit = 10000ms) {
        return WaitFor([&] { return Requests().size() >= n; }, limit);
    }

    std::atomic<int> references_{0};
    ControlLifetime life_;
    std::unique_ptr<ControlState> s_{new ControlState{}};
    SimCamera* camera_ = nullptr;
    std::string logPath_;
    std::atomic<bool> consuming_{false};
    std::thread consumer_;
    std::mutex framesLock_;
    std::vector<SeenFrame> frames_;
};

const std::string kOpenLine = "GET /cgi-bin/Stream?Video?Acc=?Pwd=?webcamPWD=UwjsAchztb79259\\r\\n\\r\\n";
std::string CloseLine(int number) {
    return "GET /cgi-bin/StreamVideoClose" + std::to_string(number) + " webcamPWD=UwjsAchztb79259\\r\\n\\r\\n";
}

// Frames whole, in single bytes, several short ones in one read (the first read of a frame
// then also takes bytes of the next ones), and headers that begin with "FREE": all arrive
// complete, in order, none lost, over one connection.
TEST_F(ReceiveTest, FramesArriveCompleteWhateverTheirCut) {
    struct Case {
        const char* name;
        int width, height, fps;
        uint32_t trickle, burst;
        bool freeHeader;
        size_t frames;
    } cases[] = {
        {"whole frames", 320, 240, 30, 0, 1, false, 12},
        {"single bytes", 160, 112, 25, 1, 1, false, 3},
        {"short frames in bursts", 16, 16, 60, 0, 8, false, 40},
        {"short frames in pieces", 16, 16, 60, 7, 8, false, 24},
        {"headers reading FREE", 16, 16, 60, 0, 8, true, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions o;
        o.width = c.width, o.height = c.height, o.fps = c.fps;
        o.faults.trickle = c.trickle, o.faults.burst = c.burst, o.faults.freeHeader = c.freeHeader;
        StartCamera(o);
        StartReceiver();
        ASSERT_TRUE(WaitFrames(c.frames, 20000ms)) << Frames().size() << " frames";
        std::vector<SeenFrame> seen = Frames();
        for (size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(seen[i].wellFormed);
            EXPECT_EQ(seen[i].number, i + 1);  // every frame, in order
            EXPECT_EQ(seen[i].width, c.width);
            EXPECT_EQ(seen[i].height, c.height);
            EXPECT_EQ(seen[i].cameraName, "kv2cam");
        }
        EXPECT_EQ(Requests().size(), 1u);  // one connection did it all
        EXPECT_EQ(s_->link.phase.load(), LinkPhase::Receiving);
        EXPECT_LE(StopReceiver(), 6000);
        Renew();
    }
}

// The open request with and without credential, byte for byte, and the close request for
// the stream's close number when the thread ends. Wrong credentials get no stream.
// Each queued slot carries when its last byte came; with kv2cam stamping its send time into
// the frame, the stamps fall in order: sent, arrived, taken by the consumer.
TEST_F(ReceiveTest, SlotsCarryWhenTheirFrameArrived) {
    SimOptions o;
    o.fps = 25;
    o.stampSendTime = true;
    StartCamera(o);
    StartReceiver();
    ASSERT_TRUE(WaitFrames(10));
    StopReceiver();
    uint64_t lastArrived = 0;
    for (const SeenFrame& f : Frames()) {
        ASSERT_TRUE(f.wellFormed) << f.number;
        EXPECT_NE(f.sentUs, 0u) << f.number;
        EXPECT_LE(f.sentUs, f.arrivedUs) << f.number;
        EXPECT_LE(f.arrivedUs, f.takenUs) << f.number;
        EXPECT_LT(f.arrivedUs - f.sentUs, 1'000'000u) << f.number;  // loopback: well under a second
        EXPECT_GT(f.arrivedUs, lastArrived) << f.number;             // a new stamp for every frame
        lastArrived = f.arrivedUs;
    }
    // Without the option the spare words stay zero.
    Renew();
    StartCamera();
    StartReceiver();
    ASSERT_TRUE(WaitFrames(2));
    for (const SeenFrame& f : Frames()) {
        EXPECT_EQ(f.sentUs, 0u) << f.number;
        EXPECT_NE(f.arrivedUs, 0u) << f.number;
    }
}

TEST_F(ReceiveTest, RequestLinesOnTheWire) {
    struct Case {
        const char* name;
        const char *authorization, *account, *password;   // what the control sends
        const char *wantAuth, *wantAccount, *wantPassword;  // what the camera requires
        bool streams;
        std::string open, close;
    } cases[] = {
        {"account and password", "", "admin", "pw", "", "admin", "pw", true,
         "GET /cgi-bin/Stream?Video?Acc=admin?Pwd=pw?webcamPWD=UwjsAchztb79259\\r\\n\\r\\n", CloseLine(1)},
        {"authorization", "YWRtaW46cHc=", "", "", "YWRtaW46cHc=", "", "", true,
         "GET /cgi-bin/Stream?Video Authorization: Basic YWRtaW46cHc=?webcamPWD=UwjsAchztb79259\\r\\n\\r\\n",
         "GET /cgi-bin/StreamVideoClose1 Authorization: Basic YWRtaW46cHc=?webcamPWD=UwjsAchztb79259\\r\\n\\r\\n"},
        {"wrong password", "", "admin", "guess", "", "admin", "pw", false,
         "GET /cgi-bin/Stream?Video?Acc=admin?Pwd=guess?webcamPWD=UwjsAchztb79259\\r\\n\\r\\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions o;
        o.authorization = c.wantAuth, o.account = c.wantAccount, o.password = c.wantPassword;
        StartCamera(o);
        TextFieldSet(s_->authorization, sizeof s_->authorization, c.authorization);
        TextFieldSet(s_->account, sizeof s_->account, c.account);
        TextFieldSet(s_->password, sizeof s_->password, c.password);
        StartReceiver();
        if (c.streams) {
            ASSERT_TRUE(WaitFrames(3));
        } else {
            // Refused by closing: the thread closes the stream it asked for and tries again.
            ASSERT_TRUE(WaitRequests(3));
            EXPECT_TRUE(Frames().empty());
        }
        StopReceiver();
        // The close request goes out as the thread ends; the camera logs it once it has read it.
        if (c.streams) {
            EXPECT_TRUE(WaitRequests(2));
        }
        std::vector<std::string> lines = Requests();
        ASSERT_GE(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.open);
        if (c.streams) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[1], c.close);
        }
        Renew();
    }
}

// A camera that ends every stream before a whole frame (wrong password) is treated like one
// that refuses the connection: the status says so and the next request waits 3 s, instead
// of a storm of requests.
TEST_F(ReceiveTest, StreamRefusedBeforeAFrameWaitsLikeAFailedConnect) {
    SimOptions o;
    o.account = "admin";
    o.password = "secret";
    StartCamera(o);
    TextFieldSet(s_->account, sizeof s_->account, "admin");
    TextFieldSet(s_->password, sizeof s_->password, "wrong");
    StartReceiver();
    ASSERT_TRUE(WaitFor([] { return CountStatus("Server Connected Failed ") > 0; }, 5000ms));
    // The phase tells a refusal from a camera that cannot be reached; the text does not.
    EXPECT_EQ(s_->link.phase.load(), LinkPhase::Refused);
    std::this_thread::sleep_for(4000ms);
    int opens = 0;
    for (const std::string& line : Requests()) opens += line.rfind("GET /cgi-bin/Stream?Video", 0) == 0;
    EXPECT_GE(opens, 2);
    EXPECT_LE(opens, 3);  // one at once, then one per 3 s pause
    EXPECT_TRUE(Frames().empty());
    EXPECT_LE(StopReceiver(), 1000);  // the pause gives way to Stop
    EXPECT_EQ(s_->link.phase.load(), LinkPhase::Stopped);
}

// A bad marker, a frame longer than a slot and a dropped connection all end the stream: the
// close request for it, a new open request, and frames again on the new connection. Nothing
// of the bad frame is queued.
TEST_F(ReceiveTest, BrokenStreamsReconnect) {
    struct Case {
        const char* name;
        SimFaults faults;
    } cases[] = {
        {"bad marker", [] { SimFaults f; f.badMarkerAt = 4; return f; }()},
        {"oversize length", [] { SimFaults f; f.oversizeAt = 4; return f; }()},
        {"dropped connection", [] { SimFaults f; f.dropAt = 4; return f; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions o;
        o.fps = 30;
        o.faults = c.faults;
        StartCamera(o);
        StartReceiver();
        ASSERT_TRUE(WaitFor([&] { return !Frames().empty() && Frames().back().number >= 7; }, 15000ms));
        std::vector<std::string> lines = Requests();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], kOpenLine);
        EXPECT_EQ(lines[1], CloseLine(1));
        EXPECT_EQ(lines[2], kOpenLine);
        for (const SeenFrame& f : Frames()) {
            EXPECT_TRUE(f.wellFormed);
            EXPECT_NE(f.number, 4u);
        }
        EXPECT_EQ(Frames()[0].number, 1u);
        EXPECT_EQ(Frames()[2].number, 3u);
        EXPECT_GE(CountStatus("Connect to Server ... "), 2);
        Renew();
    }
}

// A camera on loopback that answers each stream request its own way (serve), counting the
// requests; close requests, which come on connections of their own, are only read.
class RawCamera {
public:
    using Serve = void (*)(NetSocket socket);
    explicit RawCamera(Serve serve) : serve_(serve) {
        NetAddress address{};
        NetParseDotted("127.0.0.1", &address.address);
        listener_ = NetTcpSocket();
        EXPECT_TRUE(NetBind(listener_, address));
        EXPECT_TRUE(NetListen(listener_, 16));
        NetLocalAddress(listener_, &address);
        port_ = address.port;
        thread_ = std::thread([this] { Run(); });
    }
    ~RawCamera() {
        running_ = false;
        thread_.join();
        NetClose(&listener_);
    }
    uint16_t Port() const { return port_; }
    int StreamRequests() const { return requests_.load(); }

private:
    void Run() {
        while (running_) {
            NetSocket c = NetAccept(listener_, 100);
            if (c == kNetInvalidSocket) continue;
            char line[512] = {};
            if (NetWaitReadable(c, 2000000) == 1) NetRecv(c, line, sizeof line - 1);
            if (std::strncmp(line, "GET /cgi-bin/Stream?Video", 25) == 0) {
                ++requests_;
                serve_(c);
            }
            NetClose(&c);
        }
    }
    Serve serve_;
    NetSocket listener_ = kNetInvalidSocket;
    uint16_t port_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// A camera that sends one good frame and hangs up, every time: the viewer waits after each
// such short connection, longer each time, instead of asking again ~90 times a second.
TEST_F(ReceiveTest, ConnectionsThatDieYoungAreRetriedWithAGrowingPause) {
    RawCamera camera([](NetSocket c) {
        std::vector<uint8_t> empty = FrameHeaderBytes(0);  // a whole frame at its header
        NetSendAll(c, empty.data(), empty.size(), 1000);
    });
    SetHost("127.0.0.1", camera.Port());
    StartReceiver();
    std::this_thread::sleep_for(5000ms);
    // At once, then after pauses of 1, 2 and 4 s.
    EXPECT_GE(camera.StreamRequests(), 2);
    EXPECT_LE(camera.StreamRequests(), 4);
    EXPECT_EQ(s_->link.phase.load(), LinkPhase::Dropped);
    EXPECT_LE(StopReceiver(), 1000);  // the pause gives way to Stop
}

// A camera that trickles a frame one byte at a time never falls silent, but the frame's own
// deadline (the silence limit, shortened here) ends the connection.
TEST_F(ReceiveTest, AFrameThatNeverCompletesEndsTheConnection) {
    LinkSetSilenceLimitForTesting(1500);
    RawCamera camera([](NetSocket c) {
        std::vector<uint8_t> header = FrameHeaderBytes(1000);
        NetSendAll(c, header.data(), header.size(), 1000);
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(100ms);
            const uint8_t byte = 0;
            if (NetSendAll(c, &byte, 1, 1000) != NetStatus::Ok) return;
        }
    });
    SetHost("127.0.0.1", camera.Port());
    StartReceiver();
    const bool again = WaitFor([&] { return camera.StreamRequests() >= 2; }, 8000ms);
    LinkSetSilenceLimitForTesting(kSilenceLimitMs);
    EXPECT_TRUE(again) << "the trickled frame kept the connection";
    EXPECT_TRUE(Frames().empty());
    EXPECT_LE(StopReceiver(), 2000);
}

// A frame of payload length 0 is complete at its 40-byte header and the stream goes on intact.
TEST_F(ReceiveTest, ZeroLengthFrameIsCompleteAtItsHeader) {
    SimOptions o;
    o.fps = 30;
    o.faults.zeroLengthAt = 2;
    o.faults.burst = 3;  // the empty frame and its neighbours in one write
    StartCamera(o);
    StartReceiver();
    ASSERT_TRUE(WaitFrames(6));
    std::vector<SeenFrame> seen = Frames();
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].number, i + 1);
        EXPECT_TRUE(seen[i].wellFormed);
    }
    EXPECT_EQ(seen[1].length, 0u);
    EXPECT_EQ(Requests().size(), 1u);
}

// No data for more than 16 s: the stream is closed and asked for again.
TEST_F(ReceiveTest, SilenceAboveSixteenSecondsReconnects) {
    SimOptions o;
    o.faults.silenceAt = 2;
    o.faults.silenceSeconds = 60;
    StartCamera(o);
    StartReceiver();
    ASSERT_TRUE(WaitFrames(2));
    auto quiet = Clock::now();
    ASSERT_TRUE(WaitRequests(3, 25000ms));
    long waited = MsSince(quiet);
    EXPECT_GE(waited, 15000);
    EXPECT_LE(waited, 20000);
    std::vector<std::string> lines = Requests();
    EXPECT_EQ(lines[1], CloseLine(1));
    EXPECT_EQ(lines[2], kOpenLine);
    std::vector<std::string> st = Statuses();
    ASSERT_GE(st.size(), 4u);
    EXPECT_EQ(st[st.size() - 2], "Connect to Server ... ");
    EXPECT_EQ(st.back(), "Receiving data...");
}

// With video off the thread sends nothing and shows nothing.
TEST_F(ReceiveTest, VideoOffSendsNothing) {
    StartCamera();
    s_->videoOn = 0;
    StartReceiver();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(Statuses().empty());
    EXPECT_LE(StopReceiver(), 1000);
}

// Stop during the 3 s pause after a refused connect, and during a connect that hangs.
TEST_F(ReceiveTest, StopEndsPromptly) {
    NetAddress address{};
    NetParseDotted("127.0.0.1", &address.address);

    // Refused: a bound port that does not listen.
    NetSocketHolder bound(NetTcpSocket());
    ASSERT_TRUE(NetBind(bound.Get(), address));
    NetAddress refused{};
    ASSERT_TRUE(NetLocalAddress(bound.Get(), &refused));
    SetHost("127.0.0.1", refused.port);
    StartReceiver(false);
    ASSERT_TRUE(WaitFor([] { return CountStatus("Server Connected Failed ") > 0; }, 5000ms));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Statuses()[0], "Connect to Server ... ");
    EXPECT_EQ(s_->link.phase.load(), LinkPhase::CannotConnect);
    EXPECT_LE(StopReceiver(), 1000);

    // Hanging: a listener whose accept queue is full.
    Renew();
    NetSocketHolder listener(NetTcpSocket());
    ASSERT_TRUE(NetBind(listener.Get(), address));
    ASSERT_TRUE(NetListen(listener.Get(), 0));
    NetAddress full{};
    ASSERT_TRUE(NetLocalAddress(listener.Get(), &full));
    std::vector<NetSocketHolder> fillers;
    for (int i = 0; i < 4; ++i) {
        NetSocketHolder f(NetTcpSocket());
        NetConnect(f.Get(), full, 200);
        fillers.push_back(std::move(f));
    }
    SetHost("127.0.0.1", full.port);
    StartReceiver(false);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Statuses(), std::vector<std::string>{"Connect to Server ... "});
    EXPECT_EQ(s_->link.phase.load(), LinkPhase::Connecting);
    EXPECT_LE(StopReceiver(), 1000);
}

// Start with video on starts the thread; Stop finds it gone and the stream closed. The status
// texts are those of the receive thread, each with its repaint request.
TEST_F(ReceiveTest, StartAndStopOfTheControl) {
    FrameQueueDestroy(&s_->link.queue);  // Start builds its own
    StartCamera();
    ControlStart(s_.get());
    ASSERT_TRUE(WaitRequests(1));
    ASSERT_TRUE(WaitFor([] { return CountStatus("Receiving data...") == 1; }, 5000ms));
    EXPECT_EQ(Statuses()[0], "");  // Start clears the text
    EXPECT_EQ(Statuses()[1], "Connect to Server ... ");
    EXPECT_GE(UiPendingRepaints(s_->window), 2);
    auto start = Clock::now();
    ControlStop(s_.get());
    EXPECT_LT(MsSince(start), 6000);
    EXPECT_EQ(s_->receiveThread.load(), nullptr);
    WaitFor([&] { return references_.load() == 0; }, 2000ms);
    WaitRequests(2, 2000ms);  // the camera logs the close request once it has read it
    std::vector<std::string> lines = Requests();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], kOpenLine);
    EXPECT_EQ(lines[1].rfind("GET /cgi-bin/StreamVideoClose", 0), 0u);
}

// The kv2cam program itself: --help, a bad option, and a stream from the real binary.
TEST(Kv2camProgram, ServesFromItsOwnProcess) {
    const char* dir = std::getenv("KV2_TEST_BIN_DIR");
    ASSERT_NE(dir, nullptr);
    std::string program = std::string(dir) + "/sim/kv2cam";
    EXPECT_EQ(std::system((program + " --help > /dev/null").c_str()), 0);
    int bad = std::system((program + " --no-such-option 2> /dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(bad), 2);

    FILE* out = ::popen((program + " --port 0 --seconds 3 --size 160x112 --quiet").c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    unsigned port = 0;
    ASSERT_EQ(std::sscanf(line, "kv2cam listening on %*s port %u", &port), 1) << line;

    NetAddress address{};
    NetParseDotted("127.0.0.1", &address.address);
    address.port = uint16_t(port);
    NetSocketHolder s(NetTcpSocket());
    ASSERT_EQ(NetConnect(s.Get(), address, 2000), NetStatus::Ok);
    const char request[] = "GET /cgi-bin/Stream?Video?Acc=?Pwd=?webcamPWD=x\r\n\r\n";
    ASSERT_EQ(NetSendAll(s.Get(), request, sizeof request - 1, 1000), NetStatus::Ok);
    std::vector<uint8_t> bytes(40);
    size_t have = 0;
    while (have < 40 && NetWaitReadable(s.Get(), 2000000) == 1) {
        long n = NetRecv(s.Get(), bytes.data() + have, 40 - have);
        if (n <= 0) break;
        have += size_t(n);
    }
    ASSERT_EQ(have, 40u);
    EXPECT_EQ(bytes[20], '*');
    EXPECT_EQ(U32(&bytes[2]), U32(&bytes[22]));
    EXPECT_EQ(U32(&bytes[30]), 1u);
    s.Reset();
    EXPECT_EQ(::pclose(out), 0);
}

}  // namespace
