// The recording dialog and thread, headless, fed as the decode and audio threads feed them:
// a recording from START to STOP, START after a failed opening, the dialog ended while
// recording, the control's Stop, the wall clock (frames and audio in step at 1, 5 and 10 f/s,
// with taken names and a split), frame repeats, file splits, a full disk, a picture size
// change and the log box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/ui/ui_controls.h"
#include "record/avi_writer.h"
#include "record/record_dialog.h"
#include "record/recording_thread.h"
#include "record_fixture.h"
#include "resources/resource_ids.h"
#include "support/dialog_script.h"

namespace {

using namespace recordtest;
using testwait::WaitFor;

bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)); }

// Waits (bounded) until no recording thread runs and its worker field is clear.
bool Ended(ControlState* s) {
    return WaitFor([&] { return !s->recorder.running.load() && s->recordThread.load() == nullptr; }, 30000ms);
}

bool RecordingRuns(ControlState* s) {
    return WaitFor([&] { return s->handover.record.recorderState == RecorderPhase::Recording && s->recorderIdle == 0; }, 10000ms);
}

// One frame interval of the recording's (fake) clock goes by, then a frame is offered; waits
// until the recording thread has taken it (a split closes, notes and syncs files, which on a
// loaded machine under the sanitizers takes a while).
bool FeedOne(ControlState* s, const std::vector<uint8_t>& picture) {
    if (s->recorder.fakeClock) RecordAdvanceClockForTesting(s, 1000 / std::max(1, s->handover.record.frameRate.load()));
    const int index = s->handover.record.writeIndex;
    if (!WaitFor([&] { return OfferFrame(s, picture.data(), static_cast<uint32_t>(picture.size())); }, 15000ms)) return false;
    return WaitFor([&] { return s->handover.record.slots[index].fill == 0; }, 15000ms);
}

struct Lines {
    std::vector<std::string> lines;
    explicit Lines(const std::string& text) {
        size_t start = 0, end;
        while ((end = text.find("\r\n", start)) != std::string::npos) {
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        if (start < text.size()) lines.push_back(text.substr(start));
    }
};

class Recording : public ::testing::Test {
protected:
    void SetUp() override {
        MakeFolder(folder);
        ShowPicture(s.get(), 320, 240);
        PrepareRecorder(s.get());
    }
    void TearDown() override {
        RecordingStopAndWait(s.get(), 10000);
        EXPECT_TRUE(Ended(s.get()));
    }
    std::string Line(const char* format, long long a, long long b) {
        char text[128];
        std::snprintf(text, sizeof text, format, a, b, static_cast<long long>(s->instanceNumber));
        return text;
    }
    RecordControl s;
    std::string folder = TestFolder();
    std::string path = folder + "t.avi";
};

TEST_F(Recording, FromStartToStopThroughTheDialog) {
    s->audioOn = 1;
    Feeder feeder(s.get(), 320, 240, true);
    std::string log;
    bool cancelWhileRecording = true, startWhileRecording = true;
    DialogScript script;
    script.deadline += std::chrono::seconds(20);
    script.Click(IDC_RECORD_RATE10).Type(IDC_RECORD_PATH, path).Click(IDC_RECORD_START);
    script.Do([&](HWND d) {
        cancelWhileRecording = UiClickControl(GetDlgItem(d, IDC_RECORD_CANCEL));
        startWhileRecording = Enabled(d, IDC_RECORD_START);
        return true;
    });
    script.Do([&](HWND) { return feeder.Frames() >= 25; });
    script.Click(IDC_RECORD_STOP);
    script.Do([&](HWND d) { return Enabled(d, IDC_RECORD_START); });
    script.Do([&](HWND d) {
        log = DialogScript::Text(d, IDC_RECORD_LOG);
        EXPECT_FALSE(Enabled(d, IDC_RECORD_STOP));
        for (int id : {IDC_RECORD_RATE1, IDC_RECORD_RATE3, IDC_RECORD_RATE5, IDC_RECORD_RATE10, IDC_RECORD_PATH})
            EXPECT_TRUE(Enabled(d, id)) << id;
        return true;
    });
    script.Click(IDC_RECORD_CANCEL);
    RecordDialogOpen(s.get(), nullptr);
    EXPECT_TRUE(script.Finished());
    EXPECT_FALSE(cancelWhileRecording);
    EXPECT_FALSE(startWhileRecording);
    ASSERT_TRUE(Ended(s.get()));

    const std::string file = Mapped(path);
    const Probe p = ProbeFile(file);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.streams.size(), 2u);
    const long long frames = FieldNumber(p.streams[0], "nb_read_frames");
    EXPECT_GT(frames, 0);
    EXPECT_EQ(FieldNumber(p.streams[0], "nb_frames"), frames);  // closed: the header knows its frames
    EXPECT_EQ(Field(p.streams[0], "r_frame_rate"), "10/1");
    EXPECT_EQ(DecodedAudioSamples(file) % 505, 0);  // whole blocks
    EXPECT_EQ(DecodeErrors(file), "");
    const Lines l(log);
    ASSERT_EQ(l.lines.size(), 4u) << log;
    EXPECT_EQ(l.lines[0], Line("%lld*%lld pid %lld", 320, 240));
    EXPECT_EQ(l.lines[1], Line("%lld*%lld 10 f/s Pid %lld", 320, 240));
    EXPECT_EQ(l.lines[2], "writing " + path + " (IYUV)");
    char summary[128];
    std::snprintf(summary, sizeof summary, "%lld frame , %lld sec ,%llu bytes", frames, frames / 10,
                  static_cast<unsigned long long>(FileSize(file)));
    EXPECT_EQ(l.lines[3], summary);
}

