// kv2bridge's log: one line per event on stderr, with a UTC timestamp. Callers never pass a
// page address or a credential: lines name a camera by its bridge name and its host:port.
#pragma once

// Writes "2026-12-13T02:00:00.123Z kv2bridge: <text>\n" in one write. Any thread; can't fail.
void BridgeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Silences the log (tests that start many bridges). Any thread.
void BridgeLogSetQuiet(bool quiet);
