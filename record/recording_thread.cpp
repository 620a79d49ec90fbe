#include "record/recording_thread.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "record/avi_writer.h"
#include "record/record_log.h"
#include "state/camera_paths.h"
#include "state/state_text.h"

namespace {

constexpr int kSkippedAudioPasses = 15;  // the first chunk written is the one of the 15th pass

struct Recording {
    ControlState* s = nullptr;
    RecordWriter writer;
    HANDLE videoReady = nullptr, audioReady = nullptr;
    uint8_t silence[kAudioChunkBytes] = {};
    int32_t rate = 1;
    int readIndex = 0;
    int64_t framesWritten = 0, audioBytes = 0;
    int audioSkip = kSkippedAudioPasses;
    uint32_t fileStart = 0;
};

// Makes the six buffers of the picture size and publishes the video-ready semaphore, inside
// the ring's lock. A buffer that cannot be had stays null with capacity 0: the decode thread
// never fills it.
void RingSetUp(ControlState* s, uint32_t bytes, HANDLE videoReady) {
    RecordRing& ring = s->handover.record;
    EnterCriticalSection(&ring.lock);
    for (RecordRingSlot& slot : ring.slots) {
        slot.fill = 0;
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
    for (RecordRingSlot& slot : ring.slots) {
        delete[] slot.buffer;
        slot.buffer = nullptr;
        slot.capacity = 0;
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

// Writes the frame at the read index, and again once per second the video is behind the wall
// clock by more than one. False after a write failure.
bool WriteVideo(Recording& rec, int64_t elapsed, int64_t expected) {
    RecordRingSlot& slot = rec.s->handover.record.slots[rec.readIndex];
    if (slot.fill.load(std::memory_order_acquire) < 1) return true;
    if (WriteVideoFrame(rec.s, &rec.writer, slot.buffer) != 0) return false;
    ++rec.framesWritten;
    const int64_t behind = elapsed - expected;
    if (behind > 1)
        for (int64_t i = 0; i < behind; ++i) {
            if (WriteVideoFrame(rec.s, &rec.writer, slot.buffer) != 0) return false;
            ++rec.framesWritten;
        }
    slot.fill.fetch_sub(1, std::memory_order_release);
    rec.readIndex = (rec.readIndex + 1) % kRecordRingSlots;
    return true;
}

// Writes the waiting chunk from the 15th pass that finds one on, with a second of silence
// chunks per second the audio is behind by more than one. False after a write failure.
bool WriteAudio(Recording& rec, int64_t elapsed, int64_t expected) {
    AudioRecorderSlot& slot = rec.s->audio.recorderSlot;
    if (slot.flag.load(std::memory_order_acquire) != 1) return true;
    if (--rec.audioSkip > 0) return true;  // stays in the slot, unwritten
    rec.audioSkip = 0;
    // Audio turned on after the file was opened has no stream to go to: dropped.
    if (rec.writer.hasAudio) {
        const size_t length = slot.length <= sizeof slot.data ? slot.length : sizeof slot.data;
        if (WriteAudioChunk(&rec.writer, slot.data, length) != 0) return false;
        rec.audioBytes += static_cast<int64_t>(length);
        const int64_t behind = elapsed - expected;
        if (behind > 1)
            for (int64_t i = 0; i < behind; ++i) {
                if (WriteAudioChunk(&rec.writer, rec.silence, sizeof rec.silence) != 0) return false;
                rec.audioBytes += static_cast<int64_t>(sizeof rec.silence);
            }
    }
    slot.flag.fetch_sub(1, std::memory_order_release);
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
    rec.framesWritten = 0;
    rec.audioBytes = 0;
    FinishRecordingFile(s, &rec.writer);
    r.lastFrameIndex = 0;
    ++r.splitCounter;
    {
        std::lock_guard lock(r.pathLock);
        std::memcpy(r.path, next, sizeof next);
    }
    OpenRecordingFile(s, &rec.writer);  // a failure shows at the next write
    rec.fileStart = GetTickCount();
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
    const uint32_t timeout = 1000 / rec.rate >= 100 ? 1000 / rec.rate : 100;
    const HANDLE handles[3] = {stop, rec.videoReady, rec.audioReady};
    for (;;) {
        const uint32_t result = WaitForMultipleObjects(3, handles, timeout);
        const int64_t elapsed = (GetTickCount() - rec.fileStart) / 1000;
        const int64_t expectedVideo = rec.framesWritten / rec.rate;
        const int64_t expectedAudio = rec.writer.hasAudio ? rec.audioBytes / kRecordAudioRate : 0;
        if (result == WAIT_OBJECT_0 || result == WAIT_FAILED) {
            // STOP has set the controls to idle already; the control's Stop has not.
            RecordRequestIdle(s);
            return;
        }
        if (result == WAIT_TIMEOUT) {
            ++ring.catchUp;
            if (ring.slots[rec.readIndex].fill.load(std::memory_order_acquire) == 0) continue;
        }
        const int32_t live = s->handover.shown.width.load();
        if (live != s->recorder.width.load() && live != 704) {
            RecordRequestIdle(s);
            ring.recorderState = RecorderPhase::Ended;
            return;
        }
        if (!WriteVideo(rec, elapsed, expectedVideo) || !WriteAudio(rec, elapsed, expectedAudio)) {
            RecordRequestIdle(s);
            ring.recorderState = RecorderPhase::Ended;
            return;
        }
        if (RecordBytesWritten(&rec.writer) >= s->recorder.splitThreshold && !Split(rec)) {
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
    RingSetUp(s, static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3, rec->videoReady);
    AudioRecorderAttach(&s->audio, rec->audioReady);
    AudioSlotReset(s);
    if (ring.frameRate < 2) ring.frameRate = 1;
    rec->rate = ring.frameRate;
    rec->fileStart = GetTickCount();
    ring.recorderState = RecorderPhase::Recording;
    s->recorderIdle = 0;
    if (rec->videoReady && rec->audioReady) Record(*rec);
    else RecordRequestIdle(s);

    FinishRecordingFile(s, &rec->writer);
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
    {
        std::lock_guard lock(r.pathLock);
        TextFieldSet(r.path, sizeof r.path, path ? path : "");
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
