// The video link's own record: the receive thread's socket, the frame slots it fills, the
// queue that hands them to their consumer (the decode thread, or a bridge feed), and the
// phase the link is in. A control holds one inside its ControlState; kv2bridge holds one per
// camera and nothing of the display.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

struct FrameQueue;
struct NetWaker;

constexpr int kFrameSlotCount = 10;
constexpr int kFrameSlotSize = 133120;

// Where the link is. Published beside the status text: the status text is made from it for
// the person, and containers and the bridge read the phase, never the text.
enum class LinkPhase : uint8_t {
    Stopped,        // no receive thread runs (before Start, after Stop)
    Connecting,     // resolving the camera's name and connecting
    RequestSent,    // connected and the stream asked for; no frame yet on this connection
    Receiving,      // a whole frame came on this connection
    Refused,        // the camera ended the stream before one frame (credentials, an error page)
    CannotConnect,  // no connection could be made (no answer, refused, unknown name)
    Dropped,        // a connection that delivered frames ended (silence, a bad frame, a close)
};

// A short stable name for logs and machine-readable reports ("connecting", "refused", ...).
// Can't fail.
const char* LinkPhaseName(LinkPhase phase);
// True for the phases in which the link is trying again after a failure.
inline bool LinkPhaseFailed(LinkPhase phase) {
    return phase == LinkPhase::Refused || phase == LinkPhase::CannotConnect;
}

struct LinkRecord {
    // The frame slots: 40-byte frame header, then the JPEG payload. [handed over] slotBusy
    // and queue: the receive thread fills a free one, its consumer gives it back. Made by
    // LinkRecordAllocate and never cleared: only the bytes a frame brings are ever read, so
    // a camera's small frames keep most of the 1.3 MB untouched (kv2bridge holds many).
    std::unique_ptr<uint8_t[][kFrameSlotSize]> frameSlots;
    std::array<std::atomic<uint8_t>, kFrameSlotCount> slotBusy;  // [atomic] 0 free, 1 filled/queued
    FrameQueue* queue;                     // [before workers] complete slots, in arrival order
    // When each slot's last byte came (MonotonicMicroseconds), stored by the receive thread
    // before it queues the slot, so that its consumer can tell how long the frame waited.
    // [handed over] with the slot.
    std::array<std::atomic<uint64_t>, kFrameSlotCount> slotArrivedUs;
    int32_t bytesReceived, expectedLength;  // [receive thread] of the slot being filled
    std::atomic<int*> socket;              // [atomic] the receive thread's socket variable
    // Ends the receive thread's waits at once when Stop comes or video is turned off. [atomic]
    // made by the first receive thread, freed with the record's owner.
    std::atomic<NetWaker*> waker;
    std::atomic<LinkPhase> phase;          // [atomic] written by the receive thread and Start/Stop
    // Frames the consumer dropped unseen because newer ones were waiting. [atomic]
    std::atomic<uint64_t> framesSkipped;
};

// Makes the frame slots unless they exist. Can't fail (memory as for the record itself).
void LinkRecordAllocate(LinkRecord* link);
// Gives every frame slot back (free marks and the "FREE" bytes) and forgets a partial frame:
// Start's preparation, for a control and for a bridge feed alike (it makes the slots when
// the record has none yet). Only while no receive thread runs. Can't fail.
void LinkRecordPrepare(LinkRecord* link);
// Gives one frame slot back to the receive thread: the free mark beside it, and the "FREE"
// bytes that have always marked a free slot. Ignores null and anything that is not the start
// of one of this record's slots. Any thread that holds the slot.
void LinkSlotRelease(LinkRecord* link, uint8_t* slot);
// The slot's index, or -1 for null or anything that is not the start of one of this
// record's slots. Can't fail.
int LinkSlotIndex(const LinkRecord* link, const uint8_t* slot);
// When the frame in slot arrived (MonotonicMicroseconds), 0 when unknown (not a slot of
// this record, or never filled). The thread that holds the slot.
uint64_t LinkSlotArrivedUs(const LinkRecord* link, const uint8_t* slot);
