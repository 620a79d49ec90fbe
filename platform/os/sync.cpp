/*
 * Implements the Win32-style locks, semaphores, events and threads declared in sync.h with
 * standard C++ primitives. Each handle is a reference-counted KernelObject whose own mutex and
 * condition guard its state, and whose TryAcquire decides whether a wait is satisfied and, for
 * semaphores and auto-reset events, consumes it. Single waits sleep on the object's condition;
 * multiple waits sleep on one process-wide condition that every change also notifies when anyone
 * waits there. CloseHandle drops a reference and deletes the object on the last one, and a thread
 * holds a reference of its own until its routine returns.
 */
#include "platform/os/sync.h"

#include <chrono>
#include <condition_variable>
#include <thread>

struct KernelObject {
    // Starts at 1 for the handle returned to the creator; the CloseHandle that brings it to 0
    // deletes the object.
    std::atomic<int> references{1};
    std::mutex mutex;
    std::condition_variable changed;
    // Virtual so that delete through the base runs the right destructor; it also makes the type
    // polymorphic, which lets dynamic_cast reject a handle of the wrong kind.
    virtual ~KernelObject() = default;
    // Called with mutex held: true when the wait is satisfied (and consumes it if it should).
    virtual bool TryAcquire() = 0;
};

namespace {

struct Semaphore final : KernelObject {
    long count = 0;
    long maximum = 1;
    bool TryAcquire() override {
        // Each successful wait takes one unit; at 0 the waiter keeps sleeping.
        if (count == 0) return false;
        --count;
        return true;
    }
};

struct Event final : KernelObject {
    bool manualReset = false;
    bool signalled = false;
    bool TryAcquire() override {
        if (!signalled) return false;
        // An auto-reset event lets one waiter through per SetEvent; a manual-reset one stays
        // signalled for all until ResetEvent.
        if (!manualReset) signalled = false;
        return true;
    }
};

struct Thread final : KernelObject {
    bool finished = false;
    // Never consumed, so every waiter sees a finished thread, however many there are.
    bool TryAcquire() override { return finished; }
};

void AddReference(KernelObject* object) { object->references.fetch_add(1); }

// Waits on several objects share one process-wide condition: a waiter checks its objects while
// holding anyLock, and every change notifies under anyLock once it has left the object's own
// mutex, so no change can fall between a waiter's check and its sleep. Lock order: anyLock, then
// an object's mutex; a signaller never holds both.
std::mutex anyLock;
std::condition_variable anyChanged;
// Counts threads inside WaitForMultipleObjects so that a signaller can skip anyLock when none are
// waiting.
std::atomic<int> anyWaiters{0};

void NotifyAnyWaiters() {
    if (anyWaiters.load() == 0) return;
    std::lock_guard lock(anyLock);
    anyChanged.notify_all();
}

}  // namespace

// A CRITICAL_SECTION holds its own mutex, ready once constructed, so initializing and deleting
// have nothing to do.
void InitializeCriticalSection(CRITICAL_SECTION*) {}
void DeleteCriticalSection(CRITICAL_SECTION*) {}
void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.unlock(); }

HANDLE CreateSemaphore(long initial, long maximum) {
    // (0, 1) gives an unsignalled semaphore with one unit; a negative start or one above maximum
    // is refused.
    if (maximum < 1 || initial < 0 || initial > maximum) return nullptr;
    auto* s = new (std::nothrow) Semaphore;
    if (!s) return nullptr;
    s->count = initial;
    s->maximum = maximum;
    return s;
}

bool ReleaseSemaphore(HANDLE object, long count, long* previous) {
    auto* s = dynamic_cast<Semaphore*>(object);
    if (!s || count < 1) return false;
    {
        std::lock_guard lock(s->mutex);
        // Written as a subtraction so the sum cannot overflow: with maximum 3 and count 2,
        // releasing 2 fails and leaves the count at 2.
        if (count > s->maximum - s->count) return false;
        if (previous) *previous = s->count;
        s->count += count;
        // Notify under the lock: a waiter that wakes may close the last handle at once.
        s->changed.notify_all();
    }
    NotifyAnyWaiters();
    return true;
}

