// libFuzzer target: the stream cutter fed any bytes in any pieces. The first 4 bytes seed
// the piece sizes, dropped connections and how fast the display takes frames; the rest is
// what the camera sends. Each queued slot must hold exactly the next frame of the stream
// (read the simple way, below) with the '*' marker at offset 20 and a length that fits the
// slot; the counters stay within a slot; nothing is written outside the slot being filled:
// the other slots are poisoned while the cutter runs, and the last slot is never free, so an
// overrun of the slot before it is caught too.
#include <sanitizer/asan_interface.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/frame_cut.h"
#include "state/control_state.h"
#include "state/frame_queue.h"
#include "support/fuzz_support.h"

namespace {

constexpr int kGuardSlot = kFrameSlotCount - 1;

struct Expected {
    size_t offset;  // where the frame starts in the stream
    int size;
};

struct Harness {
    ControlLifetime life;
    std::unique_ptr<ControlState> s{new ControlState{}};
    Harness() {
        life.addReference = [](void*) {};
        life.releaseReference = [](void*) {};
        ControlStateConstruct(s.get(), &life);
        s->link.queue = FrameQueueCreate(kFrameSlotCount);
        FUZZ_CHECK(s->link.queue != nullptr);
    }
};

// Poisons every slot but open; with open -1, the busy ones only.
void PoisonSlots(ControlState* s, int open) {
    for (int i = 0; i < kFrameSlotCount; ++i)
        if (open >= 0 ? i != open : s->link.slotBusy[i].load() != 0)
            ASAN_POISON_MEMORY_REGION(s->link.frameSlots[i], kFrameSlotSize);
}

bool AnySlotFree(const ControlState* s) {
    for (int i = 0; i < kFrameSlotCount; ++i)
        if (s->link.slotBusy[i].load() == 0) return true;
    return false;
}

void UnpoisonSlots(ControlState* s) { ASAN_UNPOISON_MEMORY_REGION(s->link.frameSlots.get(), size_t{kFrameSlotCount} * kFrameSlotSize); }

int SlotIndex(ControlState* s, void* item) {
    for (int i = 0; i < kFrameSlotCount; ++i)
        if (item == s->link.frameSlots[i]) return i;
    return -1;
}

// The display taking one queued frame: it must be the next frame the stream holds.
void TakeOne(ControlState* s, const uint8_t* stream, Expected* expected) {
    void* item = nullptr;
    FUZZ_CHECK(FrameQueueGet(s->link.queue, 0, &item) == 1);
    int i = SlotIndex(s, item);
    FUZZ_CHECK(i >= 0 && i != kGuardSlot);
    FUZZ_CHECK(s->link.slotBusy[i].load() == 1);
    const uint8_t* slot = s->link.frameSlots[i];
    FUZZ_CHECK(slot[kFrameMarkerOffset] == kFrameMarker);
    const uint32_t length = FrameU32(slot, kFrameLengthOffset);
    FUZZ_CHECK(length <= kMaxFramePayload);
    FUZZ_CHECK(static_cast<int>(length) + kFrameHeaderSize == expected[i].size);
    FUZZ_CHECK(std::memcmp(slot, stream + expected[i].offset, static_cast<size_t>(expected[i].size)) == 0);
    FrameSlotRelease(s, s->link.frameSlots[i]);
    FUZZ_CHECK(s->link.slotBusy[i].load() == 0);
}

void AppendFrame(std::string* stream, uint32_t payload, char marker, uint8_t fill) {
    std::string header(kFrameHeaderSize, '\0');
    header[kFrameMarkerOffset] = marker;
    for (int b = 0; b < 4; ++b) header[kFrameLengthOffset + b] = static_cast<char>(payload >> (8 * b));
    *stream += header;
    *stream += std::string(payload, static_cast<char>(fill));
}

}  // namespace

