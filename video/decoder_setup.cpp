/*
 * Creates and frees a control's decoder context and row table. JpegDecoderSetup builds both while
 * the stopping flag is clear. Once the flag is set, it frees them through DecoderStorageRelease
 * under the lifetime lock, but only when they were built and no worker is still running.
 */
#include "video/decoder_setup.h"

#include <mutex>
#include <new>

#include "jpeg/jpeg_decoder.h"
#include "state/control_state.h"

void DecoderStorageRelease(ControlState* s) {
    delete[] s->decoderBlock;
    s->decoderBlock = nullptr;
    JpegDecoderDestroy(s->decoder);
    s->decoder = nullptr;
    s->lifetime->builtDecoder = false;
}

void JpegDecoderSetup(ControlState* s) {
    ControlLifetime* life = s->lifetime;
    if (!s->stopping) {
        s->decoder = JpegDecoderCreate();
        if (!s->decoder) return;
        s->decoderBlock = new (std::nothrow) uint8_t*[kRowTableEntries]();
        life->builtDecoder = true;
        return;
    }
    std::lock_guard lock(life->lock);
    if (!life->builtDecoder || life->liveWorkers > 0) return;  // the last worker frees it
    DecoderStorageRelease(s);
}
