#include "record/recording_thread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "record/avi_writer.h"
#include "record/record_journal.h"
#include "record/record_log.h"
#include "record/record_name.h"
#include "state/camera_paths.h"
#include "state/state_text.h"

namespace {

// Audio waiting to be written is kept to this many samples ahead of the wall clock: more
// means the camera's audio runs fast or came in a burst, and the oldest goes.
constexpr int64_t kAudioAheadSamples = 2 * 2020;
// Audio behind the wall clock by more than this with nothing waiting is filled with silence.
constexpr int64_t kAudioBehindSamples = 2020;

// The recording's clock. Frames and audio samples are due from the moment the first frame of
// the camera arrived after START: frame n (from 0) at t0 + n / rate seconds, sample k at
// t0 + k / sample rate. Every file of a split continues the same clock.
struct Recording {
    ControlState* s = nullptr;
    RecordWriter writer;
    HANDLE videoReady = nullptr, audioReady = nullptr;
    int32_t rate = 1;
    int readIndex = 0;
    bool started = false;  // the first frame has come: t0 is set
    uint32_t t0 = 0;
    int64_t framesWritten = 0;   // all files of the recording
    int64_t samplesWritten = 0;  // all files of the recording
    // The newest picture not yet written, and the last one written (written again for a frame
    // interval in which none came). Copies: the decode thread may refill the slot at once.
    std::vector<uint8_t> pending, last;
    uint32_t pendingLength = 0, lastLength = 0;
    bool hasPending = false, hasLast = false;
    std::vector<uint8_t> audio;  // whole blocks received and not yet written, oldest first
    std::vector<uint8_t> silence;
    char endReason[96] = {};  // logged after the file's summary line: why the recording ended
};

uint32_t Now(ControlState* s) {
    return s->recorder.fakeClock.load() ? s->recorder.fakeNow.load() : GetTickCount();
}

int64_t FramesDue(const Recording& rec, uint32_t now) {
    return static_cast<int64_t>(now - rec.t0) * rec.rate / 1000 + 1;
}

int64_t SamplesDue(const Recording& rec, uint32_t now) {
    return static_cast<int64_t>(now - rec.t0) * rec.writer.audioSampleRate / 1000;
}

// Makes the six buffers of the picture size and publishes the video-ready semaphore, inside
// the ring's lock. A buffer that cannot be had stays null with capacity 0: the decode thread
// never fills it.
void RingSetUp(ControlState* s, uint32_t bytes, bool jpeg, HANDLE videoReady) {
    RecordRing& ring = s->handover.record;
    EnterCriticalSection(&ring.lock);
    ring.jpeg = jpeg ? 1 : 0;
    for (RecordRingSlot& slot : ring.slots) {
        slot.fill = 0;
        slot.length = 0;
        slot.buffer = new (std::nothrow) uint8_t[bytes];
        slot.capacity = slot.buffer ? bytes : 0;
    }
    ring.writeIndex = 0;
    ring.videoReady = videoReady;
    LeaveCriticalSection(&ring.lock);
}

void RingTearDown(ControlState* s) {
    RecordRing& ring = s->handover.record;
    EnterCriticalSection(&ring.lock);
    ring.videoReady = nullptr;
    ring.jpeg = 0;
    for (RecordRingSlot& slot : ring.slots) {
        delete[] slot.buffer;
        slot.buffer = nullptr;
        slot.capacity = 0;
        slot.length = 0;
        slot.fill = 0;
    }
    LeaveCriticalSection(&ring.lock);
}

// The audio link fills its slot whether a recorder runs or not: a chunk left from before this
// recording is dropped. The data is cleared only while the flag says the recorder owns it.
void AudioSlotReset(ControlState* s) {
    AudioRecorderSlot& slot = s->audio.recorderSlot;
    if (slot.flag.load(std::memory_order_acquire) == 0) return;
    std::memset(slot.data, 0, sizeof slot.data);
    slot.length = 0;
    slot.flag.store(0, std::memory_order_release);
}

// The last acts of every recording thread: the stop semaphore goes, running falls, and the
// dialog hears of it so that START can come back.
void EndThread(ControlState* s) {
    RecorderState& r = s->recorder;
    HANDLE stop;
    {
        std::lock_guard lock(r.stopLock);
        stop = r.stopSemaphore;
        r.stopSemaphore = nullptr;
    }
    CloseHandle(stop);
    r.running = false;
    RecordWakeDialog(s);
}

// Takes every picture waiting in the ring: the newest becomes the pending one. The first one
// starts the recording's clock.
void TakeFrames(Recording& rec, uint32_t now) {
    RecordRing& ring = rec.s->handover.record;
    for (;;) {
        RecordRingSlot& slot = ring.slots[rec.readIndex];
        if (slot.fill.load(std::memory_order_acquire) < 1) break;
        const uint32_t length = rec.writer.jpeg ? slot.length : slot.capacity;
        if (slot.buffer && length > 0 && length <= slot.capacity) {
            rec.pending.assign(slot.buffer, slot.buffer + length);
            rec.pendingLength = length;
            rec.hasPending = true;
            if (!rec.started) {
                rec.started = true;
                rec.t0 = now;
            }
        }
        slot.fill.fetch_sub(1, std::memory_order_release);
        rec.readIndex = (rec.readIndex + 1) % kRecordRingSlots;
    }
}

// Writes the frames due by now: the pending picture for the first of them, the last one
// written again for any frame interval in which no picture came. False after a write failure.
bool WriteDueFrames(Recording& rec, uint32_t now) {
    if (!rec.started) return true;
    const int64_t due = FramesDue(rec, now);
    while (rec.framesWritten < due) {
        if (rec.hasPending) {
            std::swap(rec.pending, rec.last);
            rec.lastLength = rec.pendingLength;
            rec.hasLast = true;
            rec.hasPending = false;
        }
        if (!rec.hasLast) break;
        if (WriteVideoFrame(rec.s, &rec.writer, rec.last.data(), rec.lastLength) != 0) return false;
        ++rec.framesWritten;
    }
    return true;
}

// Takes the chunk waiting in the audio link's slot into the queue (whole blocks only; none
// before the first frame, and none when the file has no audio stream: audio turned on after
// the file was opened has nowhere to go).
void TakeAudio(Recording& rec) {
    AudioRecorderSlot& slot = rec.s->audio.recorderSlot;
    if (slot.flag.load(std::memory_order_acquire) != 1) return;
    const uint32_t block = rec.writer.audioBlockAlign;
    if (rec.started && rec.writer.hasAudio && block > 0) {
        size_t length = slot.length <= sizeof slot.data ? slot.length : sizeof slot.data;
        length -= length % block;
        try {
            rec.audio.insert(rec.audio.end(), slot.data, slot.data + length);
        } catch (...) {
            // no memory: this chunk is lost, the silence rule fills its time
        }
    }
    slot.flag.fetch_sub(1, std::memory_order_release);
}

bool WriteSilence(Recording& rec, int64_t blocks) {
    const uint32_t block = rec.writer.audioBlockAlign;
    const int64_t perChunk = static_cast<int64_t>(rec.silence.size() / block);
    if (perChunk == 0) return true;  // no memory for it at the start: the audio stays short
    while (blocks > 0) {
        const int64_t n = blocks < perChunk ? blocks : perChunk;
        if (WriteAudioChunk(&rec.writer, rec.silence.data(), static_cast<size_t>(n) * block) != 0) return false;
        rec.samplesWritten += n * rec.writer.audioSamplesPerBlock;
        blocks -= n;
    }
    return true;
}

// Writes the audio due by target (in samples from t0): the waiting blocks up to half a block
// past it, then silence when the audio is further behind than kAudioBehindSamples with
// nothing waiting (always, at the end). Waiting audio more than kAudioAheadSamples past the
// target is dropped, oldest first. False after a write failure.
bool WriteDueAudio(Recording& rec, int64_t target, bool end) {
    if (!rec.started || !rec.writer.hasAudio || rec.writer.audioBlockAlign == 0) return true;
    const uint32_t block = rec.writer.audioBlockAlign;
    const int64_t perBlock = rec.writer.audioSamplesPerBlock;
    int64_t waiting = static_cast<int64_t>(rec.audio.size() / block);
    const int64_t excess = rec.samplesWritten + waiting * perBlock - (target + kAudioAheadSamples);
    if (excess > 0) {
        const int64_t drop = std::min(waiting, (excess + perBlock - 1) / perBlock);
        rec.audio.erase(rec.audio.begin(), rec.audio.begin() + drop * block);
        waiting -= drop;
    }
    int64_t n = 0;
    while (n < waiting && rec.samplesWritten + (n + 1) * perBlock <= target + perBlock / 2) ++n;
    if (n > 0) {
        if (WriteAudioChunk(&rec.writer, rec.audio.data(), static_cast<size_t>(n) * block) != 0) return false;
        rec.samplesWritten += n * perBlock;
        rec.audio.erase(rec.audio.begin(), rec.audio.begin() + n * block);
    }
    const int64_t behind = target - rec.samplesWritten;
    if ((end || (rec.audio.empty() && behind > kAudioBehindSamples)) && behind > perBlock / 2)
        return WriteSilence(rec, (behind + perBlock / 2) / perBlock);
    return true;
}

// Closes the file and opens the next one of the recording, "<dir><name><NN><ext>". False when
// the byte-sized counter is used up (the recording stops rather than overwrite its first
// files) or the next name does not fit the path field.
bool Split(Recording& rec) {
    ControlState* s = rec.s;
    RecorderState& r = s->recorder;
    if (r.splitCounter == 255) {
        RecordLog(s, "255 files, record stop\r\n");
        return false;
    }
    char next[kRecordPathSize];
    if (!RecordSplitPath(r, r.splitCounter + 1, next)) {
        RecordLog(s, "path too long, record stop\r\n");
        return false;
    }
    FinishRecordingFile(s, &rec.writer);
    r.lastFrameIndex = 0;
    ++r.splitCounter;
    {
        std::lock_guard lock(r.pathLock);
        std::memcpy(r.path, next, sizeof next);
    }
    OpenRecordingFile(s, &rec.writer);  // a failure shows at the next write
    return true;
}

void Record(Recording& rec) {
    ControlState* s = rec.s;
    RecordRing& ring = s->handover.record;
    HANDLE stop;
    {
        std::lock_guard lock(s->recorder.stopLock);
        stop = s->recorder.stopSemaphore;
    }
    const uint32_t period = 1000 / rec.rate >= 100 ? 1000 / rec.rate : 100;
    const HANDLE handles[3] = {stop, rec.videoReady, rec.audioReady};
    for (;;) {
        // Awake for the next frame due, or after a wait period before the first frame.
        uint32_t timeout = period;
        if (rec.started) {
            const int64_t next = rec.framesWritten * 1000 / rec.rate;  // ms after t0
            const int64_t left = next - static_cast<int64_t>(Now(s) - rec.t0);
            timeout = left < 1 ? 1 : left < period ? static_cast<uint32_t>(left) : period;
        }
        const uint32_t result = WaitForMultipleObjects(3, handles, timeout);
        const uint32_t now = Now(s);
        if (result == WAIT_OBJECT_0 || result == WAIT_FAILED) {
            // The frames and sound due up to the stop are written: the file lasts as long as
            // the recording did. STOP has set the controls to idle already; Stop has not.
            TakeFrames(rec, now);
            TakeAudio(rec);
            if (WriteDueFrames(rec, now))
                WriteDueAudio(rec, rec.framesWritten * rec.writer.audioSampleRate / rec.rate, true);
            RecordRequestIdle(s);
            return;
        }
        // A frame interval went by without a picture: the decode thread is asked for one at
        // once (bounded, so a stalled camera does not pile up requests).
        if (result == WAIT_TIMEOUT && ring.catchUp < kRecordRingSlots) ++ring.catchUp;
        const int32_t live = s->handover.shown.width.load();
        if (live != s->recorder.width.load() && live != 704) {
            std::snprintf(rec.endReason, sizeof rec.endReason, "picture size changed from %dx%d to %dx%d, record stop\r\n",
                          s->recorder.width.load(), s->recorder.height.load(), live, s->handover.shown.height.load());
            RecordRequestIdle(s);
            ring.recorderState = RecorderPhase::Ended;
            return;
        }
        TakeFrames(rec, now);
        TakeAudio(rec);
        const int64_t framesBefore = rec.framesWritten;
        if (!WriteDueFrames(rec, now) || !WriteDueAudio(rec, SamplesDue(rec, now), false)) {
            RecordRequestIdle(s);
            ring.recorderState = RecorderPhase::Ended;
            return;
        }
        // A file is split after a frame that took it over the threshold, never on a pass that
        // wrote no frame (a new file's own header must not start yet another one).
        if (rec.framesWritten > framesBefore && RecordBytesWritten(&rec.writer) >= s->recorder.splitThreshold &&
            !Split(rec)) {
            RecordRequestIdle(s);
            ring.recorderState = RecorderPhase::Ended;
            return;
        }
        if (ring.recorderState != RecorderPhase::Recording) {
            RecordRequestIdle(s);
            ring.recorderState = RecorderPhase::Ended;
            return;
        }
    }
}

}  // namespace

