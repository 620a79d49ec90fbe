// A control record for the recorder's tests, with the two sides that feed a recording played
// by the test as the decode and audio threads would: frames into the six-slot ring, ADPCM
// chunks into the audio slot. Files go to a folder of the test's own under KV2_ROOT.
#pragma once
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/ui.h"
#include "record/record_log.h"
#include "state/control_state.h"
#include "state/state_text.h"
#include "support/wait_for.h"
#include "tests/platform/avi_probe.h"

namespace recordtest {

using namespace std::chrono_literals;

// Workers hold references; the release is the last thing a worker does, so the record may go
// only once every reference taken has been released.
struct References {
    std::atomic<int> taken{0}, released{0};
};

struct RecordControl {
    ControlLifetime life;
    std::unique_ptr<ControlState> state{new ControlState{}};
    References references;
    RecordControl() {
        life.owner = &references;
        life.addReference = [](void* owner) { static_cast<References*>(owner)->taken.fetch_add(1); };
        life.releaseReference = [](void* owner) { static_cast<References*>(owner)->released.fetch_add(1); };
        ControlStateConstruct(state.get(), &life);
    }
    ~RecordControl() {
        EXPECT_TRUE(testwait::WaitFor([&] { return references.released.load() == references.taken.load(); }, 15000ms));
    }
    ControlState* operator->() { return state.get(); }
    ControlState* get() { return state.get(); }
};

// The test's own folder as a Windows path ("c:\tmp\rec_<suite>_<name>\") and its Linux place.
inline std::string TestFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    return "c:\\tmp\\rec_" + name + "\\";
}
inline std::string Mapped(const std::string& windowsPath) { return MapPath(windowsPath.c_str()); }
inline void MakeFolder(const std::string& windowsFolder) {
    std::filesystem::remove_all(Mapped(windowsFolder));
    std::filesystem::create_directories(Mapped(windowsFolder));
}
inline uint64_t FileSize(const std::string& linuxPath) {
    struct stat st{};
    return ::stat(linuxPath.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A bottom-up BGR picture whose rows carry their own index, so scaling can be seen.
inline std::vector<uint8_t> RowPicture(int width, int height) {
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width * 3; ++x) p[static_cast<size_t>(row) * width * 3 + x] = static_cast<uint8_t>(row);
    return p;
}

// A copy of a picture that ends where an inaccessible page begins: a read past its end faults.
class GuardedPicture {
public:
    explicit GuardedPicture(const std::vector<uint8_t>& bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mapped_ = (bytes.size() + page - 1) / page * page + page;
        void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
        if (!base_) return;
        mprotect(base_ + mapped_ - page, page, PROT_NONE);
        data_ = base_ + mapped_ - page - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedPicture() {
        if (base_) munmap(base_, mapped_);
    }
    GuardedPicture(const GuardedPicture&) = delete;
    GuardedPicture& operator=(const GuardedPicture&) = delete;
    const uint8_t* data() const { return data_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t mapped_ = 0;
};

// 1024 bytes of IMA ADPCM: 4 blocks with a zero header and quiet nibbles.
inline std::vector<uint8_t> AdpcmChunk() {
    std::vector<uint8_t> chunk(1024, 0x11);
    for (size_t block = 0; block < 4; ++block) std::memset(&chunk[block * 256], 0, 4);
    return chunk;
}

// The decode thread's side: the picture on screen has this size.
inline void ShowPicture(ControlState* s, int width, int height) {
    s->handover.shown.width = width;
    s->handover.shown.height = height;
    s->display->bitmap[0].info.sizeImage = static_cast<uint32_t>(width * height * 3);
}

// The giving side of the ring, as the decode thread does it: into the slot at the write index
// when it is empty and large enough, inside the ring's lock. True when a frame went in.
inline bool OfferFrame(ControlState* s, const uint8_t* picture, uint32_t bytes) {
    RecordRing& ring = s->handover.record;
    if (s->recorderIdle != 0 || ring.recorderState != RecorderPhase::Recording) return false;
    bool given = false;
    EnterCriticalSection(&ring.lock);
    RecordRingSlot& slot = ring.slots[ring.writeIndex];
    if (slot.fill == 0 && slot.buffer && slot.capacity >= bytes) {
        std::memcpy(slot.buffer, picture, bytes);
        ++slot.fill;
        if (HANDLE ready = ring.videoReady.load()) ReleaseSemaphore(ready, 1);
        ring.writeIndex = (ring.writeIndex + 1) % kRecordRingSlots;
        if (ring.catchUp > 0) --ring.catchUp;
        given = true;
    }
    LeaveCriticalSection(&ring.lock);
    return given;
}

// The audio receive thread's side: one chunk into the slot when it is free.
inline bool OfferAudio(ControlState* s, const std::vector<uint8_t>& chunk) {
    AudioRecorderSlot& slot = s->audio.recorderSlot;
    if (slot.flag.load() != 0) return false;
    std::memcpy(slot.data, chunk.data(), chunk.size());
    slot.length = static_cast<uint32_t>(chunk.size());
    slot.flag.fetch_add(1);
    std::lock_guard lock(s->audio.recorderLock);
    if (s->audio.recorderAudioReady) ReleaseSemaphore(s->audio.recorderAudioReady, 1);
    return true;
}

// Feeds frames as a 15 f/s camera and the decode thread would (a frame every 66 ms, offered
// when half a recording interval has passed since the last offer, or at once when the
// recorder asked for one) and, when asked, audio chunks every 183 ms (the camera's pace: 2020
// samples at 11025 Hz) until stopped.
class Feeder {
public:
    Feeder(ControlState* s, int width, int height, bool audio) : s_(s), picture_(RowPicture(width, height)) {
        thread_ = std::thread([this, audio] { Run(audio); });
    }
    ~Feeder() {
        stop_ = true;
        thread_.join();
    }
    int Frames() const { return frames_.load(); }
    // When the first frame went into the ring (the recording's clock starts there).
    testwait::Clock::time_point FirstFrame() const { return first_.load(); }

private:
    void Run(bool audio) {
        const std::vector<uint8_t> chunk = AdpcmChunk();
        auto lastOffer = testwait::Clock::now(), lastChunk = lastOffer, nextFrame = lastOffer;
        while (!stop_) {
            const auto now = testwait::Clock::now();
            const int rate = s_->handover.record.frameRate.load();
            if (now >= nextFrame) {
                nextFrame += 66ms;
                if ((rate > 0 && (now - lastOffer) * rate >= std::chrono::milliseconds(500)) ||
                    s_->handover.record.catchUp > 0) {
                    if (OfferFrame(s_, picture_.data(), static_cast<uint32_t>(picture_.size()))) {
                        if (frames_++ == 0) first_ = now;
                    }
                    lastOffer = now;
                }
            }
            if (audio && now - lastChunk >= 183ms) {
                OfferAudio(s_, chunk);
                lastChunk += 183ms;
            }
            std::this_thread::sleep_for(2ms);
        }
    }
    ControlState* s_;
    std::vector<uint8_t> picture_;
    std::atomic<bool> stop_{false};
    std::atomic<int> frames_{0};
    std::atomic<testwait::Clock::time_point> first_{};
    std::thread thread_;
};

// A window that the recorder's log lines and wakes can be posted to, and what reached it.
struct LogCatcher {
    HWND window = CreateWindowA("LogCatcher", nullptr, 0, 0, 10, 10, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; },
                                nullptr);
    ControlState* s;
    explicit LogCatcher(ControlState* state) : s(state) { RecordSetLogTarget(s, window); }
    ~LogCatcher() {
        RecordSetLogTarget(s, nullptr);
        DestroyWindow(window);
    }
    // Everything logged since the last call, and whether idle controls were asked for.
    std::string Take(bool* idle = nullptr) {
        std::vector<std::string> lines;
        bool wantsIdle = false;
        RecordTakeLog(s, &lines, &wantsIdle);
        if (idle) *idle = wantsIdle;
        std::string all;
        for (const std::string& line : lines) all += line;
        return all;
    }
};

}  // namespace recordtest
