/*
 * Runs one camera for the bridge: CameraFeedStart builds a window-less ControlState from the page
 * address, prepares its slots and queues, and starts the link's receive threads plus a video
 * consumer and, with audio, an audio consumer. The video consumer copies each filled slot into a
 * BridgeFrame, hands the slot back, makes it the feed's newest under the feed lock, wakes the
 * queued StreamWaiters and tells the observer, and also tracks and logs the link's state. The
 * audio consumer copies decoded blocks into a 16-chunk ring and returns them to the link at
 * real-time pace. CameraFeedStop signals, closes the feed to waiters, joins the consumers and
 * waits for the workers' references to drop before freeing the record.
 */
#include "bridge/camera_feed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "audio/audio_link.h"
#include "bridge/audio_pacer.h"
#include "bridge/bridge_log.h"
#include "bridge/frame_adjust.h"
#include "link/video_receive.h"
#include "platform/os/sync.h"
#include "state/frame_queue.h"
#include "state/page_address_fields.h"

namespace {

constexpr uint32_t kQueueWaitMs = 250;     // how soon a consumer sees the stop flag
constexpr uint32_t kLiveAgeMs = 3000;      // a frame younger than this makes a camera live
constexpr uint32_t kFpsPeriodMs = 100;  // fps counts frames per period over the last 20
constexpr uint32_t kAudioRestartMs = 3000;  // the pause before a lost audio link is tried again

// Installed as the record's lifetime callbacks in CameraFeedStart; the count they keep is what
// CameraFeedStop waits to see reach zero before it frees the record.
void AddReference(void* owner) { static_cast<CameraFeed*>(owner)->references.fetch_add(1); }
void ReleaseReference(void* owner) { static_cast<CameraFeed*>(owner)->references.fetch_sub(1); }

// What Start prepares for the link threads: free frame slots and audio blocks, the queues.
bool PrepareRecord(ControlState* s) {
    s->currentFrameSlot = nullptr;
    LinkRecordPrepare(&s->link);
    AudioBlocksPrepare(s);
    s->link.queue = FrameQueueCreate(kFrameSlotCount);
    s->audioQueue = FrameQueueCreate(kAudioBlockCount);
    // Records whether both queues exist; on false CameraFeedStart destroys whichever one was made.
    s->lifetime->builtQueues = s->link.queue && s->audioQueue;
    return s->lifetime->builtQueues;
}

// Runs under the feed lock. queued is cleared before wake so the woken client can queue itself
// again, and the list is emptied so each queueing earns exactly one wake.
void WakeAll(std::vector<StreamWaiter*>& waiters) {
    for (StreamWaiter* w : waiters) {
        w->queued = false;
        w->wake(w);
    }
    waiters.clear();
}

// The sequence is one past the previous newest (1 for the first). fps buckets are reused by
// period: at tick 12345 the period is 123 and the bucket 123 % 20 = 3; if bucket 3 still counts
// period 103, it is reset to 0 before this frame is counted.
void Publish(CameraFeed* f, std::shared_ptr<BridgeFrame> frame) {
    frame->arrivedTick = GetTickCount();
    std::shared_ptr<const BridgeFrame> published;
    {
        std::lock_guard lock(f->lock);
        frame->sequence = f->newest ? f->newest->sequence + 1 : 1;
        const uint32_t period = frame->arrivedTick / kFpsPeriodMs;
        const size_t bucket = period % f->fpsCounts.size();
        if (f->fpsPeriods[bucket] != period) {
            f->fpsPeriods[bucket] = period;
            f->fpsCounts[bucket] = 0;
        }
        ++f->fpsCounts[bucket];
        ++f->frameCount;
        const bool first = !f->newest;
        f->newest = std::move(frame);
        published = f->newest;
        if (first) BridgeLog("camera %s: first frame, %dx%d", f->name.c_str(), f->newest->width, f->newest->height);
        WakeAll(f->videoWaiters);
    }
    // The observer is called after the lock is released, with the local copy, which keeps this
    // frame alive even if a newer one has already replaced newest.
    if (f->observer.published) f->observer.published(f->observer.context, f, published);
}

// The link as the bridge reports it: the phase the receive thread published, except that a
// failure stays reported through the next attempts until the link gets further again.
LinkPhase FeedLinkPhase(LinkPhase now, LinkPhase previous) {
    // For example, previous Refused and now Connecting on a retry: Refused is still reported; once
    // the link reaches RequestSent, that phase is reported.
    if (now == LinkPhase::Connecting && LinkPhaseFailed(previous)) return previous;
    return now;
}

// The queue wait is bounded, so the loop runs at least every 250 ms without frames: the stop flag
// is seen and state changes are logged even when the camera sends nothing. reported starts empty,
// so the first state other than "starting" is always logged.
void VideoConsumer(CameraFeed* f) {
    ControlState* s = f->state.get();
    const char* reported = "";
    while (!f->stop) {
        void* item = nullptr;
        if (FrameQueueGet(s->link.queue, kQueueWaitMs, &item) == 1) {
            auto* slot = static_cast<uint8_t*>(item);
            std::shared_ptr<BridgeFrame> frame = BridgeFrameFromSlot(slot);
            FrameSlotRelease(s, slot);  // copied out: the receive thread may fill it again
            // A slot that fails validation is still handed back; its frame is simply dropped.
            if (frame) Publish(f, std::move(frame));
        }
        {
            std::lock_guard lock(f->lock);
            f->link = FeedLinkPhase(s->link.phase.load(std::memory_order_acquire), f->link);
        }
        FeedReport r = CameraFeedReport(f);
        if (std::strcmp(r.state, reported) != 0 && std::strcmp(r.state, "starting") != 0) {
            BridgeLog("camera %s (%s): %s%s%s", f->name.c_str(), f->endpoint.c_str(), r.state,
                      r.reason.empty() ? "" : ": ", r.reason.c_str());
            reported = r.state;
        }
    }
}

// Maps a queue item back to its block index for the pacer; an unknown item gives -1 and is
// ignored.
int AudioBlockIndex(ControlState* s, const void* item) {
    for (int i = 0; i < kAudioBlockCount; ++i)
        if (item == s->audioBlocks[i]) return i;
    return -1;
}

int64_t SteadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Publishes each block at once and gives it back to the link only once it would have played
// (see AudioPacer), so that the link asks the camera at the pace of real time.
void AudioConsumer(CameraFeed* f) {
    ControlState* s = f->state.get();
    AudioPacer pacer;
    uint32_t endedAt = 0;
    bool ended = false;
    while (!f->stop) {
        uint32_t waitMs = kQueueWaitMs;
        // The wait is cut short so the consumer wakes in time for the next block due back: next is
        // in microseconds and /1000 + 1 rounds up, so 1500 us becomes a 2 ms wait.
        if (const int64_t next = AudioPacerNextUs(&pacer, SteadyMicros()); next >= 0)
            waitMs = std::min<uint32_t>(waitMs, static_cast<uint32_t>(next / 1000) + 1);
        void* item = nullptr;
        if (FrameQueueGet(s->audioQueue, waitMs, &item) == 1) {
            if (item == kAudioEndMarker) {
                // At stop the end marker is expected, so no restart is scheduled.
                if (f->stop) break;
                BridgeLog("camera %s (%s): audio link ended, trying again in %u s", f->name.c_str(),
                          f->endpoint.c_str(), kAudioRestartMs / 1000);
                ended = true;
                endedAt = GetTickCount();
            } else if (const int index = AudioBlockIndex(s, item); index >= 0) {
                std::lock_guard lock(f->lock);
                // The chunk goes into the ring slot of its own sequence: sequence 17 is written to
                // audioRing[1], over sequence 1.
                FeedAudioChunk& chunk = f->audioRing[(f->audioSequence + 1) % kFeedAudioRing];
                std::memcpy(chunk.pcm, s->audioBlocks[index], kFeedAudioChunkBytes);
                chunk.sequence = ++f->audioSequence;
                WakeAll(f->audioWaiters);
                // The block is not released here; the pacer keeps it until it would have finished
                // playing.
                AudioPacerTake(&pacer, index, SteadyMicros());
            }
        }
        int played[kAudioBlockCount];
        const int count = AudioPacerDue(&pacer, SteadyMicros(), played, kAudioBlockCount);
        for (int i = 0; i < count; ++i) AudioBlockRelease(s, s->audioBlocks[played[i]]);
        // The viewer gives a lost audio link up; a bridge runs unattended, so it asks again.
        if (ended && GetTickCount() - endedAt >= kAudioRestartMs && s->audioReceiveThread.load() == nullptr) {
            // The link is started again only after the 3 s pause and only once the previous audio
            // receive thread has cleared its handle, so two never run at once.
            ended = false;
            StartWorker(s, &s->audioReceiveThread, AudioReceiveThread);
        }
    }
}

}  // namespace

