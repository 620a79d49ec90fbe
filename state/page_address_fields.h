// The page address's keys in the record: host, ports, stream flags, cookie, camera ID, mdpc and
// credentials. The control reads them from its site's moniker; kv2bridge from its command line.
#pragma once
#include <cstddef>

struct ControlState;

// The longest address read; the rest is ignored.
constexpr size_t kPageAddressLimit = 256;

// Reads the keys from the narrow address text (at most kPageAddressLimit bytes of it, ending
// early at a NUL) into the record under its host lock. Every value is bounded by its field.
// Any thread. Can't fail.
void PageAddressRead(ControlState* state, const char* address, size_t length);
