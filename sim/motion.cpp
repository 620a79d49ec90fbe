/*
 * Keeps the four motion areas the viewer defines, turns them into each frame's region records,
 * decides which frames carry the motion alarm and parses the --alarm-at list. SimMotionDefine
 * writes an area under the state's lock and SimMotionRegions reads all four under the same lock,
 * so a frame being built never sees a half-written area.
 */
#include "sim/motion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/options.h"

namespace {

// Colour codes of the four areas: green, yellow, cyan, red.
constexpr uint8_t kAreaColours[4] = {1, 3, 6, 0};

}  // namespace

// Example: "kv450-md 2 50 10 20 300 200" sets area 2 with sensitivity 50 and corners (10,20) and
// (300,200); strtol skips the spaces between numbers. The lock is taken only after all six numbers
// passed, so a rejected line changes nothing.
bool SimMotionDefine(SimMotionState* state, const std::string& words) {
    const char* p = words.c_str();
    if (std::strncmp(p, "kv450-md ", 9) != 0) return false;
    p += 9;
    long v[6];
    for (long& value : v) {
        char* end = nullptr;
        value = std::strtol(p, &end, 10);
        if (end == p || value < 0 || value > 65535) return false;
        p = end;
    }
    if (v[0] > 3) return false;
    std::lock_guard guard(state->lock);
    SimMotionArea& a = state->areas[v[0]];
    a.defined = true;
    a.sensitivity = int(v[1]);
    a.left = uint16_t(v[2]);
    a.top = uint16_t(v[3]);
    a.right = uint16_t(v[4]);
    a.bottom = uint16_t(v[5]);
    return true;
}

void SimMotionRegions(SimMotionState* state, int width, int height, SimInfo::Region regions[4]) {
    std::lock_guard guard(state->lock);
    bool any = false;
    for (int k = 0; k < 4; ++k) {
        const SimMotionArea& a = state->areas[k];
        regions[k] = {a.defined, kAreaColours[k], a.left, a.top, a.right, a.bottom};
        any = any || a.defined;
    }
    // Once any area is defined, only the definitions are reported; the defaults below apply only
    // while none is.
    if (any) return;
    uint16_t w = uint16_t(width), h = uint16_t(height);
    // Defaults for 640x480: area 0 from (80,60) to (240,180), area 1 from (400,300) to (560,420);
    // areas 2 and 3 keep their undefined records.
    regions[0] = {true, kAreaColours[0], uint16_t(w / 8), uint16_t(h / 8), uint16_t(w * 3 / 8), uint16_t(h * 3 / 8)};
    regions[1] = {true, kAreaColours[1], uint16_t(w * 5 / 8), uint16_t(h * 5 / 8), uint16_t(w * 7 / 8),
                  uint16_t(h * 7 / 8)};
}

bool SimMotionAlarm(const SimOptions& options, uint32_t number) {
    // alarmEvery 0 turns the periodic alarm off; with 25, frames 25, 50 and 75 carry it.
    if (options.alarmEvery && number % options.alarmEvery == 0) return true;
    return std::find(options.alarmFrames.begin(), options.alarmFrames.end(), number) != options.alarmFrames.end();
}

bool SimParseFrameList(const std::string& text, std::vector<uint32_t>* frames) {
    std::vector<uint32_t> out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Each item must be 1 to 10 digits: "5,10" yields 5 and 10, while "", "5," or ",5" fail on
        // an empty item.
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos || item.size() > 10) return false;
        unsigned long long v = std::strtoull(item.c_str(), nullptr, 10);
        if (v == 0 || v > UINT32_MAX) return false;
        out.push_back(uint32_t(v));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Appends only after the whole list parsed, so repeated --alarm-at options accumulate and a
    // bad list adds nothing.
    frames->insert(frames->end(), out.begin(), out.end());
    return true;
}