TEST_F(Recording, StartAfterAFailedOpeningRecords) {
    // The folder is not there at the first START, and made before the second.
    const std::string later = folder + "later\\t.avi";
    const std::string file = Mapped(later);
    Feeder feeder(s.get(), 320, 240, false);
    std::string firstLog;
    DialogScript script;
    script.deadline += std::chrono::seconds(20);
    script.Click(IDC_RECORD_RATE5).Type(IDC_RECORD_PATH, later).Click(IDC_RECORD_START);
    // The opening fails: idle controls, and START once the thread has ended.
    script.Do([&](HWND d) { return Enabled(d, IDC_RECORD_START) && !Enabled(d, IDC_RECORD_STOP); });
    script.Do([&](HWND d) {
        firstLog = DialogScript::Text(d, IDC_RECORD_LOG);
        std::filesystem::create_directories(Mapped(folder + "later"));
        return true;
    });
    script.Click(IDC_RECORD_START);
    script.Do([&](HWND) { return feeder.Frames() >= 5; });
    script.Click(IDC_RECORD_STOP);
    script.Do([&](HWND d) { return Enabled(d, IDC_RECORD_START); });
    script.Click(IDC_RECORD_CANCEL);
    RecordDialogOpen(s.get(), nullptr);
    EXPECT_TRUE(script.Finished());
    EXPECT_NE(firstLog.find("Cannot access " + later +
                            " , other application is opening this file. \r\nNo such file or directory\r\ncan't open file\r\n"),
              std::string::npos)
        << firstLog;
    const Probe p = ProbeFile(file);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(FieldNumber(p.streams[0], "width"), 320);
    EXPECT_GT(FieldNumber(p.streams[0], "nb_read_frames"), 0);
}

TEST_F(Recording, ADialogEndedWhileRecordingClosesTheFileFirst) {
    Feeder feeder(s.get(), 320, 240, false);
    DialogScript script;
    script.Click(IDC_RECORD_RATE10).Type(IDC_RECORD_PATH, path).Click(IDC_RECORD_START);
    script.Do([&](HWND) { return s->recorder.lastFrameIndex >= 4; });  // five frames written
    // The steps run out: the dialog is ended as the platform ends it.
    RecordDialogOpen(s.get(), nullptr);
    EXPECT_TRUE(script.Finished());
    EXPECT_FALSE(s->recorder.running.load());
    const Probe p = ProbeFile(Mapped(path));
    ASSERT_TRUE(p.ok);
    EXPECT_GE(FieldNumber(p.streams[0], "nb_read_frames"), 5);
    EXPECT_EQ(FieldNumber(p.streams[0], "nb_frames"), FieldNumber(p.streams[0], "nb_read_frames"));
}

