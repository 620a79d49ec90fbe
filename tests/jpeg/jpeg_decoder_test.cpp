// The frame decoder against the bit-serial reference of its arithmetic (exact, on valid
// and hostile input, on every pixel stage) and against libjpeg-turbo (close).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "jpeg/jpeg_decoder.h"
#include "jpeg_test_util.h"

namespace {

// Every output buffer is filled with this value before a decode, so any byte past the picture that
// still holds it afterwards was left alone, and a stray write there shows up as a failed
// comparison.
constexpr uint8_t kGuard = 0xA5;

// The scalar kernel is always listed; AVX2 is added only when selecting it succeeds on this
// machine. Auto is selected again at the end, so the probe leaves the default choice in place for
// later calls.
std::vector<JpegKernel> Kernels() {
    std::vector<JpegKernel> k{JpegKernel::Scalar};
    if (JpegDecoderSelectKernel(JpegKernel::Avx2)) k.push_back(JpegKernel::Avx2);
    JpegDecoderSelectKernel(JpegKernel::Auto);
    return k;
}

// Installed as the sleep hook so that any pause the decoder asks for returns at once and tests do
// not wait.
void NoSleep(int32_t) {}

// Each test starts with the decoder acquired and the no-op hook set. TearDown undoes this in
// reverse order, and DecoderLifecycle shows that acquire and release are counted, so the pair must
// balance.
class Decoder : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here stops gtest from running the test body, so no decode runs
        // unacquired.
        ASSERT_TRUE(JpegDecoderAcquire());
        JpegDecoderSetSleepHook(NoSleep);
    }
    void TearDown() override {
        // ExpectSameAsReference leaves the last kernel it tried selected, so Auto is restored
        // before the next test.
        JpegDecoderSelectKernel(JpegKernel::Auto);
        JpegDecoderSetSleepHook(nullptr);
        JpegDecoderRelease();
    }
    // Decodes into a guard-filled buffer of `capacity` bytes (plus a guard tail).
    static int32_t Run(const std::vector<uint8_t>& j, std::vector<uint8_t>& buf, uint32_t capacity,
                       bool bottomUp) {
        // The 64 extra guard bytes lie beyond the capacity given to the decoder. For example, a
        // capacity of 16*16*3 = 768 gives an 832-byte buffer whose last 64 bytes must stay 0xA5.
        buf.assign(capacity + 64, kGuard);
        uint8_t* rows[1] = {buf.data()};
        // A single row pointer to the start of the buffer, the orientation flag, and a pause of 0
        // ms.
        return JpegDecodeFrame(j.data(), static_cast<uint32_t>(j.size()), rows, capacity,
                               bottomUp, 0);
    }
    // Decodes with the library (every kernel) and the reference; all must agree exactly.
    static void ExpectSameAsReference(const std::vector<uint8_t>& j, uint32_t capacity,
                                      ReferenceDecoder& ref, const char* what) {
        // The expected buffer has the same guard layout as Run's, so the two can be compared byte
        // for byte, tail included.
        std::vector<uint8_t> want(capacity + 64, kGuard);
        // The reference and every Run below decode bottom-up, so this comparison covers only that
        // orientation.
        const int32_t wantRc = ref.Decode(j.data(), static_cast<uint32_t>(j.size()), want.data(),
                                          capacity, true);
        // For each available kernel, the return code and the whole buffer must match. ASSERT stops
        // the test at the first kernel that differs.
        for (JpegKernel k : Kernels()) {
            ASSERT_TRUE(JpegDecoderSelectKernel(k));
            std::vector<uint8_t> got;
            const int32_t rc = Run(j, got, capacity, true);
            ASSERT_EQ(rc, wantRc) << what << " kernel " << int(k);
            ASSERT_TRUE(got == want) << what << " kernel " << int(k);
        }
    }
};

// One test picture: width, height, subsampling as 422 or 420 for TurboCompress, quality, and the
// kind of content.
struct Kind {
    int w, h, sub, quality;
    Content content;
};

// Several sizes are not whole MCUs (1x1, 17x9, 33x17, 100x50), so the partial edge blocks are
// covered. Noise, saturated and flat content sit next to photos.
const Kind kKinds[] = {
    {320, 240, 422, 85, Content::Photo},   {640, 480, 422, 95, Content::Photo},
    {704, 576, 420, 75, Content::Photo},   {320, 240, 420, 100, Content::Noise},
    {64, 48, 422, 100, Content::Saturated}, {100, 50, 420, 90, Content::Photo},
    {33, 17, 422, 60, Content::Noise},     {1, 1, 422, 90, Content::Photo},
    {17, 9, 420, 95, Content::Saturated},  {160, 112, 422, 50, Content::Flat},
    {720, 576, 422, 92, Content::Photo},
};

