// Waveform audio output: open a PCM stream, hand it buffers, get a callback as each one has
// played. Names, codes and record layouts are those of the waveform interface the control was
// written against; the sound goes out through SDL2.
//
// SDL_AUDIODRIVER picks the driver as usual ("disk" with SDL_DISKAUDIOFILE, or "dummy", in
// tests). When the chosen driver has no usable device the output falls back to a silent one
// after saying so once on stderr, so a machine without sound still runs its audio link.
#pragma once
#include <cstdint>

struct WaveOut;
using HWAVEOUT = WaveOut*;

#pragma pack(push, 1)
struct WAVEFORMATEX {  // 18 bytes, as stored in files
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

struct WAVEHDR {
    uint8_t* lpData;
    uint32_t dwBufferLength;
    uint32_t dwBytesRecorded;
    uintptr_t dwUser;
    uint32_t dwFlags;
    uint32_t dwLoops;
    WAVEHDR* lpNext;
    uintptr_t reserved;
};

constexpr uint16_t WAVE_FORMAT_PCM = 1;

constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

constexpr uint32_t WOM_OPEN = 0x3BB;
constexpr uint32_t WOM_CLOSE = 0x3BC;
constexpr uint32_t WOM_DONE = 0x3BD;

constexpr uint32_t MMSYSERR_NOERROR = 0;
constexpr uint32_t MMSYSERR_ERROR = 1;
constexpr uint32_t MMSYSERR_INVALHANDLE = 5;
constexpr uint32_t MMSYSERR_NODRIVER = 6;
constexpr uint32_t MMSYSERR_NOMEM = 7;
constexpr uint32_t MMSYSERR_INVALPARAM = 11;
constexpr uint32_t WAVERR_BADFORMAT = 32;
constexpr uint32_t WAVERR_STILLPLAYING = 33;
constexpr uint32_t WAVERR_UNPREPARED = 34;

// Called with WOM_OPEN and WOM_CLOSE from the thread that opens or closes, and with WOM_DONE
// for each buffer that has played, from the output's own thread or from waveOutReset's
// caller. It must not call back into waveOut*: it may only mark the buffer and wake a thread.
using WaveOutProc = void (*)(HWAVEOUT out, uint32_t message, void* instance, WAVEHDR* header);

// Opens the default output for format (PCM, 1 or 2 channels, 8 or 16 bits) and starts it.
// MMSYSERR_NOERROR with *out set; WAVERR_BADFORMAT for another format; MMSYSERR_NODRIVER
// when no output at all can be had (not even a silent one); MMSYSERR_NOMEM.
uint32_t waveOutOpen(HWAVEOUT* out, const WAVEFORMATEX* format, WaveOutProc callback, void* instance);
// Marks a header ready for waveOutWrite. MMSYSERR_INVALPARAM for a null header or data.
uint32_t waveOutPrepareHeader(HWAVEOUT out, WAVEHDR* header);
// Queues dwBufferLength bytes of lpData (a partial sample frame at the end is not played).
// The header and its data belong to the output until its WOM_DONE. WAVERR_UNPREPARED,
// WAVERR_STILLPLAYING when the header is already queued, MMSYSERR_INVALHANDLE.
uint32_t waveOutWrite(HWAVEOUT out, WAVEHDR* header);
// Stops playing and returns every queued header with WOM_DONE (on the caller's thread).
uint32_t waveOutReset(HWAVEOUT out);
// Closes the output; WAVERR_STILLPLAYING (and nothing happens) while headers are queued.
// No callback runs after it returns.
uint32_t waveOutClose(HWAVEOUT out);
