// Lets a container watch its controls: each control window's status texts, the frames that
// arrive for it and the frames painted into it (kv2view prints them when headless and marks
// a camera whose picture has gone stale).
#pragma once
#include <cstdint>

#include "platform/ui/ui_types.h"

enum class StatusEvent { Text, FrameArrived, FramePainted, LinkPhase, FileSaved };

// What a FileSaved event's file is (its value).
enum class SavedFileKind { Snapshot = 0, AlarmPicture = 1 };

// Called from any thread (the workers of the controls), so it must be quick and thread-safe.
// window is the control window the event belongs to (may be null for a control without one);
// text is the status text for StatusEvent::Text, the file's path as the control wrote it for
// StatusEvent::FileSaved, null otherwise; value is the link's phase (its LinkPhase as a
// number) for StatusEvent::LinkPhase, the SavedFileKind for FileSaved, for FramePainted the
// microseconds from the frame's last byte arriving to its picture being painted (-1 when
// not known), 0 otherwise.
using WindowObserver = void (*)(HWND window, StatusEvent event, const char* text, int value, void* context);
// Installs the observer (null removes it). Any thread.
void SetWindowObserver(WindowObserver observer, void* context);

// The process-wide form: every status text of every control. Any thread.
using StatusObserver = void (*)(const char* text);
void SetStatusObserver(StatusObserver observer);

// Reports a status text that was just stored, a complete frame handed from a receive thread to
// its decode thread, and a frame painted by a decode thread. Any thread; can't fail.
void PublishStatusText(HWND window, const char* text);
void PublishFrameArrived(HWND window);
void PublishFramePainted(HWND window, int delayUs = -1);
// Reports the phase the control's link has just entered (a LinkPhase as a number).
void PublishLinkPhase(HWND window, int phase);
// Reports a snapshot or alarm picture just written, by the path the control gave it.
void PublishFileSaved(HWND window, SavedFileKind kind, const char* path);
// Frames arrived in all controls so far. Can't fail.
uint64_t FramesArrived();