TEST_F(Decoder, MatchesReferenceExactlyOnEveryKernelAndLayout) {
    ReferenceDecoder ref;
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << " " << k.sub << " q" << k.quality);
        // The seed comes from the size, so each kind gets its own picture. For example, 320x240
        // gives 320*31+240 = 10160.
        const Picture p = MakePicture(k.w, k.h, k.content, k.w * 31 + k.h);
        const std::vector<uint8_t> j = TurboCompress(p, k.sub, k.quality);
        ASSERT_FALSE(j.empty());
        // The capacity is exactly 3 bytes per pixel, with no slack, so a picture that fits does so
        // exactly.
        const uint32_t cap = static_cast<uint32_t>(k.w * k.h * 3);
        ExpectSameAsReference(j, cap, ref, "valid");
        // Top-down is the same picture with its rows in the other order.
        std::vector<uint8_t> up, down;
        ASSERT_EQ(Run(j, up, cap, true), 0);
        ASSERT_EQ(Run(j, down, cap, false), 0);
        const size_t row = static_cast<size_t>(k.w) * 3;
        // Bottom-up row h-1-y must equal top-down row y. For 17x9, y = 0 compares up at offset
        // 8*51 with down at offset 0.
        for (int y = 0; y < k.h; ++y)
            ASSERT_EQ(0, std::memcmp(&up[(k.h - 1 - y) * row], &down[y * row], row)) << y;
        // Bytes from cap onward are the guard tail, and an exact fit must leave them all
        // unwritten.
        for (size_t i = cap; i < up.size(); ++i) ASSERT_EQ(up[i], kGuard);
    }
}

TEST_F(Decoder, CloseToLibjpegTurboWithReplicatedChroma) {
    for (const Kind& k : kKinds) {
        // Only photo content is compared with libjpeg-turbo; the other kinds are checked against
        // the reference only.
        if (k.content != Content::Photo) continue;
        SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << " " << k.sub << " q" << k.quality);
        const Picture p = MakePicture(k.w, k.h, k.content, k.w + k.h);
        const std::vector<uint8_t> j = TurboCompress(p, k.sub, k.quality);
        Picture theirs;
        ASSERT_TRUE(TurboDecompress(j, theirs, true));
        std::vector<uint8_t> ours;
        // Decoded top-down, the orientation compared with libjpeg-turbo's output.
        ASSERT_EQ(Run(j, ours, static_cast<uint32_t>(k.w * k.h * 3), false), 0);
        // Dropping the 64-byte guard tail gives both buffers the same length for Psnr.
        ours.resize(theirs.bgr.size());
        // Close, not exact: at least 45 dB PSNR against libjpeg-turbo.
        EXPECT_GE(Psnr(ours, theirs.bgr), 45.0);
    }
}