TEST_F(Recording, TheControlsStopEndsItWithAClosedFile) {
    Feeder feeder(s.get(), 320, 240, false);
    s->handover.record.frameRate = 10;
    ASSERT_TRUE(RecordingStart(s.get(), path.c_str()));
    // Five frames written (frames still in the ring when the stop comes are not).
    ASSERT_TRUE(WaitFor([&] { return s->recorder.lastFrameIndex >= 4; }, 10000ms));
    // What the control's Stop does each check: the idle flag and the stop request.
    s->recorderIdle = 1;
    RecordingStopRequest(s.get());
    ASSERT_TRUE(Ended(s.get()));
    const Probe p = ProbeFile(Mapped(path));
    ASSERT_TRUE(p.ok);
    EXPECT_GE(FieldNumber(p.streams[0], "nb_read_frames"), 5);
    EXPECT_EQ(FieldNumber(p.streams[0], "nb_frames"), FieldNumber(p.streams[0], "nb_read_frames"));
}

// Driven in real time as a 15 f/s camera, the decode thread and the audio link drive it: a
// recording of T seconds from the first frame holds rate x T frames (within one) over all its
// files, and its audio lasts as long as its video (within one frame interval).
TEST_F(Recording, InStepWithTheWallClock) {
    struct Case {
        int rate;
        int milliseconds;  // from the first frame to STOP
        bool taken;        // t.avi, t-2.avi, t01.avi exist: the recording goes to t-3.avi, t01-2.avi
        bool split;        // a new file every three frames
    } cases[] = {{1, 3500, false, false}, {5, 2600, true, false}, {10, 2300, false, false}, {10, 2300, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " f/s" + (c.taken ? " taken" : "") + (c.split ? " split" : ""));
        MakeFolder(folder);
        // Taken: t.avi, t-2.avi and the first split's t01.avi exist and stay as they are.
        const std::vector<std::string> taken = c.taken ? std::vector<std::string>{"t.avi", "t-2.avi", "t01.avi"}
                                                       : std::vector<std::string>{};
        for (const std::string& name : taken) std::ofstream(Mapped(folder + name)) << "keep";
        PrepareRecorder(s.get());
        RecordSetSplitThresholdForTesting(s.get(), c.split ? 300000 : 2000000000);
        s->audioOn = 1;
        s->handover.record.frameRate = c.rate;
        LogCatcher log(s.get());
        double seconds = 0;
        {
            Feeder feeder(s.get(), 320, 240, true);
            ASSERT_TRUE(RecordingStart(s.get(), path.c_str()));
            ASSERT_TRUE(WaitFor([&] { return feeder.Frames() > 0; }, 5000ms));
            std::this_thread::sleep_until(feeder.FirstFrame() + std::chrono::milliseconds(c.milliseconds));
            const auto stop = testwait::Clock::now();
            RecordingStopRequest(s.get());
            ASSERT_TRUE(Ended(s.get()));
            seconds = std::chrono::duration<double>(stop - feeder.FirstFrame()).count();
        }
        // The files, as the log names them.
        const std::string text = log.Take();
        std::vector<std::string> files;
        const std::string writing = "writing " + folder;
        for (size_t at = 0; (at = text.find(writing, at)) != std::string::npos; at += writing.size())
            files.push_back(text.substr(at + writing.size(), text.find(" (IYUV)", at) - at - writing.size()));
        ASSERT_FALSE(files.empty()) << text;
        EXPECT_EQ(files[0], c.taken ? "t-3.avi" : "t.avi");
        if (c.split) {
            ASSERT_GE(files.size(), 3u);
            EXPECT_EQ(files[1], c.taken ? "t01-2.avi" : "t01.avi");
            EXPECT_EQ(files[2], "t02.avi");
        }
        for (const std::string& name : taken) EXPECT_EQ(FileSize(Mapped(folder + name)), 4u) << name;
        long long frames = 0, samples = 0, logged = 0;
        for (const std::string& name : files) {
            SCOPED_TRACE(name);
            const std::string file = Mapped(folder + name);
            const Probe p = ProbeFile(file);
            ASSERT_TRUE(p.ok);
            frames += FieldNumber(p.streams.at(0), "nb_read_frames");
            EXPECT_EQ(FieldNumber(p.streams.at(0), "nb_frames"), FieldNumber(p.streams.at(0), "nb_read_frames"));
            samples += DecodedAudioSamples(file);
            // The dialog's count is the file's.
            char line[64];
            std::snprintf(line, sizeof line, "\r\n%lld frame , ", FieldNumber(p.streams.at(0), "nb_read_frames"));
            logged += text.find(line) != std::string::npos;
        }
        EXPECT_EQ(logged, static_cast<long long>(files.size())) << text;
        EXPECT_NEAR(static_cast<double>(frames), c.rate * seconds, 1.0 + 1e-9) << seconds << " s";
        EXPECT_NEAR(samples / 11025.0, static_cast<double>(frames) / c.rate, 1.0 / c.rate);
    }
}