void PrepareRecorder(ControlState* s) {
    s->recorderIdle = 1;
    if (s->stopping) return;
    RecorderState& r = s->recorder;
    RecordRing& ring = s->handover.record;
    r.lastFrameIndex = 0;
    EnterCriticalSection(&ring.lock);
    ring.writeIndex = 0;
    LeaveCriticalSection(&ring.lock);
    ring.catchUp = 0;
    ring.recorderState = RecorderPhase::Preparing;
    ring.frameRate = 1;
    char id[sizeof s->cameraId], mapped[sizeof s->cameraId];
    CameraIdGet(s, id, sizeof id);
    CameraIdForFileName(id, mapped, sizeof mapped);
    {
        std::lock_guard lock(r.pathLock);
        std::snprintf(r.path, sizeof r.path, "c:\\tmp\\webcam\\a%s.avi", mapped);
    }
    r.width = 320;
    r.height = 240;
    RecordRepairUnfinished(s);
}

unsigned RecordingThread(void* argument) {
    auto* s = static_cast<ControlState*>(argument);
    RecorderState& r = s->recorder;
    RecordRing& ring = s->handover.record;
    auto* rec = new (std::nothrow) Recording{};
    if (rec) rec->s = s;
    if (!rec) {
        RecordLog(s, "can't open file\r\n");
        RecordRequestIdle(s);
        EndThread(s);
        return 0;
    }
    // The picture size is read once: every buffer and every write of this recording uses it.
    int32_t width = s->handover.shown.width.load(), height = s->handover.shown.height.load();
    if (width <= 0 || height <= 0 || width > kMaxPictureWidth || height > kMaxPictureHeight) width = height = 0;
    r.width = width;
    r.height = height;
    ring.recorderState = RecorderPhase::Preparing;

    if (!OpenRecordingFile(s, &rec->writer)) {
        s->recorderIdle = 1;
        ring.recorderState = RecorderPhase::Ended;
        delete rec;
        EndThread(s);
        return 0;
    }
    rec->videoReady = CreateSemaphore(0, 1);
    rec->audioReady = CreateSemaphore(0, 1);
    // The camera's JPEG fits a frame slot's payload; a picture takes its width x height x 3.
    const bool jpeg = rec->writer.jpeg;
    RingSetUp(s, jpeg ? kMaxFramePayload : static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3, jpeg,
              rec->videoReady);
    AudioRecorderAttach(&s->audio, rec->audioReady);
    AudioSlotReset(s);
    if (ring.frameRate < 2) ring.frameRate = 1;
    rec->rate = ring.frameRate;
    try {
        rec->silence.assign(kAudioChunkBytes, 0);  // blocks of predictor 0, step 0, no change
    } catch (...) {
    }
    ring.recorderState = RecorderPhase::Recording;
    s->recorderIdle = 0;
    if (rec->videoReady && rec->audioReady) Record(*rec);
    else RecordRequestIdle(s);

    FinishRecordingFile(s, &rec->writer);
    if (rec->endReason[0]) RecordLog(s, rec->endReason);
    AudioRecorderDetach(&s->audio);
    RingTearDown(s);
    CloseHandle(rec->videoReady);
    CloseHandle(rec->audioReady);
    s->recorderIdle = 1;
    ring.catchUp = 0;
    delete rec;
    EndThread(s);
    return 0;
}

