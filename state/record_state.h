// Per-control state of the recorder: the record path and its parts, the recording size, the
// recording dialog's controls, the stop semaphore and the text the recording thread hands to
// the dialog. The writer itself belongs to each recording (record/avi_writer.h); nothing of
// the recorder is process-wide. The hand-over ring with the decode thread is in
// state/video_handover.h, the audio slot in state/audio_state.h.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/sync.h"
#include "platform/ui/ui_types.h"

constexpr int kRecordPathSize = 260;
constexpr int kRecordDriveSize = 3;
constexpr int kRecordLogQueueLimit = 64;  // lines waiting for the dialog; older ones are dropped

// What a recording's video is made of (page address key RecordFormat=).
enum RecordFormat : uint8_t {
    kRecordIyuv = 0,  // "iyuv": the shown picture as IYUV, uncompressed DIB if IYUV cannot be had
    kRecordDib = 1,   // "dib": the shown picture as an uncompressed 24-bit DIB
    kRecordMjpg = 2,  // "mjpg": the camera's own JPEG of each frame, untouched
};

struct RecorderState {
    // The record path as typed or as the last split made it. [pathLock]
    char path[kRecordPathSize] = {};
    // Its parts, split by START before the thread starts; read-only while the thread runs.
    // [window thread] then [recording thread]
    char drive[kRecordDriveSize] = {}, directory[kRecordPathSize] = {}, fileName[kRecordPathSize] = {},
         extension[kRecordPathSize] = {};
    std::mutex pathLock;
    std::atomic<int32_t> width{0}, height{0};  // [atomic] the recording size
    uint8_t splitCounter = 0;                  // [recording thread] 0 at START, + 1 per new file
    std::atomic<int32_t> lastFrameIndex{0};    // [atomic] index of the last frame written (the recording thread writes)

    // Between START and the thread's last act: START is enabled only while this is false, so a
    // new thread never meets the buffers of one still finishing. [atomic]
    std::atomic<bool> running{false};
    // Made by START before the thread starts, released by STOP and by the control's Stop,
    // closed by the thread as it finishes. [stopLock]
    HANDLE stopSemaphore = nullptr;
    std::mutex stopLock;

    // The dialog while it is open, and what the recording thread has for it: log lines and a
    // request to set the controls to idle. The thread appends under the lock and posts a wake;
    // the dialog drains on the window thread. With no dialog the text is dropped. [logLock]
    HWND logTarget = nullptr;
    std::vector<std::string> pendingLog;
    bool idleRequested = false;
    std::mutex logLock;

    // The dialog's controls. [window thread]
    HWND dialog = nullptr;
    HWND rateButtons[4] = {};
    HWND pathBox = nullptr, startButton = nullptr, stopButton = nullptr, cancelButton = nullptr, logBox = nullptr;
    bool controlsRecording = false;  // [window thread] the controls are as START set them

    // RecordFormat= of the page address: what the file's video is. [atomic]
    std::atomic<uint8_t> format{0};  // a RecordFormat value

    // The helper that makes this camera's unfinished recordings whole after a start. [atomic]
    std::atomic<HANDLE> repairThread{nullptr};

    // Test hooks. [before workers]
    uint64_t splitThreshold = 2000000000;             // a new file once this many bytes are written
    uint64_t (*freeSpaceSource)(const char* path) = nullptr;  // null: AviFreeSpaceBudget
    bool iyuvUnavailable = false;                     // IYUV opens fail as without its compressor
    std::atomic<bool> fakeClock{false};               // the recording's clock reads fakeNow
    std::atomic<uint32_t> fakeNow{0};                 // ms, moved by the test
};
