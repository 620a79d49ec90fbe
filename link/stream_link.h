// The camera link routines: connect, send all, receive once, and the stream's open and close
// request lines. The receive thread and the camera command code build on them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/os/net.h"
#include "state/control_state.h"

// Link result codes, shared with the camera command code.
constexpr int kLinkConnected = 1;
constexpr int kLinkSent = 2;
constexpr int kLinkDataReceived = 3;
constexpr int kLinkFailed = 1000;

// The longest request line the field sizes allow (authorization 128, account, password and
// cookie 16 each, close number up to 65535) fits with room to spare.
constexpr size_t kRequestLineSize = 256;

// How long each network step may take. The defaults keep a worker's exit, including its
// close request, well inside Stop's ten-second wait.
struct LinkWaits {
    uint32_t resolveMs = 5000;
    uint32_t connectMs = 5000;
    bool abandonOnStop = true;  // give up as soon as the control's stopping flag is set
};

// Resolves the camera host (a dotted address without any query) and connects a new TCP
// socket, stored in *socket, to the camera's HTTP port. A resolved name replaces the host
// field with the resolver's official name, unless a script changed the host meanwhile. The
// camera address is published in the state. Returns kLinkConnected, or kLinkFailed on a name
// that cannot be resolved (no socket is created then), on a socket that cannot be had, on a
// refused or timed-out connection, or once the control is stopping. On a failed connect
// *socket stays open: the caller closes it.
int LinkConnect(ControlState* state, NetSocket* socket);
int LinkConnectWith(ControlState* state, NetSocket* socket, const LinkWaits& waits);

// Sends all length bytes. Returns kLinkSent, or kLinkFailed for length 0, a closed or reset
// connection, or a peer that takes nothing for five seconds.
int LinkSendAll(const void* bytes, size_t length, NetSocket socket);

// One receive of at most size bytes: the count read, 0 at the end of the stream, negative on
// failure. Blocks until data come; the receive thread only calls it once the socket is
// readable.
long LinkReceiveOnce(void* buffer, NetSocket socket, size_t size);

// Writes the stream's open request line into out (kRequestLineSize bytes). Returns its length
// in bytes, or -1 when out is too small (never with kRequestLineSize).
int StreamOpenRequestBuild(ControlState* state, char* out, size_t size);
// The same for the close request of the stream with the given close number.
int StreamCloseRequestBuild(ControlState* state, uint16_t closeNumber, char* out, size_t size);

// Asks the camera to end the stream of the current close number: its own connection, the
// close request, close. Serialised process-wide. Bounded to a few seconds
// in all and not abandoned on Stop, since a worker sends it as it ends. Failures are ignored.
void StreamRequestClose(ControlState* state);
