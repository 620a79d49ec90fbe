// Names of recording files: a recording never replaces a file. When its name is taken the
// next free one with a number before the extension is used ("acam1.avi", "acam1-2.avi",
// "acam1-3.avi", ...).
#pragma once
#include <cstddef>

// Tries of one name (the name itself, then -2 .. -kRecordNameTries) before a recording gives up.
constexpr int kRecordNameTries = 9999;

// out = path with "-<number>" put before its extension (the last dot after the last '\' or
// '/'), or at its end without one; number 1 gives path itself. out holds kRecordPathSize
// bytes. False, with out empty, when the result does not fit. Can't fail otherwise.
bool RecordNumberedPath(const char* path, int number, char* out);
