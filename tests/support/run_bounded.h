// Runs a program of the build with an argument list (no shell), collects its standard output
// and waits for it, at most timeoutSeconds (then it is killed). For the end-to-end tests.
#pragma once
#include <string>
#include <vector>

#include "support/run_process.h"

struct BoundedRun {
    int exitCode = -1;  // -1 when it did not exit by itself
    std::string output;
};

inline BoundedRun RunProgramBounded(const std::string& path, const std::vector<std::string>& arguments, double timeoutSeconds) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.timeoutSeconds = timeoutSeconds;
    const ProcessRun run = RunProcess(argv, options);
    return {run.exitCode, run.out};
}
