// The journal of recordings to repair, when the disk a recording filled is still full at the
// next start: the repair, which needs room for a copy, cannot be done yet, and the file stays
// noted until a start with room makes it whole. Run in a child process on a small tmpfs
// mounted in a mount namespace of its own (nothing stays mounted); skipped where mounting is
// not allowed.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/media/avi.h"
#include "platform/media/avi_repair.h"
#include "platform/os/line_journal.h"
#include "record/record_journal.h"
#include "record_fixture.h"

namespace {

using namespace recordtest;
namespace fs = std::filesystem;

TEST(RecordJournal, AFileTheDiskFilledStaysNotedUntilThereIsRoomToRepairIt) {
    const fs::path root = fs::path(::testing::TempDir()) / ("record_journal_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=1m") != 0)
            ::_exit(77);
        ::setenv("KV2_ROOT", root.c_str(), 1);
        fs::create_directories(root / "c" / "tmp" / "webcam");
        // noted after the full disk, noted after the start with room, needs repair after it
        std::array<int32_t, 4> out{-1, -1, -1, -1};
        {
            RecordControl s;
            const std::string file = (root / "c" / "tmp" / "webcam" / "full.avi").string();
            const std::string journal = RecordJournalPath(s.get());
            RecordJournalNote(s.get(), file);
            AviOpenParams p;
            p.path = file.c_str();
            p.width = 160;
            p.height = 120;
            p.framesPerSecond = 10;
            AviWriter* w = nullptr;
            if (AviOpen(p, &w) != S_OK) ::_exit(1);
            const std::vector<uint8_t> frame = RowPicture(160, 120);
            HRESULT hr = S_OK;
            for (int i = 0; i < 200 && hr == S_OK; ++i) hr = AviWriteVideoFrame(w, frame.data());
            out[3] = static_cast<int32_t>(AviFramesWritten(w));
            if (hr != ERROR_DISK_FULL) ::_exit(2);
            AviClose(w);
            RecordJournalClosed(s.get(), file);  // what the recorder does at its end

            RecordRepairUnfinished(s.get());  // the next start, the disk still full
            if (!RecordRepairWait(s.get(), 20000)) ::_exit(3);
            out[0] = LineJournalRead(journal).size() == 1;
            if (::mount("tmpfs", root.c_str(), "tmpfs", MS_REMOUNT, "size=4m") != 0) ::_exit(4);
            RecordRepairUnfinished(s.get());  // a start with room
            if (!RecordRepairWait(s.get(), 20000)) ::_exit(5);
            out[1] = !LineJournalRead(journal).empty();
            out[2] = AviNeedsRepair(file.c_str());
        }
        (void)!::write(fds[1], out.data(), sizeof out);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::array<int32_t, 4> out{};
    const ssize_t got = ::read(fds[0], out.data(), sizeof out);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::remove_all(root);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a tmpfs here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child exit " << WEXITSTATUS(status);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof out));
    EXPECT_GT(out[3], 10);            // frames in the file when the disk was full
    EXPECT_EQ(out[0], 1);             // still noted: no room for the copy yet
    EXPECT_EQ(out[1], 0);             // repaired once there was room, and struck out
    EXPECT_EQ(out[2], 0);             // whole: it has its index now
}

// A link in the journal's place, to a file or to nowhere, is never written through.
TEST(RecordJournal, WritesNeverFollowALink) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("journal_link_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path target = dir / "target", journal = dir / "journal", nowhere = dir / "nowhere";
    std::ofstream(target) << "kept\n";
    fs::create_symlink(target, journal);
    EXPECT_FALSE(LineJournalAdd(journal.string(), "added"));
    EXPECT_FALSE(LineJournalRemove(journal.string(), "kept"));
    std::stringstream text;
    text << std::ifstream(target).rdbuf();
    EXPECT_EQ(text.str(), "kept\n");
    fs::remove(journal);
    fs::create_symlink(nowhere, journal);
    EXPECT_FALSE(LineJournalAdd(journal.string(), "added"));
    EXPECT_FALSE(fs::exists(nowhere));
    fs::remove(journal);
    EXPECT_TRUE(LineJournalAdd(journal.string(), "added"));  // a plain file is written as before
    EXPECT_EQ(LineJournalRead(journal.string()), std::vector<std::string>{"added"});
    fs::remove_all(dir);
}

}  // namespace
