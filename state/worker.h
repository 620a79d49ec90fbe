// Worker threads of a control and the keep-alive that lets a worker outlive Stop's wait: each
// worker holds a reference on the control while it runs, and the last one out frees what
// Stop had to leave in place.
#pragma once
#include <atomic>
#include <mutex>

#include "platform/os/sync.h"

struct ControlState;

// What Start built for this control, so that Stop tears down exactly that. The control fills
// in owner and the three routines at construction, before any worker exists.
struct ControlLifetime {
    void* owner = nullptr;
    void (*addReference)(void* owner) = nullptr;
    void (*releaseReference)(void* owner) = nullptr;
    // Frees what Stop deferred (queues, decoder storage); called by the last worker out, with
    // lock held and teardownDeferred set. May be null when nothing is ever deferred.
    void (*releaseDeferred)(ControlState* state) = nullptr;

    std::mutex lock;          // guards every field below
    int liveWorkers = 0;      // workers of a run (they use the queues and buffers Start built)
    int liveHelpers = 0;      // helpers (camera requests): they keep the control alive only
    bool teardownDeferred = false;

    bool started = false;     // between a Start that built something and its Stop
    bool startedVideo = false, startedAudio = false;
    bool counted = false;     // this Start incremented the process-wide count
    bool builtQueues = false;
    bool builtDecoder = false;
    bool builtMenu = false;
    bool builtSettings = false;
};

// Starts routine(state) as a worker of this control with its handle in *field. The worker
// keeps the control alive until it ends and clears *field itself as it ends, unless a newer
// worker has been started into the same field meanwhile. Returns false
// (and leaves *field null) when no thread can be had. Any thread; state->lifetime must be set.
bool StartWorker(ControlState* state, std::atomic<HANDLE>* field, ThreadRoutine routine);
// The same for a helper: a worker that touches none of what Start builds (it sends camera
// requests), so Start and Stop's teardown do not wait for it.
bool StartHelper(ControlState* state, std::atomic<HANDLE>* field, ThreadRoutine routine);
