#include "link/video_receive.h"

#include <algorithm>
#include <atomic>

#include "link/frame_cut.h"
#include "link/stream_link.h"
#include "platform/os/net.h"
#include "platform/ui/status_observer.h"
#include "platform/os/sync.h"
#include "platform/ui/ui.h"
#include "state/frame_queue.h"

namespace {

// What the receive loop does next.
enum class LinkStep : uint8_t {
    Connect,   // make a connection
    Request,   // send the stream request line
    Receive,   // wait for and read stream bytes
    Check,     // look at the bytes in the slot: a whole frame, or more to read
    Close,     // end the connection (and say so to the camera when a stream was asked for)
};

constexpr uint64_t kFlagSliceUs = 250000;
constexpr uint64_t kNoWakerSliceUs = 50000;
constexpr uint32_t kVideoOffWaitMs = 1000;
std::atomic<uint32_t> silenceLimitMs{kSilenceLimitMs};


// Everything the loop keeps between passes besides the fields of the state.
struct ReceiveLink {
    NetSocket socket = kNetInvalidSocket;
    LinkStep step = LinkStep::Connect;
    bool streamRequested = false;
    bool frameThisLink = false;  // a complete frame came on this connection
    bool silenceTimed = false;
    uint32_t silenceStart = 0;
    bool frameTimed = false;      // a frame's first bytes are in the slot
    uint32_t frameStart = 0;      // when they came
    uint32_t linkStart = 0;       // when this connection was made
    uint32_t reconnectPauseMs = 0;  // the pause after the last connection that died young
    FrameCut cut;
};

// The link enters phase: published for the containers and the bridge, and the status text
// the person sees made from it (the texts the control has always shown). Receiving and
// Dropped leave the text alone: the decode thread's frame-rate line stands there.
void EnterPhase(ControlState* s, LinkPhase phase) {
    s->link.phase.store(phase, std::memory_order_release);
    PublishLinkPhase(s->window, static_cast<int>(phase));
    const char* text = nullptr;
    switch (phase) {
    case LinkPhase::Connecting: text = "Connect to Server ... "; break;
    case LinkPhase::RequestSent: text = "Receiving data..."; break;
    case LinkPhase::Refused:
    case LinkPhase::CannotConnect: text = "Server Connected Failed "; break;
    default: break;
    }
    if (!text) return;
    StatusTextSet(s, text);
    InvalidateRect(s->window, nullptr, true);
}

// Waits for the socket (or, with kNetInvalidSocket, only for the waker) at most milliseconds:
// 1 readable, 2 woken (the waker is reset: the caller looks at the flags again), 0 time-out,
// -1 failure. Stop and the video switch wake it at once; a flag raised without a wake is
// still seen within a slice (shorter without a waker).
int WaitReadable(ControlState* s, NetSocket socket, uint32_t milliseconds) {
    NetWaker* waker = s->link.waker.load();
    const uint64_t slice = waker ? kFlagSliceUs : kNoWakerSliceUs;
    uint64_t us = uint64_t{milliseconds} * 1000;
    if (us > slice) us = slice;
    int ready = NetWaitReadableOrWoken(socket, waker, us);
    if (ready == 2) NetWakerReset(waker);
    return ready;
}

// Sleeps milliseconds, or less once the control is stopping.
void PauseUnlessStopping(ControlState* s, uint32_t milliseconds) {
    uint32_t start = GetTickCount();
    while (!s->stopping) {
        uint32_t elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds) return;
        WaitReadable(s, kNetInvalidSocket, milliseconds - elapsed);
    }
}

void StepConnect(ControlState* s, ReceiveLink& k) {
    EnterPhase(s, LinkPhase::Connecting);
    k.streamRequested = false;
    if (LinkConnect(s, &k.socket) == kLinkConnected) {
        k.linkStart = GetTickCount();
        EnterPhase(s, LinkPhase::RequestSent);
        k.streamRequested = true;
        k.frameThisLink = false;
        k.step = LinkStep::Request;
    } else {
        EnterPhase(s, LinkPhase::CannotConnect);
        PauseUnlessStopping(s, kConnectRetryPauseMs);
        k.step = LinkStep::Close;
    }
}

void StepRequest(ControlState* s, ReceiveLink& k) {
    char line[kRequestLineSize];
    int length = StreamOpenRequestBuild(s, line, sizeof line);
    // The request sent: the stream's bytes are read next. Not sent (no line, a reset, a
    // camera that takes nothing): the connection ends.
    const bool sent = length > 0 && LinkSendAll(line, static_cast<size_t>(length), k.socket) == kLinkSent;
    k.step = sent ? LinkStep::Receive : LinkStep::Close;
}

