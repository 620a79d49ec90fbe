// The decoder's Start/Stop step over a control's state.
#include <new>

#include "control/control_state.h"
#include "jpeg/jpeg_decoder.h"

int JpegDecoderSetup(ControlState& state) {
    if (!state.stopping.load()) {
        if (state.decoderBlock != nullptr) return 1;  // already started
        uint8_t** rows = new (std::nothrow) uint8_t*[kRowTableEntries]();
        if (rows == nullptr) return 0;
        if (!JpegDecoderAcquire()) {
            delete[] rows;
            return 0;
        }
        state.decoderBlock = rows;
        return 1;
    }
    if (state.decoderBlock == nullptr) return 1;  // nothing was built
    delete[] state.decoderBlock;
    state.decoderBlock = nullptr;
    JpegDecoderRelease();
    return 1;
}
