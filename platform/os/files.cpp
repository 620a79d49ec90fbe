#include "platform/os/files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/os/file_create.h"

extern char** environ;

std::string FilesRoot() {
    if (const char* root = std::getenv("KV2_ROOT"); root && *root) return root;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/vistrel";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/vistrel";
}

std::vector<std::string> DrivePathParts(const std::string& p) {
    std::vector<std::string> parts;
    size_t at = 2;
    while (at <= p.size()) {
        size_t end = p.find_first_of("\\/", at);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    return parts;
}

std::string MapPath(const char* path) {
    if (!path) return {};
    std::string p(path);
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
        // "." and ".." are resolved here, as Windows resolves them before a file system sees
        // the path, and ".." at the top of the drive stays there: a drive path never leaves
        // its drive's folder, whatever a typed or composed path holds.
        const std::vector<std::string> parts = DrivePathParts(p);
        std::string out = FilesRoot() + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
        for (const std::string& part : parts) out += "/" + part;
        if (p.size() > 2 && (p.back() == '\\' || p.back() == '/')) out += '/';
        return out;
    }
    return p;
}

FILE* FileOpen(const char* path, const char* mode) {
    const std::string p = MapPath(path);
    if (!mode || mode[0] != 'w') return std::fopen(p.c_str(), mode);
    // A file written (a snapshot, an alarm picture, the settings) never goes through a
    // symbolic link planted in its place or on its way out of the files root.
    const bool update = std::strchr(mode, '+') != nullptr;
    const int fd = FileOpenNoFollow(p, (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, mode);
    if (!f) ::close(fd);
    return f;
}

bool CreateDirectoryA(const char* path) {
    std::string p = MapPath(path);
    if (::mkdir(p.c_str(), 0755) == 0) return true;
    struct stat st{};
    return errno == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const char* path) {
    struct stat st{};
    return ::stat(MapPath(path).c_str(), &st) == 0;
}

bool FileIsRegularAbsolute(const char* path) {
    const std::string p = MapPath(path);
    struct stat st{};
    return !p.empty() && p[0] == '/' && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeleteFileA(const char* path) { return ::unlink(MapPath(path).c_str()) == 0; }

uint64_t DiskFreeBytes(const char* path) {
    struct statvfs fs{};
    if (::statvfs(MapPath(path).c_str(), &fs) != 0) return 0;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

bool LaunchProgram(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return false;
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    // Reap it in the background so no zombie is left; the caller never waits.
    std::thread([pid] { int status; ::waitpid(pid, &status, 0); }).detach();
    return true;
}
