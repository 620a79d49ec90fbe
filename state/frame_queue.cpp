/*
 * A fixed-capacity ring of pointers guarded by a critical section, with a semaphore released once
 * per put and waited on once per get, so a getter sleeps until an item is queued. Create allocates
 * the ring in the same block as the queue; Destroy frees both and nulls the caller's pointer.
 * Calls return 0 on a null queue or a failed wait and 1 on success.
 */
#include "state/frame_queue.h"

#include <cstdlib>
#include <new>

FrameQueue* FrameQueueCreate(uint8_t capacity) {
    if (capacity == 0) return nullptr;
    // The item array trails the struct in the same block, so one free releases both.
    void* block = std::malloc(sizeof(FrameQueue) + capacity * sizeof(void*));
    if (!block) return nullptr;
    auto* queue = new (block) FrameQueue{};
    queue->capacity = capacity;
    queue->available = CreateSemaphore(0, capacity);
    if (!queue->available) {
        queue->~FrameQueue();
        std::free(block);
        return nullptr;
    }
    // Points just past the struct, into the trailing array.
    queue->items = reinterpret_cast<void**>(queue + 1);
    InitializeCriticalSection(&queue->lock);
    return queue;
}

void FrameQueueDestroy(FrameQueue** queue) {
    if (!queue || !*queue) return;
    FrameQueue* q = *queue;
    CloseHandle(q->available);
    DeleteCriticalSection(&q->lock);
    q->~FrameQueue();
    std::free(q);
    *queue = nullptr;
}

uint32_t FrameQueuePut(FrameQueue* queue, void* item) {
    if (!queue) return 0;
    uint32_t result = kQueuePutFull;
    EnterCriticalSection(&queue->lock);
    uint8_t count = queue->count.load(std::memory_order_relaxed);
    if (count < queue->capacity) {
        queue->items[queue->writeIndex] = item;
        queue->count.store(count + 1, std::memory_order_relaxed);
        if (++queue->writeIndex == queue->capacity) queue->writeIndex = 0;
        // Released under the lock, after the item is stored, so a woken getter finds it.
        ReleaseSemaphore(queue->available, 1);
        result = 1;
    }
    LeaveCriticalSection(&queue->lock);
    return result;
}

uint32_t FrameQueueGet(FrameQueue* queue, uint32_t timeoutMs, void** item) {
    if (!queue) return 0;
    // The semaphore is taken before the lock, so a getter waits without holding it.
    uint32_t wait = WaitForSingleObject(queue->available, timeoutMs);
    if (wait == WAIT_TIMEOUT) return kQueueGetTimeout;
    if (wait != WAIT_OBJECT_0) return 0;
    uint32_t result = 0;
    EnterCriticalSection(&queue->lock);
    uint8_t count = queue->count.load(std::memory_order_relaxed);
    if (count > 0) {
        *item = queue->items[queue->readIndex];
        if (++queue->readIndex == queue->capacity) queue->readIndex = 0;
        queue->count.store(count - 1, std::memory_order_relaxed);
        result = 1;
    }
    LeaveCriticalSection(&queue->lock);
    return result;
}

uint32_t FrameQueueCount(const FrameQueue* queue) {
    return queue ? queue->count.load(std::memory_order_relaxed) : 0;
}
