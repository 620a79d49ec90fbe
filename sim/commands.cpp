/*
 * Runs the camera's one-line commands. SimHandleCommand reduces a request to its command words,
 * checks the credential when options.authorization is set, and hands the words to the first
 * handler in kSimCommands whose prefix they start with. Each handler changes c->settings while
 * holding settings.lock and writes an HTTP/1.0 reply. The motion-detection handlers leave the
 * reply as the caller passed it.
 */
#include "sim/commands.h"

#include <cstdlib>
#include <cstring>

#include "sim/sim_context.h"

namespace {

const char kCgiPrefix[] = "GET /cgi-bin/";
const char kAuthMark[] = " Authorization: Basic ";
const char kAuthLineMark[] = "Authorization: Basic ";

std::string HttpReply(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Only an exact name counts: "Motor-up" adds a step to motorSteps[0] and "Motor-cruise" to
// motorSteps[5]. Words that merely start with "Motor-", such as "Motor-upx", get a 404.
void Motor(SimContext* c, const std::string& words, std::string* reply) {
    static const char* const kNames[6] = {"Motor-up", "Motor-down", "Motor-left",
                                          "Motor-right", "Motor-center", "Motor-cruise"};
    for (int i = 0; i < 6; ++i)
        if (words == kNames[i]) {
            std::lock_guard guard(c->settings.lock);
            ++c->settings.motorSteps[i];
            *reply = HttpReply("OK\r\n");
            return;
        }
    *reply = "HTTP/1.0 404 Not Found\r\n\r\n";
}

void GetTargetY(SimContext* c, const std::string& words, std::string* reply) {
    std::lock_guard guard(c->settings.lock);
    // Only the exact words "getTargetY.cgi?default" report the default; any other words with the
    // "getTargetY.cgi" prefix report the current value.
    int value = words == "getTargetY.cgi?default" ? c->settings.defaultTargetY : c->settings.targetY;
    *reply = HttpReply("vga=" + std::to_string(value) + "&\r\n");
}

void SetTargetY(SimContext* c, const std::string& words, std::string* reply) {
    std::string value = words.substr(std::strlen("setTargetY.cgi?y="));
    std::lock_guard guard(c->settings.lock);
    if (value == "reset") {
        c->settings.targetY = c->settings.defaultTargetY;
    } else {
        char* end = nullptr;
        long y = std::strtol(value.c_str(), &end, 10);
        // The empty check is needed because strtol leaves end on the terminator for an empty
        // string. "12a" stops end at 'a', and "-1" or "300" fall outside 0..255; each gets a 400
        // and leaves targetY unchanged.
        if (value.empty() || *end || y < 0 || y > 255) {
            *reply = "HTTP/1.0 400 Bad Request\r\n\r\n";
            return;
        }
        c->settings.targetY = int(y);
    }
    *reply = HttpReply("vga=" + std::to_string(c->settings.targetY) + "&\r\n");
}

void MotionAreas(SimContext* c, const std::string& words, std::string*) {
    std::lock_guard guard(c->settings.lock);
    // This keeps everything after "kv450-md", including its leading blank, while SimMotionDefine
    // receives the whole line.
    c->settings.motionAreas = words.substr(std::strlen("kv450-md"));
    SimMotionDefine(&c->motion, words);
}

void MotionSensitivity(SimContext* c, const std::string& words, std::string*) {
    std::lock_guard guard(c->settings.lock);
    c->settings.sensitivity = words.substr(std::strlen("kv450-md-sensitivity"));
}

}  // namespace

// The table is walked in order and the first prefix that matches wins. The null prefix ends the
// walk.
const SimCommand kSimCommands[] = {
    {"Motor-", Motor},
    {"getTargetY.cgi", GetTargetY},
    {"setTargetY.cgi?y=", SetTargetY},
    {"kv450-md-sensitivity", MotionSensitivity},
    {"kv450-md ", MotionAreas},
    {nullptr, nullptr},
};

std::string SimRequestAuthorization(const std::string& request) {
    size_t at = request.find(kAuthLineMark);
    if (at == std::string::npos) return "";
    at += std::strlen(kAuthLineMark);
    // The credential runs up to the first blank, '?' or CR, or to the end of the request when none
    // follows.
    size_t end = request.find_first_of(" ?\r", at);
    return request.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

bool SimHandleCommand(SimContext* c, const std::string& request, std::string* reply) {
    // The words: after "GET /cgi-bin/" for CGI commands, the whole line for command lines; up
    // to the credential or the final CR LF CR LF.
    std::string words = request.rfind(kCgiPrefix, 0) == 0 ? request.substr(std::strlen(kCgiPrefix)) : request;
    size_t end = words.find(kAuthMark);
    if (end == std::string::npos) end = words.find("\r\n");
    words = words.substr(0, end);
    while (!words.empty() && words.back() == ' ') words.pop_back();

    const std::string& required = c->options.authorization;
    // An empty required credential turns the check off. The credential is taken from the full
    // request, not from the trimmed words.
    if (!required.empty() && SimRequestAuthorization(request) != required) return false;

    for (const SimCommand* command = kSimCommands; command->prefix; ++command)
        if (words.rfind(command->prefix, 0) == 0) {
            command->handle(c, words, reply);
            return true;
        }
    return false;
}
