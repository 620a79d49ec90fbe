// The page's files (bridge/web/), compiled into the program by cmake/embed_files.cmake.
#pragma once
#include <cstddef>

struct WebFile {
    const char* route;  // "/", "/wall.js", ...
    const char* type;   // its media type, without charset (every file is UTF-8 text)
    const unsigned char* data;
    size_t size;
};

extern const WebFile kWebFiles[];
extern const size_t kWebFileCount;
