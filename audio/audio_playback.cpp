// Playback of the decoded audio blocks: four output buffers in flight, each refilled from the
// audio queue as the output reports it played.
#include <cstring>
#include <new>
#include <type_traits>

#include "audio/audio_link.h"
#include "state/frame_queue.h"

namespace {

constexpr uint32_t kAudioOffPollMs = 2000;
constexpr uint32_t kStartPollMs = 50;
constexpr uint32_t kQueueWaitMs = 200;
constexpr uint32_t kCompletionPollMs = 200;
constexpr uint32_t kDrainWaitMs = 3000;

// An output header with its hand-over state: inFlight is raised by the playback thread as it
// writes the header and lowered by the completion callback once the output is done with it.
struct PlaybackHeader {
    WAVEHDR header;
    std::atomic<bool> inFlight;
};
static_assert(std::is_standard_layout_v<PlaybackHeader>);

const WAVEFORMATEX kPcmFormat = {WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 16, 0};

// The next block to play, or null when playback must end (the end marker, which also sets
// *endMarker, the control stopping, or a queue that cannot be read).
uint8_t* NextBlock(ControlState* s, bool* endMarker) {
    for (;;) {
        if (s->stopping) return nullptr;
        void* entry = nullptr;
        uint32_t got = FrameQueueGet(s->audioQueue, kQueueWaitMs, &entry);
        if (got == kQueueGetTimeout) continue;
        if (got != 1) return nullptr;
        if (entry == static_cast<const void*>(kAudioEndMarker)) {
            *endMarker = true;
            return nullptr;
        }
        if (s->stopping) {
            // Taken but never played: give the block back.
            auto* block = static_cast<uint8_t*>(entry);
            s->audioBlockBusy[(block - s->audioBlocks[0]) / kAudioBlockSize].store(0, std::memory_order_release);
            return nullptr;
        }
        return static_cast<uint8_t*>(entry);
    }
}

// Gives one block to the output on header h. False when the output refuses it (the block
// is handed back).
bool PlayBlock(ControlState* s, PlaybackHeader* h, uint8_t* block) {
    h->header.lpData = block;
    h->header.dwBufferLength = kAudioBlockPcmBytes;
    h->inFlight.store(true, std::memory_order_relaxed);
    // The block was queued, so it holds sound, whatever its first bytes read.
    if (waveOutWrite(s->audio.output, &h->header) == MMSYSERR_NOERROR) return true;
    h->header.lpData = nullptr;
    h->inFlight.store(false, std::memory_order_relaxed);
    s->audioBlockBusy[(block - s->audioBlocks[0]) / kAudioBlockSize].store(0, std::memory_order_release);
    return false;
}

bool AnyInFlight(const PlaybackHeader* headers) {
    for (int k = 0; k < 4; ++k)
        if (headers[k].inFlight.load(std::memory_order_acquire)) return true;
    return false;
}

// Plays until the end marker, the control stopping or an output failure. True for the
// end marker.
bool Play(ControlState* s, PlaybackHeader* headers) {
    bool endMarker = false;
    AudioLinkState& a = s->audio;
    // Prime the four headers.
    for (int k = 0; k < 4; ++k) {
        uint8_t* block = NextBlock(s, &endMarker);
        if (!block) return endMarker;
        WAVEHDR& h = headers[k].header;
        h.lpData = block;
        h.dwBufferLength = kAudioBlockPcmBytes;
        h.dwBytesRecorded = 0;
        h.dwUser = 0;
        h.dwFlags = 0;
        h.dwLoops = 1;
        h.lpNext = nullptr;
        waveOutPrepareHeader(a.output, &h);
        if (!PlayBlock(s, &headers[k], block)) return false;
    }
    // Refill each header as the output gives it back.
    while (!s->stopping) {
        if (WaitForSingleObject(a.doneEvent, kCompletionPollMs) != WAIT_OBJECT_0) continue;
        for (int k = 0; k < 4; ++k) {
            if (headers[k].inFlight.load(std::memory_order_acquire)) continue;
            uint8_t* block = NextBlock(s, &endMarker);
            if (!block) return endMarker;
            if (!PlayBlock(s, &headers[k], block)) return false;
        }
    }
    return false;
}

// After the camera's end, what was received is still heard: wait (at most 3 s, less when
// the control stops) until the output has played every written buffer.
void DrainOutput(ControlState* s, const PlaybackHeader* headers) {
    uint32_t start = GetTickCount();
    while (AnyInFlight(headers) && !s->stopping && GetTickCount() - start < kDrainWaitMs)
        WaitForSingleObject(s->audio.doneEvent, kCompletionPollMs);
}

}  // namespace

void AudioDoneCallback(HWAVEOUT, uint32_t message, void* instance, WAVEHDR* header) {
    if (message != WOM_DONE || !header) return;
    auto* s = static_cast<ControlState*>(instance);
    uint8_t* block = header->lpData;
    auto* h = reinterpret_cast<PlaybackHeader*>(header);
    if (block) {
        header->lpData = nullptr;
        AudioBlockRelease(s, block);
    }
    h->inFlight.store(false, std::memory_order_release);
    SetEvent(s->audio.doneEvent);
}

unsigned AudioPlaybackThread(void* argument) {
    auto* s = static_cast<ControlState*>(argument);
    AudioLinkState& a = s->audio;
    while (s->audioOn == 0) {
        if (s->stopping) return 0;
        for (uint32_t slept = 0; slept < kAudioOffPollMs && !s->stopping; slept += 100) Sleep(100);
    }
    // Start once two replies wait in the queue, so the output does not run dry at once.
    while (FrameQueueCount(s->audioQueue) < 2) {
        if (s->stopping) return 0;
        Sleep(kStartPollMs);
    }
    if (s->stopping) return 0;

    a.doneEvent = CreateEvent(false, false);
    auto* headers = new (std::nothrow) PlaybackHeader[4]{};
    if (a.doneEvent && headers && waveOutOpen(&a.output, &kPcmFormat, AudioDoneCallback, s) == MMSYSERR_NOERROR) {
        if (Play(s, headers))
            DrainOutput(s, headers);
        else if (AnyInFlight(headers))  // stopped: one more buffer plays on, the rest is cut
            WaitForSingleObject(a.doneEvent, kDrainWaitMs);
        waveOutReset(a.output);
        waveOutClose(a.output);
        a.output = nullptr;
    }
    delete[] headers;
    if (a.doneEvent) CloseHandle(a.doneEvent);
    a.doneEvent = nullptr;
    return 0;
}
