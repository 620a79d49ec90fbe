/*
 * Implements the request log and the context's two printers. The log writes under its own mutex to
 * a file it opened, to standard output, or nowhere; Say writes diagnostics to standard error
 * unless --quiet, while Fault writes its line to standard output even with --quiet.
 */
#include "sim/sim_context.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

SimRequestLog::~SimRequestLog() {
    // Standard output, chosen with "-", is not owned and so not closed.
    if (file_ && ownsFile_) std::fclose(file_);
}

bool SimRequestLog::Open(const std::string& path, std::string* error) {
    if (path.empty()) return true;
    if (path == "-") {
        file_ = stdout;
        return true;
    }
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        *error = "cannot open log " + path + ": " + std::strerror(errno);
        return false;
    }
    ownsFile_ = true;
    return true;
}

// Example: the bytes A, CR, LF are logged as the five characters A\r\n; 0x1B becomes \x1B and
// bytes from 0x7F up are hex-escaped too, so each logged request stays one line of printable
// ASCII.
std::string SimRequestLog::Escape(const std::string& raw) {
    std::string out;
    out.reserve(raw.size() + 8);
    for (unsigned char c : raw) {
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // Four characters plus the terminator.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += char(c);
                }
        }
    }
    return out;
}

void SimRequestLog::Write(const std::string& raw) {
    std::lock_guard guard(lock_);
    // Without a log path this writes nothing.
    if (!file_) return;
    std::string line = Escape(raw) + "\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);  // tests read the log while the camera runs
}

void SimContext::Say(const char* format, ...) const {
    if (options.quiet) return;
    va_list args;
    va_start(args, format);
    std::fputs("kv2cam: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

void SimContext::Fault(const char* name) const {
    static std::mutex printLock;  // one whole line at a time from the stream and fault threads
    std::lock_guard guard(printLock);
    // Seconds with one decimal: 12340 ms since start prints 12.3.
    std::printf("kv2cam: fault %s at %.1f\n", name, static_cast<double>(ElapsedMs()) / 1000);
    std::fflush(stdout);
}
