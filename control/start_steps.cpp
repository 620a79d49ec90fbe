/*
 * Builds up and tears down one control's working state in fixed steps, each a routine over the
 * shared ControlState that runs once at Start and once at Stop. The stopping flag chooses the
 * direction: clear, a step resets fields and builds what it owns; set, a step frees what Start
 * built. The built* flags in the lifetime are how Stop knows what Start built. Start and Stop walk
 * two different orders of the same steps. Queue teardown takes the lifetime lock and yields to any
 * worker still alive, which then frees the queues itself through QueuesRelease.
 */
#include "control/start_steps.h"

#include <cstring>
#include <mutex>

#include "audio/audio_link.h"
#include "camera/command_sender.h"
#include "camera/settings_file.h"
#include "link/video_receive.h"
#include "platform/ui.h"
#include "record/recording_thread.h"
#include "resources/resource_ids.h"
#include "state/control_state.h"
#include "state/frame_queue.h"
#include "state/state_text.h"
#include "video/decode_thread.h"
#include "video/decoder_setup.h"

namespace {

// Start only: empties every command slot, drops the sender thread and queue handles, and puts both
// motion sensitivities back to 15. At Stop the step leaves these fields as they are.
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

// builtSettings is true only when Start got SettingsFileResult::Loaded back. At Stop it decides
// whether the second call is made. It is then cleared, so a repeated Stop writes nothing.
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

// builtMenu follows whether LoadMenuA succeeded, so Stop never destroys a menu that was not
// loaded. Both handles are nulled after DestroyMenu so that nothing reaches the freed menu through
// them.
void StepMenu(ControlState* s) {
    ControlLifetime* life = s->lifetime;
    if (!s->stopping) {
        s->loadedMenu = LoadMenuA(IDR_POPUP_MENU);
        s->popupMenu = GetSubMenu(s->loadedMenu, 0);  // null when the menu cannot be loaded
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

// Called before the stopping check, so Start and Stop both leave the pacing limits at these
// values.
void ResetPacing(ControlState* s) {
    s->pacing.pause = 0;
    s->pacing.ceiling = 35;
    s->pacing.floor = 0;
    s->pacing.step = 0.02f;
}

// At Start this also begins a new frame-count window at the current tick count and empties the
// status text. It then prepares the link record, after the queues and slots it relies on have been
// reset by earlier steps.
void StepStreamState(ControlState* s) {
    ResetPacing(s);
    if (s->stopping) return;
    s->viewMode = kViewModeNormal;
    s->viewFlag = kViewFlagIdle;
    s->pacing.frameCounter = 0;
    s->pacing.windowStart = GetTickCount();
    StatusTextSet(s, "");
    // Every slot is free again, so none of them is the frame on screen any more.
    s->currentFrameSlot = nullptr;
    LinkRecordPrepare(&s->link);
}

void StepAudioBlocks(ControlState* s) {
    if (s->stopping) return;
    AudioBlocksPrepare(s);
}

// Start only: fills both header pairs for a bottom-up 640x480 24-bit bitmap. offBits 54 is the
// 14-byte file header plus the 40-byte info header, so the pixels follow directly. Camera info and
// buffers are zeroed, and display index 0 becomes current.
void StepBitmapHeaders(ControlState* s) {
    if (s->stopping) return;
    s->statusRect = {};
    for (int i = 0; i < 2; ++i) {
        BitmapHeaderPair& b = s->display->bitmap[i];
        b = {};
        b.file.type = 0x4D42;  // "BM"
        b.file.offBits = 54;
        b.info.size = 40;
        b.info.width = 640;
        b.info.height = 480;
        b.info.planes = 1;
        b.info.bitCount = 24;
        s->display->frameRecord[i] = {4, 70, 0};
    }
    std::memset(s->display->cameraInfo, 0, sizeof s->display->cameraInfo);
    std::memset(s->display->buffers, 0, sizeof s->display->buffers);
    s->display->current = 0;
}


// Start makes the link and command queues with 10 entries and the audio queue with 4. Stop frees
// them under the lifetime lock, and only when Start built them and no worker is still counted
// live.
void StepQueues(ControlState* s) {
    ControlLifetime* life = s->lifetime;
    if (!s->stopping) {
        s->link.queue = FrameQueueCreate(10);
        s->audioQueue = FrameQueueCreate(4);
        s->command.queue = FrameQueueCreate(10);
        life->builtQueues = true;
        return;
    }
    std::lock_guard lock(life->lock);
    if (!life->builtQueues || life->liveWorkers > 0) return;  // the last worker frees them
    QueuesRelease(s);
}

// Runs in both directions without a check of its own; PrepareRecorder receives the same state with
// its stopping flag.
void StepRecording(ControlState* s) { PrepareRecorder(s); }

// Every handle is nulled first, so a thread that is not started stays null. Video turns on the
// receive, decode and command-sender workers; the audio pair starts only when audioOn is exactly
// 1. At Stop this step does nothing.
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

// In Stop order, StepRecording runs third, StepThreads runs before StepStreamState, and
// JpegDecoderSetup runs last instead of fifth. StepQueues comes after StepThreads in both orders.
constexpr StartStep kStartOrder[] = {StepClearCommandArea, StepSettingsFile, StepMenu,
                                StepSnapshotRequest, JpegDecoderSetup, StepStreamState,
                                StepAudioBlocks, StepBitmapHeaders, StepQueues,
                                StepRecording, StepThreads};
constexpr StartStep kStopOrder[] = {StepClearCommandArea, StepSettingsFile, StepRecording,
                               StepMenu, StepSnapshotRequest, StepThreads,
                               StepStreamState, StepAudioBlocks, StepBitmapHeaders,
                               StepQueues, JpegDecoderSetup};

}  // namespace

// The spans view the static arrays, so they stay valid for the whole run.
std::span<const StartStep> StartOrder() { return kStartOrder; }
std::span<const StartStep> StopOrder() { return kStopOrder; }

// Each queue pointer is passed by address to FrameQueueDestroy. builtQueues is cleared so that a
// later Stop skips the release.
void QueuesRelease(ControlState* s) {
    FrameQueueDestroy(&s->link.queue);
    FrameQueueDestroy(&s->audioQueue);
    FrameQueueDestroy(&s->command.queue);
    s->lifetime->builtQueues = false;
}
