// kv2cam's motion detection: the areas the viewer defines with "kv450-md" lines, reported
// back as the motion regions of every frame, and the motion alarm on chosen frames.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/frames.h"

struct SimOptions;

// One area as the last definition line gave it.
struct SimMotionArea {
    bool defined = false;
    int sensitivity = 0;
    uint16_t left = 0, top = 0, right = 0, bottom = 0;
};

struct SimMotionState {
    std::mutex lock;
    SimMotionArea areas[4];
};

// Parses the words of a definition line, "kv450-md AAAA SSSS LLLL TTTT RRRR BBBB", and stores
// the area. False (nothing changes) for an area number outside 0..3 or numbers missing or
// out of range.
bool SimMotionDefine(SimMotionState* state, const std::string& words);

// The four region records of a frame: each defined area in its own colour; before any
// definition, two default areas in the upper left and lower right of the picture. Can't fail.
void SimMotionRegions(SimMotionState* state, int width, int height, SimInfo::Region regions[4]);

// Whether frame number carries the motion alarm: every alarmEvery-th frame, and the frames
// listed in alarmFrames.
bool SimMotionAlarm(const SimOptions& options, uint32_t number);

// Parses "N[,N...]" (frame numbers from 1) for --alarm-at. False on anything else.
bool SimParseFrameList(const std::string& text, std::vector<uint32_t>* frames);
