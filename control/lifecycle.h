// Construction defaults, Start and Stop with their step tables, worker threads and the
// process-wide counts and locks.
#pragma once
#include <atomic>
#include <mutex>

#include "control/control_state.h"

// What Start built for this control, so that Stop tears down exactly that, and the keep-alive
// of workers that outlive Stop's wait: each worker holds a reference on the object; the last
// one out frees what Stop had to leave in place.
struct ControlLifetime {
    void* owner = nullptr;
    void (*addReference)(void* owner) = nullptr;
    void (*releaseReference)(void* owner) = nullptr;

    std::mutex lock;          // guards the fields below
    int liveWorkers = 0;
    bool teardownDeferred = false;

    bool started = false;     // between a Start that built something and its Stop
    bool startedVideo = false, startedAudio = false;
    bool counted = false;     // this Start incremented the process-wide count
    bool builtQueues = false;
    bool builtDecoder = false;
    bool builtMenu = false;
    bool builtSettings = false;
};

// Process-wide locks, alive for the whole process: the first serialises stream close
// requests, the second guards the renderer's entry gate, the third serialises decoding.
CRITICAL_SECTION* StreamCloseLock();
CRITICAL_SECTION* RenderGateLock();
CRITICAL_SECTION* DecodeLock();
// Number of started controls with video or audio on.
long StartedControlCount();

// Puts the construction defaults into a zero-filled record and hands out the instance number.
void ControlStateConstruct(ControlState* state, ControlLifetime* lifetime);

// Start and Stop of the scripting interface. Both can't fail.
void ControlStart(ControlState* state);
void ControlStop(ControlState* state);

// Starts routine(state) as a worker of this control with its handle in *field. The worker
// keeps the control alive until it ends and clears *field itself as it ends. Returns false
// (and leaves *field null) when no thread can be had.
bool StartWorker(ControlState* state, std::atomic<HANDLE>* field, ThreadRoutine routine);

// How long Stop waits: up to 101 checks with a 100 ms sleep before each but the first.
// Tests may shorten the pause; the count of checks stays.
void SetStopCheckPauseForTesting(uint32_t milliseconds);
