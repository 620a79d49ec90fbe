// Synchronous camera commands: one short TCP connection per command, one request line for a
// path under "cgi-bin", one reply chunk, close. The pan/tilt motors of the scripting interface
// and the image dialog's target level use them from the caller's own thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/os/net.h"
#include "state/control_state.h"

// Result codes (shared with the link routines): 2 sent, 1000 failure, and 0 when the socket
// did not become writable in time.
constexpr int kCommandNotWritable = 0;

// A request buffer and the largest reply chunk taken.
constexpr size_t kCgiBufferSize = 2920;

enum MotorDirection : int {
    kMotorUp = 0,
    kMotorDown = 1,
    kMotorLeft = 2,
    kMotorRight = 3,
    kMotorCenter = 4,
    kMotorCruise = 5,
};

// Why the last synchronous command of this thread failed, beyond its result code (the
// callers test only the codes; this is for diagnosis and tests, like errno).
enum class CommandFailure : int {
    None = 0,
    Connect,      // name, socket or connection failure (refused, unreachable, timed out)
    NotWritable,  // the socket did not become writable within 1 ms
    Send,         // the request could not be sent whole
    NoReply,      // no reply within the reply wait
    Closed,       // the camera closed the connection without a reply
    BadCommand,   // unknown motor direction or a request that does not fit the buffer
};
CommandFailure CommandLastFailure();

// The request line of a CGI command: "GET /cgi-bin/<command>\r\n\r\n", or with a non-empty
// authorization text "GET /cgi-bin/<command> Authorization: Basic <text> \r\n\r\n". Returns
// its length, or -1 when it does not fit in size bytes.
int CgiRequestBuild(const char* command, const char* authorization, char* out, size_t size);

// Sends the request for command on a connected socket and reads one reply chunk of at most
// 2920 bytes. Returns 2 once the request is sent (whether or not a reply came), 0 when the
// socket was not writable within 1 ms (nothing sent), 1000 when sending failed. *reply gets
// the received text up to its first NUL when a reply came, and stays empty otherwise. The
// reply is awaited at most the reply wait (5 s), so a camera that never answers cannot hold
// the caller.
int SendCgiCommand(ControlState* state, NetSocket socket, const char* command,
                   std::optional<std::string>* reply);

// Reads the camera's target level: "getTargetY.cgi?default" with defaultLevel non-zero, else
// "getTargetY.cgi". Returns 2 when a reply was read (the level parsed from it as
// TargetLevelParse says), 1000 on any failure, with *level unchanged.
int GetTargetLevel(ControlState* state, uint8_t* level, int defaultLevel);

// The level in a reply: after the first "vga=", blanks skipped, the run of decimal digits
// taken modulo 256. No "vga=": 0. An empty digit run leaves *level unchanged. Can't fail.
void TargetLevelParse(const char* reply, uint8_t* level);

// "setTargetY.cgi?y=<level>". Returns level; the outcome is not reported.
uint8_t SetTargetLevel(ControlState* state, uint8_t level);

// "setTargetY.cgi?y=reset". Returns the result of SendCgiCommand, 1000 without a connection.
int ResetTargetLevel(ControlState* state);

// One of the six motor commands ("Motor-up" ... "Motor-cruise"); the reply is read and
// dropped. Returns the result of SendCgiCommand, 1000 without a connection or for a direction
// outside 0..5.
int MoveCamera(ControlState* state, int direction);

// How long a synchronous command waits for the connection and for the reply (5000 ms each
// by default). Tests may shorten them.
void SetCommandWaitsForTesting(uint32_t connectMs, uint32_t replyMs);
