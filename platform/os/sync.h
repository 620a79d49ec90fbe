// Threads, locks, semaphores, events and clocks with the kernel's contracts, built on the
// C++ standard library. Handles are reference counted: a thread holds a reference to its
// own handle until it ends, so closing a handle never pulls anything from under a thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

struct KernelObject;
using HANDLE = KernelObject*;

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Recursive like its Windows namesake: the owner may enter again.
struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

// Counting semaphore. Returns null when the arguments are invalid (max < 1, initial > max).
HANDLE CreateSemaphore(long initial, long maximum);
// Adds count; fails (returns false, nothing changes) when that would pass the maximum.
bool ReleaseSemaphore(HANDLE semaphore, long count, long* previous = nullptr);

// Auto-reset (or manual-reset) event.
HANDLE CreateEvent(bool manualReset, bool initialState);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);

// Waits for a semaphore, event or thread: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for a
// null handle. milliseconds may be INFINITE.
uint32_t WaitForSingleObject(HANDLE object, uint32_t milliseconds);

// Waits until any of count objects (1..8) is signalled, consuming that one only: returns
// WAIT_OBJECT_0 + its index (the lowest index when several are), WAIT_TIMEOUT, or WAIT_FAILED
// for a bad count or a null handle. milliseconds may be INFINITE. Any thread.
uint32_t WaitForMultipleObjects(uint32_t count, const HANDLE* objects, uint32_t milliseconds);

// Drops one reference to the handle; the object goes when the last reference does.
bool CloseHandle(HANDLE object);

using ThreadRoutine = unsigned (*)(void* argument);
// Starts routine(argument) on a new thread. The handle is signalled when the routine returns.
// Returns null when no thread can be had.
HANDLE CreateThread(ThreadRoutine routine, void* argument);

void Sleep(uint32_t milliseconds);
// Milliseconds of a monotonic clock; wraps at 2^32 like the original.
uint32_t GetTickCount();
// Microseconds of the same monotonic clock (shared by every process on the machine), for
// measuring delays finer than a tick. Can't fail.
uint64_t MonotonicMicroseconds();

