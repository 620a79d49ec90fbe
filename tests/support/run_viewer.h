// Runs kv2view of the build headless-capable with an argument list (no shell) and extra
// environment entries, collecting stdout and stderr together, at most timeoutSeconds (then it
// is killed). KV2_ROOT and XDG_CONFIG_HOME come from the caller's entries when given.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_process.h"

struct ViewerRun {
    int exitCode = -1;  // -1 when it did not exit by itself
    std::string output;  // stdout and stderr as they came
};

inline ViewerRun RunViewer(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                           double timeoutSeconds) {
    const char* dir = std::getenv("KV2_TEST_BIN_DIR");
    if (!dir) return {};
    std::vector<std::string> argv{std::string(dir) + "/host/kv2view"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.environment = environment;
    options.timeoutSeconds = timeoutSeconds;
    const ProcessRun run = RunProcess(argv, options);
    return {run.exitCode, run.output};
}
