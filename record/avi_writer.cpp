/*
 * Opens, feeds and closes the AVI file of a recording. OpenRecordingFile sets the free-space
 * budget, then tries the compressors of the chosen format in turn through OpenRecording.
 * OpenRecording picks the recorded size, finds the first free numbered name and opens the file,
 * with or without audio. WriteVideoFrame and WriteAudioChunk append to that file, and the first
 * failure is kept in stickyError and returned by every later write. FinishRecordingFile closes the
 * file and logs its frames, seconds and size; each reset of the writer keeps the budget, so
 * OpenRecordingFile has to set it before OpenRecording runs.
 */
#include "record/avi_writer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <span>
#include <system_error>

#include "platform/os/files.h"
#include "record/record_journal.h"
#include "record/record_log.h"
#include "record/record_name.h"
#include "snapshot/snapshot.h"

namespace {

// Reads the shared path under its lock, and forces the last byte to a terminator so that a path
// filling the whole buffer still ends.
void CopyPath(ControlState* s, char* out) {
    std::lock_guard lock(s->recorder.pathLock);
    std::memcpy(out, s->recorder.path, kRecordPathSize);
    out[kRecordPathSize - 1] = '\0';
}

// The camera's format until the audio link has stored the one of a received packet: a
// recording may start before the first packet, and the stream header is written at opening.
AviAudioFormat AudioFormatOf(ControlState* s) {
    AviAudioFormat f;  // 11025 Hz mono IMA ADPCM, 256-byte blocks of 505 samples
    // The acquire load pairs with the setting of formatReady, so the format fields stored before
    // the flag are seen complete.
    if (!s->audio.formatReady.load(std::memory_order_acquire)) return f;
    const AudioFormatRecord& r = s->audio.format;
    f.formatTag = r.formatTag;
    f.channels = r.channels;
    f.samplesPerSec = r.samplesPerSec;
    f.avgBytesPerSec = r.avgBytesPerSec;
    f.blockAlign = r.blockAlign;
    f.bitsPerSample = r.bitsPerSample;
    f.samplesPerBlock = r.samplesPerBlock;
    return f;
}

// The size the file holds for a recording size: 640 x 480 for model 8 from 640 wide up,
// 160 x 120 for 160 wide, else as it is.
void RecordedSize(int width, int height, uint16_t model, RecordScaleMode* mode, int* outWidth, int* outHeight) {
    *mode = RecordScaleMode::None;
    *outWidth = width;
    *outHeight = height;
    // Examples: model 8 at 1280 x 960 gives To640x480. Any model at 160 x 100 keeps width 160 and
    // gets height 120. Model 8 at 320 x 240 stays unscaled.
    if (model == 8 && width >= 640) {
        *mode = RecordScaleMode::To640x480;
        *outWidth = 640;
        *outHeight = 480;
    } else if (width == 160) {
        *mode = RecordScaleMode::To160x120;
        *outHeight = 120;
    }
}

// After a frame went into the file: the counts, and the budget less what it took.
HRESULT Written(ControlState* s, RecordWriter* w, uint64_t written) {
    // lastFrameIndex takes the index of the frame just written, before the count moves on.
    s->recorder.lastFrameIndex = static_cast<int32_t>(w->frameIndex);
    ++w->frameIndex;
    // Clamps at zero instead of wrapping: a budget of 1,000,000 less 30,000 written leaves
    // 970,000. Falling below kRecordMinimumFree makes disk full sticky, so the next writes stop.
    w->budget = written < w->budget ? w->budget - written : 0;
    if (w->budget < kRecordMinimumFree) {
        w->stickyError = ERROR_DISK_FULL;
        return ERROR_DISK_FULL;
    }
    return 0;
}

}  // namespace

