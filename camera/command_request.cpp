#include "camera/command_request.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "link/stream_link.h"
#include "state/state_text.h"

namespace {

constexpr const char kCgiFolder[] = "cgi-bin";
// The writability wait before a synchronous request: the socket was just connected, so it
// is writable at once unless something is badly wrong.
constexpr uint64_t kWritableWaitUs = 1000;

std::atomic<uint32_t> connectWaitMs{5000};
std::atomic<uint32_t> replyWaitMs{5000};

thread_local CommandFailure lastFailure = CommandFailure::None;

void Fail(CommandFailure why) { lastFailure = why; }

// The authorization text, copied under the host lock so that a script setting it at the same
// time is never seen half-written.
void ReadAuthorization(ControlState* state, char* out, size_t size) {
    EnterCriticalSection(&state->hostLock);
    TextFieldSetN(out, size, state->authorization, sizeof state->authorization - 1);
    LeaveCriticalSection(&state->hostLock);
}

// Connects, sends command and hands back the reply (if wanted). The socket is closed in
// every case. Returns kLinkFailed when no connection could be made, else SendCgiCommand's
// result.
int RunCommand(ControlState* state, const char* command, std::optional<std::string>* reply) {
    lastFailure = CommandFailure::None;
    // Not abandoned on the stopping flag: a script may move the camera before Start or after
    // Stop; the waits bound it instead.
    LinkWaits waits;
    waits.resolveMs = connectWaitMs.load();
    waits.connectMs = connectWaitMs.load();
    waits.abandonOnStop = false;
    NetSocketHolder socket;
    if (LinkConnectWith(state, socket.Address(), waits) != kLinkConnected) {
        Fail(CommandFailure::Connect);
        return kLinkFailed;
    }
    std::optional<std::string> ignored;
    return SendCgiCommand(state, socket.Get(), command, reply ? reply : &ignored);
}

}  // namespace

CommandFailure CommandLastFailure() { return lastFailure; }

void SetCommandWaitsForTesting(uint32_t connectMs, uint32_t replyMs) {
    connectWaitMs = connectMs;
    replyWaitMs = replyMs;
}

int CgiRequestBuild(const char* command, const char* authorization, char* out, size_t size) {
    int n = authorization && authorization[0]
                ? std::snprintf(out, size, "GET /%s/%s Authorization: Basic %s \r\n\r\n", kCgiFolder, command,
                                authorization)
                : std::snprintf(out, size, "GET /%s/%s\r\n\r\n", kCgiFolder, command);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

int SendCgiCommand(ControlState* state, NetSocket socket, const char* command,
                   std::optional<std::string>* reply) {
    lastFailure = CommandFailure::None;
    reply->reset();
    int ready = NetWaitWritable(socket, kWritableWaitUs);
    if (ready == 0) {
        Fail(CommandFailure::NotWritable);
        return kCommandNotWritable;
    }
    if (ready < 0) {
        Fail(CommandFailure::Send);
        return kLinkFailed;
    }

    char authorization[sizeof state->authorization];
    ReadAuthorization(state, authorization, sizeof authorization);
    char request[kCgiBufferSize] = {};
    int length = CgiRequestBuild(command, authorization, request, sizeof request);
    if (length <= 0) {
        Fail(CommandFailure::BadCommand);
        return kLinkFailed;
    }
    int result = LinkSendAll(request, static_cast<size_t>(length), socket);
    if (result != kLinkSent) {
        Fail(CommandFailure::Send);
        return result;
    }

    // One receive, as the camera answers a command in one piece; bounded so that a camera
    // that accepts but never answers cannot hold the caller's thread.
    if (NetWaitReadable(socket, uint64_t{replyWaitMs.load()} * 1000) != 1) {
        Fail(CommandFailure::NoReply);
        return result;
    }
    char received[kCgiBufferSize] = {};
    long n = LinkReceiveOnce(received, socket, sizeof received);
    if (n <= 0) {
        Fail(n == 0 ? CommandFailure::Closed : CommandFailure::NoReply);
        return result;
    }
    reply->emplace(received, strnlen(received, static_cast<size_t>(n)));
    return result;
}

void TargetLevelParse(const char* reply, uint8_t* level) {
    const char* at = std::strstr(reply, "vga=");
    if (!at) {
        *level = 0;
        return;
    }
    at += 4;
    while (*at == ' ') ++at;
    if (*at < '0' || *at > '9') return;
    // Only the low eight bits count, so accumulating modulo 256 gives the same value as the
    // full number and no run of digits can overflow.
    uint8_t value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) value = static_cast<uint8_t>(value * 10 + (*at - '0'));
    *level = value;
}

int GetTargetLevel(ControlState* state, uint8_t* level, int defaultLevel) {
    std::optional<std::string> reply;
    int result = RunCommand(state, defaultLevel ? "getTargetY.cgi?default" : "getTargetY.cgi", &reply);
    if (result != kLinkSent || !reply) return kLinkFailed;
    TargetLevelParse(reply->c_str(), level);
    return kLinkSent;
}

uint8_t SetTargetLevel(ControlState* state, uint8_t level) {
    char command[32];
    std::snprintf(command, sizeof command, "setTargetY.cgi?y=%d", static_cast<int>(level));
    RunCommand(state, command, nullptr);
    return level;
}

int ResetTargetLevel(ControlState* state) { return RunCommand(state, "setTargetY.cgi?y=reset", nullptr); }

int MoveCamera(ControlState* state, int direction) {
    static const char* const kMotorCommands[6] = {"Motor-up",    "Motor-down",   "Motor-left",
                                                  "Motor-right", "Motor-center", "Motor-cruise"};
    if (direction < kMotorUp || direction > kMotorCruise) {
        Fail(CommandFailure::BadCommand);
        return kLinkFailed;
    }
    return RunCommand(state, kMotorCommands[direction], nullptr);
}
