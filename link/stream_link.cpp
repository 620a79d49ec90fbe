/*
 * Gives the receive thread and camera commands their network steps and request lines. Connecting
 * copies host and port under hostLock, resolves without holding it, then writes back the official
 * name and the camera address under the lock again. Request lines are built from credential fields
 * also copied under that lock. The close request opens its own connection with short waits that
 * ignore the stopping flag, and only one runs at a time process-wide.
 */
#include "link/stream_link.h"

#include <cstdio>
#include <cstring>

#include "state/state_text.h"

namespace {

constexpr uint32_t kSendAllMs = 5000;
// The close request runs as the receive thread ends, after Stop has set the stopping flag:
// it must not be abandoned then, so its waits are short instead.
constexpr LinkWaits kCloseRequestWaits{2000, 2000, false};
// With kCloseRequestWaits this bounds a close request to about five seconds: 2 s resolve, 2 s
// connect, 1 s send.
constexpr uint32_t kCloseRequestSendMs = 1000;

// No leading slash: each request format adds it.
constexpr const char kStreamPath[] = "cgi-bin/Stream?Video";

// The credential fields and the port, copied under the host lock so that a script setting
// them at the same time is never seen half-written.
struct RequestFields {
    // Each buffer matches its state field, so the copy keeps the whole field.
    char authorization[sizeof ControlState::authorization];
    char account[sizeof ControlState::account];
    char password[sizeof ControlState::password];
    char cookie[sizeof ControlState::cookie];
};

void CopyField(char* out, size_t size, const char* field) { TextFieldSetN(out, size, field, size - 1); }

// One lock hold, so the four fields all come from the same moment.
RequestFields ReadRequestFields(ControlState* state) {
    RequestFields f;
    EnterCriticalSection(&state->hostLock);
    CopyField(f.authorization, sizeof f.authorization, state->authorization);
    CopyField(f.account, sizeof f.account, state->account);
    CopyField(f.password, sizeof f.password, state->password);
    CopyField(f.cookie, sizeof f.cookie, state->cookie);
    LeaveCriticalSection(&state->hostLock);
    return f;
}

// Serialises stream close requests process-wide; alive for the whole process, since a
// worker may send one after the last Stop.
CRITICAL_SECTION streamCloseLock;

// snprintf returns the length it wanted, so a result equal to size means the terminator did not
// fit: with size 256, 256 gives -1.
int Finish(int written, size_t size) {
    return written < 0 || static_cast<size_t>(written) >= size ? -1 : written;
}

}  // namespace

int LinkConnectWith(ControlState* state, NetSocket* socket, const LinkWaits& waits) {
    char host[sizeof state->host];
    EnterCriticalSection(&state->hostLock);
    CopyField(host, sizeof host, state->host);
    uint16_t port = state->httpPort;
    LeaveCriticalSection(&state->hostLock);

    NetStop stop;
    // With abandonOnStop false the stopping flag is not handed to the waits.
    if (waits.abandonOnStop) stop.first = &state->stopping;
    uint32_t address = 0;
    char official[sizeof state->host] = {};
    // A dotted address skips the resolver and leaves the host field as it is.
    bool dotted = NetParseDotted(host, &address);
    if (!dotted &&
        NetResolve(host, waits.resolveMs, stop, &address, official, sizeof official) != NetStatus::Ok)
        return kLinkFailed;

    EnterCriticalSection(&state->hostLock);
    // A script may have set another host while we resolved: its value wins.
    if (!dotted && std::strncmp(state->host, host, sizeof host) == 0)
        TextFieldSet(state->host, sizeof state->host, official);
    // The whole address is cleared before it is filled.
    state->cameraAddress = {};
    state->cameraAddress.family = 2;  // AF_INET
    // The port is stored byte-swapped: 80 (0x0050) becomes 0x5000.
    state->cameraAddress.port = static_cast<uint16_t>((port >> 8) | (port << 8));
    state->cameraAddress.address = address;
    LeaveCriticalSection(&state->hostLock);

    *socket = NetTcpSocket();
    if (*socket == kNetInvalidSocket) return kLinkFailed;
    return NetConnect(*socket, NetAddress{address, port}, waits.connectMs, stop) == NetStatus::Ok
               ? kLinkConnected
               : kLinkFailed;
}

int LinkConnect(ControlState* state, NetSocket* socket) { return LinkConnectWith(state, socket, LinkWaits{}); }

int LinkSendAll(const void* bytes, size_t length, NetSocket socket) {
    // Refused before any network call.
    if (length == 0) return kLinkFailed;
    return NetSendAll(socket, bytes, length, kSendAllMs) == NetStatus::Ok ? kLinkSent : kLinkFailed;
}

long LinkReceiveOnce(void* buffer, NetSocket socket, size_t size) { return NetRecv(socket, buffer, size); }

int StreamOpenRequestBuild(ControlState* state, char* out, size_t size) {
    RequestFields f = ReadRequestFields(state);
    int n = f.authorization[0]
                ? std::snprintf(out, size, "GET /%s Authorization: Basic %s?webcamPWD=%s\r\n\r\n",
                                kStreamPath, f.authorization, f.cookie)
                : std::snprintf(out, size, "GET /%s?Acc=%s?Pwd=%s?webcamPWD=%s\r\n\r\n", kStreamPath,
                                f.account, f.password, f.cookie);
    return Finish(n, size);
}

int StreamCloseRequestBuild(ControlState* state, uint16_t closeNumber, char* out, size_t size) {
    RequestFields f = ReadRequestFields(state);
    char path[40];
    // "cgi-bin/StreamVideoClose" is 24 characters; with 5 digits and the terminator that is 30
    // bytes, inside 40.
    std::snprintf(path, sizeof path, "cgi-bin/StreamVideoClose%u", static_cast<unsigned>(closeNumber));
    int n = f.authorization[0]
                ? std::snprintf(out, size, "GET /%s Authorization: Basic %s?webcamPWD=%s\r\n\r\n", path,
                                f.authorization, f.cookie)
                : std::snprintf(out, size, "GET /%s webcamPWD=%s\r\n\r\n", path, f.cookie);
    return Finish(n, size);
}

void StreamRequestClose(ControlState* state) {
    // Held across connect and send, so a second close request waits up to the first one's bound.
    EnterCriticalSection(&streamCloseLock);
    char line[kRequestLineSize];
    int length = StreamCloseRequestBuild(state, state->streamCloseNumber.load(), line, sizeof line);
    NetSocket socket = kNetInvalidSocket;
    if (length > 0 && LinkConnectWith(state, &socket, kCloseRequestWaits) == kLinkConnected)
        NetSendAll(socket, line, static_cast<size_t>(length), kCloseRequestSendMs);
    // Closed in every case, including after a failed connect, which leaves the socket open.
    NetClose(&socket);
    LeaveCriticalSection(&streamCloseLock);
}
