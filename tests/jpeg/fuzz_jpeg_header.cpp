// libFuzzer target for the header scan: the input is a list of edits applied to a valid
// frame from our encoder (set, insert or delete a byte in its headers, or cut the frame
// short anywhere), so nearly every run reaches the markers, lengths, tables and sampling
// checks with the rest of the frame intact. The result is checked as for any frame.
#include <algorithm>
#include <array>
#include <cstddef>

#include "fuzz_jpeg_common.h"
#include "jpeg/jpeg_encoder.h"

namespace {

// Valid frames of a few sizes (whole MCUs and not), made once.
std::vector<uint8_t> BaseFrame(int which) {
    static const std::array<std::vector<uint8_t>, 3> frames = [] {
        std::array<std::vector<uint8_t>, 3> f;
        const int sizes[3][2] = {{48, 16}, {33, 17}, {1, 1}};
        for (int i = 0; i < 3; ++i) {
            const int w = sizes[i][0], h = sizes[i][1];
            std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
            for (size_t j = 0; j < px.size(); ++j) px[j] = static_cast<uint8_t>(j * 37 + (j / 3) * 11);
            if (EncodeBitmapToJpeg(px.data(), w, h, f[i]) != 1) std::abort();
        }
        return f;
    }();
    return frames[which % 3];
}

// Edits are placed relative to the 0xFF bytes among the first bytes: the markers of the
// 640 header bytes and a few in the data after them.
constexpr size_t kEditSpan = 700;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> frame = BaseFrame(data[0]);
    const bool bottomUp = (data[0] & 0x80) == 0;
    // Each edit is 4 bytes: what to do, which 0xFF byte of the headers it is relative to
    // (markers start there), the distance from it, and a value. Addressing by marker
    // makes a change to a given field of a given segment a likely input.
    std::vector<size_t> marks;
    for (size_t i = 1; i + 4 <= size; i += 4) {
        marks.clear();
        const size_t span = std::min(frame.size(), kEditSpan);
        for (size_t j = 0; j < span; ++j)
            if (frame[j] == 0xFF) marks.push_back(j);
        const size_t base = marks.empty() ? 0 : marks[data[i + 1] % marks.size()];
        const size_t at = base + data[i + 2];
        const uint8_t value = data[i + 3];
        switch (data[i] % 5) {
            case 0:  // set a byte
                if (at < frame.size()) frame[at] = value;
                break;
            case 1:  // add to a byte: lengths and sizes one or two off their limits
                if (at < frame.size()) frame[at] = static_cast<uint8_t>(frame[at] + value);
                break;
            case 2:  // insert a byte
                frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(std::min(at, frame.size())), value);
                break;
            case 3:  // delete a byte
                if (at < frame.size()) frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default:  // cut the frame short, anywhere
                frame.resize(((size_t{data[i + 2]} << 8) | value) % (frame.size() + 1));
                break;
        }
    }
    fuzz::CheckDecode(frame.data(), frame.size(), bottomUp);
    return 0;
}