std::unique_ptr<CameraFeed> CameraFeedStart(const std::string& name, const std::string& address,
                                            const FeedObserver& observer) {
    auto f = std::make_unique<CameraFeed>();
    f->name = name;
    f->observer = observer;
    // The lifetime callbacks are set before ControlStateConstruct and life.started before any
    // worker starts, so every worker's reference is counted from its start.
    f->state.reset(new ControlState{});
    ControlState* s = f->state.get();
    f->life.owner = f.get();
    f->life.addReference = AddReference;
    f->life.releaseReference = ReleaseReference;
    ControlStateConstruct(s, &f->life, ControlParts::LinkOnly);  // no display: the bridge paints nothing
    PageAddressRead(s, address.data(), address.size());
    s->videoOn = 1;  // a bridge serves video whatever the address says
    f->audio = s->audioOn == 1;
    char endpoint[160];
    // The host is read under hostLock, as the link threads may write it.
    EnterCriticalSection(&s->hostLock);
    std::snprintf(endpoint, sizeof endpoint, "%s:%u", s->host, s->httpPort);
    LeaveCriticalSection(&s->hostLock);
    f->endpoint = endpoint;
    if (!PrepareRecord(s)) {
        FrameQueueDestroy(&s->link.queue);
        FrameQueueDestroy(&s->audioQueue);
        return nullptr;
    }
    f->life.started = true;
    bool started = StartWorker(s, &s->receiveThread, VideoReceiveThread);
    if (started && f->audio) started = StartWorker(s, &s->audioReceiveThread, AudioReceiveThread);
    if (started) {
        try {
            f->videoConsumer = std::thread(VideoConsumer, f.get());
            if (f->audio) f->audioConsumer = std::thread(AudioConsumer, f.get());
        } catch (...) {
            started = false;
        }
    }
    if (!started) {
        if (!CameraFeedStop(f.get(), 3000)) f.release();  // a worker still holds it
        return nullptr;
    }
    BridgeLog("camera %s (%s): started%s", f->name.c_str(), f->endpoint.c_str(), f->audio ? ", with audio" : "");
    return f;
}

