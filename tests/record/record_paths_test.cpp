// Hostile recording paths: whatever is typed into "Save as", a recording writes below the
// files root or nowhere. Each case runs a recording from START to STOP in a sandbox holding
// the files root, a working directory and a folder outside with a file of its own; nothing
// outside the root may be created or changed, and the log says what happened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "record/record_dialog.h"
#include "record/recording_thread.h"
#include "record_fixture.h"
#include "resources/resource_ids.h"
#include "support/dialog_script.h"

namespace {

using namespace recordtest;
using testwait::WaitFor;
namespace fs = std::filesystem;

// Every entry below top but not below skip: its kind, size, time and link target.
std::map<std::string, std::string> Snapshot(const fs::path& top, const fs::path& skip) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st{};
        ::lstat(it->path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
        entries[it->path().string()] = what;
    }
    return entries;
}

// The regular files below root.
std::map<std::string, uint64_t> Files(const fs::path& root) {
    std::map<std::string, uint64_t> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink()) files[e.path().string()] = e.file_size();
    return files;
}

class HostilePaths : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sandbox_ = fs::path(::testing::TempDir()) / ("record_paths_" + std::to_string(::getpid()));
        fs::remove_all(sandbox_);
        fs::create_directories(sandbox_ / "root" / "c" / "tmp" / "webcam");
        fs::create_directories(sandbox_ / "root" / "c" / "tmp" / "kept");
        fs::create_directories(sandbox_ / "cwd" / "a" / "b");
        fs::create_directories(sandbox_ / "outside");
        std::ofstream(sandbox_ / "outside" / "victim.avi") << "not a recording";
        ::setenv("KV2_ROOT", (sandbox_ / "root").c_str(), 1);
        const fs::path webcam = sandbox_ / "root" / "c" / "tmp" / "webcam";
        fs::create_symlink(sandbox_ / "outside" / "victim.avi", webcam / "linked.avi");
        fs::create_symlink(sandbox_ / "outside" / "new.avi", webcam / "dangling.avi");
        fs::create_symlink(sandbox_ / "outside", webcam / "out");
        fs::create_symlink(sandbox_ / "root" / "c" / "tmp" / "kept", webcam / "in");
        previous_ = fs::current_path();
        fs::current_path(sandbox_ / "cwd" / "a" / "b");
    }
    static void TearDownTestSuite() {
        fs::current_path(previous_);
        fs::remove_all(sandbox_);
    }
    // START with typed, one frame, STOP; the log.
    std::string RecordOnce(const std::string& typed) {
        RecordControl s;
        ShowPicture(s.get(), 32, 24);
        PrepareRecorder(s.get());
        LogCatcher log(s.get());
        RecordUseFakeClockForTesting(s.get());
        s->handover.record.frameRate = 1;
        if (RecordingStart(s.get(), typed.c_str())) {
            WaitFor([&] { return !s->recorder.running.load() || s->handover.record.recorderState == RecorderPhase::Recording; },
                    10000ms);
            const std::vector<uint8_t> picture = RowPicture(32, 24);
            if (s->recorder.running.load()) {
                RecordAdvanceClockForTesting(s.get(), 1000);
                WaitFor([&] { return OfferFrame(s.get(), picture.data(), static_cast<uint32_t>(picture.size())); }, 5000ms);
                WaitFor([&] { return s->handover.record.slots[0].fill == 0; }, 5000ms);
            }
            EXPECT_TRUE(RecordingStopAndWait(s.get(), 10000));
        }
        EXPECT_TRUE(WaitFor([&] { return s->recordThread.load() == nullptr; }, 10000ms));
        return log.Take();
    }
    static fs::path sandbox_, previous_;
};
fs::path HostilePaths::sandbox_, HostilePaths::previous_;

std::string Refused(const std::string& shown, const char* reason) {
    return "Cannot access " + shown + " , other application is opening this file. \r\n" + reason + "\r\ncan't open file\r\n";
}

