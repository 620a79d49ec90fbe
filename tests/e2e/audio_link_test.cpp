// The audio link end to end: a control with audio on against kv2cam's audio service on
// loopback, the sound landing in a file through SDL's disk driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_link.h"
#include "audio/ima_adpcm.h"
#include "control/ckv2.h"
#include "platform/os/net.h"
#include "sim/audio_server.h"
#include "state/frame_queue.h"
#include "support/test_control.h"
#include "support/wait_for.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testwait::WaitFor;

std::vector<int16_t> ReadSamples(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::vector<int16_t> Decode(const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<int16_t> samples;
    int16_t block[kAdpcmBlockSamples];
    for (const auto& chunk : chunks)
        for (int k = 0; k < 4; ++k) {
            ImaAdpcmDecodeBlock(chunk.data() + k * kAdpcmBlockBytes, block);
            samples.insert(samples.end(), block, block + kAdpcmBlockSamples);
        }
    return samples;
}

// Walks the played samples along the expected ones. A zero that does not match is the
// device's silence (before the first buffer, in an underrun, after the last); any other
// difference is a fault. Returns how many expected samples were heard in order.
size_t MatchPlayed(const std::vector<int16_t>& played, const std::vector<int16_t>& expected, std::string* fault) {
    size_t j = 0;
    for (size_t i = 0; i < played.size(); ++i) {
        if (j < expected.size() && played[i] == expected[j]) {
            ++j;
        } else if (played[i] != 0) {
            *fault = "played sample " + std::to_string(i) + " is " + std::to_string(played[i]) +
                     ", expected sample " + std::to_string(j) + " is " +
                     (j < expected.size() ? std::to_string(expected[j]) : "past the end");
            return j;
        }
    }
    return j;
}

struct Control : TestControl {
    void StartAudio(const char* host, uint16_t port) {
        std::strcpy(S().host, host);
        S().audioPort = port;
        S().audioOn = 1;
        control->Start();
    }
    int LiveAudioThreads() {
        return (S().audioReceiveThread != nullptr) + (S().audioKeepAliveThread != nullptr) +
               (S().audioPlaybackThread != nullptr);
    }
};

AudioServerOptions ToneOptions() {
    AudioServerOptions o;
    o.port = 0;
    o.toneHz = 440;
    o.toneAmplitude = 6000;
    o.toneOffset = 9000;  // keeps every sample well off zero, so silence is told from sound
    o.keepSent = true;
    return o;
}

class AudioLink : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        unsetenv("SDL_DISKAUDIODELAY");
        file_ = fs::temp_directory_path() / ("kv2_audio_link_" + std::to_string(::getpid()) + "_" +
                                             std::to_string(counter_++));
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
        AudioSetKeepAliveForTesting(400, 150);
    }
    void TearDown() override {
        AudioServerStop(server_);
        fs::remove(file_);
    }
    AudioServer* Serve(const AudioServerOptions& o) {
        std::string error;
        server_ = AudioServerStart(o, &error);
        EXPECT_NE(server_, nullptr) << error;
        return server_;
    }

    fs::path file_;
    AudioServer* server_ = nullptr;
    static inline int counter_ = 0;
};

struct LinkCase {
    const char* name;
    uint32_t shortEvery;   // the camera answers every Nth request with half a reply
    uint32_t dropEvery;    // the camera leaves every Nth request unanswered
    bool foreignSender;    // another host sends "STOP" and loud audio to the control's port
};

const LinkCase kLinkCases[] = {
    {"clean", 0, 0, false},
    {"short_replies", 3, 0, false},
    {"lost_replies", 0, 4, false},
    {"foreign_sender", 0, 0, true},
};

class AudioLinkCases : public AudioLink, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(AudioLinkCases, PlaysWhatTheCameraSentUntilItsStop) {
    const LinkCase& c = GetParam();
    AudioServerOptions o = ToneOptions();
    o.stopAfterSeconds = 1.5;
    o.shortEvery = c.shortEvery;
    o.dropEvery = c.dropEvery;
    AudioServer* server = Serve(o);
    ASSERT_NE(server, nullptr);

