/*
 * Holds each audio block for its playing time and hands it back once played. Playback starts once
 * two blocks wait, or 500 ms after the first.
 */
#include "bridge/audio_pacer.h"

#include <algorithm>

namespace {

void Schedule(AudioPacer* p, int64_t nowUs) {
    for (AudioPacer::Held& h : p->held) {
        if (h.endUs != 0) continue;
        // Each block ends one block after the later of now and the last end. With playEndUs
        // 1,000,000 and now 1,200,000, the end is 1,383,219.
        p->playEndUs = std::max(p->playEndUs, nowUs) + kAudioBlockPlayUs;
        h.endUs = p->playEndUs;
    }
}

void StartIfPrimed(AudioPacer* p, int64_t nowUs) {
    if (p->started || p->held.empty()) return;
    // A lone block waits until kAudioPrimeWaitUs has passed since it came.
    if (p->held.size() < 2 && nowUs - p->firstHeldUs < kAudioPrimeWaitUs) return;
    p->started = true;
    // From the moment it should have started, however late this call comes.
    Schedule(p, std::min(nowUs, p->firstHeldUs + kAudioPrimeWaitUs));
}

}  // namespace

void AudioPacerTake(AudioPacer* p, int index, int64_t nowUs) {
    if (p->held.empty()) p->firstHeldUs = nowUs;
    p->held.push_back({index, 0});
    if (p->started) Schedule(p, nowUs);
    StartIfPrimed(p, nowUs);
}

int AudioPacerDue(AudioPacer* p, int64_t nowUs, int* done, int max) {
    StartIfPrimed(p, nowUs);
    int n = 0;
    while (n < max && !p->held.empty() && p->held.front().endUs != 0 && p->held.front().endUs <= nowUs) {
        done[n++] = p->held.front().index;
        p->held.pop_front();
    }
    return n;
}

int64_t AudioPacerNextUs(const AudioPacer* p, int64_t nowUs) {
    if (p->held.empty()) return -1;
    const int64_t at = p->started ? p->held.front().endUs : p->firstHeldUs + kAudioPrimeWaitUs;
    return std::max<int64_t>(0, at - nowUs);
}
