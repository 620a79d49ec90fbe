// The UDP audio client: one "AUDIO" request, one reply of four ADPCM blocks, paced to at
// most one request per 100 ms; a keep-alive thread repeats the request while a reply is
// overdue and gives the link up after 150 unanswered repeats.
#include <cstring>

#include "audio/audio_link.h"
#include "audio/audio_reply.h"
#include "platform/os/net.h"
#include "state/frame_queue.h"
#include "state/worker.h"

const char kAudioEndMarker[5] = "STOP";

namespace {

constexpr uint32_t kRequestSpacingMs = 100;
constexpr uint32_t kAudioOffPollMs = 2000;
constexpr uint32_t kFreeBlockPollMs = 180;
constexpr uint64_t kReplyPollMicros = 200 * 1000;  // how soon a waiting receive sees Stop
std::atomic<uint32_t> keepAliveMs{400};
std::atomic<int> keepAliveLimit{150};
constexpr uint32_t kResolveTimeoutMs = 5000;
constexpr char kRequest[5] = {'A', 'U', 'D', 'I', 'O'};

bool LinkEnding(const ControlState* s) { return s->stopping || s->audioStop; }

// Sleeps up to milliseconds in short slices; false when the control stops meanwhile.
bool PauseUnlessStopping(const ControlState* s, uint32_t milliseconds) {
    while (milliseconds > 0) {
        if (s->stopping) return false;
        uint32_t slice = milliseconds < 100 ? milliseconds : 100;
        Sleep(slice);
        milliseconds -= slice;
    }
    return !s->stopping;
}

enum class Reply { Audio, Stop, Dropped, LinkEnded };

// Waits for the camera's next reply. Datagrams from any other host are not replies and are
// skipped; the camera may answer from another port, which then becomes the destination.
Reply ReceiveReply(ControlState* s, uint8_t* reply, size_t size, NetAddress* destination) {
    AudioLinkState& a = s->audio;
    for (;;) {
        if (LinkEnding(s)) return Reply::LinkEnded;
        int ready = NetWaitReadable(a.socket, kReplyPollMicros);
        if (ready < 0) return Reply::LinkEnded;
        if (ready == 0) continue;
        if (LinkEnding(s)) return Reply::LinkEnded;  // the keep-alive shut the socket down
        NetAddress from;
        long n = NetRecvFrom(a.socket, reply, size, &from);
        if (n < 0) return Reply::LinkEnded;
        if (from.address != a.cameraAddress) continue;
        destination->port = from.port;
        switch (AudioReplyClassify(reply, n)) {
        case AudioReplyKind::Stop: return Reply::Stop;
        case AudioReplyKind::Audio: return Reply::Audio;
        default: return Reply::Dropped;
        }
    }
}

// Waits until the block can be filled; false when the link ends first.
bool WaitForFreeBlock(ControlState* s, int index) {
    while (s->audioBlockBusy[index].load(std::memory_order_acquire) != 0) {
        if (LinkEnding(s)) return false;
        Sleep(kFreeBlockPollMs);
    }
    return !LinkEnding(s);
}

void HandToRecorder(ControlState* s, const uint8_t* reply) {
    AudioLinkState& a = s->audio;
    if (!a.formatReady.load(std::memory_order_acquire)) {
        a.format = AudioLinkFormat();
        a.formatReady.store(true, std::memory_order_release);
    }
    AudioRecorderSlot& slot = a.recorderSlot;
    if (slot.flag.load(std::memory_order_acquire) != 0) return;  // the recorder is behind: not recorded
    std::memcpy(slot.data, reply + kAudioReplyHeaderBytes, kAudioChunkBytes);
    slot.length = kAudioChunkBytes;
    slot.flag.fetch_add(1, std::memory_order_release);
    std::lock_guard lock(a.recorderLock);
    if (a.recorderAudioReady) ReleaseSemaphore(a.recorderAudioReady, 1);
}

// Resolves the camera host: a dotted address as it is, else the first IPv4 address of the
// name; *port gets the audio port. Both are read under the host lock, as scripts may set
// them meanwhile. False when there is no address or the control stops meanwhile.
bool ResolveCamera(ControlState* s, uint32_t* address, uint16_t* port) {
    char host[sizeof s->host];
    EnterCriticalSection(&s->hostLock);
    std::memcpy(host, s->host, sizeof host);
    *port = s->audioPort;
    LeaveCriticalSection(&s->hostLock);
    host[sizeof host - 1] = 0;
    if (NetParseDotted(host, address)) return true;
    return NetResolve(host, kResolveTimeoutMs, NetStop{&s->stopping, nullptr}, address) == NetStatus::Ok;
}

// Puts the end marker in the audio queue. The queue only runs full while playback is not
// taking from it; keep trying while playback may still come for it.
void QueueEndMarker(ControlState* s) {
    while (FrameQueuePut(s->audioQueue, const_cast<char*>(kAudioEndMarker)) == kQueuePutFull) {
        if (s->stopping || s->audioPlaybackThread.load() == nullptr) return;
        Sleep(50);
    }
}

void RunLink(ControlState* s) {
    AudioLinkState& a = s->audio;
    uint32_t cameraAddress = 0;
    uint16_t audioPort = 0;
    if (!ResolveCamera(s, &cameraAddress, &audioPort)) return;
    NetAddress destination{cameraAddress, audioPort};

    a.socket = NetUdpSocket();
    if (a.socket == kNetInvalidSocket) return;
    a.replySignal = CreateSemaphore(0, 1);
    if (!a.replySignal) return;
    s->audioStop = 0;
    a.cameraAddress = cameraAddress;
    a.firstPort = destination.port;
    a.waiting = 0;
    StartWorker(s, &s->audioKeepAliveThread, AudioKeepAliveThread);
    uint32_t lastSend = GetTickCount();
    bool sentBefore = false;

    uint8_t reply[kAudioReplyBytes + 1];  // one byte more, so an oversized datagram shows
    while (!LinkEnding(s)) {
        if (s->audioOn == 0) {
            PauseUnlessStopping(s, kAudioOffPollMs);
            continue;
        }
        // Requests start 100 ms apart however fast the camera answers, whatever the reply was
        // (a dropped one included).
        const uint32_t since = GetTickCount() - lastSend;
        if (sentBefore && since < kRequestSpacingMs) Sleep(kRequestSpacingMs - since);
        lastSend = GetTickCount();
        sentBefore = true;

        if (NetSendTo(a.socket, kRequest, sizeof kRequest, destination) < 0) return;
        a.waiting.fetch_add(1);
        Reply got = ReceiveReply(s, reply, sizeof reply, &destination);
        a.waiting.fetch_sub(1);
        if (got == Reply::LinkEnded) return;
        ReleaseSemaphore(a.replySignal, 1);
        if (got == Reply::Stop) return;
        if (got == Reply::Dropped) continue;

        if (a.blockIndex == 4) a.blockIndex = 0;
        int index = a.blockIndex;
        if (!WaitForFreeBlock(s, index)) return;
        AudioReplyDecode(reply, s->audioBlocks[index]);
        HandToRecorder(s, reply);
        s->audioBlockBusy[index].store(1, std::memory_order_release);
        if (FrameQueuePut(s->audioQueue, s->audioBlocks[index]) != 1) {
            s->audioBlockBusy[index].store(0, std::memory_order_release);  // nobody will play it
        }
        a.blockIndex.fetch_add(1);
    }
}

}  // namespace

