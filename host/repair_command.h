// kv2view --repair FILE ...: makes recordings that were cut off (crash, kill, power cut) whole.
#pragma once
#include <string>
#include <vector>

// Repairs each file (a Linux path, or a drive path such as c:\tmp\webcam\acam1.avi, mapped
// into KV2_ROOT as the control maps it) and prints one line per file on stdout. Returns the
// exit code: 0 when every file is whole now (repaired, or nothing to do), 1 otherwise.
int RunRepair(const std::vector<std::string>& files);
