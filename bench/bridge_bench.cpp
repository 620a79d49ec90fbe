// kv2bridge fan-out: one 640x480 25 fps camera (in-process kv2cam) to 50 light MJPEG clients
// on loopback that parse parts and count frames. Prints each client's frame rate and the
// bridge's CPU per client-frame, against a plain socket write of the same bytes to the same
// number of clients at the same rate.
// Usage: bridge_bench [KV2BRIDGE-PROGRAM] [CLIENTS] [SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "sim/sim_camera.h"

namespace {

using Clock = std::chrono::steady_clock;

// A light client: counts the parts of an HTTP/1.0 multipart stream by their Content-Length,
// skipping the JPEG bytes without looking at them.
struct LightClient {
    int fd = -1;
    std::string head;  // bytes of the HTTP header or of a part header not yet complete
    bool httpDone = false;
    size_t skip = 0;   // JPEG bytes (and the CRLF) still to pass over
    long frames = 0;
    // Takes bytes in any split: while skip is nonzero they are passed over, otherwise they join
    // head, where the first header block is the HTTP response and each later one a part header
    // whose Content-Length sets skip.
    void Feed(const char* data, size_t n) {
        while (n > 0) {
            if (skip > 0) {
                size_t k = std::min(skip, n);
                skip -= k, data += k, n -= k;
                continue;
            }
            // The whole chunk goes into head; any JPEG bytes inside it are cut out below, not by
            // the skip branch.
            head.append(data, n);
            n = 0;
            size_t end;
            // Stops when a part's body runs past the bytes in hand: skip stays nonzero and the
            // next Feed call passes over the rest at the top.
            while (skip == 0 && (end = head.find("\r\n\r\n")) != std::string::npos) {
                if (!httpDone) {
                    httpDone = true;
                } else {
                    size_t at = head.find("Content-Length: ");
                    if (at == std::string::npos || at > end) return;  // not a part: stop counting
                    // Sixteen is the length of the label; two more skip the CRLF after the JPEG,
                    // so Content-Length 40000 gives skip 40002, after which head starts at the
                    // next boundary line.
                    skip = std::stoul(head.substr(at + 16)) + 2;
                    ++frames;
                }
                // Bytes after the header block may already hold body: as much as is due is
                // dropped, and what follows becomes the new head.
                std::string rest = head.substr(end + 4);
                head.clear();
                size_t k = std::min(skip, rest.size());
                skip -= k;
                head = rest.substr(k);
            }
        }
    }
};

// Reads every client with one epoll loop for the given time; counts are kept per client.
// Returns the frames of each client counted after warm-up, over measure seconds.
std::vector<long> ReadClients(std::vector<LightClient>& clients, double warmup, double measure,
                              const std::function<void()>& atStart, const std::function<void()>& atEnd) {
    int ep = ::epoll_create1(0);
    for (size_t i = 0; i < clients.size(); ++i) {
        epoll_event e{};
        e.events = EPOLLIN;
        // The client's index rides in the event, so a ready event leads straight back to its
        // LightClient.
        e.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].fd, &e);
    }
    std::vector<long> atWarm(clients.size()), result(clients.size());
    const auto start = Clock::now();
    const auto warmEnd = start + std::chrono::duration<double>(warmup);
    const auto end = warmEnd + std::chrono::duration<double>(measure);
    bool warmed = false;
    char buffer[65536];
    epoll_event events[64];
    while (Clock::now() < end) {
        // Once, at the end of warm-up: the counts so far are noted so the result covers only the
        // measured window, and atStart takes its snapshots.
        if (!warmed && Clock::now() >= warmEnd) {
            warmed = true;
            for (size_t i = 0; i < clients.size(); ++i) atWarm[i] = clients[i].frames;
            atStart();
        }
        int n = ::epoll_wait(ep, events, 64, 20);
        for (int k = 0; k < n; ++k) {
            LightClient& c = clients[events[k].data.u64];
            // A closed or failed client is taken out of the set, as it would otherwise be reported
            // ready on every wait.
            ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (got > 0) c.Feed(buffer, static_cast<size_t>(got));
            else ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        }
    }
    atEnd();
    for (size_t i = 0; i < clients.size(); ++i) result[i] = clients[i].frames - atWarm[i];
    ::close(ep);
    return result;
}