HANDLE CreateEvent(bool manualReset, bool initialState) {
    auto* e = new (std::nothrow) Event;
    if (!e) return nullptr;
    e->manualReset = manualReset;
    e->signalled = initialState;
    return e;
}

bool SetEvent(HANDLE object) {
    auto* e = dynamic_cast<Event*>(object);
    if (!e) return false;
    {
        std::lock_guard lock(e->mutex);
        e->signalled = true;
        e->changed.notify_all();  // under the lock, as above
    }
    NotifyAnyWaiters();
    return true;
}

// No notification: clearing the signal cannot satisfy any wait.
bool ResetEvent(HANDLE object) {
    auto* e = dynamic_cast<Event*>(object);
    if (!e) return false;
    std::lock_guard lock(e->mutex);
    e->signalled = false;
    return true;
}

uint32_t WaitForSingleObject(HANDLE object, uint32_t milliseconds) {
    if (!object) return WAIT_FAILED;
    std::unique_lock lock(object->mutex);
    if (milliseconds == INFINITE) {
        object->changed.wait(lock, [object] { return object->TryAcquire(); });
        return WAIT_OBJECT_0;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The predicate form tests TryAcquire after each wake and once more at the deadline, so a
    // time-out of 0 only tests.
    if (object->changed.wait_until(lock, deadline, [object] { return object->TryAcquire(); }))
        return WAIT_OBJECT_0;
    return WAIT_TIMEOUT;
}

uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE* objects, uint32_t milliseconds) {
    // Up to eight handles, none of them null.
    if (count < 1 || count > 8 || !objects) return WAIT_FAILED;
    for (uint32_t i = 0; i < count; ++i)
        if (!objects[i]) return WAIT_FAILED;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock lock(anyLock);
    anyWaiters.fetch_add(1);
    uint32_t result = WAIT_TIMEOUT;
    for (;;) {
        // Objects are tried in order and the first satisfied one ends the loop, so only one is
        // consumed and a lower index wins.
        for (uint32_t i = 0; i < count && result == WAIT_TIMEOUT; ++i) {
            std::lock_guard objectLock(objects[i]->mutex);
            if (objects[i]->TryAcquire()) result = WAIT_OBJECT_0 + i;
        }
        if (result != WAIT_TIMEOUT) break;
        if (milliseconds == INFINITE) anyChanged.wait(lock);
        else if (anyChanged.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: a change may have come with the deadline.
            for (uint32_t i = 0; i < count && result == WAIT_TIMEOUT; ++i) {
                std::lock_guard objectLock(objects[i]->mutex);
                if (objects[i]->TryAcquire()) result = WAIT_OBJECT_0 + i;
            }
            break;
        }
    }
    anyWaiters.fetch_sub(1);
    return result;
}

bool CloseHandle(HANDLE object) {
    if (!object) return false;
    if (object->references.fetch_sub(1) == 1) delete object;
    return true;
}

HANDLE CreateThread(ThreadRoutine routine, void* argument) {
    auto* t = new (std::nothrow) Thread;
    if (!t) return nullptr;
    // The handle starts with two references: the caller's and the thread's.
    AddReference(t);  // the thread's own reference, dropped when it ends
    try {
        // The routine runs first; finished is published, waiters of both kinds are told, and only
        // then does the thread drop its reference, so the object outlives both notifications.
        std::thread([t, routine, argument] {
            routine(argument);
            {
                std::lock_guard lock(t->mutex);
                t->finished = true;
                t->changed.notify_all();
            }
            NotifyAnyWaiters();
            CloseHandle(t);
        }).detach();
    } catch (...) {
        // The thread never started, so both references go with the object.
        delete t;
        return nullptr;
    }
    return t;
}

void Sleep(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// steady_clock never goes back when the wall clock is set; its zero is arbitrary.
uint64_t MonotonicMicroseconds() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

uint32_t GetTickCount() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Cut to 32 bits, so the count wraps to 0 after 2^32 milliseconds.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
