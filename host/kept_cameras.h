// The cameras a person keeps: $XDG_CONFIG_HOME/vistrel/cameras (~/.config when unset), one
// "[NAME=]PAGE-ADDRESS" a line, '#' starting a comment line; the same format as --cameras FILE.
// The file holds passwords, so it is created with mode 0600 (its folder 0700) and every
// rewrite keeps it so.
#pragma once
#include <string>
#include <vector>

struct KeptCamera {
    std::string name;     // as written, or the address's webcamID value, or "camN"
    std::string address;  // "http://..."
    int line = 0;         // its line in the file, from 1
};

constexpr size_t kKeptNameLimit = 64;
constexpr size_t kKeptAddressLimit = 256;  // the longest page address the control reads

// The kept cameras file's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string KeptCamerasPath();

// A name a camera can be kept under: 1..64 of A-Z a-z 0-9 '.' '_' '-'.
bool KeptNameValid(const std::string& name);
// Checks a page address a person gives: "http://HOST[:PORT]/..." with a host, a port (when
// given) of 1..65535, at most 256 bytes and no control characters. False with a message that
// never shows the address's credentials.
bool KeptAddressValid(const std::string& address, std::string* error);

// Reads the cameras of a file. A line that is neither a page address nor NAME=ADDRESS with a
// valid name, or whose address is not valid, is skipped and reported in *damaged as
// "FILE line N: why". False (with *error) only when the file cannot be read or is larger than
// 64 KB; a missing file is an error too (the caller decides whether that matters).
bool KeptCamerasRead(const std::string& path, std::vector<KeptCamera>* cameras, std::vector<std::string>* damaged,
                     std::string* error);

// Appends "NAME=ADDRESS" to the file, creating it (0600) and its folder (0700) when missing.
// Refuses (false, *error) a name or address that is not valid or a name already kept. The
// file is rewritten whole to a temporary file and renamed over the old one.
bool KeptCamerasAdd(const std::string& path, const std::string& name, const std::string& address, std::string* error);
// Takes the lines of the camera called name out of the file (comments and other lines stay).
// False (with *error) when no camera has that name or the file cannot be rewritten.
bool KeptCamerasRemove(const std::string& path, const std::string& name, std::string* error);
