// The shutdown watcher: a thread that sleeps until kv2view's deadline or a signal, and then
// posts kPageEndDialogs to the page, so that a dialog open then ends and the run stops within
// its bound. It never touches windows itself.
#pragma once
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/ui.h"

struct ShutdownWatcher {
    std::atomic<bool> interrupted{false};  // Ctrl-C or SIGTERM
    std::atomic<int64_t> deadlineMs{-1};   // monotonic ms; -1: none
    std::atomic<bool> deadlinePassed{false};
    std::atomic<bool> stop{false};
    sem_t wake;  // sem_post is safe in a signal handler
    std::atomic<HWND> page{nullptr};  // the page window, which may be made again
    std::thread thread;

    ShutdownWatcher();
    ~ShutdownWatcher();
    // Starts the thread, posting to page. Window thread.
    void Begin();
    // Any thread: the deadline becomes seconds from now (negative: none).
    void Arm(double seconds);
    // Signal handler: notes the signal and wakes the thread.
    void Interrupt();
    // Ends the thread. Window thread.
    void End();

private:
    void Run();
};