void SplitRecordPath(const char* path, char* drive, char* directory, char* fileName, char* extension) {
    drive[0] = directory[0] = fileName[0] = extension[0] = '\0';
    size_t length = std::strlen(path);
    if (length >= static_cast<size_t>(kRecordPathSize)) length = kRecordPathSize - 1;
    size_t at = 0;
    if (length >= 2 && path[1] == ':') {
        drive[0] = path[0];
        drive[1] = ':';
        drive[2] = '\0';
        at = 2;
    }
    size_t nameStart = at;
    for (size_t i = at; i < length; ++i)
        if (path[i] == '\\' || path[i] == '/') nameStart = i + 1;
    size_t dot = length;
    for (size_t i = nameStart; i < length; ++i)
        if (path[i] == '.') dot = i;
    std::memcpy(directory, path + at, nameStart - at);
    directory[nameStart - at] = '\0';
    std::memcpy(fileName, path + nameStart, dot - nameStart);
    fileName[dot - nameStart] = '\0';
    std::memcpy(extension, path + dot, length - dot);
    extension[length - dot] = '\0';
}

bool RecordSplitPath(const RecorderState& r, int number, char* out) {
    const int length =
        std::snprintf(out, kRecordPathSize, "%s%s%s%02d%s", r.drive, r.directory, r.fileName, number, r.extension);
    if (length >= 0 && length < kRecordPathSize) return true;
    out[0] = '\0';  // a cut name could be any other file
    return false;
}

