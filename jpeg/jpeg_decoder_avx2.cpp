#include "jpeg/jpeg_decoder_kernels.h"
void McuToPixelsAvx2(int32_t* blocks, uint32_t dcOnly, const int32_t* qpY,
                     const int32_t* qpC, bool is420, const McuTarget& target) {
    McuToPixelsScalar(blocks, dcOnly, qpY, qpC, is420, target);
}