void AudioSetKeepAliveForTesting(uint32_t intervalMs, int limit) {
    keepAliveMs = intervalMs;
    keepAliveLimit = limit;
}

AudioFormatRecord AudioLinkFormat() { return AudioFormatRecord{17, 1, 11025, 5588, 256, 4, 2, 505}; }

unsigned AudioReceiveThread(void* argument) {
    auto* s = static_cast<ControlState*>(argument);
    AudioLinkState& a = s->audio;
    a.blockIndex = 0;
    while (s->audioOn == 0) {
        if (!PauseUnlessStopping(s, kAudioOffPollMs)) break;
    }
    if (!s->stopping) RunLink(s);

    // End of the link, whatever ended it: the keep-alive thread leaves, then the socket goes
    // (only here, so a close can never hit a descriptor another link has since been given).
    s->audioStop = 1;
    if (a.replySignal) ReleaseSemaphore(a.replySignal, 1);
    while (s->audioKeepAliveThread.load() != nullptr) Sleep(50);
    NetClose(&a.socket);
    if (a.replySignal) CloseHandle(a.replySignal);
    a.replySignal = nullptr;
    QueueEndMarker(s);
    return 0;
}

unsigned AudioKeepAliveThread(void* argument) {
    auto* s = static_cast<ControlState*>(argument);
    AudioLinkState& a = s->audio;
    const NetAddress first{a.cameraAddress, a.firstPort};
    while (!LinkEnding(s)) {
        if (WaitForSingleObject(a.replySignal, keepAliveMs.load()) == WAIT_OBJECT_0 || a.waiting <= 0) continue;
        // A reply is overdue: ask again every 400 ms until one comes.
        int count = 0;
        for (;;) {
            NetSendTo(a.socket, kRequest, sizeof kRequest, first);
            if (WaitForSingleObject(a.replySignal, keepAliveMs.load()) == WAIT_OBJECT_0) {
                count = 0;
                break;
            }
            if (++count >= keepAliveLimit.load() || LinkEnding(s)) break;
        }
        if (a.waiting > 0 && count >= keepAliveLimit.load()) {
            // Give the link up. Closing would not wake the receive thread's recvfrom on
            // Linux; shutting the socket down does, and the receive thread closes it.
            s->audioStop = 1;
            NetShutdown(a.socket, NetShutdownHow::Both);
            break;
        }
    }
    return 0;
}
