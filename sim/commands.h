// The camera's one-line commands on the TCP port: the CGI commands under "cgi-bin" and the
// raw motion-detection lines. The stream server hands every request that is not a stream
// open or close request to SimHandleCommand.
#pragma once
#include <string>

struct SimContext;

// One command: prefix is matched against the request's command words (the request without
// "GET /cgi-bin/", the credential part and the final "\r\n\r\n"). handle writes the reply
// bytes (empty = close without a reply).
struct SimCommand {
    const char* prefix;
    void (*handle)(SimContext* context, const std::string& words, std::string* reply);
};

// The commands the camera knows, in match order (longer prefixes first); ends with a null
// prefix. New commands are a line here.
extern const SimCommand kSimCommands[];

// Splits a command request into its words and credential; runs the matching command.
// Returns false when the request is no command the camera knows or its credential is wrong
// (the connection is then closed without a reply).
bool SimHandleCommand(SimContext* context, const std::string& request, std::string* reply);

// The authorization text of a request: the text after " Authorization: Basic " up to the
// next blank, '?' or CR; empty when absent.
std::string SimRequestAuthorization(const std::string& request);
