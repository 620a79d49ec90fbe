#include "link/video_receive.h"

#include "link/frame_cut.h"
#include "link/stream_link.h"
#include "platform/os/net.h"
#include "platform/ui/status_observer.h"
#include "platform/os/sync.h"
#include "platform/ui/ui.h"
#include "state/frame_queue.h"

namespace {

// Link states of the receive loop.
constexpr int kStateConnect = 0;
constexpr int kStateRequest = 1;
constexpr int kStateRequestSent = 2;
constexpr int kStateData = 3;
constexpr int kStateClose = 1000;

constexpr uint64_t kFlagSliceUs = 250000;
constexpr uint64_t kNoWakerSliceUs = 50000;
constexpr uint32_t kVideoOffWaitMs = 1000;


// Everything the loop keeps between passes besides the fields of the state.
struct ReceiveLink {
    NetSocket socket = kNetInvalidSocket;
    int linkState = kStateConnect;
    bool streamRequested = false;
    bool frameThisLink = false;  // a complete frame came on this connection
    bool silenceTimed = false;
    uint32_t silenceStart = 0;
    FrameCut cut;
};

void ShowStatus(ControlState* s, const char* text) {
    StatusTextSet(s, text);
    InvalidateRect(s->window, nullptr, true);
}

// Waits for the socket (or, with kNetInvalidSocket, only for the waker) at most milliseconds:
// 1 readable, 2 woken (the waker is reset: the caller looks at the flags again), 0 time-out,
// -1 failure. Stop and the video switch wake it at once; a flag raised without a wake is
// still seen within a slice (shorter without a waker).
int WaitReadable(ControlState* s, NetSocket socket, uint32_t milliseconds) {
    NetWaker* waker = s->receiveWaker.load();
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
    ShowStatus(s, "Connect to Server ... ");
    k.streamRequested = false;
    k.linkState = LinkConnect(s, &k.socket);
    if (k.linkState == kLinkConnected) {
        ShowStatus(s, "Receiving data...");
        k.streamRequested = true;
        k.frameThisLink = false;
        k.linkState = kStateRequest;
    } else {
        ShowStatus(s, "Server Connected Failed ");
        PauseUnlessStopping(s, kConnectRetryPauseMs);
        k.linkState = kStateClose;
    }
}

void StepRequest(ControlState* s, ReceiveLink& k) {
    char line[kRequestLineSize];
    int length = StreamOpenRequestBuild(s, line, sizeof line);
    k.linkState = length > 0 ? LinkSendAll(line, static_cast<size_t>(length), k.socket) : kStateClose;
}

void StepReceive(ControlState* s, ReceiveLink& k) {
    if (k.cut.checkCarry) {  // the slot already holds carried bytes: look at them before reading
        k.cut.checkCarry = false;
        k.linkState = kStateData;
        return;
    }
    // Sleeps until data come, the silence limit passes or Stop wakes it.
    if (!k.silenceTimed) {
        k.silenceTimed = true;
        k.silenceStart = GetTickCount();
    }
    const uint32_t silent = GetTickCount() - k.silenceStart;
    const uint32_t left = silent > kSilenceLimitMs ? 0 : kSilenceLimitMs - silent + 1;
    int ready = WaitReadable(s, k.socket, left);
    if (ready < 0) {
        k.linkState = kStateClose;
        return;
    }
    if (ready == 2) return;  // the loop looks at the flags again
    if (ready == 0) {
        if (GetTickCount() - k.silenceStart > kSilenceLimitMs) {
            k.silenceTimed = false;
            k.linkState = kStateClose;
        }
        return;
    }
    k.silenceTimed = false;
    int want = FrameCutWant(s, &k.cut);
    long got = LinkReceiveOnce(s->frameSlots[k.cut.slot] + s->bytesReceived, k.socket, static_cast<size_t>(want));
    if (got <= 0) {
        k.linkState = kStateClose;
        return;
    }
    s->bytesReceived += static_cast<int32_t>(got);
    k.linkState = kStateData;
}

void StepClose(ControlState* s, ReceiveLink& k) {
    NetClose(&k.socket);
    FrameCutReset(s, &k.cut);
    k.silenceTimed = false;
    k.linkState = kStateConnect;
    if (k.streamRequested) {
        StreamRequestClose(s);
        k.streamRequested = false;
        // A camera that ends the stream before one whole frame (wrong credentials, an error
        // page) refused it: say so and wait as after a refused connect, instead of asking
        // again thousands of times a second.
        if (!k.frameThisLink && !s->stopping) {
            ShowStatus(s, "Server Connected Failed ");
            PauseUnlessStopping(s, kConnectRetryPauseMs);
        }
    }
}

void StepFrameCheck(ControlState* s, ReceiveLink& k) {
    switch (FrameCutCheck(s, &k.cut)) {
    case FrameCutResult::Bad:
        k.linkState = kStateClose;
        Sleep(10);
        break;
    case FrameCutResult::Queued:
        k.frameThisLink = true;
        PublishFrameArrived(s->window);
        break;
    default: break;
    }
}

}  // namespace

unsigned VideoReceiveThread(void* argument) {
    auto* s = static_cast<ControlState*>(argument);
    ReceiveLink k;
    s->streamSocket = &k.socket;
    NetWaker* waker = s->receiveWaker.load();
    if (!waker) {
        NetWaker* made = NetWakerCreate();
        // Without one the waits still end at the silence limit; Stop then waits for that.
        if (made && !s->receiveWaker.compare_exchange_strong(waker, made)) NetWakerDestroy(made);
    }
    NetWakerReset(s->receiveWaker.load());
    do {
        if (!s->videoOn) {
            WaitReadable(s, kNetInvalidSocket, kVideoOffWaitMs);  // woken when video comes on or Stop
            continue;
        }
        if (FrameCutBegin(s, &k.cut) < 0) {
            Sleep(20);
            continue;
        }
        switch (k.linkState) {
            case kStateConnect: StepConnect(s, k); break;
            case kStateRequest: StepRequest(s, k); break;
            case kStateRequestSent:
            case kStateData: StepReceive(s, k); break;
            default: break;
        }
        if (k.linkState == kStateClose) StepClose(s, k);
        if (k.linkState == kStateData) StepFrameCheck(s, k);
    } while (!s->stopping);

    NetClose(&k.socket);
    if (k.streamRequested) StreamRequestClose(s);
    s->streamSocket = nullptr;
    return 0;
}
