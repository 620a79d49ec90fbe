#include "host/viewer_output.h"

#include <cstdio>

void ViewerPrinter::Out(const std::string& line) {
    std::lock_guard hold(lock);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ViewerPrinter::Err(const std::string& line) {
    std::lock_guard hold(lock);
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
