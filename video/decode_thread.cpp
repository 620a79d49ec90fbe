#include "video/decode_thread.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "jpeg/jpeg_decoder.h"
#include "platform/ui/gdi.h"
#include "platform/ui/ui.h"
#include "snapshot/snapshot.h"
#include "state/control_state.h"
#include "state/frame_queue.h"
#include "state/settings_table.h"
#include "video/render.h"

namespace {

constexpr uint32_t kQueueWaitMs = 200;

std::atomic<bool> napBeforeFiltersOn{true};

// The frame header fields this thread uses.
struct FrameHeader {
    uint32_t payloadLength;
    int width, height;
    uint32_t frameValue;
};

FrameHeader ReadFrameHeader(const uint8_t* slot) {
    return {FrameU32(slot, kFrameLengthOffset), FrameU16(slot, kFrameWidthOffset), FrameU16(slot, kFrameHeightOffset),
            FrameU32(slot, kFrameValueOffset)};
}

// The header's width and height size the row table, the flip, the filters and the
// snapshot: a frame beyond the display buffer is not shown.
bool FrameSizeAcceptable(const FrameHeader& h) {
    return h.payloadLength <= kMaxFramePayload && h.width <= kMaxPictureWidth && h.height <= kMaxPictureHeight &&
           h.width * h.height * 3 <= kDisplayBufferSize;
}


// The window's client rectangle into the status-text rectangle, which this thread's paint
// reads (a window paint takes the client rectangle itself).
void StoreStatusRect(ControlState* s, HWND window) {
    RECT r{};
    if (GetClientRect(window, &r)) s->statusRect = r;
}

void SetCameraModel(ControlState* s, uint16_t model) { s->cameraModel.store(model, std::memory_order_relaxed); }

// Decodes the frame into the back buffer and fills the back buffer's headers, record and
// camera information block, with this control's own decoder context. A sink hears of rows
// as they are finished.
void DecodeIntoBack(ControlState* s, const uint8_t* slot, const FrameHeader& h, int back, const JpegRowsSink* sink) {
    s->display->frameRecord[back] = {h.payloadLength, h.frameValue, h.payloadLength};
    BitmapInfoHeader& info = s->display->bitmap[back].info;
    info.width = h.width;
    info.height = h.height;
    info.sizeImage = static_cast<uint32_t>(h.width * h.height * 3);
    // The tag: the payload's first segment after the start of image is 433 bytes long and
    // carries the camera information block.
    if (FrameU16(slot, kFrameInfoTagOffset) == kFrameInfoTag)
        std::memcpy(s->display->cameraInfo[back], slot + kFrameCameraInfoOffset, kCameraInfoSize);
    else
        std::memset(s->display->cameraInfo[back], 0, kCameraInfoSize);
    uint8_t** rows = s->decoderBlock;
    if (rows && s->decoder) {
        for (int i = 0; i < h.height; ++i) rows[i] = s->display->buffers[back] + static_cast<size_t>(i) * h.width * 3;
        if (h.height == 0) rows[0] = s->display->buffers[back];
        // This control's own context: no other control waits while this one pauses.
        JpegDecodeFrameWith(s->decoder, slot + kFrameHeaderSize, h.payloadLength, rows, kDisplayBufferSize, 1,
                            static_cast<int32_t>(s->pacing.pause), sink);
    }
}

// Everything the thread owns from its start to its end.
struct DecodeThread {
    ControlState* state;
    HWND window;
    HDC dc;
    FilterContext filters;
    int windowIndex = 0;
    uint8_t* shownSlot = nullptr;  // kept from the receive thread until the next frame is shown
    uint8_t* rows[kRowTableEntries];
};

// A camera faster than this thread fills the queue beyond the depth the pacing keeps, and
// then the socket: frames beyond that depth are skipped, oldest first, so the picture shown
// never falls further behind the camera than the pacing's own queue. Counted in the link.
uint8_t* SkipToNewest(DecodeThread* t, uint8_t* slot) {
    ControlState* s = t->state;
    const uint32_t window = kFrameRateWindows[t->windowIndex > 9 ? 9 : t->windowIndex];
    const uint32_t keep = static_cast<uint32_t>(DecodePacingTarget(&s->pacing, window));
    while (FrameQueueCount(s->link.queue) > keep) {
        void* newer = nullptr;
        if (FrameQueueGet(s->link.queue, 0, &newer) != 1 || !newer) break;
        FrameSlotRelease(s, slot);
        s->link.framesSkipped.fetch_add(1, std::memory_order_relaxed);
        slot = static_cast<uint8_t*>(newer);
    }
    return slot;
}

void ShowFrame(DecodeThread* t, uint8_t* slot) {
    ControlState* s = t->state;
    FrameHeader h = ReadFrameHeader(slot);
    // An empty frame is dropped at once: sleeping on it would let the picture fall behind
    // the camera unseen.
    if (h.payloadLength == 0 || !FrameSizeAcceptable(h)) {
        FrameSlotRelease(s, slot);
        return;
    }
    const uint8_t* info = slot + kFrameCameraInfoOffset;
    uint16_t model = info[kInfoModelOffset];
    s->streamCloseNumber = FrameU16(info, kInfoCloseNumberOffset);
    s->motionAlarm = info[kInfoMotionAlarmOffset];
    if (h.width >= 640 && h.height == 240) model = 8;  // half-height pictures
    SetCameraModel(s, model);

    DecodePacingStep(&s->pacing, kFrameRateWindows[t->windowIndex > 9 ? 9 : t->windowIndex],
                     FrameQueueCount(s->link.queue));

    const int back = (s->display->current.load() + 1) % 2;
    uint8_t* picture = s->display->buffers[back];
    for (int i = 0; i < h.height; ++i) t->rows[i] = picture + static_cast<size_t>(i) * h.width * 3;
    const PictureSettings settings = PictureSettingsRead(s);
    // Without a flip or a filter that needs the whole picture, the filters follow the decode
    // band by band while the rows are still in the cache; the bytes are the same either way.
    const bool byRows = settings.flips == 0 && PictureSettingsByRows(settings, model);
    FilterBandPass pass;
    const JpegRowsSink sink = PictureSettingsRowsSink(&pass);
    if (byRows) PictureSettingsBeginRows(&pass, &t->filters, settings, t->rows, h.width, h.height);
    DecodeIntoBack(s, slot, h, back, byRows ? &sink : nullptr);
    if (napBeforeFiltersOn.load(std::memory_order_relaxed)) Sleep(1);

    if (byRows) {
        FilterBandFinish(&pass);
    } else {
        for (int i = 0; i < settings.flips; ++i) FlipRows(s, picture, h.width, h.height);
        ApplyPictureSettings(&t->filters, settings, model, t->rows, h.width, h.height);
    }

    // The swap: from here the new picture is the front one, and its slot is the one the
    // renderer and the snapshot read.
    s->display->current = static_cast<uint8_t>(back);
    s->currentFrameSlot = slot;
    s->handover.shown.width = h.width;
    s->handover.shown.height = h.height;
    s->handover.shown.usersOnline = info[kInfoUsersOnlineOffset];

    RecordOffer(s, GetTickCount(), slot);
    FrameRateStep(s, GetTickCount(), &t->windowIndex);
    RenderThreadPaint(s, t->dc, LinkSlotArrivedUs(&s->link, slot));

    // The previous frame is off screen now: a window paint that could still read its slot
    // (a snapshot of it) has ended, since the thread paint above waited for it.
    if (t->shownSlot != slot) FrameSlotRelease(s, t->shownSlot);
    t->shownSlot = slot;
}

}  // namespace

