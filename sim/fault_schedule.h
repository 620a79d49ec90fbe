// kv2cam --fault-every: a service whose thread arms, every so many seconds, one fault picked
// at random (std::mt19937 with --seed, so a run can be repeated) on the running camera, and
// "kv2cam: fault NAME at SECONDS" is printed on standard output when each takes effect.
#pragma once
#include <memory>

class SimService;
struct SimContext;

// The service; it does nothing without --fault-every.
std::unique_ptr<SimService> MakeFaultSchedule(SimContext* context);
