// The routes of kv2bridge: what each request gets, independent of the HTTP library. Streams
// and camera commands are described here and carried out by the server.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/stream_client.h"

struct RouteRequest {
    std::string method;         // "GET", "POST", ...
    std::string path;           // the path, as the client sent it (decoded by the server)
    std::string authorization;  // the Authorization header, or empty
    std::string token;          // the "token" query value, or empty
    std::string origin, host;   // the Origin and Host headers, or empty
    // Query values the routes read; "present" tells an empty value from a missing one.
    bool hasLevel = false, hasReset = false, hasAdjust = false, hasStale = false;
    std::string level, reset, adjust, stale;
};

struct RouteReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // A stream of this camera, when set (status 200), or the bridge's events (streamKind
    // Events, no camera).
    CameraFeed* streamFeed = nullptr;
    StreamKind streamKind = StreamKind::Mjpeg;
    bool streamAdjusted = false;  // Mjpeg with the picture settings applied
    // A camera command to run away from the server's thread; it returns the reply.
    std::function<RouteReply()> command;
    CameraFeed* commandFeed = nullptr;  // the camera the command goes to
};

// The reply for a request; never touches the network itself (a camera command is returned
// in reply.command). Any thread. Bad requests get 400, unknown paths and names 404, a
// missing or wrong token 401, a wrong method 405.
RouteReply RouteHandle(Bridge* bridge, const RouteRequest& request);

// The /cameras document. Credentials never appear: names, states and counts only.
std::string CamerasJson(Bridge* bridge);

// text as the inside of a JSON string: quotes and backslashes escaped, control bytes and
// bytes above 0x7E as \u00XX. Can't fail.
std::string JsonEscape(const std::string& text);

// A whole decimal number within low..high (no sign, no blanks, at most 6 digits); false
// otherwise. Can't fail.
bool ParseBoundedNumber(const std::string& text, int low, int high, int* value);
