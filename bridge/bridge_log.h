// kv2bridge's log: one line per event on stderr, with a UTC timestamp. Callers never pass a
// page address or a credential: lines name a camera by its bridge name and its host:port.
// A line holds printable ASCII only, whatever a client sent: every other byte is written as
// \xHH (\r, \n and \t as themselves escaped), so a request cannot forge or rewrite a line.
// Lines of one kind (one format, about one camera or client address) beyond 10 in 10 s are counted instead of written; the count
// follows as the last of them with "(repeated N times)" once the 10 s are over.
#pragma once
#include <string>
#include <string_view>

// Writes "2026-12-13T02:00:00.123Z kv2bridge: <text>\n" in one write. Any thread; can't fail.
void BridgeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the counts of lines held back whose 10 s are over (all of them with all true): the
// server calls it now and then, and the bridge when it stops. Any thread; can't fail.
void BridgeLogFlush(bool all = false);
// Silences the log (tests that start many bridges). Any thread.
void BridgeLogSetQuiet(bool quiet);
// text with every byte but printable ASCII escaped, as the log writes it. Can't fail.
std::string BridgeLogEscape(std::string_view text);