double ProcessCpuSeconds(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char text[1024] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // The command name in parentheses may hold spaces or parentheses itself, so the fields are
    // found after the last closing one.
    const char* p = std::strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    // Fields after the command: state is 3rd; utime and stime are the 14th and 15th.
    std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    // Ticks to seconds: 250 ticks at 100 ticks per second are 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time of the calling thread alone; the plain run reads it in its writer thread, so only the
// writing is counted.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void Summarise(const char* what, const std::vector<long>& frames, double seconds, double cpuSeconds) {
    long total = 0, least = frames.empty() ? 0 : frames[0], most = 0;
    for (long f : frames) total += f, least = std::min(least, f), most = std::max(most, f);
    // For example 50 clients of 250 frames over 10 s read 25 fps; 1.0 s of CPU is 10% of a core
    // and 80 us per client-frame.
    std::printf("%s: %zu clients, fps per client min %.2f avg %.2f max %.2f; CPU %.2f%% of a core, %.2f us per client-frame\n",
                what, frames.size(), least / seconds, total / seconds / frames.size(), most / seconds,
                100.0 * cpuSeconds / seconds, total ? cpuSeconds * 1e6 / total : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string program = argc > 1 ? argv[1]
                                   : (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() /
                                      "bridge" / "kv2bridge").string();
    const int clientCount = argc > 2 ? std::atoi(argv[2]) : 50;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10;
    // Ignored so that a write to a client that has gone returns an error instead of ending the
    // benchmark.
    signal(SIGPIPE, SIG_IGN);

    SimOptions o;
    o.port = 0;
    o.audioPort = 0;
    o.quiet = true;
    o.width = 640;
    o.height = 480;
    o.fps = 25;
    std::string error;
    SimCamera* camera = SimCameraStart(o, &error);
    if (!camera) {
        std::fprintf(stderr, "bridge_bench: %s\n", error.c_str());
        return 1;
    }
    // The simulated camera's port is read back here and given to the bridge in its cam= argument.
    const std::string address = "cam=http://127.0.0.1:" + std::to_string(SimCameraPort(camera)) + "/index.htm?Video=y";

    // The bridge's standard error is piped back so its listening line, with the port it chose, can
    // be read.
    int errPipe[2];
    if (::pipe(errPipe) != 0) return 1;
    pid_t bridge = ::fork();
    // Child: standard error goes into the pipe, then the bridge runs listening on any loopback
    // port; if exec fails the child exits with status 127.
    if (bridge == 0) {
        ::dup2(errPipe[1], 2);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        ::execl(program.c_str(), program.c_str(), "--listen", "127.0.0.1:0", "--max-clients", "1000", address.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(errPipe[1]);
    std::string log;
    std::smatch m;
    const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
    const auto until = Clock::now() + std::chrono::seconds(10);
    // Reads the log for up to 10 s until the listening line appears; each poll waits at most 100
    // ms so the deadline is checked.
    while (Clock::now() < until && !std::regex_search(log, m, listening)) {
        pollfd p{errPipe[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char b[4096];
        ssize_t n = ::read(errPipe[0], b, sizeof b);
        if (n <= 0) break;
        log.append(b, static_cast<size_t>(n));
    }
    // Searched again because the loop also ends on timeout or end of file; a match fills m for the
    // port below.
    if (!std::regex_search(log, m, listening)) {
        std::fprintf(stderr, "bridge_bench: %s did not start:\n%s", program.c_str(), log.c_str());
        return 1;
    }
    const uint16_t port = static_cast<uint16_t>(std::stoi(m[1]));
    // The bridge's log goes on being read so that its pipe never fills.
    std::atomic<bool> done{false};
    std::thread drain([&] {
        char b[4096];
        while (!done && ::read(errPipe[0], b, sizeof b) > 0) {
        }
    });

    std::vector<LightClient> clients(static_cast<size_t>(clientCount));
    for (LightClient& c : clients) {
        c.fd = ConnectLoopback(port);
        const char request[] = "GET /cam/cam/stream.mjpg HTTP/1.0\r\n\r\n";
        ::send(c.fd, request, sizeof request - 1, MSG_NOSIGNAL);
    }
    double cpuStart = 0, cpuEnd = 0;
    uint32_t sentStart = 0, sentEnd = 0;
    // Three seconds of warm-up; the callbacks take the bridge's CPU time and the camera's
    // sent-frame count over the same window as the client counts.
    std::vector<long> frames = ReadClients(
        clients, 3, seconds, [&] { cpuStart = ProcessCpuSeconds(bridge), sentStart = SimCameraFramesSent(camera); },
        [&] { cpuEnd = ProcessCpuSeconds(bridge), sentEnd = SimCameraFramesSent(camera); });
    std::printf("camera: %.2f fps sent to the bridge\n", (sentEnd - sentStart) / seconds);
    Summarise("kv2bridge", frames, seconds, cpuEnd - cpuStart);
    for (LightClient& c : clients) ::close(c.fd);

    // The same bytes written by a plain blocking socket loop, 25 times a second.
    std::string part = "--kv2frame\r\nContent-Type: image/jpeg\r\nContent-Length: 40000\r\n\r\n" + std::string(40000, 'j') + "\r\n";
    {
        // A real frame of this camera is the fairer payload: take one from the bridge.
        int fd = ConnectLoopback(port);
        // The reply is read until the connection closes; its body after the header is the JPEG.
        const char request[] = "GET /cam/cam/frame.jpg HTTP/1.0\r\n\r\n";
        ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        std::string reply;
        char b[65536];
        ssize_t n;
        while ((n = ::recv(fd, b, sizeof b, 0)) > 0) reply.append(b, static_cast<size_t>(n));
        ::close(fd);
        size_t body = reply.find("\r\n\r\n");
        if (body != std::string::npos) {
            std::string jpeg = reply.substr(body + 4);
            // In the layout LightClient parses, with the real size in Content-Length and the
            // trailing CRLF it skips.
            part = "--kv2frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n";
        }
    }
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 128);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    std::vector<LightClient> plainClients(static_cast<size_t>(clientCount));
    std::vector<int> served;
    // Each connect is followed by its accept, so served[i] is the server end of plainClients[i].
    for (LightClient& c : plainClients) {
        c.fd = ConnectLoopback(ntohs(a.sin_port));
        served.push_back(::accept(listener, nullptr, nullptr));
    }
    std::atomic<bool> writing{true};
    std::atomic<double> writerCpu{0};
    std::atomic<bool> measuring{false};
    // Sends the response header once, then a part to every client each 40 ms (25 fps); stepping
    // next by a fixed amount keeps the rate from drifting.
    std::thread writer([&] {
        const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=kv2frame\r\n\r\n";
        for (int fd : served) ::send(fd, header.data(), header.size(), MSG_NOSIGNAL);
        auto next = Clock::now();
        double begin = 0;
        bool started = false;
        while (writing) {
            if (measuring && !started) started = true, begin = ThreadCpuSeconds();
            for (int fd : served) ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
            next += std::chrono::milliseconds(40);
            std::this_thread::sleep_until(next);
        }
        writerCpu = ThreadCpuSeconds() - begin;
    });
    // One second of warm-up; the end callback stops the writer, which then stores its CPU time.
    std::vector<long> plainFrames = ReadClients(plainClients, 1, seconds, [&] { measuring = true; }, [&] { writing = false; });
    writer.join();
    Summarise("plain socket write", plainFrames, seconds, writerCpu);
    std::printf("frame of %zu bytes per part\n", part.size());
    for (LightClient& c : plainClients) ::close(c.fd);
    for (int fd : served) ::close(fd);
    ::close(listener);

    ::kill(bridge, SIGTERM);
    ::waitpid(bridge, nullptr, 0);
    // The bridge has exited, so the drain thread's read reaches end of file and the thread can be
    // joined.
    done = true;
    ::close(errPipe[0]);
    drain.join();
    SimCameraStop(camera);
    return 0;
}
