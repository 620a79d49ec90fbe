// Lets a container watch the controls' status texts and frame count (kv2view prints them
// when headless).
#pragma once
#include <cstdint>

using StatusObserver = void (*)(const char* text);
// Installs the observer (null removes it). Called from any thread, so it must be quick and
// thread-safe.
void SetStatusObserver(StatusObserver observer);
// Reports a status text that was just stored.
void PublishStatusText(const char* text);

// Counts complete frames handed from the receive threads to their decode threads, for the
// container to report. Can't fail.
void PublishFrameArrived();
uint64_t FramesArrived();
