// stream.mjpg?adjust=1: the camera's frames with its saved picture settings applied. One
// worker per camera decodes, adjusts and encodes each frame once, however many clients watch,
// and only while at least one does; it takes the newest frame each time, so a camera faster
// than the adjustment is followed at the rate the adjustment keeps.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/camera_feed.h"

// The newest of a sequence of frames and the clients waiting for the next one: what a
// CameraFeed keeps of its camera's frames, for frames made by the bridge.
struct FrameChannel {
    std::mutex lock;
    std::shared_ptr<const BridgeFrame> newest;  // [lock]
    std::vector<StreamWaiter*> waiters;        // [lock]
    bool closed = false;                        // [lock]
};

// The newest frame, null before the first. Any thread.
std::shared_ptr<const BridgeFrame> FrameChannelNewest(FrameChannel* channel);
// As CameraFeedWaitFrame, for the channel. Any thread.
int FrameChannelWait(FrameChannel* channel, uint64_t sequence, StreamWaiter* waiter, void (*suspend)(StreamWaiter*));
// Makes frame the newest (its sequence is kept) and wakes the waiters. Any thread.
void FrameChannelPublish(FrameChannel* channel, std::shared_ptr<const BridgeFrame> frame);
// Wakes every waiter; none may wait again. Any thread.
void FrameChannelClose(FrameChannel* channel);

struct AdjustedStream {
    CameraFeed* feed = nullptr;
    FrameChannel channel;
    std::atomic<int> watchers{0};
    std::atomic<uint64_t> encoded{0};  // frames adjusted and encoded so far

    std::mutex lock;  // guards the thread's start, woken and the condition
    std::condition_variable wake;
    bool woken = false;
    std::thread thread;
    std::atomic<bool> stop{false};
    StreamWaiter waiter;  // the worker's, on the feed
};

// The stream of feed, its worker not started yet. Null when memory cannot be had.
std::unique_ptr<AdjustedStream> AdjustedStreamCreate(CameraFeed* feed);
// A client starts (true) or stops watching; the first one starts the worker (false when no
// thread can be had). Any thread.
bool AdjustedStreamWatch(AdjustedStream* stream);
void AdjustedStreamUnwatch(AdjustedStream* stream);
// Closes the channel to its clients. Any thread.
void AdjustedStreamClose(AdjustedStream* stream);
// Ends the worker, within one adjustment. After the feed was closed (so the worker is in no
// list of the feed). Any thread but the worker.
void AdjustedStreamStop(AdjustedStream* stream);
