#include "bridge/bridge_log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "state/credential_redact.h"

namespace {
std::atomic<bool> quietLog{false};
}

void BridgeLogSetQuiet(bool quiet) { quietLog = quiet; }

void BridgeLog(const char* format, ...) {
    if (quietLog) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char line[1024];
    int n = static_cast<int>(strftime(line, sizeof line, "%Y-%m-%dT%H:%M:%S", &utc));
    n += std::snprintf(line + n, sizeof line - n, ".%03ldZ kv2bridge: ", now.tv_nsec / 1000000);
    va_list args;
    va_start(args, format);
    int body = std::vsnprintf(line + n, sizeof line - n - 1, format, args);
    va_end(args);
    if (body < 0) body = 0;
    n += body;
    if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;  // cut long lines, keep one line
    // Nothing the bridge logs should carry a credential; should a page address or a request
    // slip in, its keys are hidden as kv2view hides them.
    std::string shown = RedactCredentials(std::string_view(line, static_cast<size_t>(n)));
    shown += '\n';
    // One write per line, so lines of several threads never interleave.
    ssize_t ignored = ::write(2, shown.data(), shown.size());
    (void)ignored;
}
