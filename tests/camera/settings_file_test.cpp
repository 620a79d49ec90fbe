/*
 * Tests LoadOrSaveSettings against real files under a temporary KV2_ROOT, one folder per test.
 * Each test starts from a fresh ControlState with camera ID "cam1", video on and mdpc 'n', and the
 * stopping flag chooses the direction: Load clears it and expects Loaded, while Save sets it and
 * writes the table back. The settings file is "<cameraId>index" in the webcam folder. The cases
 * cover defaults, parsing quirks, the read limit, placeholder pictures, ID sanitising, skipped
 * runs and folding of the snapshot counter.
 */
#include "camera/settings_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "state/control_state.h"
#include "state/settings_table.h"

namespace fs = std::filesystem;

namespace {

struct Expected {
    const char* name;
    int32_t value;
};
// The table a load gives when the file has no keys, in row order; ExpectTable compares rows 0 to 8
// with it.
constexpr Expected kDefaults[] = {{"count", 0},     {"countmd", 0},    {"brightness", 45},
                                  {"contrast", 60}, {"saturation", 65}, {"sharpness", 80},
                                  {"smooth", 0},    {"rotate", 0},     {"awb", 0}};

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and test name keep concurrent runs and separate tests out of each other's
        // folders, and remove_all clears anything a crashed run left behind.
        root = fs::temp_directory_path() / ("kv2-settings-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        ::setenv("KV2_ROOT", root.c_str(), 1);
        state = std::make_unique<ControlState>();
        std::strcpy(state->cameraId, "cam1");
        state->videoOn = 1;
        state->mdpc = 'n';
    }
    void TearDown() override { fs::remove_all(root); }

    // The "c:\tmp\webcam" folder as it maps under KV2_ROOT.
    fs::path Webcam() const { return root / "c" / "tmp" / "webcam"; }
    void WriteSettings(const std::string& text) {
        fs::create_directories(Webcam());
        // Binary mode keeps "\r\n" and embedded NULs exactly as the case wrote them.
        std::ofstream(Webcam() / "cam1index", std::ios::binary) << text;
    }
    std::string ReadFile(const fs::path& p) const {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    int32_t Value(const char* name) {
        SettingsEntry* e = SettingsFind(state.get(), name, 16);
        EXPECT_NE(e, nullptr) << name;
        // INT32_MIN only marks a missing row, which the EXPECT_NE above has already reported.
        return e ? SettingsValueGet(e) : INT32_MIN;
    }
    void Load() {
        state->stopping = 0;
        EXPECT_EQ(LoadOrSaveSettings(state.get()), SettingsFileResult::Loaded);
    }
    void Save() {
        state->stopping = 1;
        LoadOrSaveSettings(state.get());
    }
    void ExpectTable(const Expected (&expected)[9]) {
        for (int i = 0; i < 9; ++i) {
            EXPECT_STREQ(state->settings[i].name, expected[i].name) << i;
            EXPECT_EQ(state->settings[i].value, expected[i].value) << expected[i].name;
        }
        // The tenth row stays unnamed: the nine keys fill only the first nine rows.
        EXPECT_EQ(state->settings[9].name[0], '\0');
    }

    fs::path root;
    std::unique_ptr<ControlState> state;
};

TEST_F(SettingsFile, NoFileGivesDefaultsAndSavesNineLines) {
    Load();
    ExpectTable(kDefaults);
    Save();
    // A save writes one "key=value&\r\n" line per row, in table order.
    EXPECT_EQ(ReadFile(Webcam() / "cam1index"),
              "count=0&\r\ncountmd=0&\r\nbrightness=45&\r\ncontrast=60&\r\nsaturation=65&\r\n"
              "sharpness=80&\r\nsmooth=0&\r\nrotate=0&\r\nawb=0&\r\n");
}

TEST_F(SettingsFile, ParsesFirstOccurrencesOfKeys) {
    struct Case {
        std::string file;
        const char* key;
        int32_t value;
    } cases[] = {
        {"brightness=70&", "brightness", 70},
        {"brightness=70&", "contrast", 60},
        // "count" is first found inside "countmd": its value is read from "d=12".
        {"countmd=12&\r\ncount=5&\r\n", "count", 0},
        {"countmd=12&\r\ncount=5&\r\n", "countmd", 12},
        {"count=5&countmd=12&", "count", 5},
        {"awb: 7&", "awb", 7},             // any one separator character
        {"smooth=  -3&", "smooth", -3},    // atoi's leading blanks and sign
        {"rotate=1", "rotate", 1},         // the defaults' leading "&" closes it
        {"sharpness=99999999999&", "sharpness", INT32_MAX},
        {"sharpness=-99999999999&", "sharpness", INT32_MIN},
        {std::string("contrast=1&\0brightness=9&", 25), "brightness", 45},  // text ends at a NUL
    };
    for (const Case& c : cases) {
        // Running SetUp again gives each case an empty folder and a fresh ControlState, so no
        // value carries over from the case before.
        SetUp();
        WriteSettings(c.file);
        Load();
        EXPECT_EQ(Value(c.key), c.value) << c.file;
    }
}

TEST_F(SettingsFile, TextPastTheReadLimitIsIgnored) {
    // The read limit is 10142 bytes: with 10143 blanks the key lies wholly past it, while 10128
    // blanks plus the 14 characters of "brightness=70&" end exactly at byte 10142.
    WriteSettings(std::string(10143, ' ') + "brightness=70&");
    Load();
    EXPECT_EQ(Value("brightness"), 45);
    WriteSettings(std::string(10142 - 14, ' ') + "brightness=70&");
    Load();
    EXPECT_EQ(Value("brightness"), 70);
}

TEST_F(SettingsFile, NegativeValuesRoundTrip) {
    WriteSettings("brightness=-7&count=47&");
    Load();
    Save();
    EXPECT_NE(ReadFile(Webcam() / "cam1index").find("brightness=-7&\r\n"), std::string::npos);
    Load();
    EXPECT_EQ(Value("brightness"), -7);
    EXPECT_EQ(Value("count"), 47);
}

TEST_F(SettingsFile, LoadMakesFoldersAndPlaceholdersButKeepsExistingFiles) {
    // With mdpc 'y' the load also has to make the webmd folder.
    state->mdpc = 'y';
    fs::create_directories(Webcam());
    std::ofstream(Webcam() / "5cam1.jpg") << "mine";
    Load();
    EXPECT_TRUE(fs::is_directory(root / "c" / "tmp" / "webmd"));
    EXPECT_EQ(ReadFile(Webcam() / "5cam1.jpg"), "mine");
    // Every ring file except number 5, which the test wrote itself, must be a placeholder of at
    // least 642 bytes beginning with 0xFF 0xD8.
    for (int n = 0; n < 48; ++n) {
        if (n == 5) continue;
        std::string bytes = ReadFile(Webcam() / (std::to_string(n) + "cam1.jpg"));
        ASSERT_GE(bytes.size(), 642u) << n;
        EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
        EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xD8);
    }
    std::string empty = ReadFile(Webcam() / "empty.jpg");
    EXPECT_EQ(empty, ReadFile(Webcam() / "0cam1.jpg"));
    // After this overwrite, a second load must leave empty.jpg as it is rather than recreate it.
    std::ofstream(Webcam() / "empty.jpg", std::ios::trunc) << "kept";
    Load();
    EXPECT_EQ(ReadFile(Webcam() / "empty.jpg"), "kept");
}

