// kv2cam's services: each listens on its own socket and runs its own threads. sim_camera
// starts every service of the list in services.cpp in order and stops them in reverse order.
// A new service (the UDP audio server, for one) is a SimService and a line in that list.
#pragma once
#include <memory>
#include <string>

struct SimContext;

class SimService {
public:
    virtual ~SimService() = default;
    virtual const char* Name() const = 0;
    // Opens its sockets and starts its threads. False with *error when it cannot.
    virtual bool Start(std::string* error) = 0;
    // Ends its threads and closes its sockets; returns within about a second.
    virtual void Stop() = 0;
};

using SimServiceFactory = std::unique_ptr<SimService> (*)(SimContext* context);

// The services in start order; the list ends with a null entry.
extern const SimServiceFactory kSimServices[];

// The TCP service: video stream, close requests, CGI commands and command lines.
std::unique_ptr<SimService> MakeStreamServer(SimContext* context);
