#include "sim/services.h"

#include "sim/audio_server.h"
#include "sim/fault_schedule.h"

// Start order. The UDP audio server goes here when it arrives.
const SimServiceFactory kSimServices[] = {
    MakeStreamServer,
    MakeAudioServer,
    MakeFaultSchedule,
    nullptr,
};
