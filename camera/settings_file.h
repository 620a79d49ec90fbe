// The per-camera settings file "c:\tmp\webcam\<camera ID>index": the image settings and the
// two snapshot counters, kept from one run of the control to the next, as lines of
// "key=value&\r\n". Loading also prepares the folders and the placeholder pictures of the
// snapshot ring.
#pragma once
#include <cstdint>

struct ControlState;

// What the call did.
enum class SettingsFileResult { Skipped, Loaded, Saved };

// With the stopping flag clear: creates the folders and missing placeholder pictures, reads
// the file and fills the settings table (values from the file win, missing keys take the
// defaults). With the flag set: writes the table to the file, replacing it whole; an empty
// table is never written. When the video-on flag is not 1 no file or folder is touched,
// but a load still fills the table with the defaults (and returns Skipped). Files and
// folders that cannot be made are not reported; a file that cannot be read counts as empty.
SettingsFileResult LoadOrSaveSettings(ControlState* state);
