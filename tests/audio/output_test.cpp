// The waveform output on SDL's disk driver: what is played lands in a file, in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/audio.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Mono 16-bit PCM at 11025 Hz: 11025 samples a second times 2 bytes gives the 22050 bytes a
// second, with 2 bytes per block. The refusal test builds its bad formats by changing one field of
// this one.
const WAVEFORMATEX kFormat = {WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 16, 0};
// Samples per buffer: at 11025 Hz, 2020 samples last about 0.18 s, so all four buffers together
// play in well under the 5 s that WaitForDone allows.
constexpr int kSamples = 2020;

// Shared by the test thread and the output's callback thread. The vectors are read and written
// only under lock, but count is atomic so WaitForDone can poll it without taking the lock.
struct Events {
    std::mutex lock;
    std::vector<int> done;  // header indices in completion order
    std::vector<uint32_t> messages;
    std::vector<std::thread::id> doneThreads;
    // Start of the fixture's headers_ array, so the callback can turn a header pointer into an
    // index from 0 to 3.
    WAVEHDR* base = nullptr;
    std::atomic<int> count{0};
};

// instance is whatever was passed to waveOutOpen, here the fixture's Events. Every message is
// logged in arrival order, and only WOM_DONE also records which header finished and on which
// thread.
void Callback(HWAVEOUT, uint32_t message, void* instance, WAVEHDR* header) {
    auto* e = static_cast<Events*>(instance);
    std::lock_guard lock(e->lock);
    e->messages.push_back(message);
    if (message == WOM_DONE) {
        // Pointer difference against base: headers_[2] gives 2.
        e->done.push_back(static_cast<int>(header - e->base));
        e->doneThreads.push_back(std::this_thread::get_id());
        ++e->count;
    }
}

class Output : public ::testing::Test {
protected:
    // Set once for the whole suite, before any waveOutOpen, so every test plays into a file
    // instead of a device.
    static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "disk", 1); }
    void SetUp() override {
        // One file per process and per test name, so parallel runs and consecutive tests never
        // write into the same file. It must be named before waveOutOpen, because that is when the
        // disk driver opens it.
        file_ = fs::temp_directory_path() / ("kv2_output_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
        // Must be set before the first write, because the callback subtracts base from every
        // finished header.
        events_.base = headers_;
        for (int k = 0; k < 4; ++k) {
            buffers_[k].resize(kSamples);
            // Never zero, so the sound is told from the silence the device plays around it.
            for (int i = 0; i < kSamples; ++i) buffers_[k][i] = static_cast<int16_t>(1000 * (k + 1) + i);
            headers_[k] = {};
            headers_[k].lpData = reinterpret_cast<uint8_t*>(buffers_[k].data());
            // Length in bytes: 2020 samples of 2 bytes each, so 4040.
            headers_[k].dwBufferLength = kSamples * 2;
        }
    }
    void TearDown() override { fs::remove(file_); }

    // Polls count every 5 ms until n buffers are done or the limit passes, and returns whether n
    // was reached.
    bool WaitForDone(int n, std::chrono::milliseconds limit = 5s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (events_.count < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        return events_.count >= n;
    }
    // Reads the disk driver's file as host-order 16-bit samples; a trailing odd byte is dropped by
    // the halving.
    std::vector<int16_t> Played() {
        std::ifstream f(file_, std::ios::binary);
        std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    fs::path file_;
    Events events_;
    WAVEHDR headers_[4];
    std::vector<int16_t> buffers_[4];
};

TEST_F(Output, PlaysBuffersInOrderAndReportsEachOnce) {
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, &kFormat, Callback, &events_), MMSYSERR_NOERROR);
    for (auto& h : headers_) {
        ASSERT_EQ(waveOutPrepareHeader(out, &h), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(out, &h), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(WaitForDone(4));
    // Any extra WOM_DONE that came after the fourth would show up in done during this pause.
    std::this_thread::sleep_for(100ms);  // nothing more may come
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(events_.done, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(events_.messages.front(), WOM_OPEN);
    EXPECT_EQ(events_.messages.back(), WOM_CLOSE);
    // Each header must come back marked done and no longer queued.
    for (auto& h : headers_) EXPECT_EQ(h.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);

    std::vector<int16_t> played = Played();
    size_t first = 0;
    while (first < played.size() && played[first] == 0) ++first;
    // Four buffers back to back need 8080 samples after the silence.
    ASSERT_GE(played.size() - first, 4u * kSamples);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < kSamples; ++i)
            ASSERT_EQ(played[first + k * kSamples + i], buffers_[k][i]) << "buffer " << k << " sample " << i;
}

TEST_F(Output, ResetReturnsEveryQueuedBufferAndCloseWaitsForIt) {
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, &kFormat, Callback, &events_), MMSYSERR_NOERROR);
    for (auto& h : headers_) {
        waveOutPrepareHeader(out, &h);
        ASSERT_EQ(waveOutWrite(out, &h), MMSYSERR_NOERROR);
    }
    // Writing a header that is already queued is refused while it still plays.
    EXPECT_EQ(waveOutWrite(out, &headers_[3]), WAVERR_STILLPLAYING);  // already queued
    EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);                 // and nothing closed
    ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    // No wait here: reset must run every WOM_DONE callback before it returns.
    EXPECT_EQ(events_.count, 4);  // all of them, by the time reset returns
    {
        std::lock_guard lock(events_.lock);
        // Only the set of headers is checked, because reset may hand them back in any order.
        std::vector<int> sorted = events_.done;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3}));
    }
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(events_.count, 4);
}

TEST_F(Output, RefusesWhatItCannotPlay) {
    HWAVEOUT out = nullptr;
    WAVEFORMATEX adpcm = kFormat;
    // Any tag but WAVE_FORMAT_PCM's is refused.
    adpcm.wFormatTag = 17;
    EXPECT_EQ(waveOutOpen(&out, &adpcm, Callback, &events_), WAVERR_BADFORMAT);
    WAVEFORMATEX bits24 = kFormat;
    bits24.wBitsPerSample = 24;
    EXPECT_EQ(waveOutOpen(&out, &bits24, Callback, &events_), WAVERR_BADFORMAT);
    // A failed open leaves the handle untouched, still null.
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(waveOutOpen(&out, &kFormat, Callback, &events_), MMSYSERR_NOERROR);
    // A header that was never prepared is refused.
    EXPECT_EQ(waveOutWrite(out, &headers_[0]), WAVERR_UNPREPARED);
    WAVEHDR empty{};
    // A header with no data and a length of zero is refused.
    EXPECT_EQ(waveOutPrepareHeader(out, &empty), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutWrite(nullptr, &headers_[0]), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    // None of the refused calls may produce a WOM_DONE.
    EXPECT_EQ(events_.count, 0);
}

}  // namespace
