// Queued camera command lines: a producer (the renderer, the motion dialog) claims one of the
// ten command slots, writes a complete request line into it and queues it; the command sender
// thread sends each queued line on a connection of its own, reads no reply and frees the slot.
#pragma once
#include <cstddef>

#include "state/control_state.h"

// Completes a command line from its words: the words, then "Authorization: Basic <text> "
// when the authorization text is not empty, then "\r\n\r\n". Returns its length, or -1 when
// it does not fit in size bytes (a slot holds kCommandSlotSize - 1 characters).
int CommandLineCompose(ControlState* state, const char* words, char* out, size_t size);

// Hands a complete request line to the sender. The first free slot is claimed atomically (two
// producers never get the same one), the line (at most 255 characters) written into it and
// the slot queued. Returns 1 when queued; 0 when no slot is free, the queue is full or absent
// (the slot is then freed again) or the line is empty: the line is dropped.
int PostCommandLine(ControlState* state, const char* line);
// The same for one given slot (0..9): 1 when it was free and the line is queued; 0 when it
// is taken, the queue is full or absent (the slot is freed again) or the line is empty.
int PostCommandLineInSlot(ControlState* state, int slot, const char* line);

// The worker routine, started by Start when video is on: takes each queued slot within 200 ms
// waits, connects, waits up to 200 x 200 us for the socket to become writable, sends the
// line and closes without reading a reply; the slot is freed in every case. Queued lines are
// left unsent once the stopping flag is set. Returns 0.
unsigned CommandSenderThread(void* state);