HRESULT OpenRecording(ControlState* s, RecordWriter* w, uint32_t compressor) {
    // The budget set by OpenRecordingFile survives the reset of the writer.
    const uint64_t budget = w->budget;
    *w = RecordWriter{};
    w->budget = budget;
    w->sourceWidth = s->recorder.width.load();
    w->sourceHeight = s->recorder.height.load();
    RecordedSize(w->sourceWidth, w->sourceHeight, s->cameraModel.load(), &w->scale, &w->width, &w->height);
    // MJPG frames are stored as they arrive, so the source size becomes the file size and no
    // scaling is done.
    w->jpeg = compressor == kFourCcMjpg;
    if (w->jpeg) {
        w->scale = RecordScaleMode::None;
        w->width = w->sourceWidth;
        w->height = w->sourceHeight;
    }
    if (w->sourceWidth <= 0 || w->sourceHeight <= 0 || w->sourceWidth > kMaxPictureWidth ||
        w->sourceHeight > kMaxPictureHeight)
        return E_FAIL;
    if (w->scale != RecordScaleMode::None) {
        // Three zeroed bytes a pixel at the recorded size: 640 x 480 takes 921,600 bytes.
        w->scaleBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(w->width) * w->height * 3]());
        if (!w->scaleBuffer) return E_FAIL;
    }
    // Fails at once when IYUV is known to be unavailable, and OpenRecordingFile goes on to the
    // next compressor in its list.
    if (compressor == kFourCcIyuv && s->recorder.iyuvUnavailable) return E_FAIL;

    char typed[kRecordPathSize], path[kRecordPathSize];
    CopyPath(s, typed);
    const AviAudioFormat audio = AudioFormatOf(s);
    AviOpenParams params;
    params.width = w->width;
    params.height = w->height;
    params.framesPerSecond = s->handover.record.frameRate.load();
    params.format = compressor == kFourCcDib    ? AviVideoFormat::Dib
                    : compressor == kFourCcMjpg ? AviVideoFormat::Mjpg
                                                : AviVideoFormat::Iyuv;
    // Audio is written only when audioOn is exactly 1; params.audio points at the local copy,
    // which outlives AviOpen.
    params.audio = s->audioOn.load() == 1 ? &audio : nullptr;
    params.createNew = true;
    int reason = 0;
    params.openErrno = &reason;
    HRESULT result = kAviFileExists;
    // The first free name: the file is created exclusively, so a name taken between the look
    // and the creation (another recording, another program) is skipped too.
    for (int number = 1; number <= kRecordNameTries && result == kAviFileExists; ++number) {
        // A name that cannot be formed ends the search with result still kAviFileExists.
        if (!RecordNumberedPath(typed, number, path)) break;
        params.path = path;
        result = AviOpen(params, &w->avi);
    }
    // When every tried name was taken, the log names the typed path and the case is handled as
    // access denied.
    if (result == kAviFileExists) {
        std::snprintf(path, sizeof path, "%s", typed);
        result = E_ACCESSDENIED;
    }
    if (result == E_ACCESSDENIED) {
        // A worker cannot wait for a person: the text of the old message box goes to the log,
        // and the system's reason on the line after it.
        char text[kRecordPathSize + 80];
        std::snprintf(text, sizeof text, "Cannot access %s , other application is opening this file. \r\n", path);
        RecordLog(s, text);
        // AviOpen fills reason through openErrno; it stays zero when no system reason was given.
        if (reason != 0) {
            std::snprintf(text, sizeof text, "%s\r\n", std::strerror(reason));
            RecordLog(s, text);
        }
    }
    // The numbered name that was actually opened replaces the recorder's path, so later log lines
    // and journal notes name the real file.
    if (result == 0 && std::strcmp(path, typed) != 0) {
        std::lock_guard lock(s->recorder.pathLock);
        std::memcpy(s->recorder.path, path, sizeof path);
    }
    if (result != 0) {
        w->jpeg = false;
        return result;
    }
    w->hasAudio = params.audio != nullptr;
    if (w->hasAudio) {
        w->audioBlockAlign = audio.blockAlign;
        w->audioSamplesPerBlock = audio.samplesPerBlock;
        w->audioSampleRate = audio.samplesPerSec;
    }
    return 0;
}

HRESULT WriteVideoFrame(ControlState* s, RecordWriter* w, const uint8_t* pixels, size_t length) {
    if (!w->avi || !pixels) return E_FAIL;
    // Once any write has failed, each later video write returns the same error without touching
    // the file.
    if (w->stickyError != 0) return w->stickyError;
    const uint8_t* frame = pixels;
    if (w->jpeg) {
        // The charge is the growth of the file's byte total, so whatever the frame write adds
        // counts against the budget.
        const uint64_t before = AviBytesWritten(w->avi);
        const HRESULT result = AviWriteJpegFrame(w->avi, pixels, length);
        if (result != 0) {
            w->stickyError = result;
            return result;
        }
        return Written(s, w, AviBytesWritten(w->avi) - before);
    }
    if (w->scale != RecordScaleMode::None) {
        // Scales the source picture into scaleBuffer at the recorded size; the file gets the
        // scaled copy.
        if (!ResizePicture(w->scaleBuffer.get(), pixels, w->width, w->height, w->sourceWidth, w->sourceHeight)) {
            w->stickyError = E_FAIL;
            return E_FAIL;
        }
        frame = w->scaleBuffer.get();
    }
    const uint64_t before = AviBytesWritten(w->avi);
    const HRESULT result = AviWriteVideoFrame(w->avi, frame);
    if (result != 0) {
        w->stickyError = result;
        return result;
    }
    return Written(s, w, AviBytesWritten(w->avi) - before);
}

