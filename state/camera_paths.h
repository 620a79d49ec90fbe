// How a camera ID becomes part of a file name: '/' and '\' become '_' so that an ID can
// never leave the folder it is written into; every other character stays, so existing
// names like "cam1&Video=y" keep working. Every path built from a camera ID goes through
// this one mapping (settings file, snapshots, alarm pictures, recordings).
#pragma once
#include <cstddef>

// Copies the NUL-terminated id (at most size - 1 bytes of it) into out with the mapping.
// size must be at least 1. Can't fail.
inline void CameraIdForFileName(const char* id, char* out, size_t size) {
    size_t n = 0;
    for (; id && id[n] != '\0' && n + 1 < size; ++n) out[n] = (id[n] == '/' || id[n] == '\\') ? '_' : id[n];
    out[n] = '\0';
}
