// Making a recording whole after a crash, a kill or a power cut. A recording that was not
// closed has its chunks on disk but no index and no counts in its header (the RIFF and movi
// sizes are still the open marker 0xFFFFFFFF): players show no length and cannot seek. The
// repair reads the chunks that are whole and writes them, with a new index and header, into a
// copy beside the file, which is then renamed over it: the file is always either the old one
// or the repaired one, never half rewritten.
//
// Only files this recorder writes are touched (an AVI whose first stream is named "Video
// Stream"); a file another writer holds (a recording under way) is left alone.
#pragma once
#include <cstdint>
#include <string>

#include "platform/media/avi.h"
#include "platform/com/com.h"

struct AviRepairReport {
    uint64_t videoFrames = 0;    // frames in the repaired file
    uint64_t audioSamples = 0;   // audio samples in it
    double seconds = 0;          // its video duration
    double audioSeconds = 0;     // its audio duration
    uint64_t bytesBefore = 0, bytesAfter = 0;
};

// What AviRepair found. Results:
//   S_OK            repaired (report filled)
//   S_FALSE         the file is whole already, or is not one of ours: nothing done
//   E_ACCESSDENIED  another writer holds it (being recorded), or it cannot be opened or replaced
//   ERROR_DISK_FULL no room for the copy; the file is left as it was and no copy stays behind
//   E_FAIL          unreadable (cut inside its header, no stream), out of memory, or a write
//                   of the copy failed otherwise; the file is left as it was, no copy stays
// path is a Linux path (no MapPath). Any thread; nothing process-wide is kept.
HRESULT AviRepair(const char* path, AviRepairReport* report);

// True when path is an AVI of ours that was never closed (cheap: reads its first bytes).
bool AviNeedsRepair(const char* path);

// One line (no newline) saying what AviRepair did to name: "repaired NAME: 73 frames, 7.3 s
// (audio 7.2 s), 12 ms" and the like. Can't fail.
std::string AviRepairDescribe(const char* name, HRESULT result, const AviRepairReport& report, double milliseconds);
