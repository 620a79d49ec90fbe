// FrameQueue: a small bounded FIFO of buffer pointers between the threads of one control.
// Put never waits; get waits on a counting semaphore with a time-out. The queue moves
// pointers only: the buffers are handed back by their own free marks.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/os/sync.h"

struct FrameQueue {
    uint8_t capacity;
    std::atomic<uint8_t> count;  // read without the lock to pace the display
    uint8_t readIndex;
    uint8_t writeIndex;
    CRITICAL_SECTION lock;
    HANDLE available;  // counts stored items not yet claimed by a get
    void** items;      // capacity entries, directly after the header in the same block
};

constexpr uint32_t kQueuePutFull = 0xFF01;
constexpr uint32_t kQueueGetTimeout = 0xFFFE;

// Creates a queue for capacity (1..255) items. Returns null when memory or the semaphore
// cannot be had, or for capacity 0.
FrameQueue* FrameQueueCreate(uint8_t capacity);
// Frees the queue and nulls the caller's pointer; does nothing for null.
void FrameQueueDestroy(FrameQueue** queue);
// 1 stored; kQueuePutFull when full (nothing changes); 0 for a null queue.
uint32_t FrameQueuePut(FrameQueue* queue, void* item);
// 1 with *item set; kQueueGetTimeout when nothing arrived in time; 0 for a null queue, a
// failed wait or nothing there. timeoutMs may be INFINITE.
uint32_t FrameQueueGet(FrameQueue* queue, uint32_t timeoutMs, void** item);
// Current number of items, 0 for null. Can't fail.
uint32_t FrameQueueCount(const FrameQueue* queue);
