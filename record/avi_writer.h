// The recorder's AVI writer: one writer record per recording, owned by its recording thread.
// It chooses the video format (IYUV, IYUV again, then uncompressed DIB), scales the two
// camera sizes that are not recorded as they come (model 8's 640 x 240 to 640 x 480, 160 x 112
// to 160 x 120), keeps the free-space budget and reports each opening in the recording log.
// Files are written through platform/media/avi.
//
// Results: 0 success, E_FAIL, E_ACCESSDENIED, ERROR_DISK_FULL (112, positive: compare with 0).
// Every routine here runs on the recording thread that owns the writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/media/avi.h"
#include "state/control_state.h"

constexpr uint32_t kFourCcIyuv = 0x56555949;  // "IYUV", first character in the lowest byte
constexpr uint32_t kFourCcDib = 0x20424944;   // "DIB "
constexpr uint32_t kFourCcMjpg = 0x47504A4D;  // "MJPG": the camera's JPEG frames as they came
constexpr uint64_t kRecordMinimumFree = 1048576;
constexpr int kRecordAudioRate = 5588;  // the audio stream's bytes per second

enum class RecordScaleMode : uint8_t { None, To640x480, To160x120 };

struct RecordWriter {
    AviWriter* avi = nullptr;
    bool hasAudio = false;
    uint32_t audioBlockAlign = 0, audioSamplesPerBlock = 0, audioSampleRate = 0;  // of the file's audio
    bool jpeg = false;                       // frames are the camera's JPEG (MJPG), not pictures
    RecordScaleMode scale = RecordScaleMode::None;
    std::unique_ptr<uint8_t[]> scaleBuffer;  // one scaled frame
    int sourceWidth = 0, sourceHeight = 0;   // what the ring holds
    int width = 0, height = 0;               // what the file holds
    HRESULT stickyError = 0;
    uint32_t frameIndex = 0;                 // the next video frame
    uint64_t budget = 0;                     // free bytes still allowed, set at each opening
};

// Opens the record path (or, when that name is taken, the first free numbered one) with the
// given compressor code (kFourCcIyuv, kFourCcDib, kFourCcMjpg) at the recording size and
// frame rate, with an audio stream when audio is on. MJPG is never scaled: its frames are
// the camera's JPEG, of the size the camera sends. Returns 0, or
// E_ACCESSDENIED (file in use or not creatable; "Cannot access ..." goes to the log), E_FAIL
// (compressor, stream or memory) or ERROR_DISK_FULL (no room for the header).
HRESULT OpenRecording(ControlState* state, RecordWriter* writer, uint32_t compressor);
// Writes one frame of the recording size (24-bit bottom-up rows) after scaling it when the
// writer scales; for a jpeg writer, the length bytes of one JPEG. Returns 0, E_FAIL (no open file, write error), ERROR_DISK_FULL (the disk,
// or the free-space budget fell below 1 MiB); after a failure every call returns it again.
HRESULT WriteVideoFrame(ControlState* state, RecordWriter* writer, const uint8_t* pixels, size_t length = 0);
// Writes one chunk of whole 256-byte IMA ADPCM blocks. Returns 0, E_FAIL (no audio stream,
// bad length, write error) or ERROR_DISK_FULL. Does not touch the budget.
HRESULT WriteAudioChunk(RecordWriter* writer, const uint8_t* data, size_t length);
// Closes the file (index and sizes written) and clears the writer. Returns what the close
// gave: 0, E_FAIL or ERROR_DISK_FULL when the trailer did not fit; the file plays either way.
HRESULT CloseRecording(RecordWriter* writer);

// Opens the next file of a recording: sets the budget from the free space of the record
// folder, then tries the compressors of the recording format in order (iyuv: IYUV, IYUV,
// DIB; dib: DIB; mjpg: MJPG). 1 when a file is open; 0 otherwise, having
// logged "can't open file" and asked the dialog for idle controls (except when the disk is
// full, which ends silently with stickyError 112).
int OpenRecordingFile(ControlState* state, RecordWriter* writer);
// Closes the file and logs "%d frame , %d sec ,%d bytes", followed by "DiskFull, record stop"
// after a full disk. No line when the file cannot be found.
void FinishRecordingFile(ControlState* state, RecordWriter* writer);

// Bytes in the current file so far; 0 with no file. Can't fail.
uint64_t RecordBytesWritten(const RecordWriter* writer);
