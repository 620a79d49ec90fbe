#include "host/kept_cameras.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// Upper bound in bytes both for a file read and for the text KeptCamerasAdd would write, so a file
// this code writes can always be read back.
constexpr size_t kFileLimit = 64 * 1024;

std::string Trim(const std::string& text) {
    const size_t a = text.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    // Strips spaces, tabs, CR and LF at both ends, so " a=b\r" gives "a=b"; empty or all-blank
    // text gives "".
    return text.substr(a, text.find_last_not_of(" \t\r\n") - a + 1);
}

// The webcamID's value up to the next '&', or empty.
std::string WebcamIdName(const std::string& address) {
    size_t at = address.find("webcamID=");
    if (at == std::string::npos) return "";
    at += 9;
    return address.substr(at, address.find('&', at) == std::string::npos ? std::string::npos : address.find('&', at) - at);
}

// The whole file; false when it cannot be read or is too large.
bool ReadWhole(const std::string& path, std::string* text, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // One byte more than the limit, so a single fread tells a file of exactly 65536 bytes
    // (accepted) from a longer one (n reaches 65537 and is refused).
    text->assign(kFileLimit + 1, '\0');
    const size_t n = std::fread(text->data(), 1, text->size(), f);
    std::fclose(f);
    if (n > kFileLimit) {
        *error = path + " is larger than 64 KB";
        return false;
    }
    // Shrinks to the bytes actually read, dropping the zero padding.
    text->resize(n);
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A final '\n' yields no empty last line: "a\nb\n" gives {"a","b"}, "a\n\nb" gives
    // {"a","","b"}, and empty text gives no lines. A CR before '\n' stays and is removed later by
    // Trim.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// One line of the file into a camera; false with why when the line is damaged. Blank and
// comment lines are for the caller to skip.
bool ParseLine(const std::string& line, int number, KeptCamera* camera, std::string* why) {
    // The line number is stored even when the line turns out damaged.
    camera->line = number;
    // Tested before looking for '=', because a bare address usually holds '=' in its query string.
    if (line.rfind("http://", 0) == 0) {
        camera->address = line;
    } else {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || line.compare(eq + 1, 7, "http://") != 0) {
            *why = "not a page address (http://...) nor NAME=http://...";
            return false;
        }
        camera->name = Trim(line.substr(0, eq));
        camera->address = Trim(line.substr(eq + 1));
        if (!KeptNameValid(camera->name)) {
            *why = "the name must be 1 to 64 of A-Z a-z 0-9 . _ -";
            return false;
        }
    }
    if (!KeptAddressValid(camera->address, why)) return false;
    if (camera->name.empty()) camera->name = WebcamIdName(camera->address);
    if (!KeptNameValid(camera->name)) camera->name = "cam" + std::to_string(number);
    return true;
}

// Writes text to path through a temporary file of mode 0600 renamed over it, creating the
// folder (0700) when missing.
bool WriteWhole(const std::string& path, const std::string& text, std::string* error) {
    const size_t slash = path.rfind('/');
    // A path with no folder part, or with its only '/' at the front, needs no folder made.
    if (slash != std::string::npos && slash > 0) {
        // Make each missing folder of the path; existing ones are left as they are.
        for (size_t at = path.find('/', 1); at != std::string::npos && at <= slash; at = path.find('/', at + 1))
            if (::mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) {
                *error = "cannot make the folder " + path.substr(0, at) + ": " + std::strerror(errno);
                return false;
            }
    }
    // The temporary file sits beside the target, so the rename below replaces the target in one
    // step and a reader sees either the old or the new text.
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0600);  // an old temporary file may have had another mode
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried. A zero or failed write ends the loop with done short,
        // which counts as a failure below.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Syncing before the rename puts the new contents on disk before the name switches to them.
    const bool written = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    // On any failure the temporary file is removed and the old file stays as it was.
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string KeptCamerasPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME and HOME are used only when they hold absolute paths; a relative value is
    // passed over as if unset.
    if (config && config[0] == '/') return std::string(config) + "/vistrel/cameras";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/vistrel/cameras";
    return "";
}

