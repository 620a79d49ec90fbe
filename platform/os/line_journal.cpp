#include "platform/os/line_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/file_create.h"

namespace {

constexpr size_t kMaxLines = 1000;
constexpr size_t kMaxLine = 4096;

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::vector<std::string> ReadLines(int fd) {
    std::vector<std::string> lines;
    std::string all;
    char buffer[8192];
    ::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || all.size() > kMaxLines * (kMaxLine + 1)) break;
        all.append(buffer, static_cast<size_t>(n));
    }
    size_t start = 0;
    while (start < all.size() && lines.size() < kMaxLines) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();  // a line cut by a crash is still a name
        if (end > start && end - start <= kMaxLine) lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

bool LineJournalAdd(const std::string& journal, const std::string& line) {
    if (line.empty() || line.size() > kMaxLine || line.find('\n') != std::string::npos) return false;
    // Written, so never through a link: one planted in its place would take the note elsewhere.
    const int fd = FileOpenNoFollow(journal, O_RDWR | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return false;
    const bool ok = ::flock(fd, LOCK_EX) == 0 && WriteAll(fd, line + "\n");
    ::fdatasync(fd);  // the note must be on disk before the recording it names is
    ::close(fd);
    return ok;
}

bool LineJournalRemove(const std::string& journal, const std::string& line) {
    const int fd = FileOpenNoFollow(journal, O_RDWR, 0);
    if (fd < 0) return errno == ENOENT;
    bool ok = ::flock(fd, LOCK_EX) == 0;
    if (ok) {
        std::string kept;
        for (const std::string& l : ReadLines(fd))
            if (l != line) kept += l + "\n";
        // Emptied, never removed: a writer that opened it meanwhile would append to a file
        // that is gone.
        ok = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, kept);
    }
    ::close(fd);
    return ok;
}

std::vector<std::string> LineJournalRead(const std::string& journal) {
    const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<std::string> lines;
    if (::flock(fd, LOCK_SH) == 0) lines = ReadLines(fd);
    ::close(fd);
    return lines;
}
