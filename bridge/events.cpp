/*
 * Collects camera events into one numbered log that every /events client reads at its own pace.
 * Frames reach PublishedFrame through the observer on each feed's thread; the watcher thread calls
 * Look every 100 ms to post state changes and posts a heartbeat comment. A client takes
 * EventsGreeting, then loops on EventsTake, which either copies newer entries or queues its waiter
 * and suspends it. Every post wakes and drops all queued waiters, so each must queue again through
 * EventsTake. Everything in the hub but the watcher, stop flag and heartbeat is guarded by
 * e->lock.
 */
#include "bridge/events.h"

#include <cstdio>
#include <ctime>
#include <new>

#include "bridge/bridge_log.h"
#include "bridge/routes.h"
#include "platform/sync.h"

namespace {

constexpr uint32_t kWatchEveryMs = 100;
// A single entry larger than this is still taken when nothing precedes it in the output.
constexpr size_t kTakeLimit = 65536;

// Runs under the lock. Clearing queued before waking lets the woken client queue again on its next
// take; each waiter is woken once per post.
void WakeWaiters(BridgeEvents* e) {
    for (StreamWaiter* w : e->waiters) {
        w->queued = false;
        w->wake(w);
    }
    e->waiters.clear();
}

void PostLocked(BridgeEvents* e, const std::string& text) {
    // The first entry is numbered 1; after 300 posts the oldest kept is 45.
    e->recent.push_back({++e->sequence, text});
    while (e->recent.size() > kEventsKept) e->recent.pop_front();
    WakeWaiters(e);
}

void PublishedFrame(void* context, CameraFeed* feed, const std::shared_ptr<const BridgeFrame>& frame) {
    FeedCounters& c = feed->counters;
    // Only the feed's thread touches lastCloseNumber; numbers 3, 3, 4 after the start of -1 count
    // two streams.
    if (frame->closeNumber >= 0 && frame->closeNumber != c.lastCloseNumber) {
        c.lastCloseNumber = frame->closeNumber;
        c.streams.fetch_add(1);
    }
    if (!frame->alarm) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The alarm's time is the wall clock at publication, not a time carried by the frame.
    EventsPost(static_cast<BridgeEvents*>(context),
               EventsAlarmText(feed->name, static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000));
}

// Posts the state of every feed that changed since the last look (all of them the first time).
void Look(BridgeEvents* e, const std::vector<std::unique_ptr<CameraFeed>>& feeds) {
    for (size_t i = 0; i < feeds.size(); ++i) {
        const FeedReport r = CameraFeedReport(feeds[i].get());
        std::string key = std::string(r.state) + '\n' + r.reason;
        // A stalled camera's reason counts its milliseconds: only its state makes a change.
        if (std::string(r.state) == "stalled") key = r.state;
        const std::string text = EventsStateText(feeds[i]->name, r.state, r.reason);
        std::lock_guard lock(e->lock);
        // Sized on the first look; the key always holds at least the newline or "stalled", so no
        // feed matches the empty initial state and each posts once at the start.
        if (e->states.size() < feeds.size()) e->states.resize(feeds.size()), e->stateTexts.resize(feeds.size());
        if (e->states[i] == key) continue;
        e->states[i] = key;
        e->stateTexts[i] = text;
        PostLocked(e, text);
    }
}

void Watch(BridgeEvents* e, const std::vector<std::unique_ptr<CameraFeed>>* feeds) {
    uint32_t lastBeat = GetTickCount();
    while (!e->stop) {
        Look(e, *feeds);
        // Unsigned subtraction keeps this right across tick wrap-around. The heartbeat is an entry
        // like any other: it takes a number and wakes every waiter.
        if (GetTickCount() - lastBeat >= e->heartbeatMs) {
            lastBeat = GetTickCount();
            EventsPost(e, ": still here\n\n");
        }
        // stop is read once per pass, so EventsStop can wait up to this sleep plus a look.
        Sleep(kWatchEveryMs);
    }
}

}  // namespace