TEST_F(Recording, FramesRepeatForIntervalsWithoutAPictureAndAudioFollowsTheClock) {
    // On the recording's own clock: frames due every 100 ms from the first picture, audio
    // due at 11025 samples a second from it.
    LogCatcher log(s.get());
    s->audioOn = 1;
    s->handover.record.frameRate = 10;
    RecordUseFakeClockForTesting(s.get());
    // The audio link filled the slot while nobody recorded: START drops that chunk.
    ASSERT_TRUE(OfferAudio(s.get(), AdpcmChunk()));
    ASSERT_TRUE(RecordingStart(s.get(), path.c_str()));
    ASSERT_TRUE(RecordingRuns(s.get()));
    const std::vector<uint8_t> picture = RowPicture(320, 240);
    AudioRecorderSlot& slot = s->audio.recorderSlot;
    auto feedAudio = [&] {
        EXPECT_TRUE(OfferAudio(s.get(), AdpcmChunk()));
        EXPECT_TRUE(WaitFor([&] { return slot.flag.load() == 0; }, 5000ms));
    };
    // A chunk before the first frame belongs to no frame: dropped.
    feedAudio();
    ASSERT_TRUE(FeedOne(s.get(), picture));  // t0: frame 0
    // Two chunks in step, then the camera's picture and sound stop for 2.6 s.
    for (int i = 0; i < 2; ++i) {
        feedAudio();
        ASSERT_TRUE(FeedOne(s.get(), picture));
    }
    RecordAdvanceClockForTesting(s.get(), 2500);
    ASSERT_TRUE(FeedOne(s.get(), picture));  // 2.8 s after t0: frame 28
    feedAudio();
    RecordAdvanceClockForTesting(s.get(), 50);
    RecordingStopRequest(s.get());
    ASSERT_TRUE(Ended(s.get()));
    const std::string file = Mapped(path);
    const Probe p = ProbeFile(file);
    ASSERT_TRUE(p.ok);
    // Frames 0 .. 28: the missing ones are the last picture again.
    EXPECT_EQ(FieldNumber(p.streams.at(0), "nb_read_frames"), 29);
    // The audio lasts as long as the video (2.9 s), within half a 505-sample block: three
    // chunks of sound and silence for the rest.
    const long long samples = DecodedAudioSamples(file);
    EXPECT_NEAR(samples, 2.9 * 11025, 253);
    EXPECT_EQ(samples % 505, 0);
    EXPECT_NE(log.Take().find("29 frame , 2 sec ,"), std::string::npos);
    EXPECT_EQ(s->handover.record.catchUp, 0);  // back to 0 at the end
}

TEST_F(Recording, SplitsIntoNumberedFilesAtTheThreshold) {
    LogCatcher log(s.get());
    RecordUseFakeClockForTesting(s.get());
    s->handover.record.frameRate = 1;
    // 320 x 240 IYUV frames are 115,200 bytes: a new file after every third frame.
    RecordSetSplitThresholdForTesting(s.get(), 300000);
    ASSERT_TRUE(RecordingStart(s.get(), path.c_str()));
    ASSERT_TRUE(RecordingRuns(s.get()));
    const std::vector<uint8_t> picture = RowPicture(320, 240);
    for (int frame = 0; frame < 8; ++frame) ASSERT_TRUE(FeedOne(s.get(), picture)) << frame;
    RecordingStopRequest(s.get());
    ASSERT_TRUE(Ended(s.get()));
    const struct {
        const char* name;
        int frames;
    } files[] = {{"t.avi", 3}, {"t01.avi", 3}, {"t02.avi", 2}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const Probe p = ProbeFile(Mapped(folder + f.name));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(FieldNumber(p.streams.at(0), "nb_read_frames"), f.frames);
    }
    EXPECT_FALSE(std::filesystem::exists(Mapped(folder + "t03.avi")));
    // The dialog shows the last name used when it is opened again.
    EXPECT_STREQ(s->recorder.path, (folder + "t02.avi").c_str());
    const Lines l(log.Take());
    ASSERT_EQ(l.lines.size(), 9u);
    EXPECT_EQ(l.lines[4], "writing " + folder + "t01.avi (IYUV)");
    EXPECT_TRUE(l.lines[2].starts_with("3 frame , 3 sec ,")) << l.lines[2];
    EXPECT_TRUE(l.lines[8].starts_with("2 frame , 2 sec ,")) << l.lines[8];
}