bool RecordingStart(ControlState* s, const char* path) {
    RecorderState& r = s->recorder;
    if (r.running.load() || s->stopping.load()) return false;
    char resolved[kRecordPathSize];
    if (!RecordResolvePath(path, resolved)) {
        // Cut to the field it would be some other name (without ".avi", or another folder).
        RecordLogPathTooLong(s, path);
        return false;
    }
    {
        std::lock_guard lock(r.pathLock);
        std::memcpy(r.path, resolved, sizeof resolved);
        SplitRecordPath(r.path, r.drive, r.directory, r.fileName, r.extension);
    }
    r.splitCounter = 0;
    HANDLE stop = CreateSemaphore(0, 1);
    if (!stop) return false;
    {
        std::lock_guard lock(r.stopLock);
        r.stopSemaphore = stop;
    }
    r.running = true;
    if (StartWorker(s, &s->recordThread, RecordingThread)) return true;
    r.running = false;
    std::lock_guard lock(r.stopLock);
    r.stopSemaphore = nullptr;
    CloseHandle(stop);
    return false;
}

void RecordLogPathTooLong(ControlState* s, const char* typed) {
    const std::string text = std::string("Cannot access ") + (typed ? typed : "") +
                             " , other application is opening this file. \r\n" + std::strerror(ENAMETOOLONG) +
                             "\r\ncan't open file\r\n";
    RecordLog(s, text.c_str());
}