// Does not wait: the consumers see stop within their 250 ms queue wait, and the receiver is woken
// from whatever it is blocked in.
void CameraFeedSignalStop(CameraFeed* f) {
    f->stop = true;
    f->state->stopping = 1;
    ControlStateWakeReceiver(f->state.get());
}

bool CameraFeedStop(CameraFeed* f, uint32_t waitMs) {
    CameraFeedSignalStop(f);
    // Closing first wakes every client still waiting, so none is left sleeping on a feed that is
    // stopping.
    CameraFeedClose(f);
    if (f->videoConsumer.joinable()) f->videoConsumer.join();
    if (f->audioConsumer.joinable()) f->audioConsumer.join();
    // waitMs counts only this wait for the link threads, after both consumers have been joined;
    // the queues are destroyed only when no worker can still use them.
    const uint32_t start = GetTickCount();
    while (f->references.load() > 0 && GetTickCount() - start < waitMs) Sleep(10);
    if (f->references.load() > 0) {
        BridgeLog("camera %s: a link thread did not end within %u ms; its record is left to it", f->name.c_str(),
                  waitMs);
        return false;
    }
    ControlState* s = f->state.get();
    FrameQueueDestroy(&s->link.queue);
    FrameQueueDestroy(&s->audioQueue);
    ControlStateRelease(s);
    std::lock_guard lock(f->adjustLock);
    FrameAdjustContextFree(f->adjust);
    f->adjust = nullptr;
    return true;
}

int CameraFeedWaitFrame(CameraFeed* f, uint64_t sequence, StreamWaiter* waiter, void (*suspend)(StreamWaiter*)) {
    std::lock_guard lock(f->lock);
    if (f->closed) return -1;
    if (f->newest && f->newest->sequence > sequence) return 0;
    // A waiter already in the list is not added twice; suspend runs before the lock is released,
    // so the consumer's wake, which needs that lock, cannot come first.
    if (!waiter->queued) f->videoWaiters.push_back(waiter);
    waiter->queued = true;
    if (suspend) suspend(waiter);
    return 1;
}

