// The spoken phrase of kv2cam's audio, "This is the test camera. One, two, three.", made at
// start with espeak-ng (launched with an argument list, never through a shell) so that no
// recording lives in the source tree.
#include "sim/audio_phrase.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "sim/audio_server.h"

extern char** environ;

namespace {

constexpr const char* kPhrase = "This is the test camera. One, two, three.";
constexpr int kPauseSamples = 11025 * 6 / 10;  // 0.6 s between repeats
constexpr int kSpeakLimitMs = 10000;

// Runs argv, waiting at most limitMs; a program still running then is killed.
bool RunBounded(const std::vector<std::string>& arguments, int limitMs) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::vector<int16_t> AudioPhraseSamples(std::string* error) {
    std::error_code ignored;
    std::filesystem::path wav = std::filesystem::temp_directory_path(ignored) /
                                ("kv2cam-phrase-" + std::to_string(getpid()) + ".wav");
    std::vector<int16_t> samples;
    if (!RunBounded({"espeak-ng", "-v", "en", "-s", "150", "-w", wav.string(), kPhrase}, kSpeakLimitMs)) {
        *error = "espeak-ng could not speak the phrase (is it installed?)";
    } else if (ReadWavAs11025Mono(wav.string(), &samples, error)) {
        samples.insert(samples.end(), kPauseSamples, 0);
    }
    std::filesystem::remove(wav, ignored);
    return samples;
}
