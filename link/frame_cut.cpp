#include "link/frame_cut.h"

#include <cstring>

#include "platform/os/sync.h"
#include "state/frame_queue.h"

namespace {

int FirstFreeSlot(const ControlState* s) {
    for (int i = 0; i < kFrameSlotCount; ++i)
        if (s->link.slotBusy[i].load(std::memory_order_acquire) == 0) return i;
    return -1;
}

}  // namespace

int FrameCutBegin(ControlState* s, FrameCut* c) {
    if (s->link.bytesReceived != 0) return c->slot;
    c->slot = FirstFreeSlot(s);
    if (c->slot < 0) return -1;
    if (c->carryLength > 0) {
        std::memcpy(s->link.frameSlots[c->slot], c->carry, static_cast<size_t>(c->carryLength));
        s->link.bytesReceived = c->carryLength;
        c->carryLength = 0;
    }
    return c->slot;
}

int FrameCutWant(const ControlState* s, const FrameCut* c) {
    return c->lengthKnown ? s->link.expectedLength + kFrameHeaderSize - s->link.bytesReceived : kFirstReadSize;
}

FrameCutResult FrameCutCheck(ControlState* s, FrameCut* c) {
    uint8_t* slot = s->link.frameSlots[c->slot];
    if (s->link.bytesReceived >= kFrameHeaderSize && !c->lengthKnown) {
        uint32_t length = FrameU32(slot, kFrameLengthOffset);
        // A frame larger than a slot is refused like a bad marker: the stream cannot be
        // trusted to resynchronise, so the link starts over.
        if (slot[kFrameMarkerOffset] != kFrameMarker || length > kMaxFramePayload) return FrameCutResult::Bad;
        s->link.expectedLength = static_cast<int32_t>(length);
        c->lengthKnown = true;
    }
    if (!c->lengthKnown || s->link.bytesReceived < s->link.expectedLength + kFrameHeaderSize) return FrameCutResult::More;

    int frameSize = s->link.expectedLength + kFrameHeaderSize;
    c->carryLength = s->link.bytesReceived - frameSize;  // < kFirstReadSize: only a first read overshoots
    if (c->carryLength > 0) {
        std::memcpy(c->carry, slot + frameSize, static_cast<size_t>(c->carryLength));
        c->checkCarry = true;
    }
    FrameCutResult result = FrameCutResult::Queued;
    // Stamped before the put: the queue's lock hands the stamp over with the slot.
    s->link.slotArrivedUs[c->slot].store(MonotonicMicroseconds(), std::memory_order_relaxed);
    s->link.slotBusy[c->slot].store(1, std::memory_order_release);
    if (FrameQueuePut(s->link.queue, slot) != 1) {
        // Only without a queue: ten places for ten slots never fill.
        s->link.slotBusy[c->slot].store(0, std::memory_order_release);
        result = FrameCutResult::NotQueued;
    }
    s->link.bytesReceived = 0;
    s->link.expectedLength = 0;
    c->lengthKnown = false;
    return result;
}

void FrameCutReset(ControlState* s, FrameCut* c) {
    if (c->slot >= 0) LinkSlotRelease(&s->link, s->link.frameSlots[c->slot]);
    s->link.bytesReceived = 0;
    s->link.expectedLength = 0;
    c->lengthKnown = false;
    c->carryLength = 0;
    c->checkCarry = false;
}
