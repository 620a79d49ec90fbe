#include "support/frame_slot.h"
#include "video/decode_thread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_encoder.h"
#include "state/control_state.h"
#include "state/control_state.h"
#include "state/frame_queue.h"
#include "state/settings_table.h"

namespace {

std::string StatusText(ControlState* s) {
    char text[kStatusTextSize];
    StatusTextGet(s, text, sizeof text);
    return text;
}

TEST(DecodePacing, MovesTowardsCeilingOrZero) {
    DecodePacing p{};
    p.ceiling = 35;
    p.pause = 17.5f;
    p.step = 0.01f;
    for (int i = 0; i < 5000; ++i) DecodePacingStep(&p, 500, 0);  // queue always empty
    EXPECT_GT(p.pause, 35.0f);
    EXPECT_LE(p.pause, 35.02f);
    for (int i = 0; i < 5000; ++i) DecodePacingStep(&p, 500, 9);  // more than the target depth
    EXPECT_EQ(p.pause, 0.0f);
}

TEST(DecodePacing, TargetDepthFollowsEstimatedRate) {
    struct Case {
        uint32_t frames, windowMs;  // estimate = frames / (window / 1000)
        uint32_t queued;            // exactly the target depth: the pause stays
    } cases[] = {
        {15, 500, 10},   // estimate 30: 15, capped at 10
        {16, 1000, 8},   // estimate 16: 8
        {10, 1000, 5},   // estimate 10: 5
        {0, 500, 5},
        {80, 5000, 8},   // estimate 16 over a long window
    };
    for (const Case& c : cases) {
        DecodePacing p{};
        p.ceiling = 35;
        p.pause = 10.0f;
        p.step = 0.01f;
        p.frameCounter = c.frames;
        DecodePacingStep(&p, c.windowMs, c.queued);
        EXPECT_EQ(p.pause, 10.0f) << c.frames << "/" << c.windowMs;
        DecodePacingStep(&p, c.windowMs, c.queued + 1);
        EXPECT_LT(p.pause, 10.0f) << c.frames << "/" << c.windowMs;
        DecodePacingStep(&p, c.windowMs, c.queued - 1);
        DecodePacingStep(&p, c.windowMs, c.queued - 1);
        EXPECT_GT(p.pause, 10.0f) << c.frames << "/" << c.windowMs;
    }
}

TEST(FrameRate, WindowsAndTexts) {
    auto s = std::make_unique<ControlState>();
    int index = 0;
    s->pacing.windowStart = 1000;  // Start
    // The first frame 2 s after Start closes the 0.5 s window with one frame: 1 / 0.5.
    FrameRateStep(s.get(), 3000, &index);
    EXPECT_EQ(StatusText(s.get()), "fps=2");
    EXPECT_EQ(index, 1);
    // 25 frames a second over the 0.6 s window: 15 frames give 25, 14 give 23.
    for (int i = 1; i <= 15; ++i) FrameRateStep(s.get(), 3000 + 40 * i, &index);
    EXPECT_EQ(StatusText(s.get()), "fps=25");
    for (int i = 1; i <= 14; ++i) FrameRateStep(s.get(), 3600 + 40 * i + (i == 14 ? 300 : 0), &index);
    EXPECT_EQ(StatusText(s.get()), "fps=17");  // 14 frames over 0.8 s
    // The fifth measurement spans 16 s.
    uint32_t now = 4460;
    FrameRateStep(s.get(), now + 1000, &index);  // closes the 1 s window
    ASSERT_EQ(index, 4);
    FrameRateStep(s.get(), now + 1000 + 15999, &index);
    EXPECT_EQ(index, 4);
    FrameRateStep(s.get(), now + 1000 + 16000, &index);
    EXPECT_EQ(index, 5);
    EXPECT_EQ(StatusText(s.get()), "fps=0");  // 2 frames / 16
    // The index stays at the last window.
    for (int i = 0; i < 20; ++i) FrameRateStep(s.get(), now + 100000 + 6000 * i, &index);
    EXPECT_EQ(index, 9);
}

TEST(PictureSettings, NeutralForMissingNamesAndClamped) {
    auto s = std::make_unique<ControlState>();
    PictureSettings none = PictureSettingsRead(s.get());
    EXPECT_EQ(none.brightness, 50);
    EXPECT_EQ(none.contrast, 50);
    EXPECT_EQ(none.saturation, 50);
    EXPECT_EQ(none.sharpness, 0);
    EXPECT_EQ(none.smooth, 0);
    EXPECT_EQ(none.awb, 0);
    EXPECT_EQ(none.flips, 0);

    SettingsParse(s.get(), "brightness=70&smooth=-4&awb=-20&rotate=1&"
                           "&count=0&countmd=0&brightness=45&contrast=60&saturation=65&sharpness=80&smooth=0&rotate=0&awb=0&");
    PictureSettings p = PictureSettingsRead(s.get());
    EXPECT_EQ(p.brightness, 70);
    EXPECT_EQ(p.contrast, 60);
    EXPECT_EQ(p.saturation, 65);
    EXPECT_EQ(p.sharpness, 80);
    EXPECT_EQ(p.smooth, 0);
    EXPECT_EQ(p.awb, 0);
    EXPECT_EQ(p.flips, 1);
    SettingsValueSet(SettingsFind(s.get(), "awb", 3), 250);
    EXPECT_EQ(PictureSettingsRead(s.get()).awb, 100);
}

TEST(PictureSettings, FlipReversesRowsOnly) {
    auto s = std::make_unique<ControlState>();
    s->display = std::make_unique<DisplayRecord>();
    const int w = 3, h = 4;
    uint8_t* picture = s->display->buffers[0];
    for (int i = 0; i < w * h * 3; ++i) picture[i] = static_cast<uint8_t>(i);
    FlipRows(s.get(), picture, w, h);
    for (int r = 0; r < h; ++r)
        for (int b = 0; b < w * 3; ++b) ASSERT_EQ(picture[r * w * 3 + b], (h - 1 - r) * w * 3 + b);
}

struct RingFixture {
    std::unique_ptr<ControlState> s = std::make_unique<ControlState>();
    std::vector<uint8_t> buffers[kRecordRingSlots];
    RingFixture() {
        s->display = std::make_unique<DisplayRecord>();
        RecordRing& ring = s->handover.record;
        ring.videoReady = CreateSemaphore(0, 6);
        for (int i = 0; i < kRecordRingSlots; ++i) {
            buffers[i].assign(640 * 480 * 3, 0);
            ring.slots[i].buffer = buffers[i].data();
            ring.slots[i].capacity = static_cast<uint32_t>(buffers[i].size());
        }
        s->display->bitmap[0].info.sizeImage = 640 * 480 * 3;
        s->display->buffers[1][0] = 77;
        s->display->current = 1;
        ring.recorderState = RecorderPhase::Recording;
        ring.frameRate = 5;
        ring.lastOffer = 1000;
    }
    ~RingFixture() { CloseHandle(s->handover.record.videoReady); }
    int Filled() {
        int n = 0;
        for (auto& slot : s->handover.record.slots) n += slot.fill;
        return n;
    }
};

TEST(RecordOffer, OffersAtTwiceTheRecordingRate) {
    RingFixture f;
    RecordRing& ring = f.s->handover.record;
    RecordOffer(f.s.get(), 1099);  // 99 ms: less than half of 1000 / 5
    EXPECT_EQ(f.Filled(), 0);
    RecordOffer(f.s.get(), 1100);
    EXPECT_EQ(f.Filled(), 1);
    EXPECT_EQ(ring.slots[0].fill, 1);
    EXPECT_EQ(f.buffers[0][0], 77);  // the front picture
    EXPECT_EQ(ring.writeIndex, 1);
    EXPECT_EQ(WaitForSingleObject(ring.videoReady, 0), WAIT_OBJECT_0);
}

TEST(RecordOffer, CatchUpFullSlotsAndInertStates) {
    RingFixture f;
    RecordRing& ring = f.s->handover.record;
    ring.frameRate = 0;  // never due by time
    RecordOffer(f.s.get(), 999999);
    EXPECT_EQ(f.Filled(), 0);
    ring.catchUp = 2;
    RecordOffer(f.s.get(), 1001);
    RecordOffer(f.s.get(), 1002);
    RecordOffer(f.s.get(), 1003);
    EXPECT_EQ(f.Filled(), 2);
    EXPECT_EQ(ring.catchUp, 0);

    // The next slot still full: the frame is not recorded, nothing moves.
    ring.catchUp = 1;
    ring.writeIndex = 0;
    RecordOffer(f.s.get(), 1004);
    EXPECT_EQ(f.Filled(), 2);
    EXPECT_EQ(ring.writeIndex, 0);
    EXPECT_EQ(ring.catchUp, 1);

    // Not recording, or the recorder idle: inert.
    ring.writeIndex = 2;
    ring.recorderState = RecorderPhase::Ended;
    RecordOffer(f.s.get(), 1005);
    ring.recorderState = RecorderPhase::Recording;
    f.s->recorderIdle = 1;
    RecordOffer(f.s.get(), 1006);
    EXPECT_EQ(f.Filled(), 2);

    // A slot too small for the picture is not filled.
    f.s->recorderIdle = 0;
    ring.slots[2].capacity = 100;
    RecordOffer(f.s.get(), 1007);
    EXPECT_EQ(f.Filled(), 2);
}

// RecordFormat=mjpg: the ring takes the camera's JPEG of the frame slot, its information
// segment (APP12 right after SOI) left out and everything else byte for byte; a JPEG that
// does not fit the slot, or a slot that holds no JPEG, is not offered.
TEST(RecordOffer, JpegRingTakesTheCamerasBytesWithoutTheInformationSegment) {
    RingFixture f;
    RecordRing& ring = f.s->handover.record;
    ring.jpeg = 1;
    auto put32 = [](uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    };
    const std::vector<uint8_t> body = {0xFF, 0xDB, 0x00, 0x03, 0x07, 0xFF, 0xD9};  // after SOI
    struct Case {
        std::vector<uint8_t> payload;
        uint32_t fileLength;  // the header's JPEG length (bounded by the payload's)
        std::vector<uint8_t> offered;  // empty: nothing offered
        uint32_t capacity;
    };
    std::vector<uint8_t> withInfo = {0xFF, 0xD8, 0xFF, 0xEC, 0x00, 0x06, 1, 2, 3, 4};
    withInfo.insert(withInfo.end(), body.begin(), body.end());
    std::vector<uint8_t> plain = {0xFF, 0xD8};
    plain.insert(plain.end(), body.begin(), body.end());
    std::vector<uint8_t> overlong = {0xFF, 0xD8, 0xFF, 0xEC, 0x7F, 0xFF};  // segment past the end: kept
    overlong.insert(overlong.end(), body.begin(), body.end());
    const Case cases[] = {
        {withInfo, static_cast<uint32_t>(withInfo.size()), plain, 640 * 480 * 3},
        {plain, static_cast<uint32_t>(plain.size()), plain, 640 * 480 * 3},
        {overlong, static_cast<uint32_t>(overlong.size()), overlong, 640 * 480 * 3},
        {withInfo, 100000, plain, 640 * 480 * 3},             // length beyond the payload: the payload
        {withInfo, static_cast<uint32_t>(withInfo.size()), {}, 5},  // does not fit the slot
        {{0x00, 0x01, 0x02, 0x03, 0x04}, 5, {}, 640 * 480 * 3},      // no JPEG
    };
    uint32_t now = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.size());
        std::vector<uint8_t> slot(kFrameHeaderSize + c.payload.size());
        std::copy(c.payload.begin(), c.payload.end(), slot.begin() + kFrameHeaderSize);
        put32(&slot[kFrameFileLengthOffset], c.fileLength);
        put32(&slot[kFrameLengthOffset], static_cast<uint32_t>(c.payload.size()));
        const int index = ring.writeIndex;
        ring.slots[index].capacity = c.capacity;
        RecordOffer(f.s.get(), now += 1000, slot.data());
        if (c.offered.empty()) {
            EXPECT_EQ(ring.slots[index].fill, 0);
            EXPECT_EQ(ring.writeIndex, index);
        } else {
            ASSERT_EQ(ring.slots[index].fill, 1);
            EXPECT_EQ(std::vector<uint8_t>(f.buffers[index].begin(), f.buffers[index].begin() + ring.slots[index].length),
                      c.offered);
            ring.slots[index].fill = 0;
        }
        ring.slots[index].capacity = static_cast<uint32_t>(f.buffers[index].size());
    }
}