TEST_F(HostilePaths, NothingOutsideTheRootIsCreatedOrChangedAndTheLogSaysWhy) {
    const std::string longName = "c:\\tmp\\webcam\\" + std::string(282, 'n') + ".avi";  // 300 characters
    const std::string outsideAbsolute = (sandbox_ / "outside" / "abs.avi").string();
    struct Case {
        std::string typed;
        std::string written;  // below the root, or empty: nothing written
        std::string log;      // a line (or lines) the log holds
    } cases[] = {
        {"../../x.avi", "c/x.avi", "writing c:\\x.avi (IYUV)\r\n"},
        {"..\\..\\y.avi", "c/y.avi", "writing c:\\y.avi (IYUV)\r\n"},
        {"plain.avi", "c/tmp/webcam/plain.avi", "writing c:\\tmp\\webcam\\plain.avi (IYUV)\r\n"},
        {"/tmp/webcam/abs.avi", "c/tmp/webcam/abs.avi", "writing c:\\tmp\\webcam\\abs.avi (IYUV)\r\n"},
        {"\\tmp/webcam\\mixed.avi", "c/tmp/webcam/mixed.avi", "writing c:\\tmp\\webcam\\mixed.avi (IYUV)\r\n"},
        // An absolute Linux path outside: taken on drive c:, where its folders do not exist.
        {outsideAbsolute, "", "No such file or directory\r\ncan't open file\r\n"},
        {"c:\\tmp\\webcam\\linked.avi", "",
         Refused("c:\\tmp\\webcam\\linked.avi", "Too many levels of symbolic links")},
        {"c:\\tmp\\webcam\\dangling.avi", "",
         Refused("c:\\tmp\\webcam\\dangling.avi", "Too many levels of symbolic links")},
        {"c:\\tmp\\webcam\\out\\f.avi", "", Refused("c:\\tmp\\webcam\\out\\f.avi", "Too many levels of symbolic links")},
        {"c:\\tmp\\webcam\\out\\..\\..\\..\\..\\z.avi", "c/z.avi", "writing c:\\z.avi (IYUV)\r\n"},
        // A link that stays below the root is a folder like any other.
        {"c:\\tmp\\webcam\\in\\k.avi", "c/tmp/kept/k.avi", "writing c:\\tmp\\webcam\\in\\k.avi (IYUV)\r\n"},
        {longName, "", Refused(longName, "File name too long")},
    };
    const fs::path root = sandbox_ / "root";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto outsideBefore = Snapshot(sandbox_, root);
        const auto filesBefore = Files(root);
        const std::string log = RecordOnce(c.typed);
        EXPECT_EQ(Snapshot(sandbox_, root), outsideBefore);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        auto filesAfter = Files(root);
        // The camera's journal of recordings may come and go; it is not a recording.
        for (auto* files : {&filesAfter}) std::erase_if(*files, [](const auto& f) { return f.first.ends_with("recording"); });
        auto before = filesBefore;
        std::erase_if(before, [](const auto& f) { return f.first.ends_with("recording"); });
        if (c.written.empty()) {
            EXPECT_EQ(filesAfter, before);
        } else {
            const std::string file = (root / c.written).string();
            EXPECT_EQ(before.count(file), 0u);
            EXPECT_EQ(filesAfter.count(file), 1u);
            EXPECT_EQ(filesAfter.size(), before.size() + 1);
            if (filesAfter.count(file)) EXPECT_EQ(DecodedFrames(file), 1);
        }
    }
    std::string victim;
    std::getline(std::ifstream(sandbox_ / "outside" / "victim.avi"), victim);
    EXPECT_EQ(victim, "not a recording");
}

// Through the dialog: a name longer than the path field is refused whole, not cut to 259
// characters (which had dropped ".avi").
TEST_F(HostilePaths, TheDialogRefusesAnOverLongNameInsteadOfCuttingIt) {
    for (const size_t length : {300u, 5000u}) {
        SCOPED_TRACE(length);
        const std::string typed = "c:\\tmp\\webcam\\" + std::string(length - 18, 'm') + ".avi";
        RecordControl s;
        ShowPicture(s.get(), 32, 24);
        PrepareRecorder(s.get());
        const auto before = Files(sandbox_ / "root");
        std::string log;
        DialogScript script;
        script.Type(IDC_RECORD_PATH, typed).Click(IDC_RECORD_START);
        script.Do([&](HWND d) {
            std::vector<char> text(8192);
            GetWindowTextA(GetDlgItem(d, IDC_RECORD_LOG), text.data(), static_cast<int>(text.size()));
            log = text.data();
            return log.find("can't open file") != std::string::npos;
        });
        script.Click(IDC_RECORD_CANCEL);
        RecordDialogOpen(s.get(), nullptr);
        EXPECT_TRUE(script.Finished()) << log;
        EXPECT_NE(log.find("File name too long\r\ncan't open file\r\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("writing"), std::string::npos) << log;
        EXPECT_FALSE(s->recorder.running.load());
        EXPECT_EQ(Files(sandbox_ / "root"), before);
    }
}

}  // namespace
