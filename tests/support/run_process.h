// The tests' one way to run a program: an argument list (never a shell), extra environment
// entries, everything it prints collected (stdout and stderr as they came, and each alone),
// at most timeoutSeconds (then it is killed). The helpers for kv2view, kv2reg, tools and the
// build's programs are thin forms of it.
#pragma once
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

struct ProcessRun {
    int exitCode = -1;   // -1 when it could not be started, was killed or did not exit by itself
    std::string output;  // stdout and stderr together, in the order they came
    std::string out;     // stdout alone
    std::string err;     // stderr alone
};

struct ProcessOptions {
    std::vector<std::string> environment;  // "NAME=value" entries added to this process's
    double timeoutSeconds = 60;
    bool searchPath = false;  // argv[0] is looked up in PATH (tools), else a path
};

inline ProcessRun RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {}) {
    ProcessRun run;
    if (argv.empty()) return run;
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0) return run;
    if (::pipe(errPipe) != 0) {
        ::close(outPipe[0]), ::close(outPipe[1]);
        return run;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::close(outPipe[0]), ::close(outPipe[1]), ::close(errPipe[0]), ::close(errPipe[1]);
        for (const std::string& e : options.environment) ::putenv(const_cast<char*>(e.c_str()));
        if (options.searchPath) ::execvp(args[0], args.data());
        else ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (child < 0) {
        ::close(outPipe[0]), ::close(errPipe[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    char buffer[65536];
    while (open > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            pollfd& p = fds[i];
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            run.output.append(buffer, static_cast<size_t>(n));
            (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!killed && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}
