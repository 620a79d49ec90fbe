// A small file of lines that several threads and processes edit under an exclusive lock: the
// recorder notes there the files it is writing, so that a later start can find the ones a
// crash left unfinished. Paths are Linux paths (no MapPath). Any thread.
#pragma once
#include <string>
#include <vector>

// Appends line (no '\n' in it) to the journal, creating the file. False when it cannot.
bool LineJournalAdd(const std::string& journal, const std::string& line);
// Removes every copy of line from the journal (an empty journal stays, as an empty file).
// False when the journal cannot be read or written (a missing journal is not a failure).
bool LineJournalRemove(const std::string& journal, const std::string& line);
// The journal's lines, in order; empty when there is none. At most 1000 lines of 4096 bytes
// are read (the rest is left unread).
std::vector<std::string> LineJournalRead(const std::string& journal);
