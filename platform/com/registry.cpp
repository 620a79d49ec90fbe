/*
 * Keeps a registry as keys mapped by normalised backslash path, each with an optional default
 * value and named values, and stores it as a line-based text file. RegistryLoad reads and parses
 * that file, and RegistryFormat writes the same form back. RegistryUpdate joins the two in a
 * locked load, edit and replace cycle. The key functions normalise their paths first, and creating
 * a key also creates each of its ancestors.
 */
#include "platform/com/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Files beyond this size are refused while they are being read.
constexpr size_t kMaxFileBytes = 4 << 20;

// The path without outer or doubled '\'; empty (refused) when it holds a line break, which
// the file's one-key-per-line form could not carry.
std::string Normalise(const std::string& path) {
    std::string out;
    if (path.find_first_of("\r\n") != std::string::npos) return out;
    for (char c : path) {
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// Escapes backslash, double quote and line feed so that a name or value fits on one line; Unquote
// reverses exactly these three.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out.push_back(c);
    }
    return out + "\"";
}

// Reads a quoted text at line[*pos]; false when it is not one or does not end.
bool Unquote(const std::string& line, size_t* pos, std::string* out) {
    if (*pos >= line.size() || line[*pos] != '"') return false;
    out->clear();
    // On success *pos lands just past the closing quote; an escape other than \\, \" or \n fails.
    for (size_t i = *pos + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c == '\\') {
            if (++i >= line.size()) return false;
            char e = line[i];
            if (e == '\\' || e == '"') out->push_back(e);
            else if (e == 'n') out->push_back('\n');
            else return false;
        } else {
            out->push_back(c);
        }
    }
    return false;
}

// Blank lines and lines starting with ';' are skipped, [PATH] starts a key, and @="TEXT" or
// "NAME"="TEXT" sets a value of the latest key, with no spaces allowed around '='. On the first
// bad line it clears *out and reports "path:line: what".
bool ParseText(const std::string& text, const std::string& path, Registry* out, std::string* error) {
    std::istringstream in(text);
    std::string line;
    std::string key;
    for (size_t number = 1; std::getline(in, line); ++number) {
        // Tolerates CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t b = line.find_first_not_of(" \t");
        auto fail = [&](const char* what) {
            *error = path + ":" + std::to_string(number) + ": " + what;
            out->keys.clear();
            return false;
        };
        if (b == std::string::npos || line[b] == ';') continue;
        if (line[b] == '[') {
            // The last ']' closes the path, so a path may itself contain ']'; only spaces or tabs
            // may follow it.
            size_t e = line.find_last_of(']');
            if (e == std::string::npos || e <= b + 1 || line.find_first_not_of(" \t", e + 1) != std::string::npos)
                return fail("a key line must be [PATH]");
            key = Normalise(line.substr(b + 1, e - b - 1));
            if (key.empty()) return fail("empty key path");
            // The key is created even when it has no values, so empty keys survive a save and
            // reload.
            RegistryCreateKey(out, key);
            continue;
        }
        if (key.empty()) return fail("a value before the first [KEY] line");
        std::string name;
        size_t pos = b;
        if (line[pos] == '@') {
            ++pos;
        } else if (!Unquote(line, &pos, &name) || name.empty()) {
            return fail("expected @=\"...\" or \"NAME\"=\"...\"");
        }
        std::string value;
        if (pos >= line.size() || line[pos] != '=') return fail("expected '=' after the value name");
        ++pos;
        if (!Unquote(line, &pos, &value)) return fail("the value must be quoted text");
        if (line.find_first_not_of(" \t", pos) != std::string::npos) return fail("text after the value");
        RegistrySetValue(out, key, name, value);
    }
    return true;
}

// The parent of a normalised path; "" at the top level.
std::string ParentOf(const std::string& path) {
    // For example, A\B\C gives A\B, and A gives the empty string.
    size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string RegistryFilePath() {
    // KV2_REGISTRY_DIR wins when it is set and non-empty. XDG_CONFIG_HOME counts only when it is
    // absolute; otherwise HOME/.config is used, and with neither variable the path is relative to
    // the working directory.
    if (const char* dir = std::getenv("KV2_REGISTRY_DIR"); dir && *dir) return std::string(dir) + "/registry.reg";
    std::string base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') base = config;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.config";
    else base = ".config";
    return base + "/vistrel/registry.reg";
}

bool RegistryLoad(const std::string& path, Registry* out, std::string* error) {
    out->keys.clear();
    std::error_code ec;
    // A file that does not exist is an empty registry, not an error; if the existence check itself
    // fails, the read below reports it.
    if (!std::filesystem::exists(path, ec) && !ec) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path, ec)) {
        *error = path + ":0: cannot be read";
        return false;
    }
    std::string text;
    char chunk[65536];
    // Reads in 64 KiB chunks and stops once the text passes 4 MiB, so an oversized file is never
    // read whole.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxFileBytes) {
            *error = path + ":0: larger than 4 MiB; not a registry this program wrote";
            return false;
        }
    }
    if (in.bad()) {
        *error = path + ":0: read error";
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        *error = path + ":0: contains NUL bytes";
        return false;
    }
    return ParseText(text, path, out, error);
}

