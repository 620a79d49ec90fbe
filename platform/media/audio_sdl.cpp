// Waveform output on SDL2's audio callback. Each output keeps a FIFO of queued headers; the
// callback copies from it and reports a buffer done one callback after its last byte left,
// which is when the device has played it (SDL hands the callback's block to the sound server
// or file right after the callback returns).
//
// Without a usable device the same FIFO is drained by a thread of our own at the stream's
// real-time pace, writing nowhere: the audio link keeps flowing (and recording keeps its
// sound) on a machine without sound. SDL's own "dummy" driver would not do: it serves one
// output per process, and switching drivers would close every other control's output.
#include "platform/media/audio.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr uint32_t kPeriodFrames = 512;  // 46 ms at 11025 Hz: completions come close to a buffer's end
}

struct WaveOut {
    SDL_AudioDeviceID device = 0;  // 0: the silent output
    WaveOutProc callback = nullptr;
    void* instance = nullptr;
    uint8_t silence = 0;
    uint32_t frameBytes = 1;
    uint32_t rate = 11025;

    std::mutex lock;               // guards the fields below; held while callbacks run
    std::deque<WAVEHDR*> queued;   // front is playing
    uint32_t frontOffset = 0;      // bytes of the front header already handed out
    std::vector<WAVEHDR*> played;  // all bytes handed out; WOM_DONE at the next period

    // The silent output's pacing thread.
    std::thread pacer;
    std::condition_variable wake;
    bool quit = false;
};

namespace {

std::mutex driverLock;  // guards the fields below
bool driverTried = false;
bool driverReady = false;
int driverUsers = 0;  // open outputs on a real device: the last one to close shuts SDL down
std::string driverProblem;
bool announced = false;

// One line for the whole process, not a screen of library messages.
void Announce(const std::string& reason) {
    if (announced) return;
    announced = true;
    std::fprintf(stderr, "vistrel: no sound output (%s); camera audio is received but not heard\n",
                 reason.empty() ? "no device" : reason.c_str());
}

// Balances SDL_InitSubSystem; once SDL has nothing else up, SDL itself goes too. Called with
// driverLock held.
void ShutDownDriver() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_WasInit(0) == 0) SDL_Quit();
}

// Brings up SDL's audio once per process (again after the last output closed). SDL is told to leave the signal handlers alone,
// or Ctrl-C and SIGTERM would be swallowed as SDL_QUIT events nobody reads.
bool InitDriver() {
    if (driverTried) return driverReady;
    driverTried = true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "vistrel");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        driverProblem = SDL_GetError();
        return false;
    }
    // A driver that initialises but lists no output (ALSA without a sound card) would fail
    // only at open, after a screen of library messages.
    if (SDL_GetNumAudioDevices(0) == 0) {
        driverProblem = std::string(SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "audio") +
                        " lists no output device";
        ShutDownDriver();  // nothing will use it: every init is balanced
        return false;
    }
    driverReady = true;
    return true;
}

void CompleteHeader(WaveOut* out, WAVEHDR* header) {
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    out->callback(out, WOM_DONE, out->instance, header);
}

// Hands out length bytes of queued sound into stream (null: nowhere), silence past the end
// of the queue. Called with out->lock held.
void FillLocked(WaveOut* out, uint8_t* stream, uint32_t length) {
    // What the previous period finished has been played by now.
    for (WAVEHDR* header : out->played) CompleteHeader(out, header);
    out->played.clear();

    while (length > 0 && !out->queued.empty()) {
        WAVEHDR* header = out->queued.front();
        uint32_t playable = header->dwBufferLength - header->dwBufferLength % out->frameBytes;
        uint32_t n = std::min(length, playable - out->frontOffset);
        if (stream) {
            std::memcpy(stream, header->lpData + out->frontOffset, n);
            stream += n;
        }
        length -= n;
        out->frontOffset += n;
        if (out->frontOffset == playable) {
            out->played.push_back(header);
            out->queued.pop_front();
            out->frontOffset = 0;
        }
    }
    // An empty queue runs dry on silence; the next write resumes the sound.
    if (stream && length > 0) std::memset(stream, out->silence, length);
}

void SDLCALL DeviceCallback(void* userdata, Uint8* stream, int length) {
    auto* out = static_cast<WaveOut*>(userdata);
    std::lock_guard lock(out->lock);
    FillLocked(out, stream, static_cast<uint32_t>(length));
}