bool KeptNameValid(const std::string& name) {
    // "." and ".." would pass the character test below, so they are refused here.
    if (name.empty() || name.size() > kKeptNameLimit || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

bool KeptAddressValid(const std::string& address, std::string* error) {
    if (address.rfind("http://", 0) != 0) {
        *error = "a page address starts with http://";
        return false;
    }
    if (address.size() > kKeptAddressLimit) {
        *error = "the page address is longer than " + std::to_string(kKeptAddressLimit) + " bytes";
        return false;
    }
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F) {
            *error = "the page address holds a control character";
            return false;
        }
    const std::string rest = address.substr(7);
    const size_t hostEnd = rest.find_first_of(":/?");
    const std::string host = rest.substr(0, hostEnd);
    if (host.empty()) {
        *error = "the page address names no host";
        return false;
    }
    if (hostEnd != std::string::npos && rest[hostEnd] == ':') {
        const size_t portEnd = rest.find_first_of("/?", hostEnd + 1);
        const std::string port = rest.substr(hostEnd + 1, portEnd == std::string::npos ? std::string::npos : portEnd - hostEnd - 1);
        long value = 0;
        // At most 5 digits keeps value small before the range check. ":0", ":70000", ":8a" and an
        // empty ":" are all refused.
        bool digits = !port.empty() && port.size() <= 5;
        for (char c : port) {
            if (c < '0' || c > '9') digits = false;
            else value = value * 10 + (c - '0');
        }
        if (!digits || value < 1 || value > 65535) {
            *error = "the port must be a number 1..65535";
            return false;
        }
    }
    return true;
}

bool KeptCamerasRead(const std::string& path, std::vector<KeptCamera>* cameras, std::vector<std::string>* damaged,
                     std::string* error) {
    std::string text;
    if (!ReadWhole(path, &text, error)) return false;
    const std::vector<std::string> lines = Lines(text);
    std::set<std::string> names;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        if (line.empty() || line[0] == '#') continue;
        // Line numbers count every line of the file, blank and comment lines included.
        const int number = static_cast<int>(i + 1);
        KeptCamera camera;
        std::string why;
        if (!ParseLine(line, number, &camera, &why)) {
            damaged->push_back(path + " line " + std::to_string(number) + ": " + why);
            continue;
        }
        if (!names.insert(camera.name).second) camera.name += "-" + std::to_string(number);
        cameras->push_back(std::move(camera));
    }
    // True even when every line is damaged; the caller sees that only through *damaged and an
    // empty *cameras.
    return true;
}

bool KeptCamerasAdd(const std::string& path, const std::string& name, const std::string& address, std::string* error) {
    if (!KeptNameValid(name)) {
        *error = "the name must be 1 to 64 of A-Z a-z 0-9 . _ -";
        return false;
    }
    if (!KeptAddressValid(address, error)) return false;
    std::string text;
    // A missing file starts as a single comment line; an existing one keeps all its text and gets
    // the new line appended.
    if (::access(path.c_str(), F_OK) == 0) {
        if (!ReadWhole(path, &text, error)) return false;
        std::vector<KeptCamera> cameras;
        std::vector<std::string> damaged;
        // Checks against names as read, so a name taken from a webcamID value or a "camN" also
        // counts as kept.
        KeptCamerasRead(path, &cameras, &damaged, error);
        for (const KeptCamera& c : cameras)
            if (c.name == name) {
                *error = "a camera called " + name + " is kept already (line " + std::to_string(c.line) + ")";
                return false;
            }
    } else {
        text = "# Cameras kv2view opens: [NAME=]PAGE-ADDRESS a line.\n";
    }
    // Starts the new entry on its own line when the file did not end with a newline.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += name + "=" + address + "\n";
    if (text.size() > kFileLimit) {
        *error = path + " would be larger than 64 KB";
        return false;
    }
    return WriteWhole(path, text, error);
}

bool KeptCamerasRemove(const std::string& path, const std::string& name, std::string* error) {
    std::string text;
    if (!ReadWhole(path, &text, error)) return false;
    const std::vector<std::string> lines = Lines(text);
    std::string kept;
    bool removed = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        KeptCamera camera;
        std::string why;
        // Lines are parsed without renaming repeats, so every line whose name equals name is
        // dropped, not only the first.
        if (!line.empty() && line[0] != '#' && ParseLine(line, static_cast<int>(i + 1), &camera, &why) &&
            camera.name == name) {
            removed = true;
            continue;
        }
        // Other lines are kept as written, untrimmed. Each gets a '\n', so a last line that had
        // none gains one.
        kept += lines[i] + "\n";
    }
    if (!removed) {
        *error = "no camera called " + name + " in " + path;
        return false;
    }
    return WriteWhole(path, kept, error);
}
