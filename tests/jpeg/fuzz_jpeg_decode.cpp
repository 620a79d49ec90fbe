// libFuzzer target: any bytes as a camera frame. Every pixel stage must give exactly the
// reference decoder's result and pixels, and nothing may be written outside the picture.
#include "fuzz_jpeg_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The orientation comes from the length, so both are reached without a control byte
    // that would make the seed frames invalid.
    fuzz::CheckDecode(data, size, (size & 1) == 0);
    return 0;
}