void SilentPacer(WaveOut* out) {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(1000000ull * kPeriodFrames / out->rate);
    auto next = Clock::now();
    std::unique_lock lock(out->lock);
    while (!out->quit) {
        next += period;
        if (out->wake.wait_until(lock, next, [out] { return out->quit; })) break;
        FillLocked(out, nullptr, kPeriodFrames * out->frameBytes);
    }
}

}  // namespace

uint32_t waveOutOpen(HWAVEOUT* result, const WAVEFORMATEX* format, WaveOutProc callback, void* instance) {
    if (!result || !format || !callback) return MMSYSERR_INVALPARAM;
    *result = nullptr;
    if (format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels < 1 || format->nChannels > 2 ||
        (format->wBitsPerSample != 8 && format->wBitsPerSample != 16) || format->nSamplesPerSec < 1000 ||
        format->nSamplesPerSec > 192000)
        return WAVERR_BADFORMAT;
    auto* out = new (std::nothrow) WaveOut;
    if (!out) return MMSYSERR_NOMEM;
    out->callback = callback;
    out->instance = instance;
    out->frameBytes = format->nChannels * (format->wBitsPerSample / 8u);
    out->rate = format->nSamplesPerSec;
    out->silence = format->wBitsPerSample == 8 ? 0x80 : 0;

    SDL_AudioSpec want{};
    want.freq = static_cast<int>(format->nSamplesPerSec);
    want.format = format->wBitsPerSample == 16 ? AUDIO_S16LSB : AUDIO_U8;
    want.channels = static_cast<Uint8>(format->nChannels);
    want.samples = kPeriodFrames;
    want.callback = DeviceCallback;
    want.userdata = out;
    {
        std::lock_guard lock(driverLock);
        if (InitDriver()) {
            SDL_AudioSpec have{};
            out->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (out->device) {
                ++driverUsers;
            } else {
                Announce(SDL_GetError());
                if (driverUsers == 0) {
                    ShutDownDriver();
                    driverTried = driverReady = false;
                }
            }
        } else {
            Announce(driverProblem);
        }
    }
    callback(out, WOM_OPEN, instance, nullptr);
    if (out->device) {
        SDL_PauseAudioDevice(out->device, 0);
    } else {
        try {
            out->pacer = std::thread(SilentPacer, out);
        } catch (...) {
            delete out;
            return MMSYSERR_NODRIVER;
        }
    }
    *result = out;
    return MMSYSERR_NOERROR;
}

uint32_t waveOutPrepareHeader(HWAVEOUT out, WAVEHDR* header) {
    if (!out) return MMSYSERR_INVALHANDLE;
    if (!header || !header->lpData) return MMSYSERR_INVALPARAM;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

uint32_t waveOutWrite(HWAVEOUT out, WAVEHDR* header) {
    if (!out) return MMSYSERR_INVALHANDLE;
    if (!header || !header->lpData) return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    std::lock_guard lock(out->lock);
    out->queued.push_back(header);
    return MMSYSERR_NOERROR;
}

uint32_t waveOutReset(HWAVEOUT out) {
    if (!out) return MMSYSERR_INVALHANDLE;
    std::lock_guard lock(out->lock);
    std::vector<WAVEHDR*> returned;
    returned.swap(out->played);
    returned.insert(returned.end(), out->queued.begin(), out->queued.end());
    out->queued.clear();
    out->frontOffset = 0;
    for (WAVEHDR* header : returned) CompleteHeader(out, header);
    return MMSYSERR_NOERROR;
}

uint32_t waveOutClose(HWAVEOUT out) {
    if (!out) return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard lock(out->lock);
        if (!out->queued.empty() || !out->played.empty()) return WAVERR_STILLPLAYING;
        out->quit = true;
    }
    // Both join the thread that runs the callbacks: none runs after this.
    if (out->device) {
        SDL_CloseAudioDevice(out->device);
        std::lock_guard lock(driverLock);
        if (--driverUsers == 0) {
            ShutDownDriver();
            driverTried = driverReady = false;
        }
    } else {
        out->wake.notify_all();
        out->pacer.join();
    }
    out->callback(out, WOM_CLOSE, out->instance, nullptr);
    delete out;
    return MMSYSERR_NOERROR;
}
