/*
 * Turns a typed recording name into a full drive path and derives its numbered variants, splitting
 * the path with SplitRecordPath and refusing any result that would not fit kRecordPathSize bytes.
 */
#include "record/record_name.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/files.h"
#include "record/recording_thread.h"
#include "state/record_state.h"

bool RecordNumberedPath(const char* path, int number, char* out) {
    char drive[kRecordDriveSize], directory[kRecordPathSize], name[kRecordPathSize], extension[kRecordPathSize];
    SplitRecordPath(path, drive, directory, name, extension);
    // Any number up to 1, zero and negatives included, gives the path unchanged; 3 turns
    // "c:\tmp\acam1.avi" into "c:\tmp\acam1-3.avi".
    const int length = number <= 1 ? std::snprintf(out, kRecordPathSize, "%s%s%s%s", drive, directory, name, extension)
                                   : std::snprintf(out, kRecordPathSize, "%s%s%s-%d%s", drive, directory, name, number,
                                                   extension);
    if (length >= 0 && length < kRecordPathSize) return true;
    out[0] = '\0';  // a cut name could be any other file
    return false;
}

bool RecordResolvePath(const char* typed, char* out) {
    out[0] = '\0';
    std::string p = typed ? typed : "";
    if (!(p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':'))
        p = (!p.empty() && (p[0] == '\\' || p[0] == '/') ? "c:" : kRecordDefaultFolder) + p;
    const std::vector<std::string> parts = DrivePathParts(p);
    std::string resolved = p.substr(0, 2);
    for (const std::string& part : parts) resolved += "\\" + part;
    // With no parts left the result is the drive root, such as "c:\".
    if (parts.empty() || p.back() == '\\' || p.back() == '/') resolved += '\\';
    // The terminator needs one more byte, so a length equal to kRecordPathSize is refused too.
    if (resolved.size() >= static_cast<size_t>(kRecordPathSize)) return false;
    std::memcpy(out, resolved.c_str(), resolved.size() + 1);
    return true;
}
