#include "sim/fault_schedule.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "sim/audio_server.h"
#include "sim/services.h"
#include "sim/sim_context.h"

namespace {

// Long enough to pass the viewer's 16 s silence limit.
constexpr uint32_t kSilenceSeconds = 18;
constexpr int64_t kRefuseMs = 5000;
constexpr int64_t kAudioOutageMs = 8000;
constexpr int64_t kAudioFaultMs = 6000;

enum class Fault { BadMarker, Drop, Silence, Oversize, ZeroLength, AudioOutage, AudioDrop, AudioShort, Refuse };

constexpr Fault kFaults[] = {Fault::BadMarker,   Fault::Drop,      Fault::Silence,    Fault::Oversize, Fault::ZeroLength,
                             Fault::AudioOutage, Fault::AudioDrop, Fault::AudioShort, Fault::Refuse};

const char* FaultName(Fault f) {
    switch (f) {
    case Fault::BadMarker: return "bad-marker";
    case Fault::Drop: return "drop";
    case Fault::Silence: return "silence";
    case Fault::Oversize: return "oversize";
    case Fault::ZeroLength: return "zero-length";
    case Fault::AudioOutage: return "audio-outage";
    case Fault::AudioDrop: return "audio-drop";
    case Fault::AudioShort: return "audio-short";
    default: return "refuse";
    }
}

class FaultSchedule final : public SimService {
public:
    explicit FaultSchedule(SimContext* context) : c_(context) {}
    ~FaultSchedule() override { Stop(); }
    const char* Name() const override { return "faults"; }
    bool Start(std::string*) override {
        SimFaults& f = c_->options.faults;
        if (f.everySeconds == 0) return true;
        if (!f.seedGiven) f.seed = std::random_device{}();
        std::printf("kv2cam: a fault every %u s, seed %u\n", f.everySeconds, f.seed);
        std::fflush(stdout);
        thread_ = std::thread(&FaultSchedule::Run, this);
        return true;
    }
    void Stop() override {  // the owner has raised c_->stopping
        if (thread_.joinable()) thread_.join();
    }

private:
    // Arms faults until the camera stops; ends the timed audio faults when their time is up.
    // Wakes every 50 ms: the camera's stop flag has no waker.
    void Run() {
        const SimFaults& f = c_->options.faults;
        std::mt19937 random(f.seed);
        std::uniform_int_distribution<size_t> pick(0, sizeof kFaults / sizeof kFaults[0] - 1);
        int64_t next = int64_t{f.everySeconds} * 1000;
        while (!c_->stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const int64_t now = c_->ElapsedMs();
            EndAudioFaults(now);
            if (now < next) continue;
            next += int64_t{f.everySeconds} * 1000;
            const Fault fault = kFaults[pick(random)];
            // A fault of the frames is reported by the stream that takes it (a silence armed
            // during another one waits for the next connection); the timed ones start now.
            if (Arm(fault, now)) c_->Fault(FaultName(fault));
        }
        EndAudioFaults(INT64_MAX);
    }

    // True for the faults that take effect at once.
    bool Arm(Fault fault, int64_t now) {
        SimArmedFaults& a = c_->armed;
        AudioServer* audio = c_->audioServer.load();
        switch (fault) {
        case Fault::BadMarker: a.badMarker = true; return false;
        case Fault::Drop: a.drop = true; return false;
        case Fault::Silence: a.silenceSeconds = kSilenceSeconds; return false;
        case Fault::Oversize: a.oversize = true; return false;
        case Fault::ZeroLength: a.zeroLength = true; return false;
        case Fault::Refuse:  // the stream drops too, so the viewer meets the refusals
            a.refuseUntilMs = now + kRefuseMs;
            a.refuseDrop = true;
            return true;
        case Fault::AudioOutage:
            if (audio) AudioServerSetSilent(audio, true);
            silentUntil_ = now + kAudioOutageMs;
            return true;
        case Fault::AudioDrop:
            if (audio) AudioServerSetDropEvery(audio, 2);
            dropUntil_ = now + kAudioFaultMs;
            return true;
        case Fault::AudioShort:
            if (audio) AudioServerSetShortEvery(audio, 2);
            shortUntil_ = now + kAudioFaultMs;
            return true;
        }
        return false;
    }

    // Puts back what the command line asked for once a timed audio fault is over.
    void EndAudioFaults(int64_t now) {
        AudioServer* audio = c_->audioServer.load();
        const SimAudio& o = c_->options.audio;
        if (silentUntil_ && now >= silentUntil_) {
            if (audio) AudioServerSetSilent(audio, o.silent);
            silentUntil_ = 0;
        }
        if (dropUntil_ && now >= dropUntil_) {
            if (audio) AudioServerSetDropEvery(audio, o.dropEvery);
            dropUntil_ = 0;
        }
        if (shortUntil_ && now >= shortUntil_) {
            if (audio) AudioServerSetShortEvery(audio, o.shortEvery);
            shortUntil_ = 0;
        }
    }

    SimContext* c_;
    std::thread thread_;
    int64_t silentUntil_ = 0, dropUntil_ = 0, shortUntil_ = 0;  // scheduler thread only
};

}  // namespace

std::unique_ptr<SimService> MakeFaultSchedule(SimContext* context) { return std::make_unique<FaultSchedule>(context); }
