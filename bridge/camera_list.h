// The cameras kv2bridge serves: page addresses as kv2view takes them, each optionally named
// "NAME=ADDRESS", from the command line or a file of them.
#pragma once
#include <string>
#include <vector>

struct CameraEntry {
    std::string name;
    std::string address;
};

constexpr size_t kCameraNameLimit = 64;
constexpr size_t kCameraListLimit = 256;
constexpr size_t kCameraFileLimit = 64 * 1024;

// A name routes can carry: 1..64 of A-Z a-z 0-9 '.' '_' '-', not "." or "..".
bool CameraNameValid(const std::string& name);

// Turns the items into cameras, in order. An item is "http://..." or "NAME=http://...". A
// camera without a name takes its webcamID's value (up to the next '&'), or "camN" with N its
// position in the list from 1. Fails (false, *error says which item and why, without the
// address's query) on an address that does not start with "http://", is longer than 256
// bytes, a name that is not valid, a repeated name or more than 256 cameras.
bool CameraListParse(const std::vector<std::string>& items, std::vector<CameraEntry>* cameras, std::string* error);

// Reads the items of a cameras file: one per line, blank lines and lines starting with '#'
// skipped, surrounding blanks trimmed. Fails on a file that cannot be read or is larger
// than 64 KB.
bool CameraFileRead(const std::string& path, std::vector<std::string>* items, std::string* error);
