// kv2bridge's HTTP server: the only file that reaches libmicrohttpd. One internal thread on
// epoll serves every connection; a stream with nothing to send is suspended until its camera
// publishes, so idle clients cost no CPU; camera commands run on threads of their own, so the
// server thread never waits on a camera.
#pragma once
#include <cstdint>
#include <string>

struct Bridge;
struct HttpServer;

// Listens on the bridge's address and port and serves its routes. Returns null with *error
// set when the address is not an IPv4 address or the port cannot be had. Any thread.
HttpServer* HttpServerStart(Bridge* bridge, std::string* error);
// A server of the same handling (handler, limits, decoding) that listens on nothing: its
// requests come through HttpServerExchange. For tests and fuzzing, which stay off the network.
// Returns null with *error set when the server cannot start. Stopped by HttpServerStop. Any
// thread.
HttpServer* HttpServerStartUnlistened(Bridge* bridge, std::string* error);
// Serves request (the bytes a client sends) on a new connection over a local socket pair,
// ends the sending side once the server has read it, and returns what it writes back: at most
// maxReply bytes, read until the server closes the connection (*closed true) or waitMs have
// passed (*closed false). Empty when no connection could be made. Any thread but the server's.
std::string HttpServerExchange(HttpServer* server, const std::string& request, uint32_t waitMs, size_t maxReply,
                               bool* closed);
// The port it listens on (0 for an unlistened server). Can't fail.
uint16_t HttpServerPort(const HttpServer* server);
// Stops accepting, ends every stream, waits at most waitMs for camera commands that are
// still running, then stops the server and frees it. With a command still running after
// that, the server is left as it is (its connection is suspended until the command ends) and
// false is returned. Any thread but the server's.
bool HttpServerStop(HttpServer* server, uint32_t waitMs);