int CameraFeedWaitAudio(CameraFeed* f, uint64_t sequence, StreamWaiter* waiter, void (*suspend)(StreamWaiter*)) {
    std::lock_guard lock(f->lock);
    if (f->closed) return -1;
    if (f->audioSequence > sequence) return 0;
    if (!waiter->queued) f->audioWaiters.push_back(waiter);
    waiter->queued = true;
    if (suspend) suspend(waiter);
    return 1;
}

void CameraFeedClose(CameraFeed* f) {
    std::lock_guard lock(f->lock);
    f->closed = true;
    WakeAll(f->videoWaiters);
    WakeAll(f->audioWaiters);
}

std::shared_ptr<const BridgeFrame> CameraFeedNewest(CameraFeed* f) {
    std::lock_guard lock(f->lock);
    return f->newest;
}

// A reader too far behind skips ahead: with audioSequence 40 and sequence 10 the gap of 30 exceeds
// 15, so next is 40 - 14 = 26, read from audioRing[10]. With a gap of 15 or less the chunk
// straight after sequence is read.
uint64_t CameraFeedAudioAfter(CameraFeed* f, uint64_t sequence, uint8_t* out) {
    std::lock_guard lock(f->lock);
    if (f->audioSequence <= sequence) return 0;
    uint64_t next = sequence + 1;
    if (f->audioSequence - sequence > kFeedAudioRing - 1) next = f->audioSequence - (kFeedAudioRing - 2);
    const FeedAudioChunk& chunk = f->audioRing[next % kFeedAudioRing];
    std::memcpy(out, chunk.pcm, kFeedAudioChunkBytes);
    return chunk.sequence;
}

uint64_t CameraFeedAudioSequence(CameraFeed* f) {
    std::lock_guard lock(f->lock);
    return f->audioSequence;
}

FeedReport CameraFeedReport(CameraFeed* f) {
    FeedReport r;
    const uint32_t now = GetTickCount();
    std::lock_guard lock(f->lock);
    r.viewers = f->viewers.load();
    if (f->newest) {
        r.width = f->newest->width;
        r.height = f->newest->height;
        r.lastFrameAgeMs = now - f->newest->arrivedTick;
        // The 19 whole periods before this one and this one so far.
        const uint32_t period = now / kFpsPeriodMs;
        const uint32_t periods = static_cast<uint32_t>(f->fpsCounts.size());
        uint64_t recent = 0;
        for (size_t i = 0; i < periods; ++i)
            if (period - f->fpsPeriods[i] < periods && f->frameCount > 0) recent += f->fpsCounts[i];
        // At tick 12345 the window is 19 * 100 + 45 + 1 = 1946 ms, so 39 recent frames give about
        // 20.0 fps.
        const uint32_t windowMs = (periods - 1) * kFpsPeriodMs + now % kFpsPeriodMs + 1;
        r.fps = static_cast<double>(recent) * 1000.0 / windowMs;
    }
    char text[96];
    // The order decides: stopping outranks everything, and a frame under 3 s old reports live
    // whatever phase the link last showed.
    if (f->stop) {
        r.state = "stopped";
        r.reason = "the bridge is stopping";
    } else if (f->newest && r.lastFrameAgeMs < kLiveAgeMs) {
        r.state = "live";
    } else if (f->link == LinkPhase::CannotConnect) {
        r.state = "down";
        r.reason = "cannot connect to the camera at " + f->endpoint;
    } else if (f->link == LinkPhase::Refused) {
        r.state = "down";
        // It was reached: it refused the stream (credentials) or sent something else than
        // pictures. Never "cannot connect", which sends a person looking at the network.
        r.reason = "the camera at " + f->endpoint +
                   " answered but sent no picture (refused: check user and password, or not a camera's stream)";
    } else if (f->link == LinkPhase::RequestSent || f->link == LinkPhase::Receiving || f->link == LinkPhase::Dropped) {
        // With a frame already seen, a connected link without new frames is stalled; without one
        // it is still connecting.
        r.state = f->newest ? "stalled" : "connecting";
        if (f->newest) {
            std::snprintf(text, sizeof text, "connected, but no frame for %lld ms",
                          static_cast<long long>(r.lastFrameAgeMs));
            r.reason = text;
        } else {
            r.reason = "connected, waiting for the first frame";
        }
    } else if (f->link == LinkPhase::Connecting) {
        r.state = "connecting";
        r.reason = "connecting to the camera at " + f->endpoint;
    } else {
        r.state = "starting";
        r.reason = "starting";
    }
    return r;
}