// Streams of whole frames: short ones that come several to a read, zero-length ones, one
// that fills a slot, a bad marker and a length past a slot.
std::vector<std::string> FuzzSeeds() {
    std::vector<std::string> seeds;
    const uint32_t sizes[][4] = {{100, 0, 3000, 7}, {0, 0, 0, 0}, {kMaxFramePayload, 12, 900, 1}, {2000, 984, 985, 5}};
    uint8_t n = 0;
    for (const auto& set : sizes) {
        std::string s = std::string("\x01\x02\x03") + static_cast<char>(n);
        for (uint32_t payload : set) AppendFrame(&s, payload, '*', ++n);
        seeds.push_back(s);
    }
    std::string bad = "abcd";
    AppendFrame(&bad, 10, '*', 1);
    AppendFrame(&bad, 10, '#', 2);
    AppendFrame(&bad, 10, '*', 3);
    AppendFrame(&bad, kMaxFramePayload + 1, '*', 4);
    seeds.push_back(bad);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness* h = new Harness;  // the 1.3 MB state is made once
    ControlState* s = h->s.get();
    if (size < 4) return 0;
    uint32_t random = static_cast<uint32_t>(data[0]) | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    auto next = [&random] {
        random = random * 1664525u + 1013904223u;
        return random >> 8;
    };
    const uint8_t* stream = data + 4;
    const size_t length = size - 4;

    for (int i = 0; i < kFrameSlotCount; ++i) s->link.slotBusy[i].store(0);
    s->link.slotBusy[kGuardSlot].store(1);
    s->link.bytesReceived = 0;
    s->link.expectedLength = 0;
    auto cut = std::make_unique<FrameCut>();
    Expected expected[kFrameSlotCount] = {};
    size_t read = 0;        // bytes of the stream read so far
    size_t frameStart = 0;  // where the frame being filled starts in the stream
    int queued = 0;

    while (read < length || cut->checkCarry) {
        // Frames queued so far: the display takes some, or all when no slot is free.
        if (queued > 0 && (next() % 4 == 0 || (s->link.bytesReceived == 0 && !AnySlotFree(s)))) {
            int take = 1 + static_cast<int>(next() % static_cast<uint32_t>(queued));
            for (; take > 0; --take, --queued) TakeOne(s, stream, expected);
        }
        const int before = s->link.bytesReceived;
        const int carried = cut->carryLength;
        PoisonSlots(s, -1);
        int slot = FrameCutBegin(s, cut.get());
        FUZZ_CHECK(slot >= 0 && slot < kGuardSlot);
        FUZZ_CHECK(s->link.slotBusy[slot].load() == 0);
        FUZZ_CHECK(before != 0 || s->link.bytesReceived == carried);
        UnpoisonSlots(s);
        PoisonSlots(s, slot);

        if (cut->checkCarry) {
            cut->checkCarry = false;
        } else if (next() % 64 == 0) {  // the connection drops: what was read is gone
            FrameCutReset(s, cut.get());
            frameStart = read;
            UnpoisonSlots(s);
            continue;
        } else {
            const int want = FrameCutWant(s, cut.get());
            FUZZ_CHECK(want > 0);
            FUZZ_CHECK(s->link.bytesReceived + want <= kFrameSlotSize);
            size_t piece = 1 + next() % static_cast<uint32_t>(want);
            if (next() % 2) piece = static_cast<size_t>(want);
            if (piece > length - read) piece = length - read;
            std::memcpy(s->link.frameSlots[slot] + s->link.bytesReceived, stream + read, piece);
            read += piece;
            s->link.bytesReceived += static_cast<int32_t>(piece);
        }
        const int filled = s->link.bytesReceived;
        FrameCutResult result = FrameCutCheck(s, cut.get());
        UnpoisonSlots(s);
        FUZZ_CHECK(s->link.bytesReceived >= 0 && s->link.bytesReceived <= kFrameSlotSize);
        FUZZ_CHECK(s->link.expectedLength >= 0 && static_cast<uint32_t>(s->link.expectedLength) <= kMaxFramePayload);
        FUZZ_CHECK(cut->carryLength >= 0 && cut->carryLength < kFirstReadSize);
        FUZZ_CHECK(result != FrameCutResult::NotQueued);
        if (result == FrameCutResult::Bad) {
            // The header as read the simple way: 40 bytes in, a wrong marker or too long.
            FUZZ_CHECK(filled >= kFrameHeaderSize);
            const uint8_t* header = stream + frameStart;
            FUZZ_CHECK(header[kFrameMarkerOffset] != kFrameMarker || FrameU32(header, kFrameLengthOffset) > kMaxFramePayload);
            FrameCutReset(s, cut.get());
            frameStart = read;
        } else if (result == FrameCutResult::Queued) {
            const int frameSize = filled - cut->carryLength;
            FUZZ_CHECK(frameSize >= kFrameHeaderSize);
            expected[slot] = Expected{frameStart, frameSize};
            frameStart += static_cast<size_t>(frameSize);
            FUZZ_CHECK(frameStart + static_cast<size_t>(cut->carryLength) == read);
            ++queued;
        } else {
            FUZZ_CHECK(frameStart + static_cast<size_t>(s->link.bytesReceived) == read);
        }
    }
    for (; queued > 0; --queued) TakeOne(s, stream, expected);
    FUZZ_CHECK(FrameQueueCount(s->link.queue) == 0);
    return 0;
}
