// kv2bridge's command line.
#pragma once
#include <string>
#include <vector>

#include "bridge/bridge.h"

// The --help text.
std::string BridgeUsage();

// Parses the arguments (without the program name) into options, reading --cameras files.
// KV2BRIDGE_TOKEN in the environment gives the token when --token does not. Returns 0 to
// run, 1 when --help was asked for, -1 on a bad argument (*error says which).
int BridgeParseOptions(const std::vector<std::string>& arguments, BridgeOptions* options, std::string* error);
