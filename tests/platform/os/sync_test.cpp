// The wait for any of several objects: which one it takes, that it takes only that one, its
// time-out, bad arguments, and a signal from another thread that must not be lost.
#include "platform/os/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(WaitForMultipleObjects, TakesTheLowestSignalledOnly) {
    HANDLE a = CreateSemaphore(0, 1), b = CreateSemaphore(0, 1), e = CreateEvent(false, false);
    const HANDLE all[3] = {a, b, e};
    EXPECT_EQ(WaitForMultipleObjects(3, all, 0), WAIT_TIMEOUT);
    ReleaseSemaphore(b, 1);
    SetEvent(e);
    EXPECT_EQ(WaitForMultipleObjects(3, all, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, all, 0), WAIT_OBJECT_0 + 2);  // b was taken, the event is next
    EXPECT_EQ(WaitForMultipleObjects(3, all, 10), WAIT_TIMEOUT);      // auto-reset: taken too
    ReleaseSemaphore(a, 1);
    ReleaseSemaphore(b, 1);
    EXPECT_EQ(WaitForMultipleObjects(3, all, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // untouched by the wait that took a
    for (HANDLE h : all) CloseHandle(h);
}

TEST(WaitForMultipleObjects, BadArgumentsFail) {
    HANDLE a = CreateSemaphore(1, 1);
    const HANDLE withNull[2] = {a, nullptr};
    EXPECT_EQ(WaitForMultipleObjects(2, withNull, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, withNull, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(9, withNull, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // nothing was taken
    CloseHandle(a);
}

TEST(WaitForMultipleObjects, NoSignalFromAnotherThreadIsLost) {
    HANDLE stop = CreateSemaphore(0, 1), work = CreateSemaphore(0, 1000000);
    const HANDLE both[2] = {stop, work};
    constexpr int kSignals = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kSignals; ++i) ReleaseSemaphore(work, 1);
        ReleaseSemaphore(stop, 1);
    });
    int taken = 0;
    bool stopped = false;
    while (!stopped) {
        const uint32_t r = WaitForMultipleObjects(2, both, 5000);
        ASSERT_NE(r, WAIT_TIMEOUT);
        if (r == WAIT_OBJECT_0) stopped = true;
        else ++taken;
    }
    producer.join();
    while (WaitForSingleObject(work, 0) == WAIT_OBJECT_0) ++taken;
    EXPECT_EQ(taken, kSignals);
    // A thread handle ends a wait when the thread does.
    HANDLE thread = CreateThread([](void*) -> unsigned { return 0; }, nullptr);
    const HANDLE withThread[2] = {stop, thread};
    EXPECT_EQ(WaitForMultipleObjects(2, withThread, 5000), WAIT_OBJECT_0 + 1);
    CloseHandle(thread);
    CloseHandle(stop);
    CloseHandle(work);
}

}  // namespace