// Real pictures: ImageMagick's built-in images (the real program, not a stand-in that may
// be first on the PATH) through cjpeg at several samplings and qualities.
TEST_F(Decoder, RealPicturesFromCjpegCloseToLibjpegTurbo) {
    const std::string convert = "/usr/bin/convert", cjpeg = "/usr/bin/cjpeg";
    // A missing tool skips the test instead of failing it.
    if (access(convert.c_str(), X_OK) != 0 || access(cjpeg.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs ImageMagick's " << convert << " and libjpeg-turbo's " << cjpeg;
    const char* root = std::getenv("KV2_ROOT");
    // The directory name carries the process id, so concurrent runs do not share files. It lives
    // under KV2_ROOT when that is set, else under /tmp.
    const std::filesystem::path dir = std::filesystem::path(root ? root : "/tmp") / ("jpeg-real-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The sample factors 2x1 and 2x2 are the 4:2:2 and 4:2:0 layouts that the header table
    // accepts.
    const struct { const char* sample; int quality; } codings[] = {{"2x1", 75}, {"2x1", 95}, {"2x2", 60}, {"2x2", 90}};
    int decoded = 0;
    for (const char* image : {"rose", "wizard", "logo", "granite", "netscape"}) {
        const std::string ppm = (dir / (std::string(image) + ".ppm")).string();
        // If one image cannot be made, the failure is recorded and its four codings are skipped.
        // decoded then ends below 20, so the final check fails as well.
        if (std::system((convert + " " + image + ": " + ppm + " 2>/dev/null").c_str()) != 0) {
            ADD_FAILURE() << convert << " could not make " << image;
            continue;
        }
        for (const auto& c : codings) {
            SCOPED_TRACE(::testing::Message() << image << " " << c.sample << " q" << c.quality);
            const std::string jpg = (dir / (std::string(image) + "-" + c.sample + "-" + std::to_string(c.quality) + ".jpg")).string();
            ASSERT_EQ(std::system((cjpeg + " -sample " + c.sample + " -quality " + std::to_string(c.quality) + " " + ppm +
                                   " > " + jpg).c_str()), 0);
            std::ifstream in(jpg, std::ios::binary);
            const std::vector<uint8_t> j((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Picture theirs;
            ASSERT_TRUE(TurboDecompress(j, theirs, true));
            std::vector<uint8_t> ours;
            // The picture size is known only after libjpeg-turbo decodes it, so its output size
            // becomes the capacity.
            ASSERT_EQ(Run(j, ours, static_cast<uint32_t>(theirs.bgr.size()), false), 0);
            ours.resize(theirs.bgr.size());
            EXPECT_GE(Psnr(ours, theirs.bgr), 45.0) << theirs.width << "x" << theirs.height;
            ++decoded;
        }
    }
    std::filesystem::remove_all(dir);
    // Five images times four codings gives 20 decodes.
    EXPECT_EQ(decoded, 20);
}

TEST_F(Decoder, FlatGreyGivesEqualChannelsInEveryPixel) {
    const Picture p = MakePicture(48, 32, Content::Flat, 1);
    const std::vector<uint8_t> j = TurboCompress(p, 422, 90);
    std::vector<uint8_t> out;
    ASSERT_EQ(Run(j, out, 48 * 32 * 3, true), 0);
    for (int i = 0; i < 48 * 32; ++i) {
        // Each channel must be exactly 128. Any offset or difference in rounding between channels
        // for neutral chroma would break this.
        EXPECT_EQ(out[i * 3], 128);
        EXPECT_EQ(out[i * 3 + 1], 128);
        EXPECT_EQ(out[i * 3 + 2], 128);
    }
}

// Hostile data: random changes to valid frames must give exactly the reference's result
// (same failures, same bit positions after failures) and nothing outside the picture.
TEST_F(Decoder, HostileMutationsMatchReferenceAndStayInBounds) {
    ReferenceDecoder ref;
    // The fixed seed makes the 900 mutated frames (300 per base) the same on every run.
    std::mt19937 rng(12345);
    const Kind bases[] = {{64, 32, 422, 95, Content::Photo}, {48, 48, 420, 100, Content::Noise},
                          {40, 24, 422, 75, Content::Saturated}};
    for (const Kind& k : bases) {
        const std::vector<uint8_t> base =
            TurboCompress(MakePicture(k.w, k.h, k.content, 7), k.sub, k.quality);
        // EntropyStart marks the first byte of entropy data. Modes 0, 1 and 3 edit only from
        // there, and mode 4 only before it.
        const size_t scan = EntropyStart(base);
        ASSERT_GT(scan, 0u);
        const uint32_t cap = static_cast<uint32_t>(k.w * k.h * 3);
        for (int iter = 0; iter < 300; ++iter) {
            std::vector<uint8_t> j = base;
            // The mode cycles with the iteration, so each of the five modes runs 60 times per
            // base.
            const int mode = iter % 5;
            std::uniform_int_distribution<size_t> anyPos(0, j.size() - 1), dataPos(scan, j.size() - 1);
            if (mode == 0) {  // random entropy bytes, rich in 0xFF
                // Roughly one byte in four becomes 0xFF, so markers, stuffed zeros and lone 0xFF
                // bytes come up often.
                for (size_t i = scan; i < j.size(); ++i) j[i] = rng() % 4 == 0 ? 0xFF : rng() & 0xFF;
            } else if (mode == 1) {  // a few flipped bits in the entropy data
                for (int n = 0; n < 3; ++n) j[dataPos(rng)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            } else if (mode == 2) {  // truncation anywhere
                // The new length ranges from 0 to size-1, so an empty frame can occur.
                j.resize(anyPos(rng));
            } else if (mode == 3) {  // all-ones runs: overlong codes
                const size_t at = dataPos(rng);
                // Pairs of 0xFF are written at a stride of 2 over at most 6 bytes from the chosen
                // position, stopping at the end of the frame.
                for (size_t i = at; i < j.size() && i < at + 6; i += 2) { j[i] = 0xFF; if (i + 1 < j.size()) j[i + 1] = 0xFF; }
            } else {  // random header bytes
                // Taking the position modulo scan keeps both edits inside the headers.
                for (int n = 0; n < 2; ++n) j[anyPos(rng) % scan] = static_cast<uint8_t>(rng());
            }
            // The header may now claim another size: give room for the largest a header
            // could pass within the capacity check, with guards behind.
            ExpectSameAsReference(j, cap, ref, "mutated");
        }
    }
}

// Blocks that decode to extreme coefficients: large quantisation values and DC drift
// overflow 32 bits on purpose; every path must wrap the same way.
TEST_F(Decoder, ExtremeCoefficientsWrapIdenticallyOnEveryKernel) {
    ReferenceDecoder ref;
    std::vector<uint8_t> j = TurboCompress(MakePicture(64, 64, Content::Noise, 3), 422, 100);
    // Replace both quantisation tables by 255 everywhere.
    for (size_t i = 2; i + 4 < j.size();) {
        const size_t len = (size_t{j[i + 2]} << 8) | j[i + 3];
        // The table entries start 5 bytes into the segment, after the marker, the two length bytes
        // and the precision/table byte. The len-3 bytes after that are overwritten, so a 67-byte
        // DQT gets all 64 entries set to 255.
        if (j[i + 1] == 0xDB) std::memset(&j[i + 5], 255, len - 3);
        if (j[i + 1] == 0xDA) break;
        i += 2 + len;
    }
    const size_t scan = EntropyStart(j);
    std::mt19937 rng(99);
    for (int iter = 0; iter < 50; ++iter) {
        std::vector<uint8_t> k = j;
        // Codes for DC category 11 with all-ones value bits over and over: 1111 1111 0 + 11 ones.
        for (size_t i = scan; i + 1 < k.size(); ++i) k[i] = static_cast<uint8_t>(rng() | (iter & 1 ? 0xF0 : 0));
        ExpectSameAsReference(k, 64 * 64 * 3, ref, "extreme");
    }
}

// The length field is big-endian and counts its own two bytes. For example, a 10-byte body gets
// 0x00 0x0C.
std::vector<uint8_t> Segment(uint8_t marker, std::vector<uint8_t> body) {
    body.insert(body.begin(), {0xFF, marker, static_cast<uint8_t>((body.size() + 2) >> 8),
                               static_cast<uint8_t>(body.size() + 2)});
    return body;
}

// A frame built from parts: SOI, the given segments, then SOS and entropy data of `base`.
std::vector<uint8_t> Frame(const std::vector<std::vector<uint8_t>>& segs, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> f{0xFF, 0xD8};
    for (const auto& s : segs) f.insert(f.end(), s.begin(), s.end());
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
}

// An 8-bit SOF0 with the height before the width. Component ids run from 1, luma uses quantisation
// table 0 and chroma uses table 1. With comps = 1 only s1 is used.
std::vector<uint8_t> Sof(int w, int h, uint8_t s1, uint8_t s2, uint8_t s3, int comps = 3) {
    std::vector<uint8_t> b{8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), uint8_t(comps)};
    const uint8_t samp[3] = {s1, s2, s3};
    for (int c = 0; c < comps; ++c) b.insert(b.end(), {uint8_t(c + 1), samp[c], uint8_t(c ? 1 : 0)});
    return Segment(0xC0, b);
}

// len is the segment's length field, so the body is len-2 bytes, all 1 except the first, which is
// the precision/table byte. At 132, b[65] is the second table's precision/table byte.
std::vector<uint8_t> Dqt(size_t len, uint8_t pqtq) {
    std::vector<uint8_t> b(len - 2, 1);
    b[0] = pqtq;
    if (len == 132) b[65] = 1;
    return Segment(0xDB, b);
}

// Three components with ids 1 to 3, luma on tables 0/0 and chroma on 1/1, spectral range 0 to 63,
// and no successive approximation.
std::vector<uint8_t> Sos() {
    return Segment(0xDA, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
}

TEST_F(Decoder, HeaderFailureTable) {
    // All-zero bytes decode as the shortest codes, enough to fill the few MCUs of a 16x16 picture.
    const std::vector<uint8_t> data(64, 0x00);  // entropy data: all-zero codes
    std::vector<uint8_t> sos = Sos();
    // The SOS header with its data is the tail of every frame in the table that has one.
    sos.insert(sos.end(), data.begin(), data.end());
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        int32_t rc;
    } cases[] = {
        {"valid 4:2:2", Frame({Dqt(67, 0), Dqt(67, 1), Sof(16, 8, 0x21, 0x11, 0x11)}, sos), 0},
        {"valid 4:2:0, one DQT of two tables", Frame({Dqt(132, 0x33), Sof(16, 16, 0x22, 0x11, 0x11)}, sos), 0},
        {"DQT of 16-bit precision", Frame({Dqt(67, 0x10), Sof(16, 8, 0x21, 0x11, 0x11)}, sos), -1},
        {"DQT table number 2", Frame({Dqt(67, 0x02), Sof(16, 8, 0x21, 0x11, 0x11)}, sos), -1},
        {"DQT length 66", Frame({Dqt(66, 0), Sof(16, 8, 0x21, 0x11, 0x11)}, sos), -1},
        {"DQT length 68", Frame({Dqt(68, 0), Sof(16, 8, 0x21, 0x11, 0x11)}, sos), -1},
        {"DQT length 131", Frame({Dqt(131, 0), Sof(16, 8, 0x21, 0x11, 0x11)}, sos), -1},
        {"DQT length 133", Frame({Dqt(133, 0), Sof(16, 8, 0x21, 0x11, 0x11)}, sos), -1},
        {"4:4:4", Frame({Dqt(67, 0), Sof(16, 8, 0x11, 0x11, 0x11)}, sos), -1},
        {"4:1:1", Frame({Dqt(67, 0), Sof(32, 8, 0x41, 0x11, 0x11)}, sos), -1},
        {"chroma 0x21", Frame({Dqt(67, 0), Sof(16, 8, 0x21, 0x21, 0x11)}, sos), -1},
        {"one component", Frame({Dqt(67, 0), Sof(16, 8, 0x21, 0, 0, 1)}, sos), -1},
        {"SOS without SOF0", Frame({Dqt(67, 0)}, sos), -1},
        {"segment length 1", Frame({Segment(0xE0, {}), {0xFF, 0xE1, 0x00, 0x01}}, sos), -1},
        {"segment past the data", Frame({Sof(16, 8, 0x21, 0x11, 0x11)}, {0xFF, 0xE1, 0x40, 0x00, 1, 2, 3}), -1},
        {"SOS past the data", Frame({Sof(16, 8, 0x21, 0x11, 0x11)}, {0xFF, 0xDA, 0x40, 0x00, 1, 2, 3}), -1},
        {"no marker at all", std::vector<uint8_t>(100, 0x12), -1},
        {"three bytes", {0xFF, 0xD8, 0xFF}, -1},
        {"empty", {}, -1},
        {"fill bytes and garbage first", Frame({{0x00, 0x13, 0xFF, 0xFF}, Sof(16, 8, 0x21, 0x11, 0x11)}, sos), 0},
        {"DRI, APP, COM skipped", Frame({Segment(0xDD, {0, 4}), Segment(0xE5, {1, 2}), Segment(0xFE, {'x'}), Sof(16, 8, 0x21, 0x11, 0x11)}, sos), 0},
        {"zero size", Frame({Sof(0, 0, 0x21, 0x11, 0x11)}, sos), 0},
    };
    ReferenceDecoder ref;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out;
        // Every case gets room for a 16x16 picture, the largest the table declares.
        EXPECT_EQ(Run(c.frame, out, 16 * 16 * 3, true), c.rc);
        if (c.rc != 0) {
            // A refused frame must leave the whole buffer, guard tail included, unwritten.
            for (uint8_t b : out) ASSERT_EQ(b, kGuard);
        }
        ExpectSameAsReference(c.frame, 16 * 16 * 3, ref, c.what);
    }
}

TEST_F(Decoder, SizeCheckAgainstCapacity) {
    // 720*576*3 = 1244160, so the capacity fits this frame exactly.
    const std::vector<uint8_t> pic = TurboCompress(MakePicture(720, 576, Content::Photo, 5), 422, 80);
    std::vector<uint8_t> out;
    EXPECT_EQ(Run(pic, out, 1244160, true), 0);
    // The same frame claiming one more row no longer fits.
    std::vector<uint8_t> taller = pic;
    for (size_t i = 2; i + 8 < taller.size();) {
        // Bytes 5 and 6 of SOF0 hold the height, 576 = 0x0240. Setting the low byte to 0x41 gives
        // 577, which needs 2160 more bytes than the capacity.
        if (taller[i + 1] == 0xC0) { taller[i + 6] = 0x41; break; }  // 576 -> 577
        i += 2 + ((size_t{taller[i + 2]} << 8) | taller[i + 3]);
    }
    EXPECT_EQ(Run(taller, out, 1244160, true), -1);
    // The size check rejects the frame before any pixel is written.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard);
}

TEST_F(Decoder, DhtSegmentsAreIgnored) {
    const std::vector<uint8_t> j = TurboCompress(MakePicture(64, 32, Content::Photo, 2), 422, 90);
    std::vector<uint8_t> bogus = j;
    // A DHT with a made-up table right after SOI: all codes of length 1.
    const std::vector<uint8_t> dht = Segment(0xC4, {0x00, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6});
    bogus.insert(bogus.begin() + 2, dht.begin(), dht.end());
    std::vector<uint8_t> a, b;
    ASSERT_EQ(Run(j, a, 64 * 32 * 3, true), 0);
    ASSERT_EQ(Run(bogus, b, 64 * 32 * 3, true), 0);
    EXPECT_TRUE(a == b);
}

TEST_F(Decoder, TruncatedFrameLeavesTheRestAsItWas) {
    const int w = 160, h = 128;
    const std::vector<uint8_t> j = TurboCompress(MakePicture(w, h, Content::Photo, 8), 420, 90);
    const size_t scan = EntropyStart(j);
    // Headers plus half of the entropy data, with no EOI.
    std::vector<uint8_t> cut(j.begin(), j.begin() + scan + (j.size() - scan) / 2);
    std::vector<uint8_t> full, part;
    ASSERT_EQ(Run(j, full, w * h * 3, false), 0);
    ASSERT_EQ(Run(cut, part, w * h * 3, false), 0);
    const size_t row = w * 3;
    // The first 16 rows are one 4:2:0 MCU row, and they must match the full decode.
    EXPECT_EQ(0, std::memcmp(full.data(), part.data(), row * 16));  // first MCU row decoded
    // The last MCU row of the top-down picture must not be touched at all.
    for (size_t i = (h - 16) * row; i < size_t(h) * row; ++i) ASSERT_EQ(part[i], kGuard);
    ReferenceDecoder ref;
    ExpectSameAsReference(cut, w * h * 3, ref, "truncated");
}

TEST_F(Decoder, FrameWithoutDqtUsesThePreviousTables) {
    const Picture p = MakePicture(64, 32, Content::Photo, 4);
    const std::vector<uint8_t> q90 = TurboCompress(p, 422, 90), q50 = TurboCompress(p, 422, 50);
    std::vector<uint8_t> bare;  // q90 without its DQT segments
    // SOI bytes are copied one at a time. Each later segment before SOS is copied unless it is a
    // DQT, and then everything from SOS onward is copied in one step.
    for (size_t i = 0; i < q90.size();) {
        if (i >= 2 && q90[i] == 0xFF && q90[i + 1] != 0xDA) {
            const size_t len = 2 + ((size_t{q90[i + 2]} << 8) | q90[i + 3]);
            if (q90[i + 1] != 0xDB) bare.insert(bare.end(), q90.begin() + i, q90.begin() + i + len);
            i += len;
            continue;
        }
        if (i >= 2) { bare.insert(bare.end(), q90.begin() + i, q90.end()); break; }
        bare.push_back(q90[i++]);
    }
    std::vector<uint8_t> want, got, other;
    ASSERT_EQ(Run(q90, want, 64 * 32 * 3, true), 0);
    // The decoder still holds q90's tables from the previous call, so bare must decode to the same
    // picture.
    ASSERT_EQ(Run(bare, got, 64 * 32 * 3, true), 0);
    EXPECT_TRUE(want == got);
    ASSERT_EQ(Run(q50, other, 64 * 32 * 3, true), 0);
    // The q50 decode in between replaced the kept tables, so the same bare frame now gives other
    // pixels.
    ASSERT_EQ(Run(bare, got, 64 * 32 * 3, true), 0);
    EXPECT_FALSE(want == got);  // now dequantised with the q50 tables
}

// The pause comes once per picture, after the upper half and before the lower half.
int g_sleeps = 0, g_sleptMs = 0;
// Points at the buffer that CountingSleep inspects during the pause.
std::vector<uint8_t>* g_watched = nullptr;
bool g_upperDoneLowerUntouched = false;
// Counts the pauses and records the requested length. At the moment of the pause it checks that
// each of the top 32 rows has at least one written byte and that rows 32 to 63 are still all
// guard.
void CountingSleep(int32_t ms) {
    ++g_sleeps;
    g_sleptMs = ms;
    const std::vector<uint8_t>& b = *g_watched;
    const size_t row = 64 * 3, half = row * 32;  // rows 0..31 of a 64x64 top-down picture
    bool upper = true, lower = true;
    for (size_t r = 0; r < 32; ++r) {
        bool written = false;
        for (size_t i = 0; i < row; ++i) written = written || b[r * row + i] != kGuard;
        upper = upper && written;
    }
    for (size_t i = half; i < 2 * half; ++i) lower = lower && b[i] == kGuard;
    g_upperDoneLowerUntouched = upper && lower;
}

TEST_F(Decoder, PausesOnceAtHalfHeight) {
    const std::vector<uint8_t> j = TurboCompress(MakePicture(64, 64, Content::Noise, 9), 422, 90);
    std::vector<uint8_t> buf(64 * 64 * 3, kGuard);
    g_watched = &buf;
    JpegDecoderSetSleepHook(CountingSleep);
    uint8_t* rows[1] = {buf.data()};
    // Orientation 0 is top-down, matching the hook's row layout, and 17 is the pause in
    // milliseconds.
    ASSERT_EQ(JpegDecodeFrame(j.data(), uint32_t(j.size()), rows, uint32_t(buf.size()), 0, 17), 0);
    EXPECT_EQ(g_sleeps, 1);
    EXPECT_EQ(g_sleptMs, 17);
    EXPECT_TRUE(g_upperDoneLowerUntouched);
}

// The rows sink hears of each MCU row once it is done: counts grow by the MCU height to the
// picture height, and the rows announced already hold their final bytes (bottom-up, as the
// decode thread stores them), whole frames and cut ones alike.
TEST_F(Decoder, RowsSinkAnnouncesOnlyFinishedRows) {
    struct Heard {
        const std::vector<uint8_t>* buffer;
        int width, height;
        std::vector<int> counts;
        std::vector<std::vector<uint8_t>> seen;  // the announced rows' bytes when announced
    };
    // Neither height is a whole number of MCUs: 50 with 16-row MCUs and 17 with 8-row ones, so the
    // last announcement is partial.
    for (const Kind& k : {Kind{100, 50, 420, 90, Content::Photo}, Kind{33, 17, 422, 60, Content::Noise}}) {
        const std::vector<uint8_t> whole = TurboCompress(MakePicture(k.w, k.h, k.content, 3), k.sub, k.quality);
        // The cut frame keeps the headers and only 40 entropy bytes.
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + EntropyStart(whole) + 40);
        for (const std::vector<uint8_t>* j : {&whole, &cut}) {
            const size_t row = size_t(k.w) * 3;
            std::vector<uint8_t> buf(row * k.h, kGuard);
            Heard heard{&buf, 0, 0, {}, {}};
            const JpegRowsSink sink{[](void* context, int width, int height, int rowsFromTop) {
                                        auto* h = static_cast<Heard*>(context);
                                        h->width = width;
                                        h->height = height;
                                        h->counts.push_back(rowsFromTop);
                                        // In a bottom-up buffer the rows counted from the top are
                                        // the last bytes in memory, so the copy is taken from the
                                        // end.
                                        const size_t bytes = size_t(width) * 3 * size_t(rowsFromTop);
                                        // bottom-up: the top rows are the last in memory
                                        h->seen.emplace_back(h->buffer->end() - std::ptrdiff_t(bytes), h->buffer->end());
                                    },
                                    &heard};
            uint8_t* rows[1] = {buf.data()};
            // With a null context the call fails at once and the sink is never called.
            ASSERT_EQ(JpegDecodeFrameWith(nullptr, j->data(), uint32_t(j->size()), rows, uint32_t(buf.size()), 1, 0,
                                          &sink),
                      -1);  // no context: refused, nothing heard
            ASSERT_TRUE(heard.counts.empty());
            JpegDecoder* d = JpegDecoderCreate();
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(JpegDecodeFrameWith(d, j->data(), uint32_t(j->size()), rows, uint32_t(buf.size()), 1, 0, &sink), 0);
            JpegDecoderDestroy(d);
            const int mcu = k.sub == 420 ? 16 : 8;
            EXPECT_EQ(heard.width, k.w);
            EXPECT_EQ(heard.height, k.h);
            // One announcement per MCU row, rounded up: 50 rows in 16-row MCUs give 4, and 17 rows
            // in 8-row MCUs give 3.
            ASSERT_EQ(heard.counts.size(), size_t((k.h + mcu - 1) / mcu));
            for (size_t i = 0; i < heard.counts.size(); ++i) {
                // Counts grow by one MCU height and the last is clipped to the height. For 100x50
                // at 4:2:0 that is 16, 32, 48, 50.
                EXPECT_EQ(heard.counts[i], std::min(int(i + 1) * mcu, k.h));
                // The bytes copied at each announcement must equal the final bytes at the same
                // offset from the end of the buffer.
                EXPECT_TRUE(std::equal(heard.seen[i].begin(), heard.seen[i].end(), buf.end() - std::ptrdiff_t(heard.seen[i].size())))
                    << "rows announced at step " << i << " changed later";
            }
        }
    }
}

TEST_F(Decoder, TransformConstantsFollowFromSinglePrecisionCosines) {
    float c[8];
    // Cosines of k*pi/16 rounded to float before scaling, as the checks below need.
    for (int k = 0; k < 8; ++k) c[k] = static_cast<float>(std::cos(k * M_PI / 16));
    // (0.92388 + 0.38268) * 256 = 334.48, truncated to 334 and doubled to 668. In the same way
    // 0.5412 gives 138 then 276, 0.38268 gives 97 then 194, and 0.70711 gives 181 then 362.
    EXPECT_EQ(2 * int(std::trunc((c[2] + c[6]) * 256)), 668);
    EXPECT_EQ(2 * int(std::trunc((c[2] - c[6]) * 256)), 276);
    EXPECT_EQ(2 * int(std::trunc(c[6] * 256)), 194);
    EXPECT_EQ(2 * int(std::trunc(c[4] * 256)), 362);
    // A flat block of dequantised DC value D gives 32 x D + 32768, i.e. sample D/8 + 128.
    const Picture p = MakePicture(16, 8, Content::Flat, 0);
    std::vector<uint8_t> out;
    ASSERT_EQ(Run(TurboCompress(p, 422, 100), out, 16 * 8 * 3, true), 0);
    // The first byte of a flat block must land on 128.
    EXPECT_EQ(out[0], 128);
}

TEST(DecoderLifecycle, DecodesOnlyWhileAcquired) {
    const std::vector<uint8_t> j = TurboCompress(MakePicture(16, 8, Content::Photo, 1), 422, 90);
    std::vector<uint8_t> buf(16 * 8 * 3);
    uint8_t* rows[1] = {buf.data()};
    auto decode = [&] { return JpegDecodeFrame(j.data(), uint32_t(j.size()), rows, uint32_t(buf.size()), 1, 0); };
    // A release with no matching acquire changes nothing, so decoding is still refused.
    JpegDecoderRelease();  // unmatched: nothing happens
    EXPECT_EQ(decode(), -1);
    ASSERT_TRUE(JpegDecoderAcquire());
    // Two acquires need two releases before decoding is refused again.
    ASSERT_TRUE(JpegDecoderAcquire());
    EXPECT_EQ(decode(), 0);
    JpegDecoderRelease();
    EXPECT_EQ(decode(), 0);  // one user left
    JpegDecoderRelease();
    EXPECT_EQ(decode(), -1);
    ASSERT_TRUE(JpegDecoderAcquire());  // a later start works again
    EXPECT_EQ(decode(), 0);
    JpegDecoderRelease();
    uint8_t* none[1] = {nullptr};
    // A null row pointer is refused with -1 even while the decoder is not acquired.
    EXPECT_EQ(JpegDecodeFrame(j.data(), uint32_t(j.size()), none, 100000, 1, 0), -1);
}

}  // namespace
