// A control record pointed at a simulated camera on loopback, with the camera's request log,
// for the command tests.
#pragma once
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/net.h"
#include "sim/sim_camera.h"
#include "sim/sim_context.h"
#include "state/control_state.h"
#include "state/state_text.h"
#include "support/wait_for.h"

namespace commandtest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using testwait::MsSince;
using testwait::WaitFor;

inline std::string Escaped(const std::string& raw) { return SimRequestLog::Escape(raw); }

// A ControlState as Start leaves it for the command code, without any thread running.
struct ControlRecord {
    ControlLifetime life;
    std::unique_ptr<ControlState> state{new ControlState{}};
    // Workers that took and let go of the record: the release is the last thing a worker does.
    std::atomic<int> added{0}, released{0};

    ControlRecord() {
        life.owner = this;
        life.addReference = [](void* owner) { static_cast<ControlRecord*>(owner)->added.fetch_add(1); };
        life.releaseReference = [](void* owner) { static_cast<ControlRecord*>(owner)->released.fetch_add(1); };
        ControlStateConstruct(state.get(), &life);
        TextFieldSet(state->host, sizeof state->host, "127.0.0.1");
    }
    // The record outlives every worker that took it (helpers end on their own).
    ~ControlRecord() { WaitFor([this] { return released.load() == added.load(); }, std::chrono::milliseconds(15000)); }
    ControlState* operator->() { return state.get(); }
    ControlState* get() { return state.get(); }
    void SetAuthorization(const char* text) { TextFieldSet(state->authorization, sizeof state->authorization, text); }
};

// kv2cam in this process on a free port, logging every request.
class Camera {
public:
    explicit Camera(SimOptions options = {}) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        logPath_ = ::testing::TempDir() + "kv2cam_cmd_" + std::to_string(::getpid()) + "_" + test->name() + ".log";
        std::remove(logPath_.c_str());
        options.port = 0;
        options.quiet = true;
        options.logPath = logPath_;
        if (options.fps == 25) options.fps = 10;
        options.width = options.width == 640 ? 160 : options.width;
        options.height = options.height == 480 ? 120 : options.height;
        std::string error;
        camera_ = SimCameraStart(options, &error);
        EXPECT_NE(camera_, nullptr) << error;
    }
    ~Camera() {
        SimCameraStop(camera_);
        std::remove(logPath_.c_str());
    }
    uint16_t Port() const { return camera_ ? SimCameraPort(camera_) : 0; }
    // The log's lines (each one request, escaped).
    std::vector<std::string> Lines() const {
        std::ifstream in(logPath_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    SimCamera* camera_ = nullptr;
    std::string logPath_;
};

// A port on which nothing listens (bound, never listening: connections are refused).
class ClosedPort {
public:
    ClosedPort() {
        NetAddress local{0x0100007F, 0};  // 127.0.0.1 in network byte order
        if (socket_.Valid() && NetBind(socket_.Get(), local) && NetLocalAddress(socket_.Get(), &local)) port_ = local.port;
    }
    uint16_t Port() const { return port_; }

private:
    NetSocketHolder socket_{NetTcpSocket()};
    uint16_t port_ = 0;
};

// A camera that answers every request with the same bytes and closes, for replies kv2cam
// does not give.
class ScriptedCamera {
public:
    explicit ScriptedCamera(std::string reply) : reply_(std::move(reply)) {
        NetAddress local{0x0100007F, 0};
        if (!listener_.Valid() || !NetBind(listener_.Get(), local) || !NetListen(listener_.Get(), 8) ||
            !NetLocalAddress(listener_.Get(), &local))
            return;
        port_ = local.port;
        thread_ = std::thread([this] {
            while (!stop_) {
                NetSocketHolder peer(NetAccept(listener_.Get(), 50));
                if (!peer.Valid()) continue;
                std::string request;
                char buffer[512];
                auto until = Clock::now() + 2s;
                while (request.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
                    int ready = NetWaitReadable(peer.Get(), 20000);
                    if (ready < 0) break;
                    if (ready == 0) continue;
                    long n = NetRecv(peer.Get(), buffer, sizeof buffer);
                    if (n <= 0) break;
                    request.append(buffer, size_t(n));
                }
                NetSendAll(peer.Get(), reply_.data(), reply_.size(), 2000);
            }
        });
    }
    ~ScriptedCamera() {
        stop_ = 1;
        if (thread_.joinable()) thread_.join();
    }
    uint16_t Port() const { return port_; }

private:
    std::string reply_;
    NetSocketHolder listener_{NetTcpSocket()};
    uint16_t port_ = 0;
    std::atomic<uint8_t> stop_{0};
    std::thread thread_;
};

}  // namespace commandtest
