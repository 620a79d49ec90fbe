// Motion-area definitions: the line for each area with its sensitivity, the halving for
// camera model 8, the credentials, and the renderer handing a finished selection over.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "motion/motion_area.h"
#include "state/frame_queue.h"
#include "state/state_text.h"
#include "state/view_state.h"
#include "video/screen_fixture.h"

namespace {

// One row per definition: area number, both sensitivities, camera model, picture width and the
// drawn selection go in, and `line` is the exact text expected in command slot 0.
struct AreaCase {
    const char* name;
    int area;
    uint8_t md1, md2;
    uint16_t model;
    int pictureWidth;
    RECT selection;
    const char* authorization;
    const char* line;
};

// The rows trace the rules. Area 1 sends md1 and area 2 sends md2, while areas 3 and 4 send 0000.
// The first field is the area minus one. Model 8 with a 640- or 704-wide picture halves each
// coordinate with truncation (101 → 50, 301 → 150), but not at 320 wide. Values over four digits
// print in full (12345, 65535). Credentials go in as a Basic authorization field before the
// closing blank line.
const AreaCase kAreaCases[] = {
    {"area 1", 1, 15, 15, 1, 640, {100, 80, 300, 200}, "", "kv450-md 0000 0015 0100 0080 0300 0200 \r\n\r\n"},
    {"area 2 takes MD2", 2, 15, 40, 1, 640, {10, 20, 110, 220}, "", "kv450-md 0001 0040 0010 0020 0110 0220 \r\n\r\n"},
    {"area 3 has no sensitivity", 3, 50, 60, 1, 640, {1, 2, 3, 4}, "", "kv450-md 0002 0000 0001 0002 0003 0004 \r\n\r\n"},
    {"area 4 has no sensitivity", 4, 50, 60, 1, 640, {0, 0, 639, 479}, "", "kv450-md 0003 0000 0000 0000 0639 0479 \r\n\r\n"},
    {"model 8, wide picture: halved", 1, 15, 15, 8, 640, {100, 80, 300, 200}, "",
     "kv450-md 0000 0015 0050 0040 0150 0100 \r\n\r\n"},
    {"model 8 halves towards zero", 2, 15, 99, 8, 704, {101, 81, 301, 201}, "",
     "kv450-md 0001 0099 0050 0040 0150 0100 \r\n\r\n"},
    {"model 8, 320 wide: not halved", 1, 15, 15, 8, 320, {100, 80, 300, 200}, "",
     "kv450-md 0000 0015 0100 0080 0300 0200 \r\n\r\n"},
    {"other model, wide picture: not halved", 1, 15, 15, 7, 704, {100, 80, 300, 200}, "",
     "kv450-md 0000 0015 0100 0080 0300 0200 \r\n\r\n"},
    {"credentials", 1, 0, 0, 1, 640, {5, 6, 7, 8}, "dXNlcjpwdw==",
     "kv450-md 0000 0000 0005 0006 0007 0008 Authorization: Basic dXNlcjpwdw== \r\n\r\n"},
    {"wide numbers keep all digits", 1, 99, 0, 1, 720, {12345, 0, 65535, 1}, "",
     "kv450-md 0000 0099 12345 0000 65535 0001 \r\n\r\n"},
};

// Gives the command record a ten-frame queue so definitions can be placed. Both sensitivities
// start at 15, which the paint tests expect in their lines (0015).
struct AreaRecord : ScreenFixture {
    AreaRecord() {
        state->command.queue = FrameQueueCreate(10);
        state->md1Sensitivity = state->md2Sensitivity = 15;  // as Start sets them
    }
    // The queue is destroyed with the fixture, so each loop case below starts with a fresh record.
    ~AreaRecord() { FrameQueueDestroy(&state->command.queue); }
    // Counts slots with a nonzero status, that is, slots a definition has taken. Each successful
    // definition is expected to take exactly one.
    int Claimed() {
        int n = 0;
        for (auto& status : state->command.slotStatus) n += status.load() != 0;
        return n;
    }
};

TEST(MotionArea, DefinitionLines) {
    for (const AreaCase& c : kAreaCases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case keeps slot 0 free and the claimed count at zero before each call.
        AreaRecord f;
        ControlState* s = f.state.get();
        s->md1Sensitivity = c.md1;
        s->md2Sensitivity = c.md2;
        s->cameraModel = c.model;
        TextFieldSet(s->authorization, sizeof s->authorization, c.authorization);
        // Only the width matters for the halving, so the height stays 240 for every case.
        f.SetPicture(c.pictureWidth, 240);
        const RECT& r = c.selection;
        // A return of 1 means the line was placed, so it can be read straight from slot 0.
        ASSERT_EQ(MotionAreaDefine(s, c.area, r.left, r.top, r.right, r.bottom), 1);
        EXPECT_STREQ(s->command.slots[0], c.line);
        EXPECT_EQ(f.Claimed(), 1);
    }
}

TEST(MotionArea, NoAreaOutsideOneToFour) {
    AreaRecord f;
    // Any area outside 1..4 returns 0 and claims no slot. This includes 1002, a view-mode value in
    // the paint tests, which is not taken as an area here.
    for (int area : {0, 5, -1, 1002}) EXPECT_EQ(MotionAreaDefine(f.state.get(), area, 1, 2, 3, 4), 0);
    EXPECT_EQ(f.Claimed(), 0);
}

// The renderer's part: a completed selection for areas 1-4 becomes one definition at the
// next paint and the view mode returns to 0; a picture 160 wide or less keeps it waiting.
class MotionAreaPaint : public ::testing::Test {
protected:
    // Writes the selection under the view lock, which the renderer also reads it under, then sets
    // the mode and clears viewFlag. Mode 1002 leads to area 1's line and mode 1003 to area 2's.
    void Select(int mode, RECT selection) {
        VideoView* view = VideoViewOf(f_.state.get());
        std::lock_guard lock(view->lock);
        view->selection = selection;
        f_.state->viewMode = mode;
        f_.state->viewFlag = 0;
    }
    AreaRecord f_;
};

TEST_F(MotionAreaPaint, SelectionBecomesOneDefinition) {
    f_.state->md2Sensitivity = 33;
    Select(1003, {10, 20, 110, 220});
    f_.ThreadPaint();
    EXPECT_EQ(f_.state->viewMode.load(), 0);
    EXPECT_EQ(f_.Claimed(), 1);
    // Mode 1003 gives area 2: the field 0001 and md2's 33.
    EXPECT_STREQ(f_.state->command.slots[0], "kv450-md 0001 0033 0010 0020 0110 0220 \r\n\r\n");
    // The paint returned the mode to 0, so this paint defines nothing more.
    f_.ThreadPaint();  // sent once only
    EXPECT_EQ(f_.Claimed(), 1);
}

// At 160 wide the mode stays 1002 and no slot is taken. Once the picture is 640 wide, the next
// paint sends the unchanged selection with the fixture's md1 of 15.
TEST_F(MotionAreaPaint, SmallPictureWaits) {
    f_.SetPicture(160, 120);
    Select(1002, {10, 20, 110, 100});
    f_.ThreadPaint();
    EXPECT_EQ(f_.state->viewMode.load(), 1002);
    EXPECT_EQ(f_.Claimed(), 0);
    f_.SetPicture(640, 480);
    f_.ThreadPaint();
    EXPECT_EQ(f_.state->viewMode.load(), 0);
    EXPECT_STREQ(f_.state->command.slots[0], "kv450-md 0000 0015 0010 0020 0110 0100 \r\n\r\n");
}

// With every slot marked busy (status 9), the definition cannot be placed. The mode still returns
// to 0 and nothing is queued, so it is dropped rather than retried.
TEST_F(MotionAreaPaint, NoFreeSlotDropsTheDefinition) {
    for (auto& status : f_.state->command.slotStatus) status = 9;
    Select(1005, {1, 1, 50, 50});
    f_.ThreadPaint();
    EXPECT_EQ(f_.state->viewMode.load(), 0);
    EXPECT_EQ(FrameQueueCount(f_.state->command.queue), 0u);
}

}  // namespace
