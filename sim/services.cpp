#include "sim/services.h"

// Start order. The UDP audio server goes here when it arrives.
const SimServiceFactory kSimServices[] = {
    MakeStreamServer,
    nullptr,
};
