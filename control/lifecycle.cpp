#include "control/lifecycle.h"

#include <cstring>
#include <new>

#include "audio/audio_link.h"
#include "camera/command_sender.h"
#include "camera/settings_file.h"
#include "control/state_text.h"
#include "jpeg/jpeg_decoder.h"
#include "link/frame_queue.h"
#include "link/video_receive.h"
#include "platform/status_observer.h"
#include "platform/ui.h"
#include "resources/resource_ids.h"
#include "video/decode_thread.h"

namespace {

std::atomic<long> startedControls{0};
std::atomic<uint32_t> instanceCounter{0};
std::atomic<uint32_t> stopCheckPause{100};

// Process-wide locks live as long as the process: a paint after the last Stop still uses one.
CRITICAL_SECTION streamCloseLock, renderGateLock, decodeLock;

// ---- Start/Stop steps. Each takes the state; the stopping flag says which way it runs. ----

void StepClearCommandArea(ControlState* s) {
    if (s->stopping) return;
    CommandArea& c = s->command;
    c.senderThread = nullptr;
    c.queue = nullptr;
    for (auto& status : c.slotStatus) status = 0;
    std::memset(c.slots, 0, sizeof c.slots);
    s->motionAlarm = 0;
    s->md1Sensitivity = 15;
    s->md2Sensitivity = 15;
}

void StepSettingsFile(ControlState* s) {
    ControlLifetime* life = s->lifetime;
    if (!s->stopping) {
        life->builtSettings = LoadOrSaveSettings(s) == SettingsFileResult::Loaded;
        return;
    }
    // Only a table that was loaded is saved: a Start that skipped the file (video not on)
    // must not replace it with defaults.
    if (!life->builtSettings) return;
    LoadOrSaveSettings(s);
    life->builtSettings = false;
}

void StepMenu(ControlState* s) {
    ControlLifetime* life = s->lifetime;
    if (!s->stopping) {
        s->loadedMenu = LoadMenuA(IDR_POPUP_MENU);
        s->popupMenu = GetSubMenu(s->loadedMenu, 0);  // null when the menu cannot be loaded
        // The image, recording and motion-settings dialogs are not part of this build yet:
        // their items are shown but cannot be chosen.
        for (uint32_t item : {213u, 211u, 229u}) EnableMenuItem(s->popupMenu, item, MF_GRAYED);
        life->builtMenu = s->loadedMenu != nullptr;
        return;
    }
    if (!life->builtMenu) return;
    // The whole loaded menu goes, its popup with it (destroying only the popup would leave
    // the menu bar behind at every Stop).
    DestroyMenu(s->loadedMenu);
    s->loadedMenu = nullptr;
    s->popupMenu = nullptr;
    life->builtMenu = false;
}

void StepSnapshotRequest(ControlState* s) {
    if (s->stopping) return;
    s->snapshotRequest = 0;
    s->snapshotSecond = 0;
}

void FreeDecoderBuffers(ControlState* s) {
    delete[] s->decoderBlock;
    s->decoderBlock = nullptr;
    // Serialised with decoding: another control's decode thread may be inside the decoder.
    EnterCriticalSection(DecodeLock());
    JpegDecoderRelease();
    LeaveCriticalSection(DecodeLock());
}

void StepDecoderBuffers(ControlState* s) {
    ControlLifetime* life = s->lifetime;
    if (!s->stopping) {
        // The decoder's process-wide tables with their user count, and the row table of the
        // picture being decoded. Without them the decode thread shows no pictures.
        EnterCriticalSection(DecodeLock());
        bool acquired = JpegDecoderAcquire();
        LeaveCriticalSection(DecodeLock());
        if (!acquired) return;
        s->decoderBlock = new (std::nothrow) uint8_t*[kRowTableEntries]();
        life->builtDecoder = true;
        return;
    }
    std::lock_guard lock(life->lock);
    if (!life->builtDecoder || life->liveWorkers > 0) return;  // the last worker frees it
    FreeDecoderBuffers(s);
    life->builtDecoder = false;
}

void ResetPacing(ControlState* s) {
    s->pacing.pause = 0;
    s->pacing.ceiling = 35;
    s->pacing.floor = 0;
    s->pacing.step = 0.02f;
    s->pacing.extra = 0;
}

void StepStreamState(ControlState* s) {
    ResetPacing(s);
    if (s->stopping) return;
    s->bytesReceived = 0;
    s->expectedLength = 0;
    s->viewMode = 0;
    s->viewFlag = 0;
    s->pacing.frameCounter = 0;
    s->pacing.windowStart = GetTickCount();
    StatusTextSet(s, "");
    // Every slot is free again, so none of them is the frame on screen any more.
    s->currentFrameSlot = nullptr;
    for (int i = 0; i < kFrameSlotCount; ++i) {
        std::memcpy(s->frameSlots[i], "FREE", 4);
        s->frameSlotBusy[i] = 0;
    }
}

void StepAudioBlocks(ControlState* s) {
    if (s->stopping) return;
    for (int i = 0; i < kAudioBlockCount; ++i) {
        std::memset(s->audioBlocks[i], 0, 4040);
        std::memcpy(s->audioBlocks[i], "FREE", 4);
        s->audioBlockBusy[i] = 0;
    }
}

void StepBitmapHeaders(ControlState* s) {
    if (s->stopping) return;
    s->statusRect = {};
    for (int i = 0; i < 2; ++i) {
        BitmapHeaderPair& b = s->bitmap[i];
        b = {};
        b.file.type = 0x4D42;  // "BM"
        b.file.offBits = 54;
        b.info.size = 40;
        b.info.width = 640;
        b.info.height = 480;
        b.info.planes = 1;
        b.info.bitCount = 24;
        s->frameRecord[i] = {4, 70, 0};
    }
    std::memset(s->cameraInfo, 0, sizeof s->cameraInfo);
    std::memset(s->display, 0, sizeof s->display);
    s->currentDisplay = 0;
}

void DestroyQueues(ControlState* s) {
    FrameQueueDestroy(&s->videoQueue);
    FrameQueueDestroy(&s->audioQueue);
    FrameQueueDestroy(&s->command.queue);
}

void StepQueues(ControlState* s) {
    ControlLifetime* life = s->lifetime;
    if (!s->stopping) {
        s->videoQueue = FrameQueueCreate(10);
        s->audioQueue = FrameQueueCreate(4);
        s->command.queue = FrameQueueCreate(10);
        life->builtQueues = true;
        return;
    }
    std::lock_guard lock(life->lock);
    if (!life->builtQueues || life->liveWorkers > 0) return;  // the last worker frees them
    DestroyQueues(s);
    life->builtQueues = false;
}

void StepRecording(ControlState*) {
    // The recorder prepares and releases its state here; it arrives with the recorder.
}

void StepThreads(ControlState* s) {
    if (s->stopping) return;
    s->receiveThread = nullptr;
    s->decodeThread = nullptr;
    s->audioReceiveThread = nullptr;
    s->audioPlaybackThread = nullptr;
    s->audioKeepAliveThread = nullptr;
    s->recordThread = nullptr;
    if (s->videoOn) {
        StartWorker(s, &s->receiveThread, VideoReceiveThread);
        StartWorker(s, &s->decodeThread, DecodeDisplayThread);
        StartWorker(s, &s->command.senderThread, CommandSenderThread);
    }
    if (s->audioOn == 1) {
        StartWorker(s, &s->audioReceiveThread, AudioReceiveThread);
        StartWorker(s, &s->audioPlaybackThread, AudioPlaybackThread);
    }
}

using Step = void (*)(ControlState*);
constexpr Step kStartOrder[] = {StepClearCommandArea, StepSettingsFile, StepMenu,
                                StepSnapshotRequest, StepDecoderBuffers, StepStreamState,
                                StepAudioBlocks, StepBitmapHeaders, StepQueues,
                                StepRecording, StepThreads};
constexpr Step kStopOrder[] = {StepClearCommandArea, StepSettingsFile, StepRecording,
                               StepMenu, StepSnapshotRequest, StepThreads,
                               StepStreamState, StepAudioBlocks, StepBitmapHeaders,
                               StepQueues, StepDecoderBuffers};

int CountLiveWorkerHandles(ControlState* s) {
    int n = 0;
    for (auto* field : {&s->receiveThread, &s->decodeThread, &s->audioReceiveThread,
                        &s->audioPlaybackThread, &s->audioKeepAliveThread, &s->command.senderThread})
        if (field->load() != nullptr) ++n;
    return n;
}

struct WorkerStart {
    ControlState* state;
    std::atomic<HANDLE>* field;
    ThreadRoutine routine;
    HANDLE published;  // set once the handle is in its field
};

unsigned WorkerMain(void* argument) {
    auto* start = static_cast<WorkerStart*>(argument);
    // Wait until the starter has put our handle into its field, so clearing it below can
    // never race with that store.
    WaitForSingleObject(start->published, INFINITE);
    CloseHandle(start->published);
    ControlState* state = start->state;
    std::atomic<HANDLE>* field = start->field;
    ThreadRoutine routine = start->routine;
    delete start;

    routine(state);

    ControlLifetime* life = state->lifetime;
    HANDLE own = field->exchange(nullptr);
    if (own) CloseHandle(own);
    {
        std::lock_guard lock(life->lock);
        if (--life->liveWorkers == 0 && life->teardownDeferred) {
            if (life->builtQueues) DestroyQueues(state);
            if (life->builtDecoder) FreeDecoderBuffers(state);
            life->builtQueues = life->builtDecoder = false;
            life->teardownDeferred = false;
        }
    }
    life->releaseReference(life->owner);  // may free the object: touch nothing after this
    return 0;
}

}  // namespace

