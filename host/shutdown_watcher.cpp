/*
 * One thread sleeps on the wake semaphore, without limit or until the armed monotonic deadline. It
 * then posts kPageEndDialogs once the deadline has passed, and once after a signal is noted. Arm,
 * Interrupt and End only set atomics and post the semaphore.
 */
#include "host/shutdown_watcher.h"

#include <time.h>

#include "host/viewer_page.h"

ShutdownWatcher::ShutdownWatcher() { sem_init(&wake, 0, 0); }

ShutdownWatcher::~ShutdownWatcher() {
    End();
    sem_destroy(&wake);
}

void ShutdownWatcher::Begin() {
    thread = std::thread([this] { Run(); });
}

void ShutdownWatcher::Run() {
    bool interruptPosted = false;
    while (!stop) {
        const int64_t deadline = deadlineMs.load();
        if (deadline < 0) {
            sem_wait(&wake);  // wait for a deadline or a signal
        } else {
            // The deadline is in ViewerNowMs's CLOCK_MONOTONIC milliseconds; 1500 becomes an
            // absolute wake time of 1 s and 500000000 ns.
            timespec until{static_cast<time_t>(deadline / 1000), static_cast<long>(deadline % 1000) * 1000000};
            sem_clockwait(&wake, CLOCK_MONOTONIC, &until);
        }
        if (stop) break;
        int64_t armed = deadlineMs.load();
        // The exchange clears only the deadline that was read, so one that Arm set in the meantime
        // survives.
        if (armed >= 0 && ViewerNowMs() >= armed && deadlineMs.compare_exchange_strong(armed, -1)) {
            deadlinePassed = true;
            PostMessageA(page.load(), kPageEndDialogs, 0, 0);
        }
        if (interrupted && !interruptPosted) {
            interruptPosted = true;
            PostMessageA(page.load(), kPageEndDialogs, 0, 0);
        }
    }
}

void ShutdownWatcher::Arm(double seconds) {
    deadlineMs = seconds < 0 ? -1 : ViewerNowMs() + static_cast<int64_t>(seconds * 1000);
    sem_post(&wake);
}

void ShutdownWatcher::Interrupt() {
    interrupted = true;
    sem_post(&wake);
}

void ShutdownWatcher::End() {
    stop = true;
    sem_post(&wake);
    if (thread.joinable()) thread.join();
}
