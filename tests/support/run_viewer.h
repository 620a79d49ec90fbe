// Runs kv2view of the build headless-capable with an argument list (no shell) and extra
// environment entries, collecting stdout and stderr together, at most timeoutSeconds (then it
// is killed). KV2_ROOT and XDG_CONFIG_HOME come from the caller's entries when given.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

struct ViewerRun {
    int exitCode = -1;  // -1 when it did not exit by itself
    std::string output;  // stdout and stderr as they came
};

inline ViewerRun RunViewer(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                           double timeoutSeconds) {
    ViewerRun run;
    const char* dir = std::getenv("KV2_TEST_BIN_DIR");
    if (!dir) return run;
    const std::string path = std::string(dir) + "/host/kv2view";
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return run;
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    char buffer[4096];
    for (;;) {
        fd_set read;
        FD_ZERO(&read);
        FD_SET(pipeFds[0], &read);
        timeval wait{0, 100000};
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            break;
        }
        if (::select(pipeFds[0] + 1, &read, nullptr, nullptr, &wait) <= 0) continue;
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}
