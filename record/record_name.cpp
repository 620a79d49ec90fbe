#include "record/record_name.h"

#include <cstdio>
#include <cstring>

#include "record/recording_thread.h"
#include "state/record_state.h"

bool RecordNumberedPath(const char* path, int number, char* out) {
    char drive[kRecordDriveSize], directory[kRecordPathSize], name[kRecordPathSize], extension[kRecordPathSize];
    SplitRecordPath(path, drive, directory, name, extension);
    const int length = number <= 1 ? std::snprintf(out, kRecordPathSize, "%s%s%s%s", drive, directory, name, extension)
                                   : std::snprintf(out, kRecordPathSize, "%s%s%s-%d%s", drive, directory, name, number,
                                                   extension);
    if (length >= 0 && length < kRecordPathSize) return true;
    out[0] = '\0';  // a cut name could be any other file
    return false;
}
