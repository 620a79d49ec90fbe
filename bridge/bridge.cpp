/*
 * Starts the bridge in order: event hub, one feed per camera, an adjusted stream per feed, the
 * event thread, then the HTTP server. Each failure stops the feeds started so far. BridgeStop
 * tears down in reverse, and it leaks what a command thread still holds when the server does not
 * stop in time.
 */
#include "bridge/bridge.h"

#include <algorithm>

#include "bridge/bridge_log.h"
#include "bridge/http_server.h"

namespace {

constexpr uint32_t kCommandWaitMs = 500;
constexpr uint32_t kFeedWaitMs = 1200;

// Stops every feed together: all are told first, then each is waited for within one bound.
void StopFeeds(Bridge* bridge) {
    for (auto& feed : bridge->feeds) CameraFeedSignalStop(feed.get());
    for (auto& feed : bridge->feeds)
        if (!CameraFeedStop(feed.get(), kFeedWaitMs)) feed.release();  // a worker still holds it
    bridge->feeds.clear();
}

}  // namespace

std::unique_ptr<Bridge> BridgeStart(const BridgeOptions& options, std::string* error) {
    auto bridge = std::make_unique<Bridge>();
    bridge->options = options;
    // A comment line well within the idle timeout keeps event clients connected.
    bridge->events = EventsCreate(std::min<uint32_t>(5000, static_cast<uint32_t>(options.timeoutSeconds) * 1000 / 2));
    if (!bridge->events) {
        *error = "no memory for the event hub";
        return nullptr;
    }
    for (const CameraEntry& camera : options.cameras) {
        std::unique_ptr<CameraFeed> feed =
            CameraFeedStart(camera.name, camera.address, EventsObserver(bridge->events.get()));
        if (!feed) {
            *error = "cannot start camera " + camera.name;
            StopFeeds(bridge.get());
            return nullptr;
        }
        bridge->feeds.push_back(std::move(feed));
    }
    for (auto& feed : bridge->feeds) {
        // The adjusted streams are kept at the same index as their feed; BridgeAdjusted relies on
        // this pairing.
        bridge->adjusted.push_back(AdjustedStreamCreate(feed.get()));
        if (!bridge->adjusted.back()) {
            *error = "no memory for the adjusted streams";
            StopFeeds(bridge.get());
            return nullptr;
        }
    }
    if (!EventsStart(bridge->events.get(), &bridge->feeds)) {
        *error = "no thread for the event hub";
        StopFeeds(bridge.get());
        return nullptr;
    }
    bridge->server = HttpServerStart(bridge.get(), error);
    if (!bridge->server) {
        EventsStop(bridge->events.get());
        StopFeeds(bridge.get());
        return nullptr;
    }
    BridgeLog("listening on %s:%u, %zu cameras, %s, at most %d streaming clients", options.listenAddress.c_str(),
              HttpServerPort(bridge->server), bridge->feeds.size(),
              options.token.empty() ? "no token" : "token required", options.maxClients);
    return bridge;
}

uint16_t BridgePort(const Bridge* bridge) { return HttpServerPort(bridge->server); }

CameraFeed* BridgeFind(Bridge* bridge, std::string_view name) {
    for (auto& feed : bridge->feeds)
        if (feed->name == name) return feed.get();
    return nullptr;
}

AdjustedStream* BridgeAdjusted(Bridge* bridge, const CameraFeed* feed) {
    // Bounded by both sizes, since a start that failed partway can leave fewer adjusted streams
    // than feeds.
    for (size_t i = 0; i < bridge->feeds.size() && i < bridge->adjusted.size(); ++i)
        if (bridge->feeds[i].get() == feed) return bridge->adjusted[i].get();
    return nullptr;
}

void BridgeStop(std::unique_ptr<Bridge> bridge) {
    if (!bridge) return;
    // The server goes first, so no new command reaches the feeds or the streams being stopped.
    const bool stopped = HttpServerStop(bridge->server, kCommandWaitMs);
    EventsStop(bridge->events.get());  // it reads the feeds
    if (!stopped) {
        // Only the flag is set, with no join; the workers see it within their bounded wait.
        for (auto& adjusted : bridge->adjusted) adjusted->stop = true;
        // A command thread still uses the feeds and the bridge: leave them for the exit.
        for (auto& feed : bridge->feeds) CameraFeedSignalStop(feed.get());
        bridge.release();
        return;
    }
    bridge->server = nullptr;
    // The workers read their feed, so they are joined before StopFeeds destroys the feeds.
    for (auto& adjusted : bridge->adjusted) AdjustedStreamStop(adjusted.get());  // the feeds are closed
    StopFeeds(bridge.get());
    // Log lines still buffered are written before the final one.
    BridgeLogFlush(true);
    BridgeLog("stopped");
}
