/*
 * Exercises the platform layer the control runs on. FrameQueue is a bounded queue of pointers with
 * timed gets. sync.h supplies Windows-style semaphores, events and threads. files.h maps drive
 * paths under a root folder, and com.h handles VARIANT and BSTR conversions. Each test creates its
 * objects, checks results and timings, and frees them itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/os/files.h"
#include "platform/os/sync.h"
#include "state/frame_queue.h"

namespace {

using Clock = std::chrono::steady_clock;

// Capacity 10 with both indices at 7 after seven puts and gets: the next ten puts land in slots 7
// to 9 and then 0 to 6.
TEST(FrameQueue, FifoAcrossTheWrapAndFullQueue) {
    FrameQueue* q = FrameQueueCreate(10);
    ASSERT_NE(q, nullptr);
    int items[25];
    void* out = nullptr;
    // Advance the indices so the next ten puts wrap around the end of the array.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(FrameQueuePut(q, &items[i]), 1u);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(FrameQueueGet(q, 0, &out), 1u);
    for (int i = 10; i < 20; ++i) ASSERT_EQ(FrameQueuePut(q, &items[i]), 1u);
    // The eleventh item is refused and the count stays at 10.
    EXPECT_EQ(FrameQueuePut(q, &items[20]), kQueuePutFull);
    EXPECT_EQ(FrameQueueCount(q), 10u);
    for (int i = 10; i < 20; ++i) {
        ASSERT_EQ(FrameQueueGet(q, 0, &out), 1u);
        EXPECT_EQ(out, &items[i]);
    }
    EXPECT_EQ(FrameQueueCount(q), 0u);
    // Destroy takes the pointer's address and sets it to null.
    FrameQueueDestroy(&q);
    EXPECT_EQ(q, nullptr);
}

TEST(FrameQueue, TimeOutNullQueueAndDestroy) {
    FrameQueue* q = FrameQueueCreate(4);
    void* out = nullptr;
    auto t0 = Clock::now();
    // An empty queue with a 200 ms timeout must return kQueueGetTimeout after roughly that time;
    // 0.19 s allows for timer granularity.
    EXPECT_EQ(FrameQueueGet(q, 200, &out), kQueueGetTimeout);
    double waited = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_GE(waited, 0.19);
    EXPECT_LT(waited, 1.0);
    FrameQueueDestroy(&q);

    // On a null queue, put, get and count return 0 at once, even with INFINITE. The 0.1 s bound
    // proves Get does not wait there.
    FrameQueue* none = nullptr;
    t0 = Clock::now();
    EXPECT_EQ(FrameQueuePut(none, &out), 0u);
    EXPECT_EQ(FrameQueueGet(none, INFINITE, &out), 0u);
    EXPECT_EQ(FrameQueueCount(none), 0u);
    FrameQueueDestroy(&none);
    FrameQueueDestroy(nullptr);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 0.1);
    // A queue of capacity 0 cannot be created.
    EXPECT_EQ(FrameQueueCreate(0), nullptr);
}

// Two producers push 2000 pointers each into a 10-slot queue, yielding while it is full. The
// single consumer takes all 4000 with a 5 s limit per item. Each pointer counted exactly once
// shows nothing was lost or duplicated.
TEST(FrameQueue, ProducersAndConsumerLoseNothing) {
    FrameQueue* q = FrameQueueCreate(10);
    constexpr int kPerProducer = 2000;
    std::vector<int> values(2 * kPerProducer);
    auto produce = [&](int base) {
        for (int i = 0; i < kPerProducer; ++i)
            while (FrameQueuePut(q, &values[base + i]) != 1) std::this_thread::yield();
    };
    std::thread a(produce, 0), b(produce, kPerProducer);
    std::vector<int> seen(values.size(), 0);
    for (size_t n = 0; n < values.size(); ++n) {
        void* out = nullptr;
        ASSERT_EQ(FrameQueueGet(q, 5000, &out), 1u);
        // The pointer's distance from values.data() is its index.
        ++seen[static_cast<int*>(out) - values.data()];
    }
    a.join();
    b.join();
    for (int s : seen) EXPECT_EQ(s, 1);
    FrameQueueDestroy(&q);
}

// Starts at 0 with a maximum of 2: releasing 2 fits and one more fails. Then exactly two zero-time
// waits succeed.
TEST(Sync, SemaphoreMaximumEventsAndThreads) {
    HANDLE sem = CreateSemaphore(0, 2);
    EXPECT_TRUE(ReleaseSemaphore(sem, 2));
    EXPECT_FALSE(ReleaseSemaphore(sem, 1));  // past the maximum
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sem, 10), WAIT_TIMEOUT);
    CloseHandle(sem);
    // A null handle fails instead of timing out.
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);

    // The thread sets the event once; the first wait consumes that signal. A thread handle becomes
    // signaled when its routine returns.
    HANDLE event = CreateEvent(false, false);
    HANDLE thread = CreateThread([](void* e) -> unsigned { SetEvent(static_cast<HANDLE>(e)); return 0; }, event);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // auto-reset
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(event);
}

// Under KV2_ROOT a drive letter becomes a lower-case folder and backslashes become '/'. "." and
// doubled separators drop out, ".." removes the previous part, and a trailing separator stays. A
// POSIX path is left as it is.
TEST(Files, DriveLettersMapIntoTheRoot) {
    setenv("KV2_ROOT", "/tmp/kv2root", 1);
    EXPECT_EQ(MapPath("c:\\tmp\\webcam\\5cam1.jpg"), "/tmp/kv2root/c/tmp/webcam/5cam1.jpg");
    EXPECT_EQ(MapPath("C:\\tmp"), "/tmp/kv2root/c/tmp");
    // ".." stops at the top of the drive, as on Windows: a drive path never leaves the root.
    EXPECT_EQ(MapPath("c:\\..\\..\\etc\\passwd"), "/tmp/kv2root/c/etc/passwd");
    EXPECT_EQ(MapPath("c:\\tmp\\.\\a\\..//b\\"), "/tmp/kv2root/c/tmp/b/");
    EXPECT_EQ(MapPath("/home/user/pic.jpg"), "/home/user/pic.jpg");
    unsetenv("KV2_ROOT");
    // With KV2_ROOT unset the root comes from XDG_DATA_HOME. XDG_DATA_HOME stays set for the tests
    // that follow.
    setenv("XDG_DATA_HOME", "/x", 1);
    EXPECT_EQ(FilesRoot(), "/x/vistrel");
}

TEST(Com, VariantConversionsAndStrings) {
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = VT_BSTR;
    // Surrounding spaces are accepted, and -12 does not fit VT_UI1.
    in.bstrVal = BstrFromUtf8(" -12 ");
    EXPECT_EQ(VariantChangeType(&out, &in, VT_I4), S_OK);
    EXPECT_EQ(out.lVal, -12);
    EXPECT_EQ(VariantChangeType(&out, &in, VT_UI1), DISP_E_OVERFLOW);
    VariantClear(&in);
    in.vt = VT_BSTR;
    // Trailing non-digits make the whole string fail.
    in.bstrVal = BstrFromUtf8("12abc");
    EXPECT_EQ(VariantChangeType(&out, &in, VT_I4), DISP_E_TYPEMISMATCH);
    VariantClear(&in);
    in.vt = VT_R8;
    in.dblVal = 2.5;
    EXPECT_EQ(VariantChangeType(&out, &in, VT_I4), S_OK);
    EXPECT_EQ(out.lVal, 2);  // halves round to even
    EXPECT_EQ(VariantChangeType(&out, &in, VT_BSTR), S_OK);
    EXPECT_EQ(Utf8FromWide(out.bstrVal, SysStringLen(out.bstrVal)), "2.5");
    VariantClear(&out);
    // UTF-8 round trip including a character outside the basic plane, and bad bytes.
    const char* text = "a\xC3\xA9\xF0\x9F\x93\xB7z";
    // One code unit each for 'a', the two-byte sequence and 'z', plus a surrogate pair for the
    // four-byte sequence: 5 in all.
    BSTR b = BstrFromUtf8(text);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(Utf8FromWide(b, SysStringLen(b)), text);
    SysFreeString(b);
    // The 0xFF byte and the unfinished sequence at the end each become one U+FFFD.
    b = BstrFromUtf8("x\xFFy\xC3");
    EXPECT_EQ(std::u16string(b, SysStringLen(b)), u"x\uFFFDy\uFFFD");
    SysFreeString(b);
}

}  // namespace
