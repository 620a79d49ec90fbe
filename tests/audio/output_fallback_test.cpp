// Without a usable sound device the output goes silent after one line on stderr, and
// still reports every buffer, so the audio link keeps flowing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/media/audio.h"

namespace {

std::atomic<int> doneCount{0};

void Callback(HWAVEOUT, uint32_t message, void*, WAVEHDR*) {
    if (message == WOM_DONE) ++doneCount;
}

TEST(OutputFallback, NoDeviceGivesOneLineAndASilentOutput) {
    // The disk driver cannot open its file: the same as a driver without a device.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/nonexistent-folder/kv2/out.raw", 1);
    const WAVEFORMATEX format = {WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 16, 0};
    static int16_t samples[2020] = {1, 2, 3};
    WAVEHDR header{};
    header.lpData = reinterpret_cast<uint8_t*>(samples);
    header.dwBufferLength = sizeof samples;

    ::testing::internal::CaptureStderr();
    HWAVEOUT out = nullptr;
    uint32_t result = waveOutOpen(&out, &format, Callback, nullptr);
    HWAVEOUT second = nullptr;
    uint32_t secondResult = waveOutOpen(&second, &format, Callback, nullptr);
    std::string said = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(result, MMSYSERR_NOERROR);
    ASSERT_EQ(secondResult, MMSYSERR_NOERROR);
    EXPECT_EQ(said.rfind("vistrel: no sound output", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

    waveOutPrepareHeader(out, &header);
    ASSERT_EQ(waveOutWrite(out, &header), MMSYSERR_NOERROR);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (doneCount == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(doneCount, 1);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(second), MMSYSERR_NOERROR);
}

}  // namespace
