// The command slots and the command sender thread: claiming under contention, lines dropped
// when no slot or no queue place is left, and lines sent byte for byte to kv2cam.
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "camera/command_sender.h"
#include "camera/command_test_util.h"
#include "state/frame_queue.h"

namespace {

using namespace commandtest;

// A record with a command queue of the given capacity (0 = none).
struct SlotRecord : ControlRecord {
    explicit SlotRecord(uint8_t capacity = 10) {
        if (capacity) state->command.queue = FrameQueueCreate(capacity);
    }
    ~SlotRecord() { FrameQueueDestroy(&state->command.queue); }
    int Claimed() {
        int n = 0;
        for (auto& status : state->command.slotStatus) n += status.load() != 0;
        return n;
    }
};

TEST(CommandSlots, TenLinesTakeTheTenSlotsAndAFurtherOneIsDropped) {
    SlotRecord s;
    for (int i = 0; i < kCommandSlotCount; ++i) {
        std::string line = "line " + std::to_string(i) + "\r\n\r\n";
        EXPECT_EQ(PostCommandLine(s.get(), line.c_str()), 1);
        EXPECT_EQ(s->command.slotStatus[i].load(), i + 1);  // status is the slot number + 1
        EXPECT_STREQ(s->command.slots[i], line.c_str());
    }
    EXPECT_EQ(PostCommandLine(s.get(), "one too many\r\n\r\n"), 0);
    EXPECT_EQ(FrameQueueCount(s->command.queue), 10u);
    for (int i = 0; i < kCommandSlotCount; ++i) EXPECT_EQ(std::strncmp(s->command.slots[i], "line ", 5), 0);
    // The queue hands out the status bytes in order.
    void* entry = nullptr;
    ASSERT_EQ(FrameQueueGet(s->command.queue, 0, &entry), 1u);
    EXPECT_EQ(entry, &s->command.slotStatus[0]);
}

// A put that fails gives the slot back at once: it is not lost until the next Start.
TEST(CommandSlots, FailedPutFreesTheSlot) {
    {
        SlotRecord s(0);  // no queue at all (video off before Start, or after Stop)
        for (int i = 0; i < 20; ++i) EXPECT_EQ(PostCommandLine(s.get(), "x\r\n\r\n"), 0);
        EXPECT_EQ(s.Claimed(), 0);
    }
    {
        SlotRecord s(3);  // a full queue
        for (int i = 0; i < 3; ++i) EXPECT_EQ(PostCommandLine(s.get(), "x\r\n\r\n"), 1);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(PostCommandLine(s.get(), "y\r\n\r\n"), 0);
        EXPECT_EQ(s.Claimed(), 3);
        EXPECT_EQ(s->command.slotStatus[3].load(), 0);
    }
}

TEST(CommandSlots, LinesAreBoundedBySlotSize) {
    SlotRecord s;
    std::string longLine(400, 'k');
    EXPECT_EQ(PostCommandLine(s.get(), longLine.c_str()), 1);
    EXPECT_EQ(std::strlen(s->command.slots[0]), size_t(kCommandSlotSize - 1));
    EXPECT_EQ(PostCommandLine(s.get(), ""), 0);
    EXPECT_EQ(PostCommandLine(s.get(), nullptr), 0);
    EXPECT_EQ(s.Claimed(), 1);
}

TEST(CommandSlots, ComposeAddsCredentialsAndEnd) {
    ControlRecord s;
    char out[kCommandSlotSize];
    EXPECT_EQ(CommandLineCompose(s.get(), "kv450-md-sensitivity1520 ", out, sizeof out), 29);
    EXPECT_STREQ(out, "kv450-md-sensitivity1520 \r\n\r\n");
    s.SetAuthorization("YWJjOmRlZg==");
    EXPECT_GT(CommandLineCompose(s.get(), "words ", out, sizeof out), 0);
    EXPECT_STREQ(out, "words Authorization: Basic YWJjOmRlZg== \r\n\r\n");
    // The longest authorization text still fits a slot with the longest area line.
    std::string longest(sizeof s->authorization - 1, 'a');
    s.SetAuthorization(longest.c_str());
    EXPECT_GT(CommandLineCompose(s.get(), "kv450-md 0000 0099 0719 0575 0719 0575 ", out, sizeof out), 0);
    std::string tooLong(300, 'w');
    EXPECT_EQ(CommandLineCompose(s.get(), tooLong.c_str(), out, sizeof out), -1);
}

// Producers race for the slots while a consumer drains the queue as the sender does. Every
// line that was accepted must come out exactly once and intact: two producers in one slot
// would overwrite one line and deliver the other twice.
TEST(CommandSlots, ProducersRacingNeverShareASlot) {
    SlotRecord s;
    constexpr int kProducers = 4, kLinesEach = 3000;
    std::atomic<int> producersLeft{kProducers};
    std::vector<std::vector<std::string>> accepted(kProducers);
    std::vector<std::string> delivered;

    std::thread consumer([&] {
        for (;;) {
            void* entry = nullptr;
            uint32_t got = FrameQueueGet(s->command.queue, 20, &entry);
            if (got != 1) {
                if (producersLeft.load() == 0 && FrameQueueCount(s->command.queue) == 0) return;
                continue;
            }
            auto* status = static_cast<std::atomic<uint8_t>*>(entry);
            int slot = int(status - &s->command.slotStatus[0]);
            ASSERT_GE(slot, 0);
            ASSERT_LT(slot, kCommandSlotCount);
            EXPECT_EQ(status->load(), slot + 1);
            delivered.emplace_back(s->command.slots[slot]);
            status->store(0);
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kLinesEach; ++i) {
                char text[64];
                std::snprintf(text, sizeof text, "p%d n%d\r\n\r\n", p, i);
                std::string line = text;
                if (PostCommandLine(s.get(), line.c_str()) == 1) accepted[p].push_back(line);
                else std::this_thread::yield();
            }
            --producersLeft;
        });
    for (auto& t : producers) t.join();
    consumer.join();

    std::vector<std::string> all;
    for (auto& lines : accepted) all.insert(all.end(), lines.begin(), lines.end());
    EXPECT_GT(all.size(), size_t(kCommandSlotCount));
    std::sort(all.begin(), all.end());
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, all);
    EXPECT_EQ(s.Claimed(), 0);
}

