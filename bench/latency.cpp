// How far behind the camera a picture is shown: from kv2cam's send of a frame to the control's
// painted picture (cameras and controls in this process, so one clock; the camera stamps each
// frame's send time into its information block), and from the send to a kv2bridge client's
// receipt of the whole frame (kv2bridge as a program, 50 clients spread over the cameras; the
// machine's monotonic clock is the same in every process). 1, 4 and 16 cameras of 640 x 480 at
// 25 f/s. The viewer is measured with the decode's pauses as the control makes them and with
// the decoder's pause and the 1 ms nap before the filters left out, so that their share shows.
// Usage: latency [SECONDS-PER-RUN] [KV2BRIDGE-PROGRAM] [CLIENTS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "control/ckv2.h"
#include "jpeg/jpeg_decoder.h"
#include "platform/os/sync.h"
#include "platform/ui/status_observer.h"
#include "platform/ui/ui.h"
#include "sim/frames.h"
#include "sim/sim_camera.h"
#include "state/control_state.h"
#include "state/delay_histogram.h"
#include "video/decode_thread.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFps = 25;
constexpr double kWarmupSeconds = 3;
// Where the camera's send stamp sits in a frame's JPEG payload, and in a frame slot.
constexpr size_t kStampInJpeg = kInfoBlockOffset + kSendStampOffset;
constexpr size_t kStampInSlot = kFrameHeaderSize + kStampInJpeg;

uint64_t ReadU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct Cameras {
    std::vector<SimCamera*> list;
    explicit Cameras(int count) {
        for (int i = 0; i < count; ++i) {
            SimOptions o;
            o.port = 0;
            o.audioPort = 0;
            o.quiet = true;
            o.width = kWidth;
            o.height = kHeight;
            o.fps = kFps;
            o.stampSendTime = true;
            o.cameraName = "lat" + std::to_string(i + 1);
            std::string error;
            SimCamera* c = SimCameraStart(o, &error);
            if (!c) {
                std::fprintf(stderr, "latency: camera: %s\n", error.c_str());
                std::exit(1);
            }
            list.push_back(c);
        }
    }
    ~Cameras() {
        for (SimCamera* c : list) SimCameraStop(c);
    }
};

struct Figures {
    uint64_t frames = 0;
    double p50 = 0, p99 = 0, max = 0;  // ms
};

Figures FiguresOf(const DelayHistogram& h) {
    return {h.Count(), h.Percentile(50) / 1000.0, h.Percentile(99) / 1000.0, h.Max() / 1000.0};
}

// The viewer's side: each painted frame's delay from the camera's send, and from its arrival.
struct ViewerWatch {
    std::mutex lock;  // the decode threads of all controls report here
    std::vector<std::pair<HWND, ControlState*>> controls;
    std::atomic<bool> measuring{false};
    DelayHistogram fromSend, fromArrival;
};

void ObservePaint(HWND window, StatusEvent event, const char*, int value, void* context) {
    if (event != StatusEvent::FramePainted) return;
    auto* w = static_cast<ViewerWatch*>(context);
    if (!w->measuring.load()) return;
    const uint64_t now = MonotonicMicroseconds();
    std::lock_guard hold(w->lock);
    for (auto& [each, s] : w->controls) {
        if (each != window) continue;
        // The painted frame's slot stays with the decode thread until the next frame is shown,
        // and this runs on that thread right after the paint.
        const uint8_t* slot = s->currentFrameSlot.load();
        if (!slot) return;
        const uint64_t sent = ReadU64(slot + kStampInSlot);
        if (sent != 0 && now >= sent) w->fromSend.Add(now - sent);
        if (value >= 0) w->fromArrival.Add(static_cast<uint64_t>(value));
        return;
    }
}

void RunViewer(int count, double seconds, Figures* fromSend, Figures* fromArrival) {
    Cameras cameras(count);
    auto watch = std::make_unique<ViewerWatch>();
    std::vector<CKV2*> controls;
    for (int i = 0; i < count; ++i) {
        IKV2* k = nullptr;
        CKV2::Create(IID_IKV2, reinterpret_cast<void**>(&k));
        auto* control = static_cast<CKV2*>(k);
        RECT r{0, 0, kWidth / 4, kHeight / 4};  // a grid cell's size
        control->InPlaceActivate(nullptr, &r);
        BSTR host = BstrFromUtf8("127.0.0.1");
        control->put_IP(host);
        SysFreeString(host);
        control->put_Port(SimCameraPort(cameras.list[static_cast<size_t>(i)]));
        control->put_video_on(1);
        controls.push_back(control);
        std::lock_guard hold(watch->lock);
        watch->controls.emplace_back(control->State().window, &control->State());
    }
    SetWindowObserver(ObservePaint, watch.get());
    for (CKV2* c : controls) c->Start();
    UiRunFor(kWarmupSeconds);
    watch->measuring = true;
    UiRunFor(seconds);
    watch->measuring = false;
    for (CKV2* c : controls) c->Stop();
    SetWindowObserver(nullptr, nullptr);
    for (CKV2* c : controls) c->Release();
    *fromSend = FiguresOf(watch->fromSend);
    *fromArrival = FiguresOf(watch->fromArrival);
}