TEST_F(SettingsFile, CameraIdCannotLeaveTheFolder) {
    // Slashes and backslashes become underscores while dots stay, so "../x\y" names files inside
    // the webcam folder.
    std::strcpy(state->cameraId, "../x\\y");
    Load();
    Save();
    EXPECT_TRUE(fs::exists(Webcam() / ".._x_yindex"));
    EXPECT_TRUE(fs::exists(Webcam() / "0.._x_y.jpg"));
    EXPECT_FALSE(fs::exists(root / "c" / "tmp" / "xindex"));
}

TEST_F(SettingsFile, VideoOffTouchesNothingButFillsDefaults) {
    // With videoOn at 2, neither load nor save touches the disk, yet the table still gets its
    // defaults and every showText flag is set to 1.
    state->videoOn = 2;
    state->legacyPlatform = 1;
    EXPECT_EQ(LoadOrSaveSettings(state.get()), SettingsFileResult::Skipped);
    ExpectTable(kDefaults);
    for (auto& flag : state->showText) EXPECT_EQ(flag.load(), 1);
    state->stopping = 1;
    EXPECT_EQ(LoadOrSaveSettings(state.get()), SettingsFileResult::Skipped);
    EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(SettingsFile, EmptyTableIsNeverSaved) {
    WriteSettings("brightness=70&");
    // Nothing was loaded, so the save finds an empty table and leaves the file as written.
    Save();  // nothing was loaded: the table is empty
    EXPECT_EQ(ReadFile(Webcam() / "cam1index"), "brightness=70&");
}

// Stop saves what Start loaded, to the file Start read: turning the video off or changing the
// camera ID during the run neither loses the counters nor writes another camera's file.
TEST_F(SettingsFile, SaveGoesToTheFileStartRead) {
    struct Case {
        const char* name;
        uint8_t videoOnAtStop;
        const char* idAtStop;
    } cases[] = {{"video turned off", 0, "cam1"}, {"camera ID changed", 1, "cam2"}, {"both", 0, "other"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root);
        std::strcpy(state->cameraId, "cam1");
        state->videoOn = 1;
        Load();
        SettingsValueSet(SettingsFind(state.get(), "count", 5), 12);
        state->videoOn = c.videoOnAtStop;
        std::strcpy(state->cameraId, c.idAtStop);
        state->stopping = 1;
        EXPECT_EQ(LoadOrSaveSettings(state.get()), SettingsFileResult::Saved);
        EXPECT_NE(ReadFile(Webcam() / "cam1index").find("count=12&"), std::string::npos);
        // No file may appear under the ID set during the run.
        if (std::strcmp(c.idAtStop, "cam1") != 0) EXPECT_FALSE(fs::exists(Webcam() / (std::string(c.idAtStop) + "index")));
        // A second save has nothing left to write.
        EXPECT_EQ(LoadOrSaveSettings(state.get()), SettingsFileResult::Skipped);
    }
}

// The snapshot counter names the files of a 48-file ring: a value outside it is folded in at
// load, so hand-edited or damaged files never make the ring grow or go negative.
TEST_F(SettingsFile, SnapshotCounterIsFoldedIntoTheRing) {
    struct Case {
        const char* text;
        int32_t count;
    } cases[] = {{"count=-5&", 43}, {"count=-2147483648&", 16}, {"count=100&", 4}, {"count=47&", 47},
                 {"count=99999999999&", 2147483647 % 48}, {"countmd=-5&", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteSettings(c.text);
        Load();
        EXPECT_EQ(Value("count"), c.count);
    }
    WriteSettings("countmd=-5&");
    Load();
    EXPECT_EQ(Value("countmd"), -5);  // alarm pictures keep their own count
}

TEST_F(SettingsFile, UnreadableFileCountsAsEmpty) {
    // The open or read fails on a folder, so the load falls back to the defaults and still reports
    // Loaded.
    fs::create_directories(Webcam() / "cam1index");  // a folder where the file should be
    Load();
    ExpectTable(kDefaults);
}

}  // namespace