// ---- the thread on real frames ----

struct Frame {
    int width, height;
    uint8_t model = 0;
    bool infoBlock = false;
};

// A frame slot: the 40-byte header and a JPEG payload of a grey-level picture whose rows
// get brighter from bottom to top, optionally with a 433-byte first segment carrying the
// camera information block (its first byte 0x5A, users online 3).
void FillSlot(uint8_t* slot, const Frame& f) {
    std::vector<uint8_t> pixels(static_cast<size_t>(f.width) * f.height * 3);
    for (int r = 0; r < f.height; ++r)
        std::memset(pixels.data() + static_cast<size_t>(r) * f.width * 3, 40 + 150 * r / f.height, f.width * 3);
    std::vector<uint8_t> jpeg;
    int ok = EncodeBitmapToJpeg(pixels.data(), f.width, f.height, jpeg);
    ASSERT_EQ(ok, 1);
    std::vector<uint8_t> payload = {0xFF, 0xD8};
    if (f.infoBlock) {
        payload.insert(payload.end(), {0xFF, 0xEF, 0x01, 0xB1});
        std::vector<uint8_t> segment(431, 0);
        segment[20 - 6] = 0x5A;            // payload byte 20: the block's first byte
        segment[20 - 6 + 184] = f.model;   // camera model code
        segment[20 - 6 + 191] = 3;         // users online
        payload.insert(payload.end(), segment.begin(), segment.end());
    }
    payload.insert(payload.end(), jpeg.begin() + 2, jpeg.end());
    FrameSlotFill(slot, payload, f.width, f.height);
}

class DecodeThreadRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(JpegDecoderAcquire());
        JpegDecoderSetSleepHook([](int32_t) {});
        s = std::make_unique<ControlState>();
        s->display = std::make_unique<DisplayRecord>();
        s->videoOn = 1;
        s->link.queue = FrameQueueCreate(10);
        s->decoderBlock = new uint8_t*[kRowTableEntries]();
        s->decoder = JpegDecoderCreate();  // as Start makes them
        s->pacing.ceiling = 35;
        LinkRecordPrepare(&s->link);
        SettingsParse(s.get(), "&count=0&countmd=0&brightness=50&contrast=50&saturation=50&sharpness=0&smooth=0&rotate=0&awb=0&");
        thread = CreateThread(DecodeDisplayThread, s.get());
        ASSERT_NE(thread, nullptr);
    }
    void TearDown() override {
        s->stopping = 1;
        EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
        CloseHandle(thread);
        FrameQueueDestroy(&s->link.queue);
        delete[] s->decoderBlock;
        JpegDecoderDestroy(s->decoder);
        JpegDecoderSetSleepHook(nullptr);
        JpegDecoderRelease();
    }
    // Queues a frame in slot i the way the receive thread does and waits until the decode
    // thread has taken it.
    void Send(int i, const Frame& f) {
        FillSlot(s->link.frameSlots[i], f);
        s->link.slotBusy[i] = 1;
        ASSERT_EQ(FrameQueuePut(s->link.queue, s->link.frameSlots[i]), 1u);
        for (int wait = 0; wait < 500 && FrameQueueCount(s->link.queue) > 0; ++wait) Sleep(10);
        Sleep(100);
    }
    bool Free(int i) { return s->link.slotBusy[i] == 0 && std::memcmp(s->link.frameSlots[i], "FREE", 4) == 0; }

    std::unique_ptr<ControlState> s;
    HANDLE thread = nullptr;
};

