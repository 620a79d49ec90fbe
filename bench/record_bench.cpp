// The recorder's cost and its effect on the screen.
//  - BM_RecorderFrame/0 (iyuv): one 704x576 frame through the whole recorder: handed over in
//    the ring as the decode thread does it, taken by the recording thread, converted to IYUV,
//    written and flushed to a file in a temporary folder. Process CPU per frame, against
//  - BM_RecorderFrame/1 (mjpg): the same with RecordFormat=mjpg: kv2cam's 704x576 JPEG of the
//    frame handed over and written as it is; and
//  - BM_SwscaleBgr24ToYuv420p: libswscale's conversion of the same frame alone.
//  - BM_RepairOneGigabyte: a 1 GiB IYUV recording with audio, cut off by _exit in a child
//    process, made whole by AviRepair: the time it takes.
//  - BM_ScreenWhileRecording/0 and /1: a started control showing kv2cam's 704x576 pictures
//    for a few seconds, without and with a recording at 10 f/s: pictures the camera sent and
//    pictures the window showed per second, and frames recorded.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/ckv2.h"
#include "platform/media/avi.h"
#include "platform/media/avi_repair.h"
#include "platform/ui/gdi.h"
#include "platform/ui/ui.h"
#include "record/record_dialog.h"
#include "record/recording_thread.h"
#include "sim/frames.h"
#include "sim/sim_camera.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

using namespace std::chrono_literals;
constexpr int kWidth = 704, kHeight = 576;
constexpr int kFrames = 300;

std::vector<uint8_t> Picture() {
    std::vector<uint8_t> dib(static_cast<size_t>(kWidth) * kHeight * 3);
    uint32_t seed = 42;
    for (size_t i = 0; i < dib.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        dib[i] = static_cast<uint8_t>((i / 3 % kWidth) / 4 + (seed >> 28));
    }
    return dib;
}

std::filesystem::path TempRoot() {
    auto dir = std::filesystem::temp_directory_path() / ("record_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "c" / "tmp" / "webcam");
    ::setenv("KV2_ROOT", dir.c_str(), 1);
    return dir;
}

// Polls with short sleeps, so the waiting thread adds little to the process CPU measured.
bool WaitUntil(auto condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(100us);
    }
    return condition();
}

// The camera's JPEG of a 704x576 test-pattern frame, without its information segment.
std::vector<uint8_t> CameraJpeg() {
    SimOptions options;
    options.width = kWidth;
    options.height = kHeight;
    std::string error;
    auto source = SimFrameSource::Open(options, &error);
    if (!source) return {};
    const std::vector<uint8_t>& payload = source->Get(0)->payload;
    std::vector<uint8_t> jpeg(payload.size());
    jpeg.resize(CopyJpegWithoutInfoSegment(payload.data(), static_cast<uint32_t>(payload.size()), jpeg.data(),
                                           static_cast<uint32_t>(jpeg.size())));
    return jpeg;
}

// range(0): 0 iyuv, 1 mjpg. The recording's clock is moved one frame interval per frame, so
// every frame handed over is due at once and the loop measures the recorder, not the clock.
void BM_RecorderFrame(benchmark::State& state) {
    const bool mjpg = state.range(0) == 1;
    const auto root = TempRoot();
    ControlLifetime life;
    life.addReference = life.releaseReference = [](void*) {};
    auto s = std::make_unique<ControlState>();
    ControlStateConstruct(s.get(), &life);
    s->handover.shown.width = kWidth;
    s->handover.shown.height = kHeight;
    PrepareRecorder(s.get());
    s->handover.record.frameRate = 25;
    s->recorder.format = mjpg ? kRecordMjpg : kRecordIyuv;
    RecordUseFakeClockForTesting(s.get());
    const std::vector<uint8_t> frame = mjpg ? CameraJpeg() : Picture();
    if (frame.empty() || !RecordingStart(s.get(), "c:\\tmp\\webcam\\bench.avi") ||
        !WaitUntil([&] { return s->handover.record.recorderState == RecorderPhase::Recording && s->recorderIdle == 0; }, 10000ms)) {
        state.SkipWithError("recording did not start");
        return;
    }
    RecordRing& ring = s->handover.record;
    int32_t written = 0;
    for (auto _ : state) {
        RecordAdvanceClockForTesting(s.get(), 40);
        EnterCriticalSection(&ring.lock);
        RecordRingSlot& slot = ring.slots[ring.writeIndex];
        const bool free = slot.fill == 0 && slot.capacity >= frame.size();
        if (free) {
            std::memcpy(slot.buffer, frame.data(), frame.size());
            slot.length = static_cast<uint32_t>(frame.size());
            ++slot.fill;
            ReleaseSemaphore(ring.videoReady.load(), 1);
            ring.writeIndex = (ring.writeIndex + 1) % kRecordRingSlots;
        }
        LeaveCriticalSection(&ring.lock);
        const int32_t target = written++;
        if (!free || !WaitUntil([&] { return slot.fill == 0 && s->recorder.lastFrameIndex >= target; }, 10000ms)) {
            state.SkipWithError("the recorder did not take the frame");
            break;
        }
    }
    // The frame written in the last wait may still be on its way to the file: the bytes are
    // counted once the file is closed.
    RecordingStopAndWait(s.get(), 10000);
    std::error_code error;
    const auto bytes = std::filesystem::file_size(root / "c" / "tmp" / "webcam" / "bench.avi", error);
    state.counters["bytes_per_frame"] = error ? 0.0 : static_cast<double>(bytes) / static_cast<double>(written);
    std::filesystem::remove_all(root);
}

