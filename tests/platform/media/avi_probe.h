// ffprobe and ffmpeg as oracles for the AVI writer's files: run as child processes with an
// argument list (never a shell), their output read back and parsed.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

struct ProgramResult {
    int exitCode = -1;
    std::string output;  // stdout, and stderr too when asked
};

// Runs a program and collects its output; stderr goes to /dev/null unless merged.
inline ProgramResult RunProgram(const std::vector<std::string>& arguments, bool mergeStderr = false) {
    ProgramResult result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (mergeStderr)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned == 0) {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) result.output.append(buffer, static_cast<size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(fds[0]);
    return result;
}

using ProbeSection = std::map<std::string, std::string>;
struct Probe {
    bool ok = false;
    std::vector<ProbeSection> streams;
    ProbeSection format;
};

// ffprobe -count_frames -show_streams -show_format in its default key=value form.
inline Probe ProbeFile(const std::string& path) {
    Probe probe;
    const ProgramResult r = RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_streams",
                                        "-show_format", "-of", "default", path});
    probe.ok = r.exitCode == 0;
    ProbeSection* section = nullptr;
    size_t start = 0;
    while (start < r.output.size()) {
        size_t end = r.output.find('\n', start);
        if (end == std::string::npos) end = r.output.size();
        const std::string line = r.output.substr(start, end - start);
        start = end + 1;
        if (line == "[STREAM]") {
            section = &probe.streams.emplace_back();
        } else if (line == "[FORMAT]") {
            section = &probe.format;
        } else if (line.size() > 1 && line[0] == '[') {
            section = nullptr;
        } else if (section) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) (*section)[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return probe;
}

inline std::string Field(const ProbeSection& s, const std::string& key) {
    const auto it = s.find(key);
    return it == s.end() ? std::string("<missing>") : it->second;
}

inline long long FieldNumber(const ProbeSection& s, const std::string& key) {
    return std::atoll(Field(s, key).c_str());
}

// Frames of the video stream that decode, as ffprobe counts them.
inline long long DecodedFrames(const std::string& path) {
    const Probe p = ProbeFile(path);
    return p.streams.empty() ? -1 : FieldNumber(p.streams[0], "nb_read_frames");
}

// Size of the first video packet (one frame's chunk).
inline long long FirstVideoPacketSize(const std::string& path) {
    const ProgramResult r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=size", "-read_intervals", "%+#1", "-of", "default=nw=1:nk=1", path});
    return r.exitCode == 0 ? std::atoll(r.output.c_str()) : -1;
}

// Samples of the audio stream as ffmpeg decodes them (16-bit mono).
inline long long DecodedAudioSamples(const std::string& path) {
    const ProgramResult r = RunProgram({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1",
                                        "-f", "s16le", "pipe:1"});
    return r.exitCode == 0 ? static_cast<long long>(r.output.size() / 2) : -1;
}

// The first video frame as top-down rgb24.
inline std::string FirstFrameRgb(const std::string& path) {
    return RunProgram({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-frames:v", "1", "-f",
                       "rawvideo", "-pix_fmt", "rgb24", "pipe:1"})
        .output;
}

// Decodes every stream; the errors ffmpeg reports (empty when all decodes cleanly), or the
// exit code when it failed.
inline std::string DecodeErrors(const std::string& path) {
    const ProgramResult r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, true);
    return r.exitCode == 0 ? r.output : "exit " + std::to_string(r.exitCode) + ": " + r.output;
}
