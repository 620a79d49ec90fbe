// One camera as kv2bridge holds it: a ControlState record without a window, the link's own
// receive threads (video, and audio with Audio=y), and the bridge's consumer threads that
// take each frame slot and audio block from the queues, copy them out, give them back and
// publish the newest frame and the recent audio to any number of clients.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_frame.h"
#include "bridge/feed_counters.h"
#include "state/control_state.h"

struct FrameAdjustContext;
struct CameraFeed;

// A client waiting for the next frame or audio chunk. The feed calls wake under its lock, once,
// and forgets the waiter; the client queues itself again when it has nothing to send.
struct StreamWaiter {
    void (*wake)(StreamWaiter* waiter) = nullptr;
    void* context = nullptr;
    bool queued = false;  // [feed lock]
};

// Decoded audio: 4 ADPCM blocks of one reply as 2,020 16-bit samples, 11025 Hz mono.
constexpr int kFeedAudioChunkBytes = 4 * 505 * 2;
constexpr int kFeedAudioRing = 16;  // ~3 s; a WAV client further behind skips ahead
constexpr int kFeedAudioSampleRate = 11025;

struct FeedAudioChunk {
    uint64_t sequence = 0;
    uint8_t pcm[kFeedAudioChunkBytes];
};

// Told of every frame a feed publishes, on the feed's consumer thread and outside its lock;
// it must return quickly. Given at the start, never changed.
struct FeedObserver {
    void (*published)(void* context, CameraFeed* feed, const std::shared_ptr<const BridgeFrame>& frame) = nullptr;
    void* context = nullptr;
};

struct CameraFeed {
    std::string name;      // the bridge name: routes and logs
    std::string endpoint;  // "host:port" for logs; never the page address
    FeedObserver observer;
    bool audio = false;    // Audio=y

    ControlLifetime life;
    std::unique_ptr<ControlState> state;  // zero-filled, constructed, never windowed
    std::atomic<int> references{0};       // workers holding the record
    std::atomic<bool> stop{false};
    std::thread videoConsumer, audioConsumer;

    std::mutex lock;  // guards everything below up to the counters
    std::shared_ptr<const BridgeFrame> newest;
    std::vector<StreamWaiter*> videoWaiters, audioWaiters;
    bool closed = false;  // the server is shutting down: nothing waits any more
    std::array<FeedAudioChunk, kFeedAudioRing> audioRing;
    uint64_t audioSequence = 0;  // of the newest chunk, 0 before the first
    // Frames per 100 ms over the last 2 s, for fps at any rate: each bucket's count and the
    // 100 ms period it counts (tick / 100).
    std::array<uint32_t, 20> fpsCounts{};
    std::array<uint32_t, 20> fpsPeriods{};
    uint64_t frameCount = 0;

    std::atomic<int> viewers{0};
    std::atomic<int> commands{0};  // camera commands running now, each on its own thread
    FeedCounters counters;
    std::mutex adjustLock;
    FrameAdjustContext* adjust = nullptr;  // [adjustLock] frame.jpg?adjust=1
    // The link's phase as the video consumer last saw it, a failure kept through the retries
    // that follow it (Stopped: no phase seen yet).
    LinkPhase link = LinkPhase::Stopped;  // [lock]
};

// Makes the feed for one page address (already validated: "http://" and at most 256 bytes)
// and starts its threads. Video is always on; audio as the address says. Returns null when
// a thread cannot be had. Any thread.
std::unique_ptr<CameraFeed> CameraFeedStart(const std::string& name, const std::string& address,
                                            const FeedObserver& observer = {});

// Stops the link and consumer threads and waits for them at most waitMs; a worker that is
// still running then keeps the record: false is returned and the caller must leave the feed
// allocated (it is logged). Any thread but the feed's.
bool CameraFeedStop(CameraFeed* feed, uint32_t waitMs);
// Sets the stop flag and wakes the receiver, without waiting (so many feeds stop together).
void CameraFeedSignalStop(CameraFeed* feed);

// Queues waiter for the next frame (chunk) after sequence, unless one is already there or the
// feed is closed: 1 queued (the caller then sleeps until wake), 0 when one is there (look
// again), -1 when the feed is closed. suspend (may be null) runs under the lock once queued,
// so that a wake can never come before it. A queued waiter is always a sleeping one, so a
// client that is being freed is never in a list. Any thread.
int CameraFeedWaitFrame(CameraFeed* feed, uint64_t sequence, StreamWaiter* waiter, void (*suspend)(StreamWaiter*));
int CameraFeedWaitAudio(CameraFeed* feed, uint64_t sequence, StreamWaiter* waiter, void (*suspend)(StreamWaiter*));
// Closes the feed to waiting: wakes every waiter, and none may wait again. Any thread.
void CameraFeedClose(CameraFeed* feed);

// The newest frame, null before the first. Any thread.
std::shared_ptr<const BridgeFrame> CameraFeedNewest(CameraFeed* feed);
// Copies the chunk after sequence (the oldest one kept when sequence has fallen behind the
// ring) into out and returns its sequence; 0 when there is none yet. Any thread.
uint64_t CameraFeedAudioAfter(CameraFeed* feed, uint64_t sequence, uint8_t* out);

// The sequence of the newest audio chunk, 0 before the first. Any thread.
uint64_t CameraFeedAudioSequence(CameraFeed* feed);

// What /cameras reports of a feed.
struct FeedReport {
    const char* state;      // "starting", "connecting", "live", "stalled", "down", "stopped"
    std::string reason;     // why it is not live ("" when live)
    double fps = 0;
    int width = 0, height = 0;
    int64_t lastFrameAgeMs = -1;  // -1 before the first frame
    int viewers = 0;
};
FeedReport CameraFeedReport(CameraFeed* feed);
