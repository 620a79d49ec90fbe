// GET /events: a Server-Sent Events stream of what happens to the cameras, for the page and
// for home-automation tools. "state" at every change of a camera's state (as /cameras
// reports it), "alarm" for every frame that carries the camera's motion alarm, and a comment
// line every few seconds so that a client (and the bridge) notice a dead connection.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/camera_feed.h"

struct BridgeEvents {
    std::mutex lock;  // guards everything below up to the thread
    struct Entry {
        uint64_t sequence;
        std::string text;  // the whole event, "event: ...\ndata: ...\n\n", or a comment
    };
    std::deque<Entry> recent;  // the last kEventsKept
    uint64_t sequence = 0;     // of the newest entry, 0 before the first
    std::vector<StreamWaiter*> waiters;
    bool closed = false;
    std::vector<std::string> states;      // each feed's last state and reason, in feed order
    std::vector<std::string> stateTexts;  // and its last "state" event

    const std::vector<std::unique_ptr<CameraFeed>>* feeds = nullptr;  // set by EventsStart
    std::thread watcher;
    std::atomic<bool> stop{false};
    uint32_t heartbeatMs = 5000;
};

inline constexpr size_t kEventsKept = 256;  // a client further behind skips ahead

// The hub, before the feeds start (their alarms come through EventsObserver). Null when
// memory cannot be had. Any thread.
std::unique_ptr<BridgeEvents> EventsCreate(uint32_t heartbeatMs);
// What a feed tells the hub of its frames; the context is the hub.
FeedObserver EventsObserver(BridgeEvents* events);
// Starts watching the feeds' states (every 100 ms). False when no thread can be had. The feeds
// must outlive EventsStop.
bool EventsStart(BridgeEvents* events, const std::vector<std::unique_ptr<CameraFeed>>* feeds);
// Ends the watcher. Any thread but the watcher.
void EventsStop(BridgeEvents* events);
// Wakes every waiting client; none may wait again. Any thread.
void EventsClose(BridgeEvents* events);

// Appends an event (or a comment) for every client. Any thread.
void EventsPost(BridgeEvents* events, const std::string& text);
// The "state" event of a camera. Can't fail.
std::string EventsStateText(const std::string& camera, const std::string& state, const std::string& reason);
// The "alarm" event of a camera at unixMs (milliseconds since 1970, UTC). Can't fail.
std::string EventsAlarmText(const std::string& camera, int64_t unixMs);

// What a client starts with: the reconnection delay, then every camera's current state; the
// client goes on after *sequence. Any thread.
std::string EventsGreeting(BridgeEvents* events, uint64_t* sequence);
// Appends the entries after *sequence to *out (at most about 64 KB) and advances *sequence; a
// client that fell behind the kept entries goes on from the oldest kept, adding the skipped
// count to *skipped. Returns 1 when something was added; 0 when nothing is new, after
// queueing waiter and running suspend under the lock; -1 once closed. Any thread.
int EventsTake(BridgeEvents* events, uint64_t* sequence, std::string* out, StreamWaiter* waiter,
               void (*suspend)(StreamWaiter*), uint64_t* skipped);