void BM_SwscaleBgr24ToYuv420p(benchmark::State& state) {
    const std::vector<uint8_t> dib = Picture();
    std::vector<uint8_t> yuv(static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, kWidth, kHeight, 1)));
    SwsContext* scale = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
    uint8_t* planes[4];
    int strides[4];
    av_image_fill_arrays(planes, strides, yuv.data(), AV_PIX_FMT_YUV420P, kWidth, kHeight, 1);
    const int row = kWidth * 3;
    const uint8_t* source[1] = {dib.data() + static_cast<size_t>(row) * (kHeight - 1)};
    const int sourceStride[1] = {-row};
    for (auto _ : state) {
        sws_scale(scale, source, sourceStride, 0, kHeight, planes, strides);
        benchmark::DoNotOptimize(yuv.data());
    }
    sws_freeContext(scale);
}

uint64_t Presented(HWND window) {
    std::shared_ptr<Surface> surface = UiWindowSurface(window);
    if (!surface) return 0;
    std::lock_guard lock(surface->lock);
    return surface->presentedGeneration;
}

// range(0): 1 to record at 10 f/s while the pictures are shown.
void BM_ScreenWhileRecording(benchmark::State& state) {
    const auto root = TempRoot();
    SimOptions options;
    options.port = 0;
    options.quiet = true;
    options.width = kWidth;
    options.height = kHeight;
    options.fps = 25;
    std::string error;
    SimCamera* camera = SimCameraStart(options, &error);
    if (!camera) {
        state.SkipWithError(error.c_str());
        return;
    }
    IKV2* k = nullptr;
    CKV2::Create(IID_IKV2, reinterpret_cast<void**>(&k));
    auto* control = static_cast<CKV2*>(k);
    RECT r{0, 0, kWidth, kHeight};
    control->InPlaceActivate(nullptr, &r);
    BSTR host = BstrFromUtf8("127.0.0.1");
    control->put_IP(host);
    SysFreeString(host);
    control->put_Port(SimCameraPort(camera));
    control->put_video_on(1);
    control->Start();
    ControlState& s = control->State();
    WaitUntil([&] { return s.handover.shown.width.load() == kWidth; }, 10000ms);
    const bool record = state.range(0) == 1;
    if (record) {
        s.handover.record.frameRate = 10;
        RecordingStart(&s, "c:\\tmp\\webcam\\screen.avi");
    }
    UiRunFor(1.0);  // settle
    double shown = 0, sent = 0, seconds = 0;
    int32_t recorded = 0;
    for (auto _ : state) {
        const uint64_t shown0 = Presented(s.window);
        const uint32_t sent0 = SimCameraFramesSent(camera);
        const auto start = std::chrono::steady_clock::now();
        UiRunFor(5.0);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        shown = static_cast<double>(Presented(s.window) - shown0);
        sent = static_cast<double>(SimCameraFramesSent(camera) - sent0);
        state.SetIterationTime(seconds);
    }
    if (record) {
        recorded = s.recorder.lastFrameIndex + 1;
        RecordingStopAndWait(&s, 10000);
    }
    state.counters["sent_per_s"] = sent / seconds;
    state.counters["shown_per_s"] = shown / seconds;
    state.counters["recorded_frames"] = recorded;
    control->Stop();
    control->InPlaceDeactivate();
    control->Release();
    SimCameraStop(camera);
    std::filesystem::remove_all(root);
}

// A recording of about 1 GiB (IYUV 704x576 at 10 f/s and the camera's audio) left unclosed
// by a child that ends without closing it, then repaired.
void BM_RepairOneGigabyte(benchmark::State& state) {
    const auto root = TempRoot();
    const std::string path = (root / "big.avi").string();
    const pid_t child = ::fork();
    if (child == 0) {
        AviOpenParams p;
        p.path = path.c_str();
        p.width = kWidth;
        p.height = kHeight;
        p.framesPerSecond = 10;
        const AviAudioFormat audio;
        p.audio = &audio;
        AviWriter* w = nullptr;
        if (AviOpen(p, &w) != 0) ::_exit(1);
        const std::vector<uint8_t> dib = Picture();
        std::vector<uint8_t> chunk(1024, 0);
        for (int i = 0; AviBytesWritten(w) < (1ull << 30); ++i) {
            if (AviWriteVideoFrame(w, dib.data()) != 0) ::_exit(2);
            if (i % 2 == 0 && AviWriteAudioChunk(w, chunk.data(), chunk.size()) != 0) ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("could not write the recording");
        return;
    }
    const double bytes = static_cast<double>(std::filesystem::file_size(path));
    AviRepairReport report;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (AviRepair(path.c_str(), &report) != S_OK) state.SkipWithError("repair failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["file_GiB"] = bytes / (1ull << 30);
    state.counters["frames"] = static_cast<double>(report.videoFrames);
    std::filesystem::remove_all(root);
}

}  // namespace

BENCHMARK(BM_RecorderFrame)->Arg(0)->Arg(1)->Iterations(kFrames)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_RepairOneGigabyte)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwscaleBgr24ToYuv420p)->Iterations(kFrames)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ScreenWhileRecording)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    UiInit(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    UiShutdown();
    return 0;
}