std::unique_ptr<BridgeEvents> EventsCreate(uint32_t heartbeatMs) {
    std::unique_ptr<BridgeEvents> e(new (std::nothrow) BridgeEvents);
    if (e) e->heartbeatMs = heartbeatMs;
    return e;
}

FeedObserver EventsObserver(BridgeEvents* events) {
    FeedObserver o;
    o.published = PublishedFrame;
    o.context = events;
    return o;
}

bool EventsStart(BridgeEvents* e, const std::vector<std::unique_ptr<CameraFeed>>* feeds) {
    e->feeds = feeds;
    Look(e, *feeds);  // the first states are there before any client asks
    try {
        e->watcher = std::thread(Watch, e, feeds);
    } catch (...) {
        return false;
    }
    return true;
}

void EventsStop(BridgeEvents* e) {
    e->stop = true;
    if (e->watcher.joinable()) e->watcher.join();
}

void EventsClose(BridgeEvents* e) {
    std::lock_guard lock(e->lock);
    e->closed = true;
    WakeWaiters(e);
}

void EventsPost(BridgeEvents* e, const std::string& text) {
    std::lock_guard lock(e->lock);
    PostLocked(e, text);
}

std::string EventsStateText(const std::string& camera, const std::string& state, const std::string& reason) {
    return "event: state\ndata: {\"camera\": \"" + JsonEscape(camera) + "\", \"state\": \"" + JsonEscape(state) +
           "\", \"reason\": \"" + JsonEscape(reason) + "\"}\n\n";
}

std::string EventsAlarmText(const std::string& camera, int64_t unixMs) {
    // 1500 ms gives "1970-01-01T00:00:01.500Z"; 40 bytes hold the 24 characters and the
    // terminator.
    const time_t seconds = static_cast<time_t>(unixMs / 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char when[40];
    const size_t n = strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(when + n, sizeof when - n, ".%03dZ", static_cast<int>(unixMs % 1000));
    return "event: alarm\ndata: {\"camera\": \"" + JsonEscape(camera) + "\", \"time\": \"" + when + "\"}\n\n";
}

std::string EventsGreeting(BridgeEvents* e, uint64_t* sequence) {
    // The states as they are now, not as the watcher last saw them; a change found here is
    // posted as well, so the other clients hear of it too.
    if (e->feeds) Look(e, *e->feeds);
    std::lock_guard lock(e->lock);
    std::string text = "retry: 1000\n\n";
    for (const std::string& state : e->stateTexts) text += state;
    *sequence = e->sequence;
    return text;
}

int EventsTake(BridgeEvents* e, uint64_t* sequence, std::string* out, StreamWaiter* waiter,
               void (*suspend)(StreamWaiter*), uint64_t* skipped) {
    std::lock_guard lock(e->lock);
    if (e->closed) return -1;
    if (e->sequence > *sequence) {
        const uint64_t oldest = e->recent.empty() ? e->sequence + 1 : e->recent.front().sequence;
        // A client at 10 with entries 50 to 305 kept adds 39 to *skipped and goes on from 49.
        if (*sequence + 1 < oldest) {
            *skipped += oldest - *sequence - 1;
            *sequence = oldest - 1;
        }
        for (const BridgeEvents::Entry& entry : e->recent) {
            if (entry.sequence <= *sequence) continue;
            // The remaining entries wait for the next call, which finds them at once.
            if (!out->empty() && out->size() + entry.text.size() > kTakeLimit) break;
            *out += entry.text;
            *sequence = entry.sequence;
        }
        return 1;
    }
    // queued keeps a client that takes again before being woken from being listed twice.
    if (!waiter->queued) e->waiters.push_back(waiter);
    waiter->queued = true;
    // Suspending under the lock means a post, which wakes under the same lock, cannot resume the
    // stream before it is suspended.
    if (suspend) suspend(waiter);
    return 0;
}