std::string RegistryFormat(const Registry& registry) {
    // The leading ';' lines are comments that ParseText skips. Keys follow in the map's iteration
    // order, each with @= for its default and then its named values.
    std::string text = "; vistrel registry: the classes root. Written by kv2reg and the module's\n"
                       "; DllRegisterServer; every write replaces this file whole.\n";
    for (const auto& [path, values] : registry.keys) {
        text += "\n[" + path + "]\n";
        if (values.hasDefault) text += "@=" + Quote(values.defaultValue) + "\n";
        for (const auto& [name, value] : values.named) text += Quote(name) + "=" + Quote(value) + "\n";
    }
    return text;
}

bool RegistryUpdate(const std::string& path, const std::function<bool(Registry*, std::string*)>& edit,
                    std::string* error) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) {
        *error = folder.string() + ": cannot create the folder: " + ec.message();
        return false;
    }
    // The lock is on a file of its own: the registry file itself is replaced by rename, so a
    // lock on it would be a lock on an old inode.
    std::string lockPath = path + ".lock";
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        *error = lockPath + ": cannot open the lock file: " + std::strerror(errno);
        return false;
    }
    int rc;
    // Retries flock when a signal interrupts the wait.
    do rc = ::flock(lockFd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    bool ok = rc == 0;
    if (!ok) *error = lockPath + ": cannot lock: " + std::strerror(errno);
    Registry registry;
    // Each step runs only if the previous one succeeded, so a false return from edit leaves the
    // file as it was.
    if (ok) ok = RegistryLoad(path, &registry, error);
    if (ok) ok = edit(&registry, error);
    if (ok) {
        std::string text = RegistryFormat(registry);
        // The new text goes to a temporary file named with the process id, is flushed with fsync
        // and is then renamed over path, so readers see either the old file or the whole new one.
        std::string temp = path + ".tmp." + std::to_string(::getpid());
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        size_t written = 0;
        while (fd >= 0 && written < text.size()) {
            ssize_t n = ::write(fd, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        bool synced = fd >= 0 && written == text.size() && ::fsync(fd) == 0;
        if (fd >= 0 && ::close(fd) != 0) synced = false;
        // On any failure the temporary file is removed and the old file is kept.
        if (!synced || ::rename(temp.c_str(), path.c_str()) != 0) {
            *error = path + ": cannot write: " + std::strerror(errno);
            ::unlink(temp.c_str());
            ok = false;
        }
    }
    ::close(lockFd);  // releases the lock
    return ok;
}

bool RegistryCreateKey(Registry* registry, const std::string& path) {
    std::string key = Normalise(path);
    if (key.empty()) return false;
    // Adds the key and each ancestor without touching existing values: A\B\C adds A\B\C, A\B and
    // A.
    for (std::string p = key; !p.empty(); p = ParentOf(p)) registry->keys.try_emplace(p);
    return true;
}

bool RegistrySetValue(Registry* registry, const std::string& path, const std::string& name,
                      const std::string& value) {
    if (!RegistryCreateKey(registry, path)) return false;
    // Indexes with the normalised path, matching the key that RegistryCreateKey made.
    RegistryKeyValues& values = registry->keys[Normalise(path)];
    // An empty name addresses the default value.
    if (name.empty()) {
        values.hasDefault = true;
        values.defaultValue = value;
    } else {
        values.named[name] = value;
    }
    return true;
}

bool RegistryDeleteKey(Registry* registry, const std::string& path) {
    std::string key = Normalise(path);
    auto it = registry->keys.find(key);
    // Returns false for an empty or missing path; otherwise it removes the key and every
    // descendant.
    if (key.empty() || it == registry->keys.end()) return false;
    std::string prefix = key + "\\";
    it = registry->keys.erase(it);
    // Descendants sort right after their parent only up to siblings like "KEY.1": check each.
    while (it != registry->keys.end() && it->first.compare(0, key.size(), key) == 0) {
        // For example, deleting A keeps A.1 but erases A\B, which sorts after A.1 because '.' is
        // below '\'.
        if (it->first.compare(0, prefix.size(), prefix) == 0) it = registry->keys.erase(it);
        else ++it;
    }
    return true;
}

const RegistryKeyValues* RegistryFindKey(const Registry& registry, const std::string& path) {
    auto it = registry.keys.find(Normalise(path));
    return it == registry.keys.end() ? nullptr : &it->second;
}

bool RegistryGetValue(const Registry& registry, const std::string& path, const std::string& name,
                      std::string* value) {
    const RegistryKeyValues* key = RegistryFindKey(registry, path);
    if (!key) return false;
    if (name.empty()) {
        // A key with no default set reports the value as not found.
        if (!key->hasDefault) return false;
        *value = key->defaultValue;
        return true;
    }
    auto it = key->named.find(name);
    if (it == key->named.end()) return false;
    *value = it->second;
    return true;
}

// Scans every key and returns the last name of each direct child; the empty path lists the
// top-level keys.
std::vector<std::string> RegistrySubkeys(const Registry& registry, const std::string& path) {
    std::string parent = Normalise(path);
    std::vector<std::string> out;
    for (const auto& [key, values] : registry.keys) {
        if (ParentOf(key) == parent) out.push_back(parent.empty() ? key : key.substr(parent.size() + 1));
    }
    return out;
}