TEST_F(DecodeThreadRun, ShowsFramesAndGivesSlotsBack) {
    Send(0, {320, 240, 0, true});
    ASSERT_EQ(s->currentFrameSlot.load(), s->link.frameSlots[0]);
    int front = s->display->current;
    EXPECT_EQ(front, 1);  // decoded into the back buffer, then swapped
    int32_t width = s->display->bitmap[front].info.width, height = s->display->bitmap[front].info.height;
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(s->handover.shown.width, 320);
    EXPECT_EQ(s->handover.shown.usersOnline, 3);
    EXPECT_EQ(s->display->cameraInfo[front][0], 0x5A);
    // Bottom-up: the first stored row is the bottom (dark) one.
    EXPECT_NEAR(s->display->buffers[front][0], 40, 4);
    EXPECT_NEAR(s->display->buffers[front][(239 * 320) * 3], 40 + 150 * 239 / 240, 4);
    EXPECT_FALSE(Free(0));  // the frame on screen keeps its slot

    Send(1, {320, 240, 0, false});
    EXPECT_EQ(s->currentFrameSlot.load(), s->link.frameSlots[1]);
    EXPECT_EQ(s->display->current, 0);
    EXPECT_TRUE(Free(0));
    EXPECT_FALSE(Free(1));
    EXPECT_EQ(s->display->cameraInfo[0][0], 0);  // no block marker: the block is cleared
}