CRITICAL_SECTION* StreamCloseLock() { return &streamCloseLock; }
CRITICAL_SECTION* RenderGateLock() { return &renderGateLock; }
CRITICAL_SECTION* DecodeLock() { return &decodeLock; }
long StartedControlCount() { return startedControls.load(); }
void SetStopCheckPauseForTesting(uint32_t milliseconds) { stopCheckPause = milliseconds; }

void ControlStateConstruct(ControlState* s, ControlLifetime* lifetime) {
    s->lifetime = lifetime;
    InitializeCriticalSection(&s->hostLock);
    InitializeCriticalSection(&s->statusLock);
    TextFieldSet(s->backgroundPath, sizeof s->backgroundPath, "c:\\tmp\\webcam\\empty.jpg");
    s->videoOn = 0;
    s->httpPort = 80;
    s->audioPort = 1500;
    s->audioOn = 0;
    TextFieldSet(s->cookie, sizeof s->cookie, "UwjsAchztb79259");
    s->mdpc = 'n';
    std::memset(s->authorization, 0, sizeof s->authorization);
    std::memset(s->account, 0, sizeof s->account);
    std::memset(s->password, 0, sizeof s->password);
    s->legacyPlatform = 0;  // never the old 9x family here
    s->instanceNumber = static_cast<uint8_t>(++instanceCounter % 255);
}

