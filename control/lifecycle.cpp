#include "control/lifecycle.h"

#include <atomic>
#include <mutex>

#include "control/start_steps.h"
#include "record/recording_thread.h"
#include "video/decoder_setup.h"

namespace {

std::atomic<long> startedControls{0};
std::atomic<uint32_t> stopCheckPause{100};

int CountLiveWorkerHandles(ControlState* s) {
    int n = 0;
    for (auto* field : {&s->receiveThread, &s->decodeThread, &s->audioReceiveThread,
                        &s->audioPlaybackThread, &s->audioKeepAliveThread, &s->command.senderThread, &s->recordThread})
        if (field->load() != nullptr) ++n;
    return n;
}

}  // namespace

long StartedControlCount() { return startedControls.load(); }
void SetStopCheckPauseForTesting(uint32_t milliseconds) { stopCheckPause = milliseconds; }

void ControlReleaseDeferred(ControlState* s) {
    ControlLifetime* life = s->lifetime;
    if (life->builtQueues) QueuesRelease(s);
    if (life->builtDecoder) DecoderStorageRelease(s);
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
    for (StartStep step : StartOrder()) step(s);
}

void ControlStop(ControlState* s) {
    ControlLifetime* life = s->lifetime;
    s->stopping = 1;
    ControlStateWakeReceiver(s);
    if (!life->started) return;  // nothing was built: nothing to wait for or tear down
    if (life->startedVideo || life->startedAudio) {
        for (int check = 1; check <= 101; ++check) {
            if (check > 1) Sleep(stopCheckPause);
            s->stopping = 1;
            s->audioStop = 1;
            s->recorderIdle = 1;
            // A recording ends at once and closes its file, rather than waiting for STOP.
            RecordingStopRequest(s);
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
    for (StartStep step : StopOrder()) step(s);
    life->started = false;
}

