// The alarm reaction on a headless window: the frame flashes as a negative, the alarm picture
// is written under "countmd" (or skipped without its folder) and "countmd" advances.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "motion/motion_alarm.h"
#include "state/settings_table.h"
#include "state/state_text.h"
#include "video/screen_fixture.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Width and height from the first SOF0 segment; 0, 0 when there is none.
std::pair<int, int> JpegSize(const std::vector<uint8_t>& b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return {0, 0};
    for (size_t i = 2; i + 9 < b.size();) {
        if (b[i] != 0xFF) return {0, 0};
        uint8_t marker = b[i + 1];
        size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
        if (marker == 0xC0) return {b[i + 7] << 8 | b[i + 8], b[i + 5] << 8 | b[i + 6]};
        i += 2 + length;
    }
    return {0, 0};
}

class MotionAlarm : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) / ("kv2_alarm_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(Folder());
        ::setenv("KV2_ROOT", root_.c_str(), 1);
        ControlState* s = f_.state.get();
        TextFieldSet(s->cameraId, sizeof s->cameraId, "cam1");
        std::strcpy(s->settings[0].name, "count");
        s->settings[0].value = 3;
        std::strcpy(s->settings[1].name, "countmd");
        s->settings[1].value = 7;
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path Folder() const { return root_ / "c" / "tmp" / "webmd"; }
    int32_t CountMd() { return SettingsValueGet(SettingsFind(f_.state.get(), "countmd", 7)); }
    void AlarmPaint() {
        f_.state->motionAlarm = 1;
        f_.ThreadPaint();
    }

    fs::path root_;
    ScreenFixture f_;
};

TEST_F(MotionAlarm, FlashAndPicture) {
    f_.ThreadPaint();
    EXPECT_EQ(f_.Pixel(10, 10), ScreenFixture::PictureColour(10, 469));
    AlarmPaint();
    // The whole window shows the frame as a negative until the next paint.
    for (auto [x, y] : {std::pair{10, 10}, {320, 240}, {639, 479}})
        EXPECT_EQ(f_.Pixel(x, y), ScreenFixture::PictureColour(x, 479 - y) ^ 0xFFFFFFu) << x << "," << y;
    EXPECT_EQ(f_.state->motionAlarm.load(), 0);
    EXPECT_EQ(CountMd(), 8);
    auto jpeg = ReadFile(Folder() / "7cam1md.jpg");
    EXPECT_EQ(JpegSize(jpeg), (std::pair{640, 480}));
    // The ordinary snapshot counter is not touched.
    EXPECT_EQ(SettingsValueGet(SettingsFind(f_.state.get(), "count", 4)), 3);
    f_.ThreadPaint();  // the alarm word was cleared: no second picture
    EXPECT_EQ(CountMd(), 8);
    EXPECT_EQ(f_.Pixel(10, 10), ScreenFixture::PictureColour(10, 469));
}

// The alarm picture follows the snapshot size rules.
TEST_F(MotionAlarm, PictureSizes) {
    struct {
        int width, height, jpegWidth, jpegHeight;
    } cases[] = {{160, 112, 160, 120}, {704, 240, 640, 480}, {640, 240, 640, 480}, {320, 240, 320, 240},
                 {704, 576, 704, 576}};
    int32_t number = 7;
    for (const auto& c : cases) {
        f_.SetPicture(c.width, c.height);
        AlarmPaint();
        auto jpeg = ReadFile(Folder() / (std::to_string(number++) + "cam1md.jpg"));
        EXPECT_EQ(JpegSize(jpeg), (std::pair{c.jpegWidth, c.jpegHeight})) << c.width << "x" << c.height;
    }
    EXPECT_EQ(CountMd(), number);
}

// Without the folder nothing is written, but the picture still flashes and the count moves on.
TEST_F(MotionAlarm, NoFolder) {
    fs::remove_all(Folder());
    AlarmPaint();
    AlarmPaint();
    EXPECT_EQ(f_.Pixel(10, 10), ScreenFixture::PictureColour(10, 469) ^ 0xFFFFFFu);
    EXPECT_EQ(CountMd(), 9);
    EXPECT_FALSE(fs::exists(Folder()));
}

TEST_F(MotionAlarm, FileNames) {
    EXPECT_EQ(MotionAlarmPath(0, "cam1"), "c:\\tmp\\webmd\\0cam1md.jpg");
    EXPECT_EQ(MotionAlarmPath(12345, "a/b\\c"), "c:\\tmp\\webmd\\12345a_b_cmd.jpg");  // never leaves the folder
    EXPECT_EQ(MotionAlarmPath(5, "cam1&Video=y"), "c:\\tmp\\webmd\\5cam1&Video=ymd.jpg");

    TextFieldSet(f_.state->cameraId, sizeof f_.state->cameraId, "../x");
    AlarmPaint();
    EXPECT_TRUE(fs::exists(Folder() / "7.._xmd.jpg"));
}

// The count has no limit of its own; at the end of its range it starts again at 0.
TEST_F(MotionAlarm, CountWrapsOnlyAtItsRange) {
    f_.state->settings[1].value = 48;
    AlarmPaint();
    EXPECT_EQ(CountMd(), 49);
    EXPECT_TRUE(fs::exists(Folder() / "48cam1md.jpg"));
    f_.state->settings[1].value = INT32_MAX;
    AlarmPaint();
    EXPECT_EQ(CountMd(), 0);
    EXPECT_TRUE(fs::exists(Folder() / "2147483647cam1md.jpg"));
}

// The count is saved only at Stop: after a crash it may point at pictures already taken.
TEST_F(MotionAlarm, ExistingPicturesAreNeverOverwritten) {
    std::ofstream(Folder() / "7cam1md.jpg") << "earlier";
    std::ofstream(Folder() / "8cam1md.jpg") << "earlier";
    AlarmPaint();
    EXPECT_TRUE(fs::exists(Folder() / "9cam1md.jpg"));
    EXPECT_EQ(CountMd(), 10);
    for (const char* name : {"7cam1md.jpg", "8cam1md.jpg"}) {
        std::ifstream in(Folder() / name);
        std::string text;
        in >> text;
        EXPECT_EQ(text, "earlier") << name;
    }
}

// Alarm pictures on every frame fill a disk: under the free-space floor none is written, the
// count moves on, and the picture still flashes.
TEST_F(MotionAlarm, NoPicturesBelowTheFreeSpaceFloor) {
    MotionAlarmSetFreeFloorForTesting(~0ull);
    AlarmPaint();
    AlarmPaint();
    MotionAlarmSetFreeFloorForTesting(64ull << 20);
    EXPECT_EQ(CountMd(), 9);
    EXPECT_TRUE(fs::is_empty(Folder()));
    EXPECT_EQ(f_.Pixel(10, 10), ScreenFixture::PictureColour(10, 469) ^ 0xFFFFFFu);
    AlarmPaint();
    EXPECT_TRUE(fs::exists(Folder() / "9cam1md.jpg"));
}

}  // namespace