// Audio chunks are not charged to the budget and are not counted as frames.
HRESULT WriteAudioChunk(RecordWriter* w, const uint8_t* data, size_t length) {
    if (!w->avi || !w->hasAudio) return E_FAIL;
    if (w->stickyError != 0) return w->stickyError;
    const HRESULT result = AviWriteAudioChunk(w->avi, data, length);
    if (result != 0) w->stickyError = result;
    return result;
}

HRESULT CloseRecording(RecordWriter* w) {
    const HRESULT result = AviClose(w->avi);
    const uint64_t budget = w->budget;
    *w = RecordWriter{};
    w->budget = budget;
    return result;
}

uint64_t RecordBytesWritten(const RecordWriter* w) { return AviBytesWritten(w->avi); }

int OpenRecordingFile(ControlState* s, RecordWriter* w) {
    // For IYUV the list tries IYUV twice and then falls back to DIB; DIB and MJPG each have a
    // single compressor.
    static constexpr uint32_t kIyuv[] = {kFourCcIyuv, kFourCcIyuv, kFourCcDib};
    static constexpr uint32_t kDib[] = {kFourCcDib};
    static constexpr uint32_t kMjpg[] = {kFourCcMjpg};
    const uint8_t format = s->recorder.format.load();
    const std::span<const uint32_t> candidates = format == kRecordMjpg ? std::span<const uint32_t>(kMjpg)
                                                  : format == kRecordDib ? std::span<const uint32_t>(kDib)
                                                                         : std::span<const uint32_t>(kIyuv);
    char path[kRecordPathSize];
    CopyPath(s, path);
    RecorderState& r = s->recorder;
    // A freeSpaceSource, when set, replaces AviFreeSpaceBudget.
    w->budget = r.freeSpaceSource ? r.freeSpaceSource(path) : AviFreeSpaceBudget(path);
    // Too little space returns 0 with disk full sticky, without logging or asking for idle.
    if (w->budget < kRecordMinimumFree) {
        w->stickyError = ERROR_DISK_FULL;
        return 0;
    }
    for (uint32_t candidate : candidates) {
        const HRESULT result = OpenRecording(s, w, candidate);
        if (result == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "%d*%d %d f/s Pid %d\r\n", w->width, w->height,
                          s->handover.record.frameRate.load(), s->instanceNumber);
            RecordLog(s, text);
            char file[kRecordPathSize + 32];
            // The path is read again because OpenRecording may have changed it to the numbered
            // name.
            CopyPath(s, path);
            std::snprintf(file, sizeof file, "writing %s (%s)\r\n", path,
                          candidate == kFourCcDib ? "DIB" : candidate == kFourCcMjpg ? "MJPG" : "IYUV");
            RecordLog(s, file);
            RecordJournalNote(s, MapPath(path));
            return 1;
        }
        // A failed attempt resets the writer and stores its error. Access denied ends the loop,
        // because any other compressor would need the same file.
        CloseRecording(w);
        w->stickyError = result;
        if (result == E_ACCESSDENIED) break;
    }
    RecordLog(s, "can't open file\r\n");
    RecordRequestIdle(s);
    return 0;
}

void FinishRecordingFile(ControlState* s, RecordWriter* w) {
    // Disk full counts when an earlier write made it sticky or when closing reports it.
    bool diskFull = w->stickyError == ERROR_DISK_FULL;
    const bool wasOpen = w->avi != nullptr;
    // The frame count is read before CloseRecording resets the writer.
    const int32_t frames = static_cast<int32_t>(w->frameIndex);
    if (CloseRecording(w) == ERROR_DISK_FULL) diskFull = true;
    char path[kRecordPathSize];
    CopyPath(s, path);
    if (wasOpen) RecordJournalClosed(s, MapPath(path));
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(MapPath(path), error);
    // Nothing is logged when the file's size cannot be read.
    if (error) return;
    // The frames the file holds (the count players show), and their seconds.
    const int32_t rate = s->handover.record.frameRate.load();
    char line[128];
    // Example: 300 frames at 15 f/s log "300 frame , 20 sec ,…"; a rate of 0 logs 0 seconds.
    std::snprintf(line, sizeof line, "%d frame , %d sec ,%lld bytes\r\n", frames, rate > 0 ? frames / rate : 0,
                  static_cast<long long>(size));
    if (diskFull) {
        char text[160];
        std::snprintf(text, sizeof text, "%sDiskFull, record stop", line);
        RecordLog(s, text);
        return;
    }
    RecordLog(s, line);
}
