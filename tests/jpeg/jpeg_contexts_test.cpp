// Decoder contexts are independent: two threads decoding streams with different quantisation
// tables at the same time give exactly what each gives alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "jpeg/jpeg_decoder.h"
#include "jpeg_test_util.h"

namespace {

std::vector<uint8_t> DecodeWith(JpegDecoder* d, const std::vector<uint8_t>& jpeg, int width, int height) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
    uint8_t* rows[1] = {out.data()};
    EXPECT_EQ(JpegDecodeFrameWith(d, jpeg.data(), uint32_t(jpeg.size()), rows, uint32_t(out.size()), 1, 0), 0);
    return out;
}

TEST(JpegContexts, ConcurrentDecodesMatchSingleDecodes) {
    const int w = 160, h = 112;
    const Picture picture = MakePicture(w, h, Content::Photo, 7);
    // Different qualities: different quantisation tables in each stream.
    const std::vector<uint8_t> streams[2] = {TurboCompress(picture, 422, 35), TurboCompress(picture, 420, 92)};
    std::vector<uint8_t> expected[2];
    for (int i = 0; i < 2; ++i) {
        JpegDecoder* alone = JpegDecoderCreate();
        ASSERT_NE(alone, nullptr);
        expected[i] = DecodeWith(alone, streams[i], w, h);
        JpegDecoderDestroy(alone);
    }
    ASSERT_NE(expected[0], expected[1]);

    int mismatches[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            JpegDecoder* d = JpegDecoderCreate();
            for (int round = 0; round < 40; ++round)
                if (DecodeWith(d, streams[i], w, h) != expected[i]) ++mismatches[i];
            JpegDecoderDestroy(d);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
}

// The same stream without its DQT segments: it uses the tables the context read last.
std::vector<uint8_t> WithoutTables(const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        const size_t length = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        if (jpeg[pos + 1] != 0xDB) out.insert(out.end(), jpeg.begin() + long(pos), jpeg.begin() + long(pos + 2 + length));
        pos += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + long(pos), jpeg.end());
    return out;
}

// A context keeps the tables of the last frame that carried them, for frames that carry none,
// and never sees another context's.
TEST(JpegContexts, TablesStayWithTheirContext) {
    const int w = 64, h = 32;
    const Picture picture = MakePicture(w, h, Content::Photo, 3);
    const std::vector<uint8_t> low = TurboCompress(picture, 422, 20), high = TurboCompress(picture, 422, 95);
    const std::vector<uint8_t> bare = WithoutTables(high);
    ASSERT_LT(bare.size(), high.size());
    JpegDecoder* a = JpegDecoderCreate();
    JpegDecoder* b = JpegDecoderCreate();
    const std::vector<uint8_t> fromHigh = DecodeWith(a, high, w, h);
    DecodeWith(b, low, w, h);
    EXPECT_EQ(DecodeWith(a, bare, w, h), fromHigh);  // a's tables are high's
    EXPECT_NE(DecodeWith(b, bare, w, h), fromHigh);  // b read only low's
    EXPECT_EQ(JpegDecodeFrameWith(nullptr, high.data(), uint32_t(high.size()), nullptr, 0, 1, 0), -1);
    JpegDecoderDestroy(nullptr);
    JpegDecoderDestroy(a);
    JpegDecoderDestroy(b);
}

}  // namespace
