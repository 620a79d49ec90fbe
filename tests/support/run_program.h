// Runs a program of the build with an argument list and extra environment, and collects its
// exit status and everything it printed (stdout and stderr together).
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_process.h"

struct ProgramRun {
    int status = -1;  // exit status; -1 when it could not be started or did not exit
    std::string output;
};

// program is relative to the build folder (KV2_TEST_BIN_DIR), e.g. "host/kv2reg". What it
// printed is also written to outputFile. At most five minutes.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment, const std::string& outputFile) {
    const char* bin = std::getenv("KV2_TEST_BIN_DIR");
    std::vector<std::string> argv{program[0] == '/' ? program : std::string(bin ? bin : ".") + "/" + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.environment = environment;
    options.timeoutSeconds = 300;
    const ProcessRun run = RunProcess(argv, options);
    std::ofstream(outputFile, std::ios::binary) << run.output;
    return {run.exitCode, run.output};
}