TEST_F(DecodeThreadRun, RefusesOversizedAndEmptyFrames) {
    Send(0, {320, 240});
    for (Frame f : {Frame{800, 240}, Frame{320, 600}}) {
        Send(2, f);
        EXPECT_TRUE(Free(2)) << f.width << "x" << f.height;
        EXPECT_EQ(s->currentFrameSlot.load(), s->link.frameSlots[0]);
    }
    FillSlot(s->link.frameSlots[3], {320, 240});
    std::memset(s->link.frameSlots[3] + 22, 0, 4);  // payload length 0
    s->link.slotBusy[3] = 1;
    FrameQueuePut(s->link.queue, s->link.frameSlots[3]);
    Sleep(400);
    EXPECT_TRUE(Free(3));
    EXPECT_EQ(s->currentFrameSlot.load(), s->link.frameSlots[0]);
}

// Empty frames are dropped without a pause, so a camera that sends them between its pictures
// cannot make the picture fall behind; and a queue deeper than the pacing keeps (a camera
// faster than the decoder) is skipped to the newest frames, each skip counted.
TEST_F(DecodeThreadRun, EmptyFramesAndBacklogDoNotHoldThePictureBack) {
    for (int i = 0; i < 8; ++i) {
        FillSlot(s->link.frameSlots[i], {16, 16});
        std::memset(s->link.frameSlots[i] + 22, 0, 4);  // payload length 0
        s->link.slotBusy[i] = 1;
        ASSERT_EQ(FrameQueuePut(s->link.queue, s->link.frameSlots[i]), 1u);
    }
    FillSlot(s->link.frameSlots[8], {160, 120});
    s->link.slotBusy[8] = 1;
    ASSERT_EQ(FrameQueuePut(s->link.queue, s->link.frameSlots[8]), 1u);
    // Eight empty frames used to cost 200 ms each.
    for (int wait = 0; wait < 100 && s->currentFrameSlot.load() != s->link.frameSlots[8]; ++wait) Sleep(10);
    EXPECT_EQ(s->currentFrameSlot.load(), s->link.frameSlots[8]);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(Free(i)) << i;

    // Ten frames at once, beyond the pacing's depth of 5: the oldest are skipped, the newest shown.
    const uint64_t skippedBefore = s->link.framesSkipped.load();
    std::vector<int> slots = {0, 1, 2, 3, 4, 5, 6, 7, 9};
    for (int i : slots) FillSlot(s->link.frameSlots[i], {160, 120});
    for (int i : slots) {
        s->link.slotBusy[i] = 1;
        ASSERT_EQ(FrameQueuePut(s->link.queue, s->link.frameSlots[i]), 1u);
    }
    for (int wait = 0; wait < 300 && s->currentFrameSlot.load() != s->link.frameSlots[9]; ++wait) Sleep(10);
    EXPECT_EQ(s->currentFrameSlot.load(), s->link.frameSlots[9]);
    EXPECT_GE(s->link.framesSkipped.load() - skippedBefore, 2u);
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7}) EXPECT_TRUE(Free(i)) << i;
}

TEST_F(DecodeThreadRun, ModelCodeRulesAndRotate) {
    Send(0, {640, 240, 3, true});
    EXPECT_EQ(s->cameraModel.load(), 8);  // half height
    Send(1, {320, 240, 5, true});
    EXPECT_EQ(s->cameraModel.load(), 5);

    SettingsValueSet(SettingsFind(s.get(), "rotate", 6), 1);
    Send(2, {320, 240, 0, true});
    int front = s->display->current;
    // Upside down: the first stored row is now the top (bright) one.
    EXPECT_NEAR(s->display->buffers[front][0], 40 + 150 * 239 / 240, 4);
}

}  // namespace
