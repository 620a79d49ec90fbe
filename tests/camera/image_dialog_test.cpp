// The image settings dialog, headless, against kv2cam: the settings rows edit the table at
// once, the EV row maps the camera's levels and sends only at the end of a gesture, and the
// level requests never hold the window thread.
#include "camera/image_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "command_test_util.h"
#include "resources/resource_ids.h"
#include "state/settings_table.h"
#include "support/dialog_script.h"

using namespace commandtest;

namespace {

TEST(LevelMapping, PositionsStepsAndLevelsStayInRange) {
    struct Case {
        int defaultLevel, level;
        int position, step;
    } cases[] = {
        {81, 81, 50, 9},   {81, 0, 0, 0},     {81, 80, 49, 8},  {81, 255, 100, 18},
        {128, 128, 50, 9}, {0, 0, 50, 9},     {0, 255, 100, 18}, {255, 255, 50, 9},
        {255, 0, 0, 0},    {255, 254, 49, 18},  // 254 / 9 = 28: clamped to the table
        {10, 255, 100, 18},  // (255 - 10) / 19 + 9 = 21: clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.defaultLevel) + "/" + std::to_string(c.level));
        EXPECT_EQ(LevelPosition(c.level, c.defaultLevel), c.position);
        EXPECT_EQ(LevelStep(c.level, c.defaultLevel), c.step);
    }
    EXPECT_EQ(StepLevel(10, 81), 100);  // 81 + 174 x 1 / 9
    EXPECT_EQ(StepValue(10), 1);
    EXPECT_EQ(StepLevel(0, 81), 0);
    EXPECT_EQ(StepLevel(18, 0), 255);
    for (int d : {0, 1, 81, 254, 255})
        for (int s = -5; s < 25; ++s) {
            EXPECT_GE(StepLevel(s, d), 0);
            EXPECT_LE(StepLevel(s, d), 255);
            EXPECT_GE(StepValue(s), -9);
            EXPECT_LE(StepValue(s), 9);
        }
    EXPECT_EQ(ThumbLevel(25, 80), 40);
    EXPECT_EQ(ThumbLevel(100, 81), 254);  // 50 x 174 / 50 + 80, as the camera's viewers map it
    EXPECT_EQ(ThumbLevel(100, 0), 255);   // clamped
}

class ImageDialog : public ::testing::Test {
protected:
    void SetUp() override {
        s->httpPort = camera.Port();
        SettingsSetDefaults(s.get());
        s->cameraModel = 1;
    }
    void TearDown() override {
        // The dialog's workers end on their own; the record must outlive them.
        ImageDialogState& d = s->imageDialog;
        EXPECT_TRUE(WaitFor([&] { return !d.levelReader.load() && !d.levelSender.load() && !d.senderRunning; }, 10000ms));
    }
    int32_t Value(const char* key) { return SettingsValueGet(SettingsFind(s.get(), key, 16)); }
    std::vector<std::string> Requests() {
        std::vector<std::string> out;
        for (const std::string& line : camera.Lines())
            if (line.find("TargetY") != std::string::npos) out.push_back(line);
        return out;
    }
    bool Logged(const std::string& command) {
        return WaitFor([&] {
            auto r = Requests();
            return std::find(r.begin(), r.end(), Escaped("GET /cgi-bin/" + command + "\r\n\r\n")) != r.end();
        }, 5000ms);
    }

    Camera camera;  // default and current level 128
    ControlRecord s;
};

TEST_F(ImageDialog, EvRowReadsTheLevelsAndSendsAtTheEndOfAGesture) {
    DialogScript script;
    script.WaitText(IDC_EV_VALUE, "0")  // 128 / 128: the middle step
        .Do([](HWND d) { return GetScrollPos(GetDlgItem(d, IDC_EV_BAR), SB_CTL) == 50; })
        .Scroll(IDC_EV_BAR, SB_LINERIGHT)
        .WaitText(IDC_EV_VALUE, "1")
        .EndScroll(IDC_EV_BAR)
        .Click(IDOK);
    ImageDialogOpen(s.get(), nullptr);
    EXPECT_TRUE(script.Finished());
    EXPECT_TRUE(Logged("setTargetY.cgi?y=142"));  // 128 + 127 x 1 / 9
    auto r = Requests();
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0], Escaped("GET /cgi-bin/getTargetY.cgi?default\r\n\r\n"));
    EXPECT_EQ(r[1], Escaped("GET /cgi-bin/getTargetY.cgi\r\n\r\n"));
    EXPECT_EQ(s->imageDialog.currentLevel, 142);
}