bool StartWorker(ControlState* state, std::atomic<HANDLE>* field, ThreadRoutine routine) {
    ControlLifetime* life = state->lifetime;
    auto* start = new (std::nothrow) WorkerStart{state, field, routine, CreateEvent(true, false)};
    if (!start || !start->published) {
        if (start) CloseHandle(start->published);
        delete start;
        return false;
    }
    {
        std::lock_guard lock(life->lock);
        ++life->liveWorkers;
    }
    life->addReference(life->owner);
    HANDLE thread = CreateThread(WorkerMain, start);
    if (!thread) {
        {
            std::lock_guard lock(life->lock);
            --life->liveWorkers;
        }
        life->releaseReference(life->owner);
        CloseHandle(start->published);
        delete start;
        return false;
    }
    field->store(thread);
    SetEvent(start->published);
    return true;
}

void ControlStart(ControlState* s) {
    ControlLifetime* life = s->lifetime;
    // A Start after Stop without a new window, or a Start while started, builds nothing.
    if (s->stopping || life->started) return;
    {
        // Workers of an earlier run that outlived Stop still own the queues and buffers.
        std::lock_guard lock(life->lock);
        if (life->liveWorkers > 0) return;
    }
    life->started = true;
    life->startedVideo = s->videoOn != 0;
    life->startedAudio = s->audioOn != 0;
    if (life->startedVideo || life->startedAudio) {
        ++startedControls;
        life->counted = true;
    }
    for (Step step : kStartOrder) step(s);
}

void ControlStop(ControlState* s) {
    ControlLifetime* life = s->lifetime;
    s->stopping = 1;
    if (!life->started) return;  // nothing was built: nothing to wait for or tear down
    if (life->startedVideo || life->startedAudio) {
        for (int check = 1; check <= 101; ++check) {
            if (check > 1) Sleep(stopCheckPause);
            s->stopping = 1;
            s->audioStop = 1;
            s->recorderIdle = 1;
            if (CountLiveWorkerHandles(s) == 0) {
                if (life->counted) --startedControls;
                life->counted = false;
                break;
            }
        }
    }
    {
        std::lock_guard lock(life->lock);
        if (life->liveWorkers > 0) life->teardownDeferred = true;
    }
    for (Step step : kStopOrder) step(s);
    life->started = false;
}

void StatusTextSet(ControlState* s, const char* text) {
    EnterCriticalSection(&s->statusLock);
    std::memset(s->statusText, 0, sizeof s->statusText);
    TextFieldSet(s->statusText, sizeof s->statusText, text);
    LeaveCriticalSection(&s->statusLock);
    PublishStatusText(text);
}

void StatusTextGet(ControlState* s, char* out, int size) {
    if (size <= 0) return;
    EnterCriticalSection(&s->statusLock);
    TextFieldSet(out, static_cast<size_t>(size), s->statusText);
    LeaveCriticalSection(&s->statusLock);
}

void CameraIdGet(ControlState* s, char* out, int size) {
    if (size <= 0) return;
    EnterCriticalSection(&s->hostLock);
    TextFieldSetN(out, static_cast<size_t>(size), s->cameraId, sizeof s->cameraId);
    LeaveCriticalSection(&s->hostLock);
}
