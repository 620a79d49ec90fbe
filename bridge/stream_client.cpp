/*
 * Produces the byte stream for one streaming client, one buffer at a time. StreamClientFill picks
 * the filler for the client's kind. Each filler first drains what is staged in the client (an
 * MJPEG part header and frame, the WAV header or an audio chunk, or event text). Only then does it
 * take the newest item after c->sequence, so a client that falls behind jumps ahead and adds what
 * it missed to skipped. When nothing is new, the filler queues c->waiter and suspend runs;
 * StreamClientCancelWait takes that waiter back out of the list its kind sleeps in.
 */
#include "bridge/stream_client.h"

#include <algorithm>
#include <cstring>

#include "bridge/adjusted_stream.h"
#include "bridge/events.h"
#include "platform/os/sync.h"

namespace {

// Little-endian byte order, as the RIFF header needs.
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Requires *offset <= length; copies what fits, advances *offset and returns 0 once drained.
long Copy(const uint8_t* from, size_t length, size_t* offset, uint8_t* buffer, size_t size) {
    const size_t n = std::min(size, length - *offset);
    std::memcpy(buffer, from + *offset, n);
    *offset += n;
    return static_cast<long>(n);
}

long FillMjpeg(StreamClient* c, uint8_t* buffer, size_t size, void (*suspend)(StreamWaiter*)) {
    for (;;) {
        // The part's header and as much of its frame as fits go out in one piece.
        long filled = 0;
        // The head goes first and the frame body fills the rest: a 60-byte head and 4000-byte
        // frame in a 1024-byte buffer send the head plus 964 body bytes.
        if (c->frame && c->headOffset < c->headLength)
            filled = Copy(reinterpret_cast<const uint8_t*>(c->head), c->headLength, &c->headOffset, buffer, size);
        if (c->frame && c->offset < c->frame->body.size() && static_cast<size_t>(filled) < size)
            filled += Copy(c->frame->body.data(), c->frame->body.size(), &c->offset, buffer + filled, size - filled);
        if (filled > 0) return filled;
        // The adjusted frame channel when one is set, else the camera's own frames.
        std::shared_ptr<const BridgeFrame> newest = c->channel ? FrameChannelNewest(c->channel) : CameraFeedNewest(c->feed);
        if (newest && newest->sequence > c->sequence) {
            // Gaps count as skipped: from 10 to 14 adds 3; the first frame taken (sequence 0) adds
            // none.
            if (c->sequence != 0) c->skipped += newest->sequence - c->sequence - 1;
            ++c->sent;
            c->sequence = newest->sequence;
            c->frame = std::move(newest);
            c->offset = 0;
            // The age is measured when this client takes the frame, so the part header shows how
            // late it reached this client; the uint32_t cast covers tick wrap.
            c->headLength = BridgePartHead(c->frame->jpegLength, static_cast<uint32_t>(GetTickCount() - c->frame->arrivedTick),
                                           c->head);
            c->headOffset = 0;
            continue;
        }
        // Dropping the frame here lets its memory go while the client sleeps.
        c->frame.reset();  // hold no frame while waiting
        const int wait = c->channel ? FrameChannelWait(c->channel, c->sequence, &c->waiter, suspend)
                                    : CameraFeedWaitFrame(c->feed, c->sequence, &c->waiter, suspend);
        // 0 means a new item arrived, so the loop repeats; a positive result returns 0 (queued and
        // suspended); a negative one means the feed closed and returns -1.
        if (wait != 0) return wait > 0 ? 0 : -1;
    }
}

long FillWav(StreamClient* c, uint8_t* buffer, size_t size, void (*suspend)(StreamWaiter*)) {
    if (!c->headerSent) {
        // Mono at the feed's rate; the header is staged in pending and goes out before any audio.
        WavStreamHeader(kFeedAudioSampleRate, 1, c->pending);
        c->pendingLength = kWavHeaderSize;
        c->pendingOffset = 0;
        c->headerSent = true;
        // A new listener starts with the newest chunk, not with the seconds the ring keeps.
        const uint64_t newest = CameraFeedAudioSequence(c->feed);
        // Starting one below the newest makes the next CameraFeedAudioAfter return the newest
        // chunk: newest 40 gives 39. With no audio yet (0), the client waits for the first chunk.
        c->sequence = newest > 0 ? newest - 1 : 0;
    }
    for (;;) {
        if (c->pendingOffset < c->pendingLength)
            return Copy(c->pending, c->pendingLength, &c->pendingOffset, buffer, size);
        const uint64_t got = CameraFeedAudioAfter(c->feed, c->sequence, c->pending);
        if (got != 0) {
            // From 39 to 42 this adds 2; taking chunk 1 from 0 adds none.
            c->skipped += got - c->sequence - 1;
            ++c->sent;
            c->sequence = got;
            c->pendingLength = kFeedAudioChunkBytes;
            c->pendingOffset = 0;
            continue;
        }
        const int wait = CameraFeedWaitAudio(c->feed, c->sequence, &c->waiter, suspend);
        if (wait != 0) return wait > 0 ? 0 : -1;
    }
}

long FillEvents(StreamClient* c, uint8_t* buffer, size_t size, void (*suspend)(StreamWaiter*)) {
    if (!c->headerSent) {
        // The greeting also sets the sequence from which events are taken.
        c->eventText = EventsGreeting(c->events, &c->sequence);
        c->eventOffset = 0;
        c->headerSent = true;
    }
    for (;;) {
        if (c->eventOffset < c->eventText.size())
            return Copy(reinterpret_cast<const uint8_t*>(c->eventText.data()), c->eventText.size(), &c->eventOffset,
                        buffer, size);
        c->eventText.clear();
        c->eventOffset = 0;
        const uint64_t before = c->sequence;
        const int taken = EventsTake(c->events, &c->sequence, &c->eventText, &c->waiter, suspend, &c->skipped);
        if (taken < 0) return -1;
        if (taken == 0) return 0;
        // sent grows by how far the sequence moved, one per event taken.
        c->sent += c->sequence - before;
    }
}

bool Unqueue(std::mutex& lock, std::vector<StreamWaiter*>& waiters, StreamWaiter* waiter) {
    // Under the list's lock, queued says whether the waiter still sleeps; if it has already been
    // woken, nothing is removed and the wake-up stands.
    std::lock_guard hold(lock);
    if (!waiter->queued) return false;
    waiters.erase(std::remove(waiters.begin(), waiters.end(), waiter), waiters.end());
    waiter->queued = false;
    return true;
}

}  // namespace

