// kv2view's printing: every line it writes to stdout or stderr goes through one printer, so that
// lines from the window thread, the controls' workers and dialog steps never interleave, and
// no credential of a page address is ever printed (each line is redacted).
#pragma once
#include <mutex>
#include <string>

struct ViewerPrinter {
    std::mutex lock;
    // One line to stdout / stderr ("kv2view: " is not added), flushed. Any thread.
    void Out(const std::string& line);
    void Err(const std::string& line);
};
