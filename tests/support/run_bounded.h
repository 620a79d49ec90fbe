// Runs a program of the build with an argument list (no shell), collects its standard output
// and waits for it, at most timeoutSeconds (then it is killed). For the end-to-end tests.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

struct BoundedRun {
    int exitCode = -1;  // -1 when it did not exit by itself
    std::string output;
};

inline BoundedRun RunProgramBounded(const std::string& path, const std::vector<std::string>& arguments, double timeoutSeconds) {
    BoundedRun run;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return run;
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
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