void RecordingStopRequest(ControlState* s) {
    RecorderState& r = s->recorder;
    std::lock_guard lock(r.stopLock);
    if (r.stopSemaphore) ReleaseSemaphore(r.stopSemaphore, 1);
}

bool RecordingStopAndWait(ControlState* s, uint32_t milliseconds) {
    const uint32_t start = GetTickCount();
    for (;;) {
        RecordingStopRequest(s);
        if (!s->recorder.running.load()) return true;
        if (GetTickCount() - start >= milliseconds) return false;
        Sleep(10);
    }
}

void RecordSetSplitThresholdForTesting(ControlState* s, uint64_t bytes) { s->recorder.splitThreshold = bytes; }
void RecordSetFreeSpaceForTesting(ControlState* s, uint64_t (*source)(const char*)) {
    s->recorder.freeSpaceSource = source;
}
void RecordSetIyuvUnavailableForTesting(ControlState* s, bool unavailable) { s->recorder.iyuvUnavailable = unavailable; }
void RecordUseFakeClockForTesting(ControlState* s) {
    s->recorder.fakeNow = 1000;
    s->recorder.fakeClock = true;
}
void RecordAdvanceClockForTesting(ControlState* s, uint32_t milliseconds) { s->recorder.fakeNow += milliseconds; }
