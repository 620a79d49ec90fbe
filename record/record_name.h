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

// The folder a typed name without a drive letter is taken relative to.
constexpr const char* kRecordDefaultFolder = "c:\\tmp\\webcam\\";

// The path a recording writes for a typed path, always a drive path, so that it maps into the
// files root as every drive path does: "c:\..." as typed; "\dir\x.avi" or "/dir/x.avi" on
// drive c:, as Windows takes a path from the root of the current drive; any other name
// relative to kRecordDefaultFolder (never to the working directory). '\' and '/' both
// separate; "." goes and ".." takes away one folder, stopping at the top of the drive; the
// separator written is '\' and a trailing one stays. False, with out empty, when the result
// does not fit kRecordPathSize bytes (an over-long name is refused, never cut). out holds
// kRecordPathSize bytes. Can't fail otherwise.
bool RecordResolvePath(const char* typed, char* out);
