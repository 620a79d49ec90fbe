// What the decode and display thread hands to other threads of its control: pictures for
// the recorder (a ring of six slots) and the values the properties read of the frame on
// screen. It lives in the ControlState, so it outlives the decode thread: a recording
// thread may still be reading the ring after the decode thread has ended.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/sync.h"

constexpr int kRecordRingSlots = 6;

struct RecordRingSlot {
    std::atomic<int32_t> fill{0};  // 0 empty; the decode thread adds 1 when it filled it
    // Made and freed by the recorder inside the ring's lock; the decode thread copies into
    // them inside the same lock.
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t length = 0;  // bytes the decode thread put in (the JPEG's length when jpeg is set)
};

// Where a recording is, as the decode thread sees it: it offers pictures only to a recording.
enum class RecorderPhase : uint8_t {
    Ended,      // no recording, or one ended by a fault
    Recording,  // the recording thread takes pictures
    Preparing,  // prepared at Start, or a recording starting
};

struct RecordRing {
    RecordRingSlot slots[kRecordRingSlots];
    int32_t writeIndex = 0;                   // [lock] the decode thread's next slot, 0..5
    // [atomic] released once per filled slot; released, set and cleared only inside lock, so
    // the recorder closes it only when no release can still come.
    std::atomic<HANDLE> videoReady{nullptr};
    std::atomic<RecorderPhase> recorderState{RecorderPhase::Ended};  // [atomic]
    std::atomic<int32_t> frameRate{0};        // [atomic] the recording's frames per second
    std::atomic<int32_t> catchUp{0};          // [atomic] frames owed to the recording
    uint32_t lastOffer = 0;                   // [decode thread] tick of the last offer
    // [atomic] set by the recorder with the buffers: slots take the camera's JPEG of the
    // frame (its information segment left out) instead of the decoded picture.
    std::atomic<uint8_t> jpeg{0};
    CRITICAL_SECTION lock;                    // guards the slot buffers and capacities
};

// The frame on screen, as the img_width, img_height and UserOnLine properties report it:
// published by the decode thread when it swaps the picture to the front, so a reader never
// looks into a frame slot that may already be refilled. 0 until the first frame.
struct ShownFrame {
    std::atomic<int32_t> width{0}, height{0};
    std::atomic<uint8_t> usersOnline{0};
};

struct VideoHandover {
    RecordRing record;
    ShownFrame shown;
};

// The camera's JPEG without the information segment it carries: SOI, then (when an APP12
// segment follows SOI) everything after that segment, else the whole stream. Copies into out
// (capacity bytes) and returns the bytes copied, or 0 when it does not fit or is no JPEG.
inline uint32_t CopyJpegWithoutInfoSegment(const uint8_t* jpeg, uint32_t length, uint8_t* out, uint32_t capacity) {
    if (!jpeg || !out || length < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 0;
    uint32_t skip = 0;  // bytes after SOI that are left out
    if (jpeg[2] == 0xFF && jpeg[3] == 0xEC && length >= 6) {
        const uint32_t segment = 2u + (static_cast<uint32_t>(jpeg[4]) << 8 | jpeg[5]);
        if (segment <= length - 2) skip = segment;
    }
    const uint32_t bytes = length - skip;
    if (bytes > capacity) return 0;
    out[0] = 0xFF;
    out[1] = 0xD8;
    std::memcpy(out + 2, jpeg + 2 + skip, bytes - 2);
    return bytes;
}