// A bridge client: follows the parts of an HTTP/1.0 multipart stream by their Content-Length
// and, when a part's last JPEG byte is in, takes the delay from the send stamp inside it.
struct StampClient {
    int fd = -1;
    std::string head;
    bool httpDone = false;
    bool inBody = false;
    size_t bodyLength = 0, bodyAt = 0, trailer = 0;
    uint8_t stamp[8] = {};

    void Feed(const char* data, size_t n, uint64_t now, DelayHistogram* delays) {
        while (n > 0) {
            if (inBody) {
                const size_t k = std::min(n, bodyLength - bodyAt);
                // The stamp's bytes that fall into this piece.
                const size_t from = std::max(bodyAt, kStampInJpeg), to = std::min(bodyAt + k, kStampInJpeg + 8);
                for (size_t at = from; at < to; ++at) stamp[at - kStampInJpeg] = static_cast<uint8_t>(data[at - bodyAt]);
                bodyAt += k, data += k, n -= k;
                if (bodyAt == bodyLength) {
                    inBody = false;
                    trailer = 2;
                    const uint64_t sent = ReadU64(stamp);
                    if (delays && sent != 0 && now >= sent) delays->Add(now - sent);
                }
                continue;
            }
            if (trailer > 0) {
                const size_t k = std::min(n, trailer);
                trailer -= k, data += k, n -= k;
                continue;
            }
            const size_t before = head.size();
            head.append(data, n);
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (head.size() > 8192) head.erase(0, head.size() - 8192);  // bounded: never a header
                return;
            }
            const size_t used = end + 4 - before;
            data += used, n -= used;
            if (!httpDone) {
                httpDone = true;
            } else {
                const size_t at = head.find("Content-Length: ");
                if (at == std::string::npos || at > end) return;  // not a part: stop following
                bodyLength = std::strtoul(head.c_str() + at + 16, nullptr, 10);
                bodyAt = 0;
                inBody = bodyLength > 0;
                std::memset(stamp, 0, sizeof stamp);
            }
            head.clear();
        }
    }
};

// kv2bridge with the cameras; false when it did not start. Its log is drained by a thread.
struct Bridge {
    pid_t pid = -1;
    int log = -1;
    uint16_t port = 0;
    std::atomic<bool> done{false};
    std::thread drain;
    bool Start(const std::string& program, const std::vector<std::string>& cameras) {
        int errPipe[2];
        if (::pipe(errPipe) != 0) return false;
        std::vector<std::string> args = {program, "--listen", "127.0.0.1:0", "--max-clients", "1000"};
        args.insert(args.end(), cameras.begin(), cameras.end());
        pid = ::fork();
        if (pid == 0) {
            ::dup2(errPipe[1], 2);
            ::close(errPipe[0]);
            ::close(errPipe[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(errPipe[1]);
        log = errPipe[0];
        std::string text;
        std::smatch m;
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until && !std::regex_search(text, m, listening)) {
            pollfd p{log, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char b[4096];
            ssize_t n = ::read(log, b, sizeof b);
            if (n <= 0) break;
            text.append(b, static_cast<size_t>(n));
        }
        if (!std::regex_search(text, m, listening)) {
            std::fprintf(stderr, "latency: %s did not start:\n%s", program.c_str(), text.c_str());
            return false;
        }
        port = static_cast<uint16_t>(std::stoi(m[1]));
        drain = std::thread([this] {
            char b[4096];
            while (!done && ::read(log, b, sizeof b) > 0) {
            }
        });
        return true;
    }
    ~Bridge() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        done = true;
        if (drain.joinable()) drain.join();
        if (log >= 0) ::close(log);
    }
};

bool RunBridge(const std::string& program, int count, int clientCount, double seconds, Figures* out) {
    Cameras cameras(count);
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back("cam" + std::to_string(i + 1) + "=http://127.0.0.1:" +
                            std::to_string(SimCameraPort(cameras.list[static_cast<size_t>(i)])) + "/index.htm?Video=y");
    Bridge bridge;
    if (!bridge.Start(program, addresses)) return false;
    std::vector<StampClient> clients(static_cast<size_t>(clientCount));
    const int ep = ::epoll_create1(0);
    for (size_t i = 0; i < clients.size(); ++i) {
        StampClient& c = clients[i];
        c.fd = ConnectLoopback(bridge.port);
        if (c.fd < 0) continue;
        const std::string request = "GET /cam/cam" + std::to_string(i % static_cast<size_t>(count) + 1) +
                                    "/stream.mjpg HTTP/1.0\r\n\r\n";
        ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &e);
    }
    auto delays = std::make_unique<DelayHistogram>();
    const auto start = std::chrono::steady_clock::now();
    const auto warmEnd = start + std::chrono::duration<double>(kWarmupSeconds);
    const auto end = warmEnd + std::chrono::duration<double>(seconds);
    char buffer[65536];
    epoll_event events[64];
    while (std::chrono::steady_clock::now() < end) {
        const bool measuring = std::chrono::steady_clock::now() >= warmEnd;
        const int n = ::epoll_wait(ep, events, 64, 20);
        for (int k = 0; k < n; ++k) {
            StampClient& c = clients[events[k].data.u64];
            const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (got > 0) c.Feed(buffer, static_cast<size_t>(got), MonotonicMicroseconds(), measuring ? delays.get() : nullptr);
            else ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        }
    }
    for (StampClient& c : clients)
        if (c.fd >= 0) ::close(c.fd);
    ::close(ep);
    *out = FiguresOf(*delays);
    return true;
}

void SkipPause(int32_t) {}
void CeilingPause(int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(35)); }

