#include "platform/media/avi_sink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/media/avi.h"
#include "platform/os/file_create.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace {
constexpr auto kSyncInterval = std::chrono::seconds(3);
}

HRESULT AviSinkOpen(const std::string& path, AviSink* sink, bool createNew, int* error) {
    int unused = 0;
    int& reason = error ? *error : unused;
    reason = 0;
    // O_NONBLOCK: a FIFO at the path must not block the open until a reader comes.
    // Read too: after a failed write the header is read back to put its totals in place.
    // Never through a link: one planted at the name or on the way would have the recording
    // truncate or create a file anywhere (ELOOP, reported as access denied).
    const int fd = FileOpenNoFollow(path, O_RDWR | O_CREAT | O_NONBLOCK | (createNew ? O_EXCL : 0), 0666);
    if (fd < 0) {
        reason = errno;
        if (createNew && errno == EEXIST) return kAviFileExists;
        return (errno == EMFILE || errno == ENFILE || errno == ENOMEM) ? E_FAIL : E_ACCESSDENIED;
    }
    struct stat st{};
    // Linux has no share-deny: the lock stands in for it, and is taken before the truncation
    // so a second recording of the same file never wipes the first. A new file is empty and
    // ours alone; the lock still keeps a repair away from it while it is written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        (!createNew && ::ftruncate(fd, 0) != 0)) {
        reason = errno ? errno : EACCES;
        ::close(fd);
        return E_ACCESSDENIED;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    sink->fd = fd;
    sink->position = sink->size = 0;
    sink->lastErrno = 0;
    sink->lastSync = std::chrono::steady_clock::now();
    return S_OK;
}

void AviSinkClose(AviSink* sink) {
    if (sink->fd >= 0) ::close(sink->fd);
    sink->fd = -1;
}

int AviSinkWrite(void* opaque, uint8_t* buf, int size) {
    auto* sink = static_cast<AviSink*>(opaque);
    size_t left = size > 0 ? static_cast<size_t>(size) : 0;
    const uint8_t* p = buf;
    while (left > 0) {
        size_t n = left;
        if (sink->position + n > sink->writeLimit)
            n = sink->writeLimit > sink->position ? sink->writeLimit - sink->position : 0;
        ssize_t written = -1;
        if (n == 0) {
            errno = ENOSPC;
        } else {
            written = ::pwrite(sink->fd, p, n, static_cast<off_t>(sink->position));
        }
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            sink->lastErrno = errno;
            return AVERROR(sink->lastErrno);
        }
        p += written;
        left -= static_cast<size_t>(written);
        sink->position += static_cast<uint64_t>(written);
        sink->size = std::max(sink->size, sink->position);
    }
    return size;
}

int64_t AviSinkSeek(void* opaque, int64_t offset, int whence) {
    auto* sink = static_cast<AviSink*>(opaque);
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return static_cast<int64_t>(sink->size);
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(sink->position); break;
    case SEEK_END: base = static_cast<int64_t>(sink->size); break;
    default: return AVERROR(EINVAL);
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
    sink->position = static_cast<uint64_t>(base + offset);
    return base + offset;
}

HRESULT AviSinkFailure(const AviSink* sink) {
    return (sink->lastErrno == ENOSPC || sink->lastErrno == EDQUOT) ? ERROR_DISK_FULL : E_FAIL;
}

void AviSinkCutBack(AviSink* sink, uint64_t size) {
    if (sink->fd >= 0 && size < sink->size && ::ftruncate(sink->fd, static_cast<off_t>(size)) == 0)
        sink->size = size;
}

void AviSinkSyncIfDue(AviSink* sink, bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (sink->fd < 0 || (!force && now - sink->lastSync < kSyncInterval)) return;
    ::fdatasync(sink->fd);
    sink->lastSync = now;
}