void DecodeSetNapBeforeFiltersForTesting(bool nap) { napBeforeFiltersOn = nap; }

int32_t DecodePacingTarget(const DecodePacing* p, uint32_t windowLength) {
    int32_t estimate = static_cast<int32_t>(p->frameCounter / (windowLength / 1000.0));
    int32_t target = 5;
    if (estimate > 10) {
        target = estimate / 2;
        if (target > 10) target = 10;
    }
    return target;
}

void DecodePacingStep(DecodePacing* p, uint32_t windowLength, uint32_t queued) {
    const int32_t target = DecodePacingTarget(p, windowLength);
    const int64_t n = queued;
    if (n < target && p->pause <= static_cast<float>(p->ceiling)) {
        p->pause += p->step;
    } else if (n > target && static_cast<float>(p->floor) < p->pause) {
        p->pause -= p->step;
        if (p->pause < 0) p->pause = 0;
    }
}

void FrameRateStep(ControlState* s, uint32_t now, int* windowIndex) {
    ++s->pacing.frameCounter;
    if (*windowIndex > 9) *windowIndex = 9;
    const uint32_t length = kFrameRateWindows[*windowIndex];
    if (now - s->pacing.windowStart < length) return;
    char text[kStatusTextSize];
    std::snprintf(text, sizeof text, "fps=%d", static_cast<int>(s->pacing.frameCounter / (length / 1000.0)));
    StatusTextSet(s, text);
    s->pacing.frameCounter = 0;
    if (++*windowIndex > 9) *windowIndex = 9;
    s->pacing.windowStart = now;
}