void StepReceive(ControlState* s, ReceiveLink& k) {
    if (k.cut.checkCarry) {  // the slot already holds carried bytes: look at them before reading
        k.cut.checkCarry = false;
        k.step = LinkStep::Check;
        return;
    }
    // Sleeps until data come, the silence limit or the frame's deadline passes or Stop wakes it.
    const uint32_t limit = silenceLimitMs.load(std::memory_order_relaxed);
    uint32_t now = GetTickCount();
    if (!k.silenceTimed) {
        k.silenceTimed = true;
        k.silenceStart = now;
    }
    if (s->link.bytesReceived == 0) {
        k.frameTimed = false;
    } else if (!k.frameTimed) {  // bytes carried over from the last read begin this frame
        k.frameTimed = true;
        k.frameStart = now;
    }
    const uint32_t silent = now - k.silenceStart;
    const uint32_t framing = k.frameTimed ? now - k.frameStart : 0;
    const uint32_t spent = silent > framing ? silent : framing;
    if (spent > limit) {
        k.step = LinkStep::Close;
        return;
    }
    int ready = WaitReadable(s, k.socket, limit - spent + 1);
    if (ready < 0) {
        k.step = LinkStep::Close;
        return;
    }
    if (ready != 1) return;  // woken (the loop looks at the flags again) or a time-out (looked at next)
    k.silenceTimed = false;
    if (!k.frameTimed) {
        k.frameTimed = true;
        k.frameStart = now;
    }
    int want = FrameCutWant(s, &k.cut);
    long got = LinkReceiveOnce(s->link.frameSlots[k.cut.slot] + s->link.bytesReceived, k.socket, static_cast<size_t>(want));
    if (got <= 0) {
        k.step = LinkStep::Close;
        return;
    }
    s->link.bytesReceived += static_cast<int32_t>(got);
    k.step = LinkStep::Check;
}

void StepClose(ControlState* s, ReceiveLink& k) {
    NetClose(&k.socket);
    FrameCutReset(s, &k.cut);
    k.silenceTimed = false;
    k.frameTimed = false;
    k.step = LinkStep::Connect;
    if (!k.streamRequested) return;
    StreamRequestClose(s);
    k.streamRequested = false;
    if (s->stopping) return;
    const uint32_t lived = GetTickCount() - k.linkStart;
    // A camera that ends the stream before one whole frame (wrong credentials, an error page)
    // refused it: say so and wait as after a refused connect.
    EnterPhase(s, k.frameThisLink ? LinkPhase::Dropped : LinkPhase::Refused);
    if (!k.frameThisLink) {
        PauseUnlessStopping(s, kConnectRetryPauseMs);
        return;
    }
    // One that hangs up or sends junk soon after its frames waits too, longer each time it
    // does it again; a connection that lived past that starts the count over.
    if (lived >= kYoungLinkMs) {
        k.reconnectPauseMs = 0;
        return;
    }
    k.reconnectPauseMs = k.reconnectPauseMs == 0 ? kFirstReconnectPauseMs
                                                 : std::min(k.reconnectPauseMs * 2, kLongestReconnectPauseMs);
    PauseUnlessStopping(s, k.reconnectPauseMs);
}

void StepCheck(ControlState* s, ReceiveLink& k) {
    k.step = LinkStep::Receive;
    switch (FrameCutCheck(s, &k.cut)) {
    case FrameCutResult::Bad:
        k.step = LinkStep::Close;
        Sleep(10);
        break;
    case FrameCutResult::Queued:
        if (!k.frameThisLink) EnterPhase(s, LinkPhase::Receiving);
        k.frameThisLink = true;
        PublishFrameArrived(s->window);
        break;
    default: break;
    }
}

}  // namespace

void LinkSetSilenceLimitForTesting(uint32_t milliseconds) { silenceLimitMs = milliseconds; }

unsigned VideoReceiveThread(void* argument) {
    auto* s = static_cast<ControlState*>(argument);
    ReceiveLink k;
    s->link.socket = &k.socket;
    NetWaker* waker = s->link.waker.load();
    if (!waker) {
        NetWaker* made = NetWakerCreate();
        // Without one the waits still end at the silence limit; Stop then waits for that.
        if (made && !s->link.waker.compare_exchange_strong(waker, made)) NetWakerDestroy(made);
    }
    NetWakerReset(s->link.waker.load());
    do {
        if (!s->videoOn) {
            WaitReadable(s, kNetInvalidSocket, kVideoOffWaitMs);  // woken when video comes on or Stop
            continue;
        }
        if (FrameCutBegin(s, &k.cut) < 0) {
            Sleep(20);
            continue;
        }
        switch (k.step) {
        case LinkStep::Connect: StepConnect(s, k); break;
        case LinkStep::Request: StepRequest(s, k); break;
        case LinkStep::Receive: StepReceive(s, k); break;
        case LinkStep::Check: StepCheck(s, k); break;
        case LinkStep::Close: break;
        }
        if (k.step == LinkStep::Close) StepClose(s, k);
        // Bytes just read are looked at at once, before the next wait.
        if (k.step == LinkStep::Check) StepCheck(s, k);
    } while (!s->stopping);

    NetClose(&k.socket);
    if (k.streamRequested) StreamRequestClose(s);
    s->link.socket = nullptr;
    EnterPhase(s, LinkPhase::Stopped);
    return 0;
}
