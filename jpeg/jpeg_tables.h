// Fixed tables shared by the decoder and the encoder: the zig-zag order and the four
// Huffman tables of the JPEG standard's typical-table annex, which both ends always use.
#pragma once
#include <array>
#include <cstdint>

// kZigZag[k] is the natural (row-major) position of the k-th coefficient in scan order.
extern const std::array<uint8_t, 64> kZigZag;

// A Huffman table as the standard lists it: 16 counts of codes per length, then the values.
struct HuffmanTableDef {
    std::array<uint8_t, 16> bits;
    const uint8_t* values;
    int count;
};

// Index 0: DC luminance, 1: DC chrominance, 2: AC luminance, 3: AC chrominance.
extern const HuffmanTableDef kAnnexKTables[4];

// Canonical codes of a table (the standard's code-size and code generation): code and
// length for each value position, in the order of the value list. Cannot fail.
struct HuffmanCodes {
    std::array<uint16_t, 256> code;
    std::array<uint8_t, 256> length;
};
HuffmanCodes HuffmanBuildCodes(const HuffmanTableDef& def);