    std::atomic<bool> injecting{c.foreignSender};
    std::thread injector;
    if (c.foreignSender) {
        injector = std::thread([&] {
            NetSocketHolder socket(NetUdpSocket());
            uint32_t other = 0;
            NetParseDotted("127.0.0.2", &other);
            if (!NetBind(socket.Get(), NetAddress{other, 0})) return;
            std::vector<uint8_t> loud(kAudioReplyBytes, 0x77);
            uint32_t loopback = 0;
            NetParseDotted("127.0.0.1", &loopback);
            while (injecting) {
                if (uint16_t port = AudioServerClientPort(server)) {
                    NetSendTo(socket.Get(), "STOP", 5, NetAddress{loopback, port});
                    NetSendTo(socket.Get(), loud.data(), loud.size(), NetAddress{loopback, port});
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }

    Control control;
    control.StartAudio("127.0.0.1", AudioServerPort(server));
    // The camera's STOP ends all three threads without the control's Stop.
    bool ended = WaitFor([&] { return control.LiveAudioThreads() == 0; }, 20s);
    injecting = false;
    if (injector.joinable()) injector.join();
    ASSERT_TRUE(ended) << "receive " << (control.S().audioReceiveThread != nullptr) << ", keep-alive "
                       << (control.S().audioKeepAliveThread != nullptr) << ", playback "
                       << (control.S().audioPlaybackThread != nullptr);
    EXPECT_EQ(AudioServerStops(server), 1u);
    EXPECT_EQ(control.S().audioStop, 1);
    EXPECT_EQ(FrameQueueCount(control.S().audioQueue), 0u) << "one end marker, taken by playback";
    control.control->Stop();

    std::vector<int16_t> expected = Decode(AudioServerSent(server));
    ASSERT_GE(expected.size(), 5u * kAudioBlockSamples);
    std::vector<int16_t> played = ReadSamples(file_);
    std::string fault;
    size_t heard = MatchPlayed(played, expected, &fault);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(heard, expected.size()) << "every reply is heard once, in order";
}

INSTANTIATE_TEST_SUITE_P(Camera, AudioLinkCases, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioLink, SilentCameraIsAskedAgainUntilItAnswers) {
    AudioSetKeepAliveForTesting(100, 150);
    AudioServerOptions o = ToneOptions();
    o.silent = true;
    AudioServer* server = Serve(o);
    ASSERT_NE(server, nullptr);
    Control control;
    control.StartAudio("127.0.0.1", AudioServerPort(server));
    EXPECT_TRUE(WaitFor([&] { return AudioServerRequests(server) >= 6; }, 5s)) << AudioServerRequests(server);
    EXPECT_EQ(control.LiveAudioThreads(), 3);
    EXPECT_EQ(AudioServerReplies(server), 0u);

    AudioServerSetSilent(server, false);
    EXPECT_TRUE(WaitFor([&] { return AudioServerReplies(server) >= 4; }, 5s)) << AudioServerReplies(server);
    control.control->Stop();
    EXPECT_EQ(control.LiveAudioThreads(), 0);
}

// Scripts set the audio port under the host lock, at any time: the link reads it the same
// way as it starts, and reaches the camera.
TEST_F(AudioLink, PortSetByScriptWhileTheLinkStarts) {
    AudioServer* server = Serve(ToneOptions());
    ASSERT_NE(server, nullptr);
    const uint16_t port = AudioServerPort(server);
    Control control;
    ControlState& s = control.S();
    std::strcpy(s.host, "127.0.0.1");
    s.audioPort = port;
    s.audioOn = 1;
    std::atomic<bool> writing{true};
    std::thread script([&] {
        while (writing) {
            EnterCriticalSection(&s.hostLock);
            s.audioPort = port;
            LeaveCriticalSection(&s.hostLock);
            std::this_thread::sleep_for(1ms);
        }
    });
    control.control->Start();
    EXPECT_TRUE(WaitFor([&] { return AudioServerReplies(server) >= 2; }, 5s)) << AudioServerReplies(server);
    writing = false;
    script.join();
    control.control->Stop();
}

TEST_F(AudioLink, AbandonedLinkEndsTheReceiveAndKeepAliveThreads) {
    AudioSetKeepAliveForTesting(50, 5);
    AudioServerOptions o = ToneOptions();
    o.silent = true;
    AudioServer* server = Serve(o);
    ASSERT_NE(server, nullptr);
    Control control;
    control.StartAudio("127.0.0.1", AudioServerPort(server));
    // After five unanswered repeats the keep-alive gives up and wakes the blocked receive.
    ASSERT_TRUE(WaitFor([&] {
        return control.S().audioReceiveThread == nullptr && control.S().audioKeepAliveThread == nullptr;
    }, 5s));
    EXPECT_EQ(AudioServerRequests(server), 6u);
    EXPECT_EQ(control.S().audioStop, 1);
    EXPECT_NE(control.S().audioPlaybackThread, nullptr) << "playback waits for two replies until Stop";
    control.control->Stop();
    EXPECT_EQ(control.LiveAudioThreads(), 0);
}

struct StopCase {
    const char* name;
    const char* host;
    bool server;
    bool silent;
    bool audioOffAfterStart;
    const char* diskDelayMs;  // a device that hardly ever completes a buffer
};

const StopCase kStopCases[] = {
    {"audio_off", "127.0.0.1", true, false, true, nullptr},
    {"silent_camera", "127.0.0.1", true, true, false, nullptr},
    {"nobody_listening", "127.0.0.1", false, false, false, nullptr},
    {"unknown_host", "no-such-camera.invalid", false, false, false, nullptr},
    {"steady_play", "127.0.0.1", true, false, false, nullptr},
    {"stalled_output", "127.0.0.1", true, false, false, "2000"},
};

class AudioStop : public AudioLink, public ::testing::WithParamInterface<StopCase> {};

TEST_P(AudioStop, StopEndsAllThreeThreadsWithinItsWait) {
    const StopCase& c = GetParam();
    if (c.diskDelayMs) setenv("SDL_DISKAUDIODELAY", c.diskDelayMs, 1);
    uint16_t port = 9;  // discard: nothing answers there
    if (c.server) {
        AudioServerOptions o = ToneOptions();
        o.silent = c.silent;
        AudioServer* server = Serve(o);
        ASSERT_NE(server, nullptr);
        port = AudioServerPort(server);
    }
    Control control;
    control.StartAudio(c.host, port);
    if (c.audioOffAfterStart) control.S().audioOn = 0;
    std::this_thread::sleep_for(1500ms);  // into the state: blocks all busy, waits running
    control.control->Stop();
    EXPECT_EQ(control.S().audioReceiveThread, nullptr);
    EXPECT_EQ(control.S().audioKeepAliveThread, nullptr);
    EXPECT_EQ(control.S().audioPlaybackThread, nullptr);
}

INSTANTIATE_TEST_SUITE_P(States, AudioStop, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Playback alone: a block is sound because it was queued, whatever its first bytes read.
TEST_F(AudioLink, PlaybackPlaysBlocksThatBeginLikeMarkers) {
    auto state = std::make_unique<ControlState>();
    ControlState* s = state.get();
    s->audioOn = 1;
    s->audioQueue = FrameQueueCreate(4);
    const char* starts[2] = {"FREE", "STOP"};
    for (int b = 0; b < 2; ++b) {
        for (int i = 0; i < kAudioBlockPcmBytes; ++i) s->audioBlocks[b][i] = static_cast<uint8_t>(0x41 + (i * 7 + b) % 50);
        std::memcpy(s->audioBlocks[b], starts[b], 5);
        s->audioBlockBusy[b] = 1;
    }
    // The samples as queued, before the completion marks the blocks free.
    std::vector<int16_t> expected(2 * kAudioBlockSamples);
    std::memcpy(expected.data(), s->audioBlocks[0], kAudioBlockPcmBytes);
    std::memcpy(expected.data() + kAudioBlockSamples, s->audioBlocks[1], kAudioBlockPcmBytes);
    FrameQueuePut(s->audioQueue, s->audioBlocks[0]);
    FrameQueuePut(s->audioQueue, s->audioBlocks[1]);
    FrameQueuePut(s->audioQueue, const_cast<char*>(kAudioEndMarker));

    std::thread playback(AudioPlaybackThread, s);
    playback.join();  // the end marker ends it once both blocks have played

    std::string fault;
    EXPECT_EQ(MatchPlayed(ReadSamples(file_), expected, &fault), expected.size()) << fault;
    for (int b = 0; b < 2; ++b) {
        EXPECT_EQ(s->audioBlockBusy[b], 0) << "block " << b << " handed back";
        EXPECT_EQ(std::memcmp(s->audioBlocks[b], "FREE", 5), 0);
    }
    FrameQueueDestroy(&s->audioQueue);
}

// Replies the link drops (short ones here) do not speed the requests up: request starts stay
// at least 100 ms apart whatever the reply was.
TEST_F(AudioLink, DroppedRepliesKeepTheRequestPace) {
    AudioServerOptions o = ToneOptions();
    o.shortEvery = 1;  // every reply is cut short
    AudioServer* server = Serve(o);
    ASSERT_NE(server, nullptr);
    Control control;
    control.StartAudio("127.0.0.1", AudioServerPort(server));
    ASSERT_TRUE(WaitFor([&] { return AudioServerRequests(server) > 0; }, 5s));
    const uint64_t first = AudioServerRequests(server);
    std::this_thread::sleep_for(2s);
    const uint64_t inTwoSeconds = AudioServerRequests(server) - first;
    control.control->Stop();
    // 20 at most at 100 ms apart, and the keep-alive's repeats (every 400 ms) on top.
    EXPECT_LE(inTwoSeconds, 20u + 6u);
    EXPECT_GE(inTwoSeconds, 5u);
}

}  // namespace
