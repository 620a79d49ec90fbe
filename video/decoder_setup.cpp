#include "video/decoder_setup.h"

#include <mutex>
#include <new>

#include "jpeg/jpeg_decoder.h"
#include "state/control_state.h"

namespace {

CRITICAL_SECTION decodeLock;

}  // namespace

CRITICAL_SECTION* DecodeLock() { return &decodeLock; }

void DecoderStorageRelease(ControlState* s) {
    delete[] s->decoderBlock;
    s->decoderBlock = nullptr;
    // Serialised with decoding: another control's decode thread may be inside the decoder.
    EnterCriticalSection(DecodeLock());
    JpegDecoderRelease();
    LeaveCriticalSection(DecodeLock());
    s->lifetime->builtDecoder = false;
}

void JpegDecoderSetup(ControlState* s) {
    ControlLifetime* life = s->lifetime;
    if (!s->stopping) {
        EnterCriticalSection(DecodeLock());
        bool acquired = JpegDecoderAcquire();
        LeaveCriticalSection(DecodeLock());
        if (!acquired) return;
        s->decoderBlock = new (std::nothrow) uint8_t*[kRowTableEntries]();
        life->builtDecoder = true;
        return;
    }
    std::lock_guard lock(life->lock);
    if (!life->builtDecoder || life->liveWorkers > 0) return;  // the last worker frees it
    DecoderStorageRelease(s);
}
