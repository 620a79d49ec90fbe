// The pace of a camera's audio. The camera answers each "AUDIO" request at once, so the
// link asks as fast as its blocks come back free; the viewer frees a block only once it has
// played. The bridge has no sound device, so it holds each block for the time it would take
// to play and frees it then: the link then asks at the camera's own rate (11025 samples a
// second) instead of every 100 ms.
#pragma once
#include <cstdint>
#include <deque>

// One block's playing time: 2,020 samples at 11,025 Hz (about 183 ms).
inline constexpr int64_t kAudioBlockPlayUs = 2020LL * 1000000 / 11025;

struct AudioPacer {
    struct Held {
        int index;
        int64_t endUs;  // when it has played; 0 while playback has not started
    };
    std::deque<Held> held;  // in playing order
    bool started = false;   // like the viewer, playback starts once two blocks wait ...
    int64_t firstHeldUs = 0;  // ... or once the first one has waited this long
    int64_t playEndUs = 0;    // when the last scheduled block has played
};

// How long a lone first block waits for a second one before it plays anyway.
inline constexpr int64_t kAudioPrimeWaitUs = 500000;

// Holds block index, taken at nowUs (microseconds of any steady clock). Can't fail.
void AudioPacerTake(AudioPacer* pacer, int index, int64_t nowUs);
// Moves the blocks that have played by nowUs, in order, into done (at most max); returns
// their count. A device that ran dry starts again with the next block, as a sound card does.
int AudioPacerDue(AudioPacer* pacer, int64_t nowUs, int* done, int max);
// Microseconds from nowUs until something is due (a block has played, or the wait for a
// second block is over); -1 when nothing is held. Can't fail.
int64_t AudioPacerNextUs(const AudioPacer* pacer, int64_t nowUs);