TEST_F(Recording, TheSplitCounterEndsTheRecordingRatherThanWrap) {
    LogCatcher log(s.get());
    RecordUseFakeClockForTesting(s.get());
    s->handover.record.frameRate = 1;
    RecordSetSplitThresholdForTesting(s.get(), 1);  // every frame ends its file
    ASSERT_TRUE(RecordingStart(s.get(), path.c_str()));
    ASSERT_TRUE(RecordingRuns(s.get()));
    const std::vector<uint8_t> picture = RowPicture(320, 240);
    for (int frame = 0; frame < 256; ++frame) ASSERT_TRUE(FeedOne(s.get(), picture)) << frame;
    ASSERT_TRUE(Ended(s.get()));
    EXPECT_EQ(s->handover.record.recorderState, RecorderPhase::Ended);
    EXPECT_NE(log.Take().find("255 files, record stop\r\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(Mapped(folder + "t255.avi")));
    EXPECT_FALSE(std::filesystem::exists(Mapped(folder + "t256.avi")));
    EXPECT_EQ(DecodedFrames(Mapped(path)), 1);  // the first file is as it was written
}

TEST_F(Recording, TwoControlsRecordAtOnce) {
    RecordControl other;
    ShowPicture(other.get(), 160, 112);
    PrepareRecorder(other.get());
    const std::string otherPath = folder + "other.avi";
    s->handover.record.frameRate = other->handover.record.frameRate = 1;
    RecordUseFakeClockForTesting(s.get());
    RecordUseFakeClockForTesting(other.get());
    ASSERT_TRUE(RecordingStart(s.get(), path.c_str()));
    ASSERT_TRUE(RecordingStart(other.get(), otherPath.c_str()));
    ASSERT_TRUE(RecordingRuns(s.get()));
    ASSERT_TRUE(RecordingRuns(other.get()));
    const std::vector<uint8_t> big = RowPicture(320, 240), small = RowPicture(160, 112);
    for (int frame = 0; frame < 5; ++frame) {
        ASSERT_TRUE(FeedOne(s.get(), big));
        ASSERT_TRUE(FeedOne(other.get(), small));
    }
    RecordingStopRequest(s.get());
    RecordingStopRequest(other.get());
    ASSERT_TRUE(Ended(s.get()));
    ASSERT_TRUE(Ended(other.get()));
    const Probe a = ProbeFile(Mapped(path)), b = ProbeFile(Mapped(otherPath));
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(FieldNumber(a.streams.at(0), "height"), 240);
    EXPECT_EQ(FieldNumber(b.streams.at(0), "height"), 120);
    EXPECT_EQ(FieldNumber(a.streams.at(0), "nb_read_frames"), 5);
    EXPECT_EQ(FieldNumber(b.streams.at(0), "nb_read_frames"), 5);
}

uint64_t RoomForThreeFrames(const char*) { return 1048576 + 3 * 115200 + 60000; }

TEST_F(Recording, AFullDiskEndsTheRecordingWithAPlayableFile) {
    LogCatcher log(s.get());
    RecordUseFakeClockForTesting(s.get());
    RecordSetFreeSpaceForTesting(s.get(), RoomForThreeFrames);
    s->handover.record.frameRate = 1;
    ASSERT_TRUE(RecordingStart(s.get(), path.c_str()));
    ASSERT_TRUE(RecordingRuns(s.get()));
    const std::vector<uint8_t> picture = RowPicture(320, 240);
    for (int frame = 0; frame < 4; ++frame) ASSERT_TRUE(FeedOne(s.get(), picture)) << frame;
    ASSERT_TRUE(Ended(s.get()));
    bool idle = false;
    const std::string text = log.Take(&idle);
    EXPECT_TRUE(text.ends_with(" bytes\r\nDiskFull, record stop")) << text;
    EXPECT_NE(text.find("4 frame , 4 sec ,"), std::string::npos) << text;
    EXPECT_TRUE(idle);
    EXPECT_EQ(DecodedFrames(Mapped(path)), 4);
}

TEST_F(Recording, APictureWidthChangeEndsItAnd704DoesNot) {
    struct Case {
        int width;
        bool ends;
    } cases[] = {{704, false}, {640, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ShowPicture(s.get(), 320, 240);
        LogCatcher log(s.get());
        s->handover.record.frameRate = 1;
        RecordUseFakeClockForTesting(s.get());
        ASSERT_TRUE(RecordingStart(s.get(), path.c_str()));
        ASSERT_TRUE(RecordingRuns(s.get()));
        const std::vector<uint8_t> picture = RowPicture(320, 240);
        ASSERT_TRUE(FeedOne(s.get(), picture));
        s->handover.shown.width = c.width;
        // The next pass sees it (the frame itself still fits the slot: the decode thread
        // copies at most a slot's capacity).
        OfferFrame(s.get(), picture.data(), static_cast<uint32_t>(picture.size()));
        if (c.ends) {
            ASSERT_TRUE(Ended(s.get()));
            EXPECT_EQ(s->handover.record.recorderState, RecorderPhase::Ended);
        } else {
            ASSERT_TRUE(WaitFor([&] { return s->handover.record.slots[1].fill == 0; }, 5000ms));
            EXPECT_TRUE(s->recorder.running.load());
            RecordingStopRequest(s.get());
            ASSERT_TRUE(Ended(s.get()));
            EXPECT_EQ(s->handover.record.recorderState, RecorderPhase::Recording);  // left as it was by a stop
        }
        bool idle = false;
        const std::string text = log.Take(&idle);
        EXPECT_TRUE(idle);
        // The log says why it ended, after the file's summary; a stop gives no such line.
        const size_t reason = text.find("picture size changed from 320x240 to 640x240, record stop\r\n");
        if (c.ends) {
            EXPECT_NE(reason, std::string::npos) << text;
            EXPECT_LT(text.find(" frame , "), reason) << text;
        } else {
            EXPECT_EQ(text.find("picture size changed"), std::string::npos) << text;
        }
    }
}

TEST(RecordLogBox, KeepsTheLast1024CharactersOnceItPasses3072) {
    HWND parent = CreateWindowA("LogParent", nullptr, 0, 0, 400, 300, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; },
                                nullptr);
    HWND box = UiCreateControl(parent, UiControlKind::EditMultiLineReadOnly, "", 0, 0, 200, 100, IDC_RECORD_LOG,
                               ES_MULTILINE | ES_READONLY);
    ASSERT_NE(box, nullptr);
    auto text = [](size_t n) {
        std::string t;
        for (size_t i = 0; i < n; ++i) t += static_cast<char>('a' + i % 26);
        return t;
    };
    struct Case {
        size_t before;
        size_t keptFrom;  // where the kept old text starts
    } cases[] = {{0, 0}, {100, 0}, {3072, 0}, {3073, 3073 - 1024}, {4095, 4095 - 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const std::string old = text(c.before);
        SetWindowTextA(box, old.c_str());
        AppendLogText(box, "new line\r\n");
        char now[8192] = {};
        GetWindowTextA(box, now, sizeof now);
        EXPECT_EQ(std::string(now), old.substr(c.keptFrom) + "new line\r\n");
    }
    // Text past the 4096 bytes read is not read: the box keeps the last 1024 of the first 4095.
    const std::string longer = text(6000);
    SetWindowTextA(box, longer.c_str());
    AppendLogText(box, "x");
    char now[8192] = {};
    GetWindowTextA(box, now, sizeof now);
    EXPECT_EQ(std::string(now), longer.substr(4095 - 1024, 1024) + "x");
    AppendLogText(nullptr, "x");
    AppendLogText(box, nullptr);
    DestroyWindow(parent);
}

}  // namespace
