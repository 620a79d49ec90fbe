#include "camera/command_sender.h"

#include <cstdio>
#include <cstring>

#include "link/stream_link.h"
#include "platform/os/net.h"
#include "state/frame_queue.h"
#include "state/state_text.h"

namespace {

constexpr uint32_t kQueueWaitMs = 200;
constexpr uint64_t kWritableRetryUs = 200;
constexpr int kWritableRetries = 200;

// The slot index of a queued entry, or -1 when it points at no status byte of this control.
int SlotIndexOf(ControlState* state, void* entry) {
    auto& status = state->command.slotStatus;
    for (int i = 0; i < kCommandSlotCount; ++i)
        if (entry == static_cast<void*>(&status[i])) return i;
    return -1;
}

// Connects and sends one line; the socket is closed on the way out.
void SendLine(ControlState* state, const char* line) {
    NetSocketHolder socket;
    if (LinkConnect(state, socket.Address()) != kLinkConnected) return;
    for (int timeouts = 0;;) {
        int ready = NetWaitWritable(socket.Get(), kWritableRetryUs);
        if (ready < 0) return;
        if (ready == 0) {
            if (++timeouts > kWritableRetries) return;
            continue;
        }
        LinkSendAll(line, std::strlen(line), socket.Get());
        return;
    }
}

}  // namespace

int CommandLineCompose(ControlState* state, const char* words, char* out, size_t size) {
    char authorization[sizeof state->authorization];
    EnterCriticalSection(&state->hostLock);
    TextFieldSetN(authorization, sizeof authorization, state->authorization, sizeof state->authorization - 1);
    LeaveCriticalSection(&state->hostLock);
    int n = authorization[0] ? std::snprintf(out, size, "%sAuthorization: Basic %s \r\n\r\n", words, authorization)
                             : std::snprintf(out, size, "%s\r\n\r\n", words);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

namespace {

// Writes line into the claimed slot and queues it; a refused put frees the slot again.
int QueueClaimedSlot(CommandArea& area, int slot, const char* line) {
    // The queue's lock orders these bytes before the sender reads them.
    std::memset(area.slots[slot], 0, kCommandSlotSize);
    size_t length = strnlen(line, kCommandSlotSize - 1);
    std::memcpy(area.slots[slot], line, length);
    if (FrameQueuePut(area.queue, &area.slotStatus[slot]) != 1) {
        area.slotStatus[slot] = 0;
        return 0;
    }
    return 1;
}

// Test and set in one step: two producers can never claim the same slot.
bool ClaimSlot(CommandArea& area, int slot) {
    uint8_t expected = 0;
    return area.slotStatus[slot].compare_exchange_strong(expected, static_cast<uint8_t>(slot + 1));
}

}  // namespace

int PostCommandLine(ControlState* state, const char* line) {
    if (!line || !line[0]) return 0;
    CommandArea& area = state->command;
    for (int i = 0; i < kCommandSlotCount; ++i)
        if (ClaimSlot(area, i)) return QueueClaimedSlot(area, i, line);
    return 0;
}

int PostCommandLineInSlot(ControlState* state, int slot, const char* line) {
    if (!line || !line[0] || slot < 0 || slot >= kCommandSlotCount) return 0;
    CommandArea& area = state->command;
    return ClaimSlot(area, slot) ? QueueClaimedSlot(area, slot, line) : 0;
}

unsigned CommandSenderThread(void* argument) {
    auto* state = static_cast<ControlState*>(argument);
    CommandArea& area = state->command;
    while (!state->stopping) {
        void* entry = nullptr;
        uint32_t got = FrameQueueGet(area.queue, kQueueWaitMs, &entry);
        if (got == kQueueGetTimeout) continue;
        if (got != 1) {
            // No queue (or a failed wait): do not spin, look at the stopping flag again soon.
            Sleep(kQueueWaitMs);
            continue;
        }
        int slot = SlotIndexOf(state, entry);
        if (slot < 0) continue;
        if (!state->stopping) SendLine(state, area.slots[slot]);
        area.slotStatus[slot] = 0;
    }
    return 0;
}