bool StreamClientCancelWait(StreamClient* c) {
    switch (c->kind) {
    case StreamKind::Mjpeg:
        if (c->channel) return Unqueue(c->channel->lock, c->channel->waiters, &c->waiter);
        return Unqueue(c->feed->lock, c->feed->videoWaiters, &c->waiter);
    case StreamKind::Wav: return Unqueue(c->feed->lock, c->feed->audioWaiters, &c->waiter);
    case StreamKind::Events: return Unqueue(c->events->lock, c->events->waiters, &c->waiter);
    }
    return false;
}

void WavStreamHeader(uint32_t sampleRate, uint16_t channels, uint8_t* out) {
    std::memcpy(out, "RIFF", 4);
    // 0xFFFFFFFF here and at offset 40 marks the lengths as unknown.
    PutU32(out + 4, 0xFFFFFFFF);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    PutU32(out + 16, 16);
    PutU16(out + 20, 1);  // PCM
    PutU16(out + 22, channels);
    PutU32(out + 24, sampleRate);
    // The byte rate is rate × channels × 2 bytes per 16-bit sample: 8000 Hz mono gives 16000.
    PutU32(out + 28, sampleRate * channels * 2);
    PutU16(out + 32, static_cast<uint16_t>(channels * 2));
    PutU16(out + 34, 16);
    std::memcpy(out + 36, "data", 4);
    PutU32(out + 40, 0xFFFFFFFF);
}

long StreamClientFill(StreamClient* c, uint8_t* buffer, size_t size, void (*suspend)(StreamWaiter*)) {
    if (size == 0) return 0;  // not reached: the server asks only with room
    long n = -1;
    switch (c->kind) {
    case StreamKind::Mjpeg: {
        const uint64_t sent = c->sent;
        n = FillMjpeg(c, buffer, size, suspend);
        // Frames are counted from the change in sent, which is MJPEG only; WAV chunks add bytes
        // but not frames.
        if (c->sent != sent) c->feed->counters.framesServed.fetch_add(c->sent - sent, std::memory_order_relaxed);
        break;
    }
    case StreamKind::Wav: n = FillWav(c, buffer, size, suspend); break;
    // Events return at once: with no feed there are no camera counters to update.
    case StreamKind::Events: return FillEvents(c, buffer, size, suspend);
    }
    // Only a positive count adds bytes; 0 and -1 leave the counter as is.
    if (n > 0) c->feed->counters.bytesServed.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    return n;
}
