/*
 * Opens a file with no symbolic link at its own name, and, below FilesRoot(), none on the folders
 * leading to it either. For such a path, RealPath resolves the root and the file's folder. A
 * folder that resolves outside the root is refused. OpenFolderBelow then reopens the folder one
 * name at a time from the root with O_NOFOLLOW, and the file is opened relative to that
 * descriptor. Reason turns a refusal at a link into ELOOP.
 */
#include "platform/os/file_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os/files.h"

namespace {

// realpath as a string; empty with errno set on failure.
std::string RealPath(const std::string& path) {
    // With a null buffer, realpath allocates the result, which is freed after copying.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out(real);
    std::free(real);
    return out;
}

// errno for a name in dir that could not be opened: ELOOP when it is a link.
int Reason(int dir, const char* name, int error) {
    struct stat st{};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
    return error;
}

// The folder below the root, opened from the root one name at a time without following a
// link. -1 with errno set.
int OpenFolderBelow(const std::string& realRoot, const std::string& realFolder) {
    int dir = ::open(realRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // For root "/srv/r", the folder "/srv/r/a/b" is walked as a, then b. When the folder is the
    // root itself, the loop does not run and the root descriptor is returned.
    size_t at = realRoot == "/" ? 0 : realRoot.size();  // at the '/' before the next name
    while (dir >= 0 && at < realFolder.size()) {
        const size_t begin = at + 1;
        size_t end = realFolder.find('/', begin);
        if (end == std::string::npos) end = realFolder.size();
        const std::string name = realFolder.substr(begin, end - begin);
        const int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = next < 0 ? Reason(dir, name.c_str(), errno) : 0;
        ::close(dir);
        dir = next;
        // errno is set after close, so close cannot overwrite the reason.
        errno = error;
        at = end;
    }
    return dir;
}

}  // namespace

int FileOpenNoFollow(const std::string& path, int flags, unsigned mode) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // An empty last name (a path ending in '/'), "." or ".." names no file.
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return -1;
    }
    const std::string root = FilesRoot();
    int dir = -1;
    // Only paths strictly under root plus "/" take the checked route.
    if (path.size() > root.size() + 1 && path.compare(0, root.size() + 1, root + "/") == 0) {
        const std::string realRoot = RealPath(root);
        if (realRoot.empty()) return -1;
        const std::string realFolder = RealPath(folder);
        if (realFolder.empty()) return -1;
        // The match must end at a slash: for root /r, /r/x is below it and /rx is not.
        const bool below = realFolder == realRoot ||
                           (realFolder.size() > realRoot.size() && realFolder.compare(0, realRoot.size(), realRoot) == 0 &&
                            (realRoot == "/" || realFolder[realRoot.size()] == '/'));
        if (!below) {
            errno = ELOOP;
            return -1;
        }
        dir = OpenFolderBelow(realRoot, realFolder);
    } else {
        dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (dir < 0) return -1;
    // O_NOFOLLOW refuses a link at the file's own name, dangling or not.
    const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int error = fd < 0 ? Reason(dir, name.c_str(), errno) : 0;
    ::close(dir);
    errno = error;
    return fd;
}
