// Baseline JPEG decoder for the camera's frames: SOF0, Y/Cb/Cr with 4:2:2 or 4:2:0
// sampling, the standard's typical Huffman tables, no restart intervals. Output is 24-bit
// blue-green-red, rows of width x 3 bytes without padding, bottom-up or top-down.
//
// Arithmetic: every sum, difference and product of the entropy decoder and the transform
// is 32-bit two's complement with wrap-around, and shifts are arithmetic. On any stream a
// real encoder can produce nothing wraps, so the results are those of the plain integer
// formulas; on hostile streams the results are still defined (and equal on every code
// path), only meaningless.
#pragma once
#include <cstdint>

// A decoder context: the stream's quantisation tables (a frame without them uses the last
// ones read) and the block store. Each thread that decodes uses its own; contexts share
// nothing writable, so they decode at the same time without a lock.
struct JpegDecoder;
// Null when memory cannot be had. Any thread.
JpegDecoder* JpegDecoderCreate();
// Null does nothing.
void JpegDecoderDestroy(JpegDecoder* decoder);

// The shared context of JpegDecodeFrame: made on the first acquire, counted per user, freed
// with the last release (its tables with it). Returns false (and counts nothing) when memory
// cannot be had. Must not run concurrently with JpegDecodeFrame. A release without a matching
// acquire does nothing.
bool JpegDecoderAcquire();
void JpegDecoderRelease();

// Decodes one frame. data/length: the JPEG bytes (bytes before the first 0xFF are
// skipped). rows[0] is the start of a contiguous buffer of capacity bytes. bottomUp != 0
// stores the top picture row last. pauseMs is slept once, before the first MCU row at or
// below half height.
// Returns 0 when the headers were accepted and the MCU loop ran, even when the entropy
// data ended or failed early (MCU rows that fail are skipped; what they would have covered
// keeps its previous contents). Returns -1 - with the output untouched - when the headers
// are rejected, width x height x 3 exceeds capacity, a pointer is null, the decoder is
// not acquired (null context), or memory for a frame above 136 KiB cannot be had. Never
// writes outside the picture's width x height x 3 bytes.
// JpegDecodeFrame uses the shared context (callers serialise their use of it);
// JpegDecodeFrameWith the given one, which one thread at a time may use.
int32_t JpegDecodeFrame(const uint8_t* data, uint32_t length, uint8_t** rows,
                        uint32_t capacity, int32_t bottomUp, int32_t pauseMs);
// Told after each MCU row that the picture's top rowsFromTop rows (of its width x height,
// from its headers) hold their last bytes for this frame, so a caller can work on them while
// they are still in the cache. Called on the decoding thread; must not decode.
struct JpegRowsSink {
    void (*rowsFinal)(void* context, int width, int height, int rowsFromTop);
    void* context;
};
int32_t JpegDecodeFrameWith(JpegDecoder* decoder, const uint8_t* data, uint32_t length, uint8_t** rows,
                            uint32_t capacity, int32_t bottomUp, int32_t pauseMs,
                            const JpegRowsSink* sink = nullptr);

// The pause is taken through this hook so that tests and benchmarks can run without it.
// Null restores the default (std::this_thread::sleep_for).
using JpegSleepHook = void (*)(int32_t ms);
void JpegDecoderSetSleepHook(JpegSleepHook hook);

// Which pixel stage the decoder uses. Auto picks the fastest the processor supports.
enum class JpegKernel { Auto, Scalar, Avx2 };
// Returns false (and keeps the current choice) when the processor lacks the kernel.
bool JpegDecoderSelectKernel(JpegKernel kernel);
