// What a camera's feed has done, for /metrics: counted where it happens, read at any time.
#pragma once
#include <atomic>
#include <cstdint>

struct FeedCounters {
    std::atomic<uint64_t> framesServed{0};  // stream.mjpg parts and frame.jpg answers
    std::atomic<uint64_t> bytesServed{0};   // of pictures and sound, as handed to the server
    // Streams that delivered frames: the camera numbers each stream it serves (the number a
    // close request names), so a new number on a frame is a new stream.
    std::atomic<uint64_t> streams{0};
    int lastCloseNumber = -1;  // [the feed's consumer thread]
};