void PrintRow(const char* what, int cameras, const Figures& f, double seconds) {
    std::printf("%-44s %3d  %8.1f  %7.1f  %7.1f  %7.1f\n", what, cameras, f.frames / seconds, f.p50, f.p99, f.max);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const std::string program = argc > 2 ? argv[2]
                                         : (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
                                            "bridge" / "kv2bridge").string();
    const int clientCount = argc > 3 ? std::atoi(argv[3]) : 50;
    if (!(seconds > 0) || seconds > 600 || clientCount < 1 || clientCount > 1000) {
        std::fprintf(stderr, "usage: latency [SECONDS-PER-RUN (0-600)] [KV2BRIDGE-PROGRAM] [CLIENTS (1-1000)]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    UiInit(nullptr);
    const int counts[] = {1, 4, 16};
    std::printf("latency: %dx%d at %d f/s, %.0f s per run after %.0f s warm-up; delays in ms\n", kWidth, kHeight, kFps,
                seconds, kWarmupSeconds);
    std::printf("%-44s %3s  %8s  %7s  %7s  %7s\n", "path", "cams", "frames/s", "p50", "p99", "max");
    // The decoder's pause starts at 17.5 ms and, while the queue stays short, grows by 0.01 ms
    // a frame to its ceiling of 35 ms (some 70 s at 25 f/s): a run this short sees the first,
    // a viewer left running the second, which the sleep hook holds here.
    struct Pauses {
        const char* name;
        JpegSleepHook hook;
        bool nap;
    };
    const Pauses pauses[] = {
        {"as made", nullptr, true},
        {"pause at its ceiling", CeilingPause, true},
        {"no pause, 1 ms nap", SkipPause, true},
        {"no pause, no nap", SkipPause, false},
    };
    for (const Pauses& p : pauses) {
        JpegDecoderSetSleepHook(p.hook);
        DecodeSetNapBeforeFiltersForTesting(p.nap);
        for (int count : counts) {
            Figures send, arrival;
            RunViewer(count, seconds, &send, &arrival);
            PrintRow(("viewer send->paint, " + std::string(p.name)).c_str(), count, send, seconds);
            PrintRow(("viewer arrival->paint, " + std::string(p.name)).c_str(), count, arrival, seconds);
            std::fflush(stdout);
        }
    }
    JpegDecoderSetSleepHook(nullptr);
    DecodeSetNapBeforeFiltersForTesting(true);
    const std::string bridgeRow = "bridge send->client (" + std::to_string(clientCount) + " clients)";
    for (int count : counts) {
        Figures f;
        if (!RunBridge(program, count, clientCount, seconds, &f)) return 1;
        PrintRow(bridgeRow.c_str(), count, f, seconds);
        std::fflush(stdout);
    }
    UiShutdown();
    return 0;
}
