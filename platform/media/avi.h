// AVI files for the recorder: one writer per recording, raw video (IYUV or a 24-bit DIB) and
// optional IMA ADPCM audio. Every frame and chunk is written straight to the file, so a
// recording cut off at any moment still plays up to its last frame. Files past 1 GiB become
// OpenDML files by themselves. Built on libavformat and libswscale, kept out of this header.
//
// Threads: a writer belongs to one thread at a time (the recording thread); different writers
// may be used on different threads at once. No process-wide state is kept.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"

// The file is in use by another recording, or the file or its folder cannot be created.
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
// ERROR_DISK_FULL: a write failed with ENOSPC or EDQUOT; the file written so far plays.
constexpr HRESULT ERROR_DISK_FULL = 112;

// The file exists already and the open asked for a new file (ERROR_FILE_EXISTS as an HRESULT).
constexpr HRESULT kAviFileExists = static_cast<HRESULT>(0x80070050);

// Room the recorder may fill when the free space of the record folder cannot be read.
constexpr uint64_t kAviDefaultFreeSpaceBudget = 2001050625;

struct AviWriter;  // opaque

enum class AviVideoFormat {
    Iyuv,  // yuv420p, codec tag 'IYUV'
    Dib,   // 24-bit bottom-up BGR as it is
    Mjpg,  // JPEG frames as they are, codec tag 'MJPG' (AviWriteJpegFrame)
};

// WAVEFORMATEX of IMA ADPCM; the camera's is 0x11, 1, 11025, 5588, 256, 4, 505.
struct AviAudioFormat {
    uint16_t formatTag = 0x11;
    uint16_t channels = 1;
    uint32_t samplesPerSec = 11025;
    uint32_t avgBytesPerSec = 5588;
    uint16_t blockAlign = 256;
    uint16_t bitsPerSample = 4;
    uint16_t samplesPerBlock = 505;
};

struct AviOpenParams {
    const char* path = nullptr;   // Windows-style ("c:\...", mapped by MapPath) or Linux path
    int width = 0;                // 1..4096
    int height = 0;               // 1..4096
    int framesPerSecond = 0;      // 1..1000
    AviVideoFormat format = AviVideoFormat::Iyuv;
    const AviAudioFormat* audio = nullptr;  // null: no audio stream
    // Create the file only if it does not exist (O_EXCL): an existing file is never touched,
    // and a failed open removes the file it made.
    bool createNew = false;
    int* openErrno = nullptr;  // when set: the system's error of a failed file open, else 0
};

// Creates or replaces the file (with createNew: creates a new file or fails with
// kAviFileExists) and writes the AVI header. The path is always a file, never an
// FFmpeg URL ("pipe:x.avi" is a file in the current folder). An existing file is truncated
// only after an exclusive lock on it is taken. Returns 0 with *writer set; otherwise *writer
// is null and the result is E_ACCESSDENIED (file locked by another writer, or the file or its
// folder cannot be created), E_FAIL (bad parameters, codec, stream or memory) or
// ERROR_DISK_FULL (the header did not fit). Any thread; the writer then belongs to it.
HRESULT AviOpen(const AviOpenParams& params, AviWriter** writer);

// Writes one key frame of an Iyuv or Dib writer: width x height x 3 bytes, 24-bit BGR rows of width x 3 bytes,
// bottom-up, and flushes it to the file. Returns 0, E_FAIL (null pointer, write error) or
// ERROR_DISK_FULL. After a failure the writer keeps failing with the same result; the file
// then ends with the last frame or chunk written whole. The writer's thread.
HRESULT AviWriteVideoFrame(AviWriter* writer, const uint8_t* pixels);

// Writes one key frame of an Mjpg writer: the JPEG's bytes as they are (1 .. 16 MiB), and
// flushes it. Results and sticky failures as AviWriteVideoFrame; E_FAIL for a writer of
// another format. The writer's thread.
HRESULT AviWriteJpegFrame(AviWriter* writer, const uint8_t* jpeg, size_t length);

// Writes one chunk of whole IMA ADPCM blocks (the camera's 1024 bytes are 4 blocks of 256,
// 2020 samples) and flushes it. Returns 0, E_FAIL (no audio stream, null data, a length that
// is 0, not whole blocks or over 1 MiB, write error) or ERROR_DISK_FULL; failures are sticky
// as for frames. The writer's thread.
HRESULT AviWriteAudioChunk(AviWriter* writer, const uint8_t* data, size_t length);

// Bytes in the file so far, video frames written, audio samples written (505 per 256-byte
// block). 0 for a null writer. Can't fail. The writer's thread.
uint64_t AviBytesWritten(const AviWriter* writer);
uint64_t AviFramesWritten(const AviWriter* writer);
uint64_t AviAudioSamplesWritten(const AviWriter* writer);

// Writes the trailer (index, final sizes), syncs, closes the file and frees the writer. A null
// writer does nothing. Returns 0, or E_FAIL or ERROR_DISK_FULL when the trailer could not be
// written (the file still plays) or an earlier write had failed. The writer's thread.
HRESULT AviClose(AviWriter* writer);

// Free bytes for an unprivileged user in the folder of path (mapped by MapPath), or
// kAviDefaultFreeSpaceBudget when that folder's file system cannot be read. Never 0 because
// of a failure. Any thread.
uint64_t AviFreeSpaceBudget(const char* path);

// Test hook: writes of this writer past byte offset limit fail with ENOSPC, as on a full disk
// (the bytes up to the limit are written). Same thread as the writer's other calls.
void AviSetWriteLimitForTesting(AviWriter* writer, uint64_t limit);
