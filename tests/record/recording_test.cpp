// The recording dialog and thread, headless, fed as the decode and audio threads feed them:
// a recording from START to STOP, START after a failed opening, the dialog ended while
// recording, the control's Stop, frame repeats, the audio skip, file splits, a full disk, a
// picture size change and the log box.
#include <gtest/gtest.h>

#include <cstdio>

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
    return WaitFor([&] { return !s->recorder.running.load() && s->recordThread.load() == nullptr; }, 15000ms);
}

bool RecordingRuns(ControlState* s) {
    return WaitFor([&] { return s->handover.record.recorderState == RecorderPhase::Recording && s->recorderIdle == 0; }, 10000ms);
}

// Offers one frame and waits until the recording thread has taken it.
bool FeedOne(ControlState* s, const std::vector<uint8_t>& picture) {
    const int index = s->handover.record.writeIndex;
    if (!WaitFor([&] { return OfferFrame(s, picture.data(), static_cast<uint32_t>(picture.size())); }, 5000ms)) return false;
    return WaitFor([&] { return s->handover.record.slots[index].fill == 0; }, 5000ms);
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
    EXPECT_EQ(DecodedAudioSamples(file) % 2020, 0);
    EXPECT_EQ(DecodeErrors(file), "");
    const Lines l(log);
    ASSERT_EQ(l.lines.size(), 3u) << log;
    EXPECT_EQ(l.lines[0], Line("%lld*%lld pid %lld", 320, 240));
    EXPECT_EQ(l.lines[1], Line("%lld*%lld 10 f/s Pid %lld", 320, 240));
    char summary[128];
    std::snprintf(summary, sizeof summary, "%lld frame , %lld sec ,%llu bytes", frames - 1, (frames - 1) / 10,
                  static_cast<unsigned long long>(FileSize(file)));
    EXPECT_EQ(l.lines[2], summary);
}

TEST_F(Recording, StartAfterAFailedOpeningRecords) {
    const std::string file = Mapped(path);
    AviOpenParams params;
    params.path = file.c_str();
    params.width = params.height = 16;
    params.framesPerSecond = 1;
    AviWriter* other = nullptr;
    ASSERT_EQ(AviOpen(params, &other), 0);
    Feeder feeder(s.get(), 320, 240, false);
    std::string firstLog;
    DialogScript script;
    script.deadline += std::chrono::seconds(20);
    script.Click(IDC_RECORD_RATE5).Type(IDC_RECORD_PATH, path).Click(IDC_RECORD_START);
    // The opening fails: idle controls, and START once the thread has ended.
    script.Do([&](HWND d) { return Enabled(d, IDC_RECORD_START) && !Enabled(d, IDC_RECORD_STOP); });
    script.Do([&](HWND d) {
        firstLog = DialogScript::Text(d, IDC_RECORD_LOG);
        AviClose(other);
        return true;
    });
    script.Click(IDC_RECORD_START);
    script.Do([&](HWND) { return feeder.Frames() >= 5; });
    script.Click(IDC_RECORD_STOP);
    script.Do([&](HWND d) { return Enabled(d, IDC_RECORD_START); });
    script.Click(IDC_RECORD_CANCEL);
    RecordDialogOpen(s.get(), nullptr);
    EXPECT_TRUE(script.Finished());
    EXPECT_NE(firstLog.find("Cannot access " + path + " , other application is opening this file. \r\ncan't open file\r\n"),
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

TEST_F(Recording, FramesRepeatWhenTheRecordingFallsBehind) {
    LogCatcher log(s.get());
    s->handover.record.frameRate = 10;
    ASSERT_TRUE(RecordingStart(s.get(), path.c_str()));
    ASSERT_TRUE(RecordingRuns(s.get()));
    const std::vector<uint8_t> picture = RowPicture(320, 240);
    ASSERT_TRUE(FeedOne(s.get(), picture));
    // Frames held back for over two seconds: the next one is written once per second behind.
    std::this_thread::sleep_for(2600ms);
    ASSERT_TRUE(FeedOne(s.get(), picture));
    RecordingStopRequest(s.get());
    ASSERT_TRUE(Ended(s.get()));
    const long long frames = FieldNumber(ProbeFile(Mapped(path)).streams.at(0), "nb_read_frames");
    EXPECT_GE(frames, 4);  // 1, then 1 + (2 or 3 seconds behind)
    EXPECT_LE(frames, 5);
    // The timer went by without frames: the decode thread was asked for frames at once.
    EXPECT_EQ(s->handover.record.catchUp, 0);  // back to 0 at the end
}

TEST_F(Recording, AudioIsWrittenFromTheFifteenthPassThatFindsAChunkThenSilenceCatchesUp) {
    LogCatcher log(s.get());
    s->audioOn = 1;
    s->handover.record.frameRate = 1;  // long wait periods: passes come only from the feeds below
    // The audio link filled the slot while nobody recorded: START drops that chunk.
    ASSERT_TRUE(OfferAudio(s.get(), AdpcmChunk()));
    ASSERT_TRUE(RecordingStart(s.get(), path.c_str()));
    ASSERT_TRUE(RecordingRuns(s.get()));
    ASSERT_TRUE(OfferAudio(s.get(), AdpcmChunk()));  // pass 1
    const std::vector<uint8_t> picture = RowPicture(320, 240);
    AudioRecorderSlot& slot = s->audio.recorderSlot;
    for (int frame = 1; frame <= 15; ++frame) {
        // Before pass 15 the audio falls two seconds behind the wall clock: silence follows
        // the chunk it writes.
        if (frame == 14) std::this_thread::sleep_for(2600ms);
        ASSERT_TRUE(FeedOne(s.get(), picture)) << frame;
        // Frame n is pass n + 1; taking it means pass n is complete (pass n + 1 may be under
        // way, so pass 14 cannot be seen apart from pass 15).
        if (frame <= 13) {
            EXPECT_EQ(slot.flag.load(), 1) << "after pass " << frame;
        }
    }
    // Frame 14 was pass 15: complete now that frame 15 has been taken.
    EXPECT_EQ(slot.flag.load(), 0);
    RecordingStopRequest(s.get());
    ASSERT_TRUE(Ended(s.get()));
    // The chunk, then one silence chunk per second behind (2, or 3 on a slow machine).
    const long long samples = DecodedAudioSamples(Mapped(path));
    EXPECT_GE(samples, 3 * 2020);
    EXPECT_LE(samples, 5 * 2020);
    EXPECT_EQ(samples % 2020, 0);
}

TEST_F(Recording, SplitsIntoNumberedFilesAtTheThreshold) {
    LogCatcher log(s.get());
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
    ASSERT_EQ(l.lines.size(), 6u);
    EXPECT_TRUE(l.lines[1].starts_with("2 frame , 2 sec ,")) << l.lines[1];
    EXPECT_TRUE(l.lines[5].starts_with("1 frame , 1 sec ,")) << l.lines[5];
}

TEST_F(Recording, TheSplitCounterEndsTheRecordingRatherThanWrap) {
    LogCatcher log(s.get());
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
    EXPECT_NE(text.find("3 frame , 3 sec ,"), std::string::npos) << text;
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
        log.Take(&idle);
        EXPECT_TRUE(idle);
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
