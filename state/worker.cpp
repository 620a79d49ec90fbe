#include "state/worker.h"

#include <new>

#include "state/control_state.h"

namespace {

struct WorkerStart {
    ControlState* state;
    std::atomic<HANDLE>* field;
    ThreadRoutine routine;
    HANDLE published;  // set once the handle is in its field
    HANDLE self;       // the worker's own handle, written before published is set
    bool helper;       // counted among the helpers, not the run's workers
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
    HANDLE self = start->self;
    const bool helper = start->helper;
    delete start;

    routine(state);

    ControlLifetime* life = state->lifetime;
    // Cleared only while it still names this worker: a worker started into the same field
    // after this one finished its work keeps its handle there.
    HANDLE expected = self;
    field->compare_exchange_strong(expected, nullptr);
    CloseHandle(self);
    {
        std::lock_guard lock(life->lock);
        if (helper) {
            --life->liveHelpers;
        } else if (--life->liveWorkers == 0 && life->teardownDeferred) {
            if (life->releaseDeferred) life->releaseDeferred(state);
            life->teardownDeferred = false;
        }
    }
    life->releaseReference(life->owner);  // may free the object: touch nothing after this
    return 0;
}

}  // namespace

namespace {

bool Start(ControlState* state, std::atomic<HANDLE>* field, ThreadRoutine routine, bool helper) {
    ControlLifetime* life = state->lifetime;
    auto* start = new (std::nothrow) WorkerStart{state, field, routine, CreateEvent(true, false), nullptr, helper};
    if (!start || !start->published) {
        if (start) CloseHandle(start->published);
        delete start;
        return false;
    }
    {
        std::lock_guard lock(life->lock);
        ++(helper ? life->liveHelpers : life->liveWorkers);
    }
    life->addReference(life->owner);
    HANDLE thread = CreateThread(WorkerMain, start);
    if (!thread) {
        {
            std::lock_guard lock(life->lock);
            --(helper ? life->liveHelpers : life->liveWorkers);
        }
        life->releaseReference(life->owner);
        CloseHandle(start->published);
        delete start;
        return false;
    }
    start->self = thread;
    field->store(thread);
    SetEvent(start->published);
    return true;
}

}  // namespace

bool StartWorker(ControlState* state, std::atomic<HANDLE>* field, ThreadRoutine routine) {
    return Start(state, field, routine, false);
}

bool StartHelper(ControlState* state, std::atomic<HANDLE>* field, ThreadRoutine routine) {
    return Start(state, field, routine, true);
}
