#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "control/ckv2.h"
#include "state/frame_queue.h"
#include "support/test_control.h"

long ControlObjectCount();

namespace {

using Clock = std::chrono::steady_clock;

using Control = TestControl;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

TEST(Lifecycle, StartBuildsAndStopTearsDownWithoutThreads) {
    Control c;
    ControlState& s = c.S();
    ASSERT_NE(s.window, nullptr);
    char className[32] = "";
    GetClassNameA(s.window, className, sizeof className);
    EXPECT_STREQ(className, "Static");
    long before = StartedControlCount();
    c.control->Start();
    EXPECT_NE(s.link.queue, nullptr);
    EXPECT_NE(s.audioQueue, nullptr);
    EXPECT_NE(s.command.queue, nullptr);
    EXPECT_NE(s.decoderBlock, nullptr);
    EXPECT_EQ(s.md1Sensitivity, 15);
    EXPECT_EQ(std::memcmp(s.link.frameSlots[9], "FREE", 4), 0);
    int32_t width = s.display->bitmap[1].info.width;  // packed header: compare a copy
    EXPECT_EQ(width, 640);
    EXPECT_EQ(StartedControlCount(), before);  // neither video nor audio on
    auto t0 = Clock::now();
    c.control->Stop();
    EXPECT_LT(Seconds(t0), 0.5);
    EXPECT_EQ(s.link.queue, nullptr);
    EXPECT_EQ(s.command.queue, nullptr);
    EXPECT_EQ(s.decoderBlock, nullptr);
}

TEST(Lifecycle, MisuseSequencesChangeNothing) {
    Control c;
    ControlState& s = c.S();
    long before = StartedControlCount();

    c.control->Stop();  // Stop without Start
    EXPECT_EQ(s.link.queue, nullptr);
    EXPECT_EQ(StartedControlCount(), before);
    c.control->Start();  // the stopping flag is set: a Start without a new window builds nothing
    EXPECT_EQ(s.link.queue, nullptr);

    c.control->InPlaceDeactivate();  // a new window clears the flag
    RECT r{0, 0, 320, 240};
    c.control->InPlaceActivate(nullptr, &r);
    s.videoOn = 1;
    s.host[0] = '\0';
    c.control->Start();
    EXPECT_EQ(StartedControlCount(), before + 1);
    FrameQueue* queue = s.link.queue;
    c.control->Start();  // Start while started
    EXPECT_EQ(s.link.queue, queue);
    EXPECT_EQ(StartedControlCount(), before + 1);
    s.videoOn = 0;  // a script changes video_on between Start and Stop
    c.control->Stop();
    EXPECT_EQ(StartedControlCount(), before);
    EXPECT_EQ(s.link.queue, nullptr);
    c.control->Stop();  // second Stop
    EXPECT_EQ(StartedControlCount(), before);
}

// A container may take the window away while the control is still started: the workers
// paint into that window and read its size, so they must be gone before it is.
TEST(Lifecycle, DeactivatingAStartedControlStopsItBeforeTheWindowGoes) {
    Control c;
    ControlState& s = c.S();
    long before = StartedControlCount();
    s.videoOn = 1;
    s.host[0] = '\0';
    c.control->Start();
    ASSERT_EQ(StartedControlCount(), before + 1);
    ASSERT_NE(s.decodeThread.load(), nullptr);
    c.control->InPlaceDeactivate();
    EXPECT_EQ(s.decodeThread.load(), nullptr);
    EXPECT_EQ(s.receiveThread.load(), nullptr);
    EXPECT_EQ(StartedControlCount(), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a worker left would touch the window now
}

std::atomic<bool> releaseStuckWorker{false};
std::atomic<bool> stuckWorkerSawQueue{false};

unsigned StuckWorker(void* argument) {
    auto* s = static_cast<ControlState*>(argument);
    while (!releaseStuckWorker) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stop has long given up waiting; the queue it would have freed must still be here.
    void* item = nullptr;
    stuckWorkerSawQueue = FrameQueuePut(s->link.queue, s) == 1 && FrameQueueGet(s->link.queue, 0, &item) == 1 && item == s;
    return 0;
}

TEST(Lifecycle, WorkerThatOutlivesStopKeepsEverythingAlive) {
    SetStopCheckPauseForTesting(5);
    long objects = ControlObjectCount();
    long before = StartedControlCount();
    auto* c = new Control;
    ControlState* s = &c->S();
    s->audioOn = 1;
    s->audioPort = 9;  // nothing answers there
    std::strcpy(s->host, "127.0.0.1");
    c->control->Start();
    ASSERT_TRUE(StartWorker(s, &s->command.senderThread, StuckWorker));  // not started with video off
    auto t0 = Clock::now();
    c->control->Stop();
    double waited = Seconds(t0);
    EXPECT_GT(waited, 100 * 0.005 * 0.9);  // all 101 checks ran
    EXPECT_LT(waited, 3.0);
    EXPECT_NE(s->link.queue, nullptr);  // still in use by the worker
    EXPECT_EQ(StartedControlCount(), before + 1);  // not decremented: a worker is still out
    // A new window while the worker still runs must not clear its stopping flag, and Start
    // stays refused: the worker would otherwise run on with nothing left to stop it.
    c->control->InPlaceDeactivate();
    RECT r{0, 0, 320, 240};
    c->control->InPlaceActivate(nullptr, &r);
    EXPECT_EQ(s->stopping.load(), 1);
    FrameQueue* queue = s->link.queue;
    c->control->Start();
    EXPECT_EQ(s->link.queue, queue);
    delete c;  // the container lets go of the control
    EXPECT_EQ(ControlObjectCount(), objects + 1);  // the worker keeps it alive
    releaseStuckWorker = true;
    for (int i = 0; i < 200 && ControlObjectCount() != objects; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(stuckWorkerSawQueue);
    EXPECT_EQ(ControlObjectCount(), objects);  // the last one out freed it
    SetStopCheckPauseForTesting(100);
}

// Starts c with audio on (nothing answers), adds routine as the command sender (which is
// not started with video off), and returns how long Stop took.
double StopWithExtraWorker(Control& c, ThreadRoutine routine) {
    ControlState& s = c.S();
    s.audioOn = 1;
    s.audioPort = 9;
    std::strcpy(s.host, "127.0.0.1");
    c.control->Start();
    EXPECT_TRUE(StartWorker(&s, &s.command.senderThread, routine));
    auto t0 = Clock::now();
    c.control->Stop();
    return Seconds(t0);
}

std::atomic<bool> releaseSecond{false};
unsigned WorkerUntilReleased(void*) {
    while (!releaseSecond) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

TEST(Lifecycle, StopWaitsAboutTenSecondsForAWorkerThatNeverEnds) {
    Control c;
    double waited = StopWithExtraWorker(c, WorkerUntilReleased);
    EXPECT_GT(waited, 9.5);
    EXPECT_LT(waited, 12.0);
    releaseSecond = true;
    for (int i = 0; i < 200 && c.S().command.senderThread.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(c.S().command.senderThread.load(), nullptr);
}

unsigned QuickWorker(void*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return 0;
}

TEST(Lifecycle, StopReturnsSoonAfterWorkersEnd) {
    Control c;
    double waited = StopWithExtraWorker(c, QuickWorker);
    EXPECT_GT(waited, 0.2);
    EXPECT_LT(waited, 2.0);
}

// A container that lets go of the control without deactivating it leaves the windows to the
// control: they go with it, on the window thread, also when a worker holds the last reference.
std::atomic<bool> releaseLastHolder{false};
unsigned LastHolder(void*) {
    while (!releaseLastHolder) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

TEST(Lifecycle, ReleasedWithoutDeactivationDestroysItsWindows) {
    UiRunFor(0);  // this thread is the window thread from here on
    for (bool workerLast : {false, true}) {
        SCOPED_TRACE(workerLast ? "a worker holds the last reference" : "the container releases last");
        long objects = ControlObjectCount();
        IKV2* k = nullptr;
        ASSERT_EQ(CKV2::Create(IID_IKV2, reinterpret_cast<void**>(&k)), S_OK);
        auto* control = static_cast<CKV2*>(k);
        RECT r{0, 0, 160, 120};
        ASSERT_EQ(control->InPlaceActivate(nullptr, &r), S_OK);
        HWND child = control->State().window;
        HWND top = GetParent(child);
        ASSERT_TRUE(IsWindow(child));
        ASSERT_TRUE(IsWindow(top));
        releaseLastHolder = false;
        ControlState* s = &control->State();
        if (workerLast) ASSERT_TRUE(StartWorker(s, &s->command.senderThread, LastHolder));
        control->Release();
        if (workerLast) {
            EXPECT_TRUE(IsWindow(child));  // the worker still holds the control
            releaseLastHolder = true;
            for (int i = 0; i < 200 && IsWindow(top); ++i) UiRunFor(0.01);
        }
        EXPECT_FALSE(IsWindow(child));
        EXPECT_FALSE(IsWindow(top));
        EXPECT_EQ(ControlObjectCount(), objects);
    }
}

}  // namespace
