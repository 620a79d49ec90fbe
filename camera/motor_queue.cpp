/*
 * Keeps a ring of up to kMotorQueueSize directions under the queue lock. MotorRequestPost appends
 * a direction and starts MotorHelper only when none is running. The helper pops one direction at a
 * time and sends it outside the lock.
 */
#include "camera/motor_queue.h"

#include <cstdio>

#include "camera/command_request.h"
#include "state/worker.h"

namespace {

unsigned MotorHelper(void* argument) {
    auto* s = static_cast<ControlState*>(argument);
    MotorQueue& q = s->motor;
    for (;;) {
        int direction;
        {
            std::lock_guard lock(q.lock);
            // Running falls under the same lock that saw the queue empty, so any later post sees
            // it false and starts a new helper.
            if (q.count == 0) {
                q.running = false;
                return 0;
            }
            direction = q.directions[q.first];
            q.first = (q.first + 1) % kMotorQueueSize;
            --q.count;
        }
        MoveCamera(s, direction);  // the outcome is not reported, as before
    }
}

}  // namespace

bool MotorRequestPost(ControlState* s, int direction) {
    if (direction < kMotorUp || direction > kMotorCruise) return false;
    MotorQueue& q = s->motor;
    bool start = false;
    {
        std::lock_guard lock(q.lock);
        if (q.count == kMotorQueueSize) {
            std::fprintf(stderr, "vistrel: %d motor requests are already waiting for the camera; this one is dropped\n",
                         kMotorQueueSize);
            return false;
        }
        q.directions[(q.first + q.count) % kMotorQueueSize] = direction;
        ++q.count;
        start = !q.running;
        q.running = true;
    }
    // The start failed with no helper running, so nothing would ever take the waiting requests;
    // they are dropped.
    if (!start || StartHelper(s, &q.thread, MotorHelper)) return true;
    std::lock_guard lock(q.lock);
    q.running = false;
    q.count = 0;
    return false;
}

void MotorRequestsDrop(ControlState* s) {
    std::lock_guard lock(s->motor.lock);
    s->motor.count = 0;
}
