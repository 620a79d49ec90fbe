// kv2bridge as a library: its cameras and its HTTP server, started and stopped together. The
// program (main.cpp) and the tests start it the same way.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/adjusted_stream.h"
#include "bridge/camera_feed.h"
#include "bridge/camera_list.h"
#include "bridge/events.h"

struct HttpServer;

struct BridgeOptions {
    std::string listenAddress = "127.0.0.1";  // loopback unless asked otherwise
    uint16_t port = 8090;                     // 0: any free port
    std::string token;                        // empty: no token asked for
    int maxClients = 100;                     // streaming clients (MJPEG and WAV) at once
    int timeoutSeconds = 10;                  // a request or a stalled client is dropped after this
    std::vector<CameraEntry> cameras;
};

struct Bridge {
    BridgeOptions options;
    std::unique_ptr<BridgeEvents> events;  // before the feeds, which report to it
    std::vector<std::unique_ptr<CameraFeed>> feeds;
    std::vector<std::unique_ptr<AdjustedStream>> adjusted;  // one per feed, in the same order
    HttpServer* server = nullptr;
    std::atomic<int> streams{0};   // streaming clients now
    std::atomic<int> commands{0};  // camera commands running now
};

// Starts every camera's feed and the server. Returns null with *error set when the server
// cannot listen (address, port) or a feed cannot start; nothing is left running then. Any
// thread.
std::unique_ptr<Bridge> BridgeStart(const BridgeOptions& options, std::string* error);
// The port the server listens on. Can't fail.
uint16_t BridgePort(const Bridge* bridge);
// The camera of that exact name, or null. Any thread.
CameraFeed* BridgeFind(Bridge* bridge, std::string_view name);
// The adjusted stream of feed, or null. Any thread.
AdjustedStream* BridgeAdjusted(Bridge* bridge, const CameraFeed* feed);
// Stops the server (its clients are closed), then the feeds, within about 1.5 s; what still
// runs then (a camera command, a link thread) is left allocated for the process's exit.
// Any thread but the server's.
void BridgeStop(std::unique_ptr<Bridge> bridge);
