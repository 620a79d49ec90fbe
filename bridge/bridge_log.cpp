#include "bridge/bridge_log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/os/sync.h"
#include "state/credential_redact.h"

namespace {

constexpr uint32_t kWindowMs = 10000;  // lines of one kind are counted over this
constexpr int kLinesPerWindow = 10;   // and written up to this many
constexpr size_t kLineMax = 1024;     // of the text, escaped: longer lines are cut
constexpr size_t kKindsMax = 512;     // kinds told apart by what they are about; more share one

std::atomic<bool> quietLog{false};

// One kind of line (a format), as the limit counts it.
struct Kind {
    uint32_t windowStart = 0;
    int written = 0;
    unsigned long long held = 0;  // lines not written in this window
    std::string last;             // the last of them
};

std::mutex logLock;
std::unordered_map<std::string, Kind>* kinds = nullptr;  // [logLock] never freed: logged to until exit

// The kind of a line: its format and what it is about, the text before the first ':' ("camera
// door (10.0.0.5", "client 10.0.0.9"), so that one camera or client address filling the log
// never holds back the lines of another. Past kKindsMax kinds, the format alone.
std::string KindOf(const char* format, const std::string& text) {
    char key[32];
    std::snprintf(key, sizeof key, "%p|", static_cast<const void*>(format));
    std::string about = key + text.substr(0, std::min<size_t>(text.find(':'), 64));
    if (kinds->size() < kKindsMax || kinds->count(about)) return about;
    return key;
}

void Write(const std::string& text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char stamp[64];
    int n = static_cast<int>(strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc));
    std::snprintf(stamp + n, sizeof stamp - n, ".%03ldZ kv2bridge: ", now.tv_nsec / 1000000);
    std::string line = stamp + text + '\n';
    // One write per line, so lines of several threads never interleave.
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
}

void WriteHeld(Kind& kind) {
    Write(kind.last + " (repeated " + std::to_string(kind.held) + " times)");
    kind.held = 0;
    kind.last.clear();
}

}  // namespace

std::string BridgeLogEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

void BridgeLogSetQuiet(bool quiet) { quietLog = quiet; }

void BridgeLog(const char* format, ...) {
    if (quietLog) return;
    char body[kLineMax];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(body, sizeof body, format, args);
    va_end(args);
    if (n < 0) n = 0;
    if (n >= static_cast<int>(sizeof body)) n = sizeof body - 1;  // cut long lines, keep one line
    std::string text = BridgeLogEscape(std::string_view(body, static_cast<size_t>(n)));
    if (text.size() > kLineMax) text.resize(kLineMax);
    // Nothing the bridge logs should carry a credential; should a page address or a request
    // slip in, its keys are hidden as kv2view hides them.
    text = RedactCredentials(text);

    const uint32_t now = GetTickCount();
    std::lock_guard lock(logLock);
    if (!kinds) kinds = new std::unordered_map<std::string, Kind>;
    Kind& kind = (*kinds)[KindOf(format, text)];
    if (now - kind.windowStart >= kWindowMs || kind.written == 0) {
        if (kind.held > 0) WriteHeld(kind);
        kind.windowStart = now;
        kind.written = 0;
    }
    if (kind.written >= kLinesPerWindow) {
        ++kind.held;
        kind.last = std::move(text);
        return;
    }
    ++kind.written;
    Write(text);
}

void BridgeLogFlush(bool all) {
    const uint32_t now = GetTickCount();
    std::lock_guard lock(logLock);
    if (!kinds) return;
    for (auto& [format, kind] : *kinds) {
        if (kind.held == 0 || (!all && now - kind.windowStart < kWindowMs)) continue;
        WriteHeld(kind);
        // The next line of this kind starts a new window.
        kind.written = 0;
    }
}