// The sender thread against kv2cam: a record with a queue, its own worker.
class SenderTest : public ::testing::Test {
protected:
    void StartSender(uint16_t port) {
        s_->httpPort = port;
        s_->command.queue = FrameQueueCreate(10);
        ASSERT_TRUE(StartWorker(s_.get(), &s_->command.senderThread, CommandSenderThread));
    }
    void TearDown() override {
        s_->stopping = 1;
        EXPECT_TRUE(WaitFor([&] { return s_->command.senderThread.load() == nullptr; }, 3000ms));
        EXPECT_TRUE(WaitFor([&] { return s_.released.load() == 1; }, 3000ms));
        FrameQueueDestroy(&s_->command.queue);
    }
    bool AllSlotsFree(std::chrono::milliseconds limit = 3000ms) {
        return WaitFor(
            [&] {
                for (auto& status : s_->command.slotStatus)
                    if (status.load()) return false;
                return true;
            },
            limit);
    }
    ControlRecord s_;
};

TEST_F(SenderTest, SendsEachLineOnItsOwnConnection) {
    Camera camera;
    StartSender(camera.Port());
    const char* lines[] = {
        "kv450-md 0000 0015 0100 0080 0300 0200 \r\n\r\n",
        "kv450-md-sensitivity1540 \r\n\r\n",
        "kv450-md 0001 0040 0010 0020 0110 0220 Authorization: Basic YWJj \r\n\r\n",
    };
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(PostCommandLine(s_.get(), lines[i]), 1);
        // One at a time, so the log order is the post order.
        ASSERT_TRUE(WaitFor([&] { return camera.Lines().size() == i + 1; }, 3000ms));
    }
    auto logged = camera.Lines();
    ASSERT_EQ(logged.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(logged[i], Escaped(lines[i]));
    EXPECT_TRUE(AllSlotsFree());
}

TEST_F(SenderTest, BurstOfTenLinesAllArrive) {
    Camera camera;
    StartSender(camera.Port());
    std::set<std::string> expected;
    for (int i = 0; i < kCommandSlotCount; ++i) {
        std::string line = "kv450-md-sensitivity" + std::to_string(10 + i) + "20 \r\n\r\n";
        ASSERT_EQ(PostCommandLine(s_.get(), line.c_str()), 1);
        expected.insert(Escaped(line));
    }
    ASSERT_TRUE(WaitFor([&] { return camera.Lines().size() >= expected.size(); }, 5000ms));
    auto logged = camera.Lines();
    EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()), expected);
    EXPECT_TRUE(AllSlotsFree());
}

// No camera, or one that never answers: the slot is freed all the same and the thread goes on.
TEST_F(SenderTest, FailuresFreeTheSlot) {
    ClosedPort closed;
    StartSender(closed.Port());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(PostCommandLine(s_.get(), "kv450-md-sensitivity1515 \r\n\r\n"), 1);
    EXPECT_TRUE(AllSlotsFree());

    SimOptions mute;
    mute.faults.muteCommands = true;
    Camera camera(mute);
    EnterCriticalSection(&s_->hostLock);  // the sender reads the port under it
    s_->httpPort = camera.Port();
    LeaveCriticalSection(&s_->hostLock);
    ASSERT_EQ(PostCommandLine(s_.get(), "kv450-md-sensitivity1515 \r\n\r\n"), 1);
    // No reply is read: the slot is free long before the camera would give up.
    EXPECT_TRUE(AllSlotsFree(2000ms));
    // The camera logs the line once it has read it, which may come just after the send.
    EXPECT_TRUE(WaitFor([&] { return camera.Lines().size() == 1; }, 2000ms));
    EXPECT_NE(s_->command.senderThread.load(), nullptr);
}

TEST_F(SenderTest, EndsSoonAfterStopping) {
    Camera camera;
    StartSender(camera.Port());
    std::this_thread::sleep_for(50ms);
    auto t0 = Clock::now();
    s_->stopping = 1;
    EXPECT_TRUE(WaitFor([&] { return s_->command.senderThread.load() == nullptr; }, 2000ms));
    EXPECT_LT(MsSince(t0), 1000);
    // Lines queued after the end are not sent.
    EXPECT_EQ(PostCommandLine(s_.get(), "late\r\n\r\n"), 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(camera.Lines().empty());
}

}  // namespace
