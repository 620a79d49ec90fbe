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
// the file of the current camera ID and fills the settings table (values from the file win,
// missing keys take the defaults), and remembers that file. With the flag set: writes the
// table to the file the load remembered, replacing it whole, whatever the camera ID and the
// video-on flag are now; an empty table is never written. When the video-on flag is not 1
// at the load no file or folder is touched, the table takes the defaults, nothing is
// remembered and the call returns Skipped (so the save skips as well). Files and
// folders that cannot be made are not reported; a file that cannot be read counts as empty.
SettingsFileResult LoadOrSaveSettings(ControlState* state);
