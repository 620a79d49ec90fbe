/*
 * Both writers redact before taking the lock, so the mutex guards only the write and flush that
 * keep each line whole.
 */
#include "host/viewer_output.h"

#include <cstdio>

#include "state/credential_redact.h"

void ViewerPrinter::Out(const std::string& line) {
    const std::string shown = RedactCredentials(line);
    std::lock_guard hold(lock);
    std::fputs(shown.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ViewerPrinter::Err(const std::string& line) {
    const std::string shown = RedactCredentials(line);
    std::lock_guard hold(lock);
    std::fputs(shown.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
