// Helpers of the kv2bridge tests: a bridge in this process in front of an in-process kv2cam,
// real tools (curl, ffmpeg, ffprobe, djpeg) run with an argument list, and raw loopback
// clients for what no tool does on purpose (stalling, trickling, parsing parts).
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "support/loopback.h"
#include "support/run_process.h"
#include "bridge/bridge_log.h"
#include "sim/sim_camera.h"
#include "sim/sim_context.h"

namespace bridgetest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct ToolRun {
    int exitCode = -1;  // -1 when it had to be killed
    std::string output;  // standard output and error together
    std::string out;     // standard output alone
};

// Runs a program with an argument list (no shell), at most timeoutSeconds.
inline ToolRun RunTool(const std::vector<std::string>& argv, double timeoutSeconds) {
    ProcessOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.searchPath = true;
    const ProcessRun run = RunProcess(argv, options);
    return {run.exitCode, run.output, run.out};
}

// kv2cam in this process on free loopback ports, logging its requests.
struct Camera {
    SimCamera* camera = nullptr;
    std::string log;
    explicit Camera(SimOptions o = {}) {
        static int counter = 0;
        log = ::testing::TempDir() + "kv2bridge_cam_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + ".log";
        std::remove(log.c_str());
        o.port = 0;
        o.audioPort = 0;
        o.quiet = true;
        o.logPath = log;
        std::string error;
        camera = SimCameraStart(o, &error);
        EXPECT_NE(camera, nullptr) << error;
    }
    ~Camera() {
        SimCameraStop(camera);
        std::remove(log.c_str());
    }
    // The page address with this query after the audio port (so the query's last key, which
    // may be a fixed-length cut like webcamID, ends the address).
    std::string Address(const std::string& query) const {
        return "http://127.0.0.1:" + std::to_string(SimCameraPort(camera)) +
               "/index.htm?AudioPort=" + std::to_string(SimCameraAudioPort(camera)) + "&" + query;
    }
    // Logged requests other than the stream's and the audio's.
    std::vector<std::string> Commands() const {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.find("/cgi-bin/Stream") == std::string::npos && line.rfind("AUDIO", 0) != 0 &&
                line.find("cgi-bin") != std::string::npos)
                lines.push_back(line);
        return lines;
    }
};

// A bridge in this process on a free loopback port.
struct Running {
    std::unique_ptr<Bridge> bridge;
    explicit Running(BridgeOptions o) {
        BridgeLogSetQuiet(true);
        o.port = 0;
        std::string error;
        bridge = BridgeStart(o, &error);
        EXPECT_NE(bridge, nullptr) << error;
    }
    ~Running() { BridgeStop(std::move(bridge)); }
    uint16_t Port() const { return bridge ? BridgePort(bridge.get()) : 0; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(Port()) + path; }
};

inline int Connect(uint16_t port, int receiveBuffer = 0) { return ConnectLoopback(port, receiveBuffer); }

inline void SendText(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

// Reads until the peer closes or limit passes; returns what came. *closed tells which.
inline std::string ReadUntilClosed(int fd, std::chrono::milliseconds limit, bool* closed = nullptr, size_t cap = 1 << 20) {
    std::string got;
    const auto until = Clock::now() + limit;
    if (closed) *closed = false;
    char buffer[16384];
    while (Clock::now() < until && got.size() < cap) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// One request on a fresh connection; the whole answer (the server closes after it).
inline std::string Exchange(uint16_t port, const std::string& request) {
    int fd = Connect(port);
    if (fd < 0) return "";
    SendText(fd, request);
    std::string got = ReadUntilClosed(fd, 5000ms);
    ::close(fd);
    return got;
}

inline int StatusOf(const std::string& response) {
    if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12) return -1;
    return std::stoi(response.substr(9, 3));
}

// Counts the parts of an HTTP/1.0 stream.mjpg read on fd (no chunked coding), by their
// Content-Length; keeps the unparsed rest between calls.
struct PartCounter {
    std::string buffer;
    bool headerDone = false;
    long parts = 0;
    bool bad = false;
    void Feed(const char* data, size_t n) {
        buffer.append(data, n);
        for (;;) {
            if (!headerDone) {
                size_t end = buffer.find("\r\n\r\n");
                if (end == std::string::npos) return;
                buffer.erase(0, end + 4);
                headerDone = true;
            }
            size_t end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) return;
            size_t at = buffer.find("Content-Length: ");
            if (buffer.rfind("--kv2frame\r\n", 0) != 0 || at == std::string::npos || at > end) {
                bad = true;
                return;
            }
            const size_t length = std::stoul(buffer.substr(at + 16));
            if (buffer.size() < end + 4 + length + 2) return;
            if (static_cast<unsigned char>(buffer[end + 4]) != 0xFF || static_cast<unsigned char>(buffer[end + 5]) != 0xD8)
                bad = true;
            buffer.erase(0, end + 4 + length + 2);
            ++parts;
        }
    }
};

}  // namespace bridgetest
