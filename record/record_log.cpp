#include "record/record_log.h"

#include <utility>

namespace {

// Posts under the lock: the dialog clears logTarget under the same lock before it goes, so a
// post never names a window that has been replaced by another one.
void WakeLocked(RecorderState& r) {
    if (r.logTarget) PostMessageA(r.logTarget, kRecordWakeMessage, 0, 0);
}

}  // namespace

void RecordLog(ControlState* s, const char* text) {
    RecorderState& r = s->recorder;
    std::lock_guard lock(r.logLock);
    if (!r.logTarget || !text) return;
    try {
        if (r.pendingLog.size() >= static_cast<size_t>(kRecordLogQueueLimit)) r.pendingLog.erase(r.pendingLog.begin());
        r.pendingLog.emplace_back(text);
    } catch (...) {
        return;  // no memory: the line is lost, the recording goes on
    }
    WakeLocked(r);
}

void RecordRequestIdle(ControlState* s) {
    RecorderState& r = s->recorder;
    std::lock_guard lock(r.logLock);
    if (!r.logTarget) return;
    r.idleRequested = true;
    WakeLocked(r);
}

void RecordWakeDialog(ControlState* s) {
    RecorderState& r = s->recorder;
    std::lock_guard lock(r.logLock);
    WakeLocked(r);
}

void RecordSetLogTarget(ControlState* s, HWND dialog) {
    RecorderState& r = s->recorder;
    std::lock_guard lock(r.logLock);
    r.logTarget = dialog;
    r.pendingLog.clear();
    r.idleRequested = false;
}

void RecordTakeLog(ControlState* s, std::vector<std::string>* lines, bool* idle) {
    RecorderState& r = s->recorder;
    std::lock_guard lock(r.logLock);
    lines->swap(r.pendingLog);
    r.pendingLog.clear();
    *idle = r.idleRequested;
    r.idleRequested = false;
}
