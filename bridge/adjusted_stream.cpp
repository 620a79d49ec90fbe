/*
 * Runs one worker per camera feed that takes the feed's newest frame, adjusts it with FrameAdjust,
 * encodes it again and publishes it on a FrameChannel that clients wait on. The worker idles while
 * watchers is zero. Otherwise it waits on the feed through its own StreamWaiter, whose Woken
 * callback sets woken under the stream's lock. Waiters on a channel are queued under the channel's
 * lock, and all are woken and dropped on each publish or on close. AdjustedStreamStop sets stop
 * and joins the worker.
 */
#include "bridge/adjusted_stream.h"

#include <chrono>
#include <new>

#include "bridge/bridge_log.h"
#include "bridge/frame_adjust.h"

namespace {

// Each wait is bounded, so a stop set without a notify is still noticed within this time.
constexpr auto kIdleLook = std::chrono::milliseconds(500);  // how soon an idle worker sees stop

// Called by the feed when a frame comes. The worker clears woken before it asks to wait, so a wake
// that lands between that request and the wait below is kept, not lost.
void Woken(StreamWaiter* waiter) {
    auto* s = static_cast<AdjustedStream*>(waiter->context);
    std::lock_guard lock(s->lock);
    s->woken = true;
    s->wake.notify_all();
}

void Run(AdjustedStream* s) {
    // This advances even when a frame fails to adjust, so the same frame is not tried again.
    uint64_t done = 0;  // the feed's sequence of the last frame adjusted
    std::vector<uint8_t> jpeg;
    bool failing = false;
    while (!s->stop) {
        if (s->watchers.load() == 0) {
            std::unique_lock lock(s->lock);
            s->wake.wait_for(lock, kIdleLook, [&] { return s->stop || s->watchers.load() > 0; });
            continue;
        }
        std::shared_ptr<const BridgeFrame> raw = CameraFeedNewest(s->feed);
        if (raw && raw->sequence > done) {
            done = raw->sequence;
            jpeg.clear();
            if (!FrameAdjust(s->feed, *raw, &jpeg)) {
                // Only the first failure of a run is logged; a success resets failing.
                if (!failing) BridgeLog("camera %s: a frame could not be adjusted", s->feed->name.c_str());
                failing = true;
                continue;
            }
            failing = false;
            std::shared_ptr<BridgeFrame> frame = BridgeFrameFromJpeg(jpeg.data(), jpeg.size(), raw->width, raw->height);
            if (!frame) continue;
            // The feed's sequence is kept, so clients compare against the camera's own numbering.
            frame->sequence = raw->sequence;
            frame->arrivedTick = raw->arrivedTick;  // the age is the camera's picture's
            frame->cameraModel = raw->cameraModel;
            frame->alarm = raw->alarm;
            frame->closeNumber = raw->closeNumber;
            s->encoded.fetch_add(1);
            FrameChannelPublish(&s->channel, std::move(frame));
            continue;
        }
        {
            std::lock_guard lock(s->lock);
            s->woken = false;
        }
        // Same returns as FrameChannelWait: negative when closed, 0 when a newer frame is already
        // there, 1 when queued.
        const int wait = CameraFeedWaitFrame(s->feed, done, &s->waiter, nullptr);
        if (wait < 0) break;  // the feed is closed: the bridge is stopping
        if (wait == 0) continue;
        std::unique_lock lock(s->lock);
        s->wake.wait_for(lock, kIdleLook, [&] { return s->woken || s->stop; });
    }
}

void WakeAll(std::vector<StreamWaiter*>& waiters) {
    for (StreamWaiter* w : waiters) {
        // Cleared before the wake, so the woken side can queue again at once. Each queueing gets
        // one wake.
        w->queued = false;
        w->wake(w);
    }
    waiters.clear();
}

}  // namespace

std::shared_ptr<const BridgeFrame> FrameChannelNewest(FrameChannel* c) {
    std::lock_guard lock(c->lock);
    return c->newest;
}

int FrameChannelWait(FrameChannel* c, uint64_t sequence, StreamWaiter* waiter, void (*suspend)(StreamWaiter*)) {
    std::lock_guard lock(c->lock);
    if (c->closed) return -1;
    if (c->newest && c->newest->sequence > sequence) return 0;
    // The queued flag keeps a waiter that asks twice before its wake from being listed twice.
    if (!waiter->queued) c->waiters.push_back(waiter);
    waiter->queued = true;
    // This runs under the channel's lock, so a publish cannot wake the waiter before it is
    // suspended.
    if (suspend) suspend(waiter);
    return 1;
}

void FrameChannelPublish(FrameChannel* c, std::shared_ptr<const BridgeFrame> frame) {
    std::lock_guard lock(c->lock);
    // Only the newest is kept: a slow client skips frames rather than queueing them.
    c->newest = std::move(frame);
    WakeAll(c->waiters);
}

void FrameChannelClose(FrameChannel* c) {
    std::lock_guard lock(c->lock);
    c->closed = true;
    WakeAll(c->waiters);
}

std::unique_ptr<AdjustedStream> AdjustedStreamCreate(CameraFeed* feed) {
    std::unique_ptr<AdjustedStream> s(new (std::nothrow) AdjustedStream);
    if (!s) return nullptr;
    s->feed = feed;
    s->waiter.wake = Woken;
    s->waiter.context = s.get();
    return s;
}

bool AdjustedStreamWatch(AdjustedStream* s) {
    std::lock_guard lock(s->lock);
    // Checked under the lock, so two first watchers start one thread between them.
    if (!s->thread.joinable()) {
        try {
            s->thread = std::thread(Run, s);
        } catch (...) {
            return false;
        }
    }
    s->watchers.fetch_add(1);
    s->wake.notify_all();
    return true;
}

// The worker sees zero on its next pass and goes idle.
void AdjustedStreamUnwatch(AdjustedStream* s) { s->watchers.fetch_sub(1); }

void AdjustedStreamClose(AdjustedStream* s) { FrameChannelClose(&s->channel); }

void AdjustedStreamStop(AdjustedStream* s) {
    {
        std::lock_guard lock(s->lock);
        // Set under the lock so the worker cannot test its predicate between the set and the
        // notify.
        s->stop = true;
        s->wake.notify_all();
    }
    if (s->thread.joinable()) s->thread.join();
}