TEST_F(ImageDialog, SettingsRowsChangeTheTableAtOnceAndResetRestoresThem) {
    SettingsValueSet(SettingsFind(s.get(), "brightness", 10), 100);
    DialogScript script;
    script.WaitText(IDC_EV_VALUE, "0")
        .Scroll(IDC_BRIGHTNESS_BAR, SB_LINERIGHT)  // 100 stays 100
        .Scroll(IDC_CONTRAST_BAR, SB_THUMBTRACK, 0)
        .WaitText(IDC_CONTRAST_VALUE, "0")
        .Do([this](HWND) { return Value("brightness") == 100 && Value("contrast") == 0; })
        .Click(IDC_ROTATE)
        .Do([this](HWND) { return Value("rotate") == 1; })
        .Scroll(IDC_EV_BAR, SB_LINELEFT)
        .Click(IDC_RESET)
        .WaitText(IDC_BRIGHTNESS_VALUE, "45")
        .WaitText(IDC_CONTRAST_VALUE, "60")
        .WaitText(IDC_EV_VALUE, "0")
        .Do([](HWND d) { return SendMessageA(GetDlgItem(d, IDC_ROTATE), BM_GETCHECK, 0, 0) == 0; })
        .Scroll(IDC_SMOOTH_BAR, SB_THUMBTRACK, 33)
        .Click(IDCANCEL);  // Esc: the changes stay in force
    ImageDialogOpen(s.get(), nullptr);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(Value("brightness"), 45);
    EXPECT_EQ(Value("contrast"), 60);
    EXPECT_EQ(Value("rotate"), 0);
    EXPECT_EQ(Value("smooth"), 33);
    EXPECT_EQ(Value("count"), 0);
    EXPECT_TRUE(Logged("setTargetY.cgi?y=reset"));
}

// The page, Home and End codes a Windows scroll bar gives reach the dialog, which leaves the
// values as they are (it acts on the arrows and the thumb only).
TEST_F(ImageDialog, PageHomeAndEndCodesLeaveTheValues) {
    SettingsValueSet(SettingsFind(s.get(), "saturation", 10), 70);
    DialogScript script;
    script.WaitText(IDC_EV_VALUE, "0");
    for (uint16_t code : {SB_PAGELEFT, SB_PAGERIGHT, SB_LEFT, SB_RIGHT}) {
        script.Scroll(IDC_SATURATION_BAR, code).EndScroll(IDC_SATURATION_BAR);
        script.Scroll(IDC_EV_BAR, code);
    }
    script.WaitText(IDC_SATURATION_VALUE, "70")
        .WaitText(IDC_EV_VALUE, "0")
        .Do([](HWND d) { return GetScrollPos(GetDlgItem(d, IDC_SATURATION_BAR), SB_CTL) == 70; })
        .Click(IDOK);
    ImageDialogOpen(s.get(), nullptr);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(Value("saturation"), 70);
    EXPECT_EQ(s->imageDialog.currentLevel, 128);
}

TEST_F(ImageDialog, OtherModelsShowADisabledEvRowAndAskNothing) {
    s->cameraModel = 5;
    DialogScript script;
    script.WaitText(IDC_EV_VALUE, "0")
        .Do([](HWND d) { return !IsWindowEnabled(GetDlgItem(d, IDC_EV_BAR)) && !IsWindowEnabled(GetDlgItem(d, IDC_EV_VALUE)); })
        .Click(IDOK);
    ImageDialogOpen(s.get(), nullptr);
    EXPECT_TRUE(script.Finished());
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(Requests().empty());
}

// A silent camera: the dialog opens at once and works; the EV row stays as the resource made it.
TEST_F(ImageDialog, SilentCameraLeavesTheEvRowAndTheRestWorks) {
    ClosedPort closed;
    s->httpPort = closed.Port();
    DialogScript script;
    script.Scroll(IDC_SATURATION_BAR, SB_LINELEFT)
        .WaitText(IDC_SATURATION_VALUE, "64")
        .Do([this](HWND) { return !s->imageDialog.levelReader.load(); })
        .WaitText(IDC_EV_VALUE, "Static")
        .Click(IDOK);
    ImageDialogOpen(s.get(), nullptr);
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(Value("saturation"), 64);
}

}  // namespace