void FlipRows(ControlState* s, uint8_t* picture, int width, int height) {
    const size_t row = static_cast<size_t>(width) * 3;
    for (int r = 0; r < height; ++r) std::memcpy(s->display->flipArea + (height - 1 - r) * row, picture + r * row, row);
    std::memcpy(picture, s->display->flipArea, row * height);
}

void RecordOffer(ControlState* s, uint32_t now, const uint8_t* frameSlot) {
    RecordRing& ring = s->handover.record;
    if (s->recorderIdle != 0 || ring.recorderState != RecorderPhase::Recording) return;
    const uint32_t elapsed = now - ring.lastOffer;
    const int32_t rate = ring.frameRate;
    // Offered at up to twice the recording's rate: the recorder writes a frame at each of its
    // ticks with the newest picture it has, and a picture half an interval old at most is
    // there for every tick whatever the camera's rate. (At the rate itself, offers fall on
    // the camera's frames after each interval: 7.5 a second for 10 from a 15 f/s camera.)
    const bool due = rate > 0 && 500.0 / rate <= elapsed;
    if (!due && ring.catchUp <= 0) return;

    // Every copy takes display buffer 0's picture size, whichever buffer is in front.
    const uint32_t bytes = s->display->bitmap[0].info.sizeImage;
    // The semaphore is released inside the lock: a finishing recorder clears and closes it
    // inside the same lock, so it is never released after it has gone.
    EnterCriticalSection(&ring.lock);
    const int index = ring.writeIndex >= 0 && ring.writeIndex < kRecordRingSlots ? ring.writeIndex : 0;
    RecordRingSlot& slot = ring.slots[index];
    bool filled = false;
    if (ring.jpeg.load()) {
        if (slot.fill.load(std::memory_order_acquire) == 0 && slot.buffer && frameSlot) {
            // The camera's own bytes, as its snapshot keeps them: the JPEG's length bounded
            // by the payload's.
            uint32_t length = FrameU32(frameSlot, kFrameFileLengthOffset);
            const uint32_t payload = FrameU32(frameSlot, kFrameLengthOffset);
            if (length > payload) length = payload;
            if (length > kMaxFramePayload) length = kMaxFramePayload;
            slot.length = CopyJpegWithoutInfoSegment(frameSlot + kFrameHeaderSize, length, slot.buffer, slot.capacity);
            filled = slot.length > 0;
        }
    } else if (slot.fill.load(std::memory_order_acquire) == 0 && slot.buffer && slot.capacity >= bytes &&
               bytes <= static_cast<uint32_t>(kDisplayBufferSize)) {
        std::memcpy(slot.buffer, s->display->buffers[s->display->current.load() & 1], bytes);
        slot.length = bytes;
        filled = true;
    }
    if (filled) {
        slot.fill.fetch_add(1, std::memory_order_release);
        if (HANDLE ready = ring.videoReady.load()) ReleaseSemaphore(ready, 1);
        ring.writeIndex = (index + 1) % kRecordRingSlots;
        if (ring.catchUp > 0) --ring.catchUp;
    }
    LeaveCriticalSection(&ring.lock);
    // A frame due while the slot is still full is not recorded; the timer restarts anyway.
    ring.lastOffer = now;
}

unsigned DecodeDisplayThread(void* argument) {
    auto* s = static_cast<ControlState*>(argument);
    auto* t = new (std::nothrow) DecodeThread{};
    if (!t) return 0;
    t->state = s;
    t->window = s->window;
    t->dc = GetDC(t->window);
    StoreStatusRect(s, t->window);
    s->currentFrameSlot = nullptr;
    SetTextColor(t->dc, 0x0000FF);
    SetBkMode(t->dc, TRANSPARENT);
    SetStretchBltMode(t->dc, COLORONCOLOR);
    s->pacing.pause = static_cast<float>(s->pacing.ceiling) * 0.5f;
    s->pacing.step = 0.01f;
    s->handover.record.lastOffer = GetTickCount();
    FilterContextInit(&t->filters, kMaxPictureWidth * kMaxPictureHeight);

    while (!s->stopping) {
        if (!s->videoOn) {
            Sleep(100);
            continue;
        }
        StoreStatusRect(s, t->window);
        void* item = nullptr;
        if (FrameQueueGet(s->link.queue, kQueueWaitMs, &item) != 1 || !item) {
            Sleep(kQueueWaitMs);
            continue;
        }
        ShowFrame(t, SkipToNewest(t, static_cast<uint8_t*>(item)));
    }

    // The slot on screen stays taken: the renderer may repaint the last picture and a
    // snapshot may still save it after this thread has ended; Start frees every slot.
    ReleaseDC(t->window, t->dc);
    FilterContextFree(&t->filters);
    delete t;
    return 0;
}
