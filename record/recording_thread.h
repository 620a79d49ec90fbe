// The recording thread and its preparation: it takes the frames the decode thread hands over
// in the six-slot ring and the audio chunks of the audio link's slot, and writes them through
// the recording's own writer (record/avi_writer.h), splitting files at the threshold, and
// ending on STOP, the control's Stop, a write failure, a full disk or a change of the
// picture's width.
//
// In step with the wall clock: from the first frame the camera delivers after START (t0), a
// frame is due every 1 / rate seconds and each is written when it falls due, with the newest
// picture that came (the last one again when none came in its interval). Audio samples are
// due at the sample rate from the same t0: received blocks are written as they fall due,
// silence fills a gap of more than a chunk, and audio that runs too far ahead is dropped. At
// the end the frames due at the stop are written and the audio is filled or cut to the
// video's length (within half a block). So a recording of T seconds holds rate x T frames
// (within one) and its audio lasts as long as its video.
#pragma once
#include <cstdint>

#include "state/control_state.h"

// Start/Stop step. Always sets the recorder idle flag; in Start (stopping flag clear) also
// clears the last-frame index, the write index and the catch-up counter, sets recorder state
// 2, frame rate 1, the record path "c:\tmp\webcam\a<camera ID>.avi" and the size 320 x 240.
// Window thread, while no recording thread runs. Can't fail.
void PrepareRecorder(ControlState* state);

// The recording thread's body, started by RecordingStart with StartWorker into
// state->recordThread once the stop semaphore exists and recorder.running is set. It clears
// running as its last act and wakes the dialog. Ends within a wait period plus one
// file close after the stop semaphore is released.
unsigned RecordingThread(void* state);

// START's part after the controls: stores the typed path, made a drive path by
// RecordResolvePath (a name without a drive letter is taken in c:\tmp\webcam), as the record
// path and its drive, directory, file name and extension, clears the split counter, makes the
// stop semaphore and starts RecordingThread. False (nothing started) while a recording thread
// still runs, while the control stops, when no semaphore or thread can be had, or when the
// path does not fit 259 bytes (logged: "Cannot access ...", "File name too long", "can't open
// file"). Window thread.
bool RecordingStart(ControlState* state, const char* path);
// Logs the refusal of a path too long for the record path field, as a failed opening is
// logged: "Cannot access <typed> , other application is opening this file. ", the system's
// "File name too long", "can't open file". Any thread. Can't fail.
void RecordLogPathTooLong(ControlState* state, const char* typed);
// Splits a path as the record path is split: drive (the first two characters when the second
// is a colon), directory (up to and including the last '\' or '/'), file name, extension
// (from the last dot after the directory, dot included). Each out holds kRecordPathSize bytes
// (drive kRecordDriveSize); path is read up to kRecordPathSize - 1 bytes. Can't fail.
void SplitRecordPath(const char* path, char* drive, char* directory, char* fileName, char* extension);

// The path of file number (1..255) of a split recording: "<drive><directory><name><NN><extension>"
// from the parts START stored, NN the number in two digits at least. False, with out empty,
// when it does not fit kRecordPathSize bytes. out holds kRecordPathSize bytes. Can't fail.
bool RecordSplitPath(const RecorderState& recorder, int number, char* out);

// Asks a running recording to end (the stop semaphore); nothing when none runs. Any thread.
void RecordingStopRequest(ControlState* state);

// Asks a running recording to end and waits until its thread has closed the file, at most
// milliseconds. True when no recording runs any more. Any thread but the recording thread.
bool RecordingStopAndWait(ControlState* state, uint32_t milliseconds);

// Test hooks (set before START): the byte count at which a new file begins (default
// 2,000,000,000), where the free space at each opening comes from (null: the record folder's
// file system), and an IYUV compressor that cannot be had. Window thread.
void RecordSetSplitThresholdForTesting(ControlState* state, uint64_t bytes);
void RecordSetFreeSpaceForTesting(ControlState* state, uint64_t (*source)(const char* path));
void RecordSetIyuvUnavailableForTesting(ControlState* state, bool unavailable);
// The recording's clock from now on reads a value the test moves (in ms), from 1000.
void RecordUseFakeClockForTesting(ControlState* state);
void RecordAdvanceClockForTesting(ControlState* state, uint32_t milliseconds);
