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
// The port it listens on. Can't fail.
uint16_t HttpServerPort(const HttpServer* server);
// Stops accepting, ends every stream, waits at most waitMs for camera commands that are
// still running, then stops the server and frees it. With a command still running after
// that, the server is left as it is (its connection is suspended until the command ends) and
// false is returned. Any thread but the server's.
bool HttpServerStop(HttpServer* server, uint32_t waitMs);
