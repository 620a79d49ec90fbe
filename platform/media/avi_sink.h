// The file under an AVI writer: a descriptor with an exclusive lock, written through FFmpeg's
// I/O callbacks so no path ever reaches FFmpeg as a URL. Internal to platform/avi; every
// routine runs on the thread that owns the writer.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/com/com.h"

struct AviSink {
    int fd = -1;
    uint64_t position = 0;          // where the next write goes (the muxer seeks back)
    uint64_t size = 0;              // end of the bytes written so far
    uint64_t writeLimit = UINT64_MAX;  // test hook: ENOSPC past this offset
    int lastErrno = 0;              // errno of the first failed write or seek
    std::chrono::steady_clock::time_point lastSync{};
};

// Opens path without truncating, takes an exclusive lock, then truncates; with createNew it
// creates the file exclusively instead. Never follows a symbolic link (FileOpenNoFollow).
// Returns 0, kAviFileExists (createNew and the path exists), E_ACCESSDENIED (locked by
// another writer, not a regular file, a link, cannot be created) or
// E_FAIL (out of descriptors or memory), with *error the errno of the failure. On failure the
// sink stays closed.
HRESULT AviSinkOpen(const std::string& path, AviSink* sink, bool createNew = false, int* error = nullptr);

// Closes the descriptor (and with it the lock). Safe on a closed sink. Can't fail.
void AviSinkClose(AviSink* sink);

// FFmpeg's write callback: writes all of buf at position. Returns size, or AVERROR(errno)
// with lastErrno set. FFmpeg 5.1 passes a non-const buffer.
int AviSinkWrite(void* opaque, uint8_t* buf, int size);

// FFmpeg's seek callback; AVSEEK_SIZE gives the file size. Returns the new position or
// AVERROR(EINVAL).
int64_t AviSinkSeek(void* opaque, int64_t offset, int whence);

// The result for the sink's last failure: ERROR_DISK_FULL for ENOSPC or EDQUOT, else E_FAIL.
HRESULT AviSinkFailure(const AviSink* sink);

// Cuts the file back to size after a failed write, so it ends on a whole chunk. Can't fail
// in a way that matters: a failed cut leaves the partial chunk, which readers skip.
void AviSinkCutBack(AviSink* sink, uint64_t size);

// fdatasync when the last one is more than a few seconds old (or always with force), so a
// power cut loses at most those seconds. Errors are left to the next write to report.
void AviSinkSyncIfDue(AviSink* sink, bool force);
