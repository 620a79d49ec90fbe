// Cutting the camera's stream into the frame slots: where the next bytes go, how many one
// read may take, and what a slot holds once they came. Kept apart from the receive thread's
// socket handling so that the cutting can be driven with any bytes in any pieces.
#pragma once
#include <cstdint>

#include "state/control_state.h"

// The first read of a frame asks for at most this many bytes.
constexpr int kFirstReadSize = 1024;

// What the cutter keeps between reads besides s->link.bytesReceived and s->link.expectedLength.
struct FrameCut {
    int slot = -1;  // the slot being filled
    // Kept apart from the expected length, which may be 0: a frame of payload length 0 is
    // complete at 40 bytes.
    bool lengthKnown = false;
    // Bytes of the next frame that a read of a short frame also took; they go first into the
    // next free slot.
    uint8_t carry[kFirstReadSize];
    int carryLength = 0;
    bool checkCarry = false;  // the slot holds carried bytes to look at before reading
};

// What FrameCutCheck found.
enum class FrameCutResult { More, Queued, NotQueued, Bad };

// Before a read: with no frame begun (bytesReceived 0), takes the first free slot and moves
// the carried bytes into it. Returns the slot being filled, or -1 when every slot is busy
// (nothing changes; try again later). Receive thread only.
int FrameCutBegin(ControlState* state, FrameCut* cut);

// How many bytes the next read may put at frameSlots[cut->slot] + bytesReceived; never
// more than the slot has left. Can't fail. Receive thread only.
int FrameCutWant(const ControlState* state, const FrameCut* cut);

// After bytesReceived grew: checks the header once its 40 bytes are there, and when the
// frame is whole marks its slot busy, queues it and keeps any bytes beyond it as carry.
// More: the frame is not whole yet. Queued: a frame went to the queue. NotQueued: a frame
// was whole but there is no queue (the slot stays free). Bad: the marker is not '*' or the
// length is larger than a slot; the link must start over (FrameCutReset). Receive thread only.
FrameCutResult FrameCutCheck(ControlState* state, FrameCut* cut);

// When the link closes: writes "FREE" over the slot being filled and forgets the partial
// frame and the carry. Can't fail. Receive thread only.
void FrameCutReset(ControlState* state, FrameCut* cut);
