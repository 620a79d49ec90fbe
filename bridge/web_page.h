// The camera wall that kv2bridge serves at "/": an HTML page, its style sheet and its script,
// all compiled into the program. They hold no secret and need no token (the page asks for
// the token itself and sends it on every request it makes).
#pragma once
#include <string>

struct RouteReply;

// Whether path is one of the page's files; with reply, its reply into it. Any thread.
bool WebPageReply(const std::string& path, RouteReply* reply);
