// Constant tables of the deflate format, shared by the streaming inflater
// (method 8), the block inflater (method 9) and the explode decoder.
#pragma once

#include <array>
#include <cstdint>

namespace vt::inflate_tables {

// Extra-bits value that marks a length or distance code no stream may use.
constexpr uint8_t kInvalidExtra = 99;

// Length codes 257..287. Code 285 is the one place where Deflate64 differs:
// base 3 with 16 extra bits instead of the fixed length 258.
constexpr std::array<uint16_t, 31> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                                  35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr std::array<uint8_t, 31> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, kInvalidExtra,
                                                  kInvalidExtra};
constexpr std::array<uint16_t, 31> kLength64Base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                                                    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3,   0,  0};
constexpr std::array<uint8_t, 31> kLength64Extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                                    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, kInvalidExtra,
                                                    kInvalidExtra};

// Distance codes 0..31; 30 and 31 exist only in Deflate64 (64 KiB window).
constexpr std::array<uint16_t, 32> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// The order in which a dynamic header lists the code-length code lengths.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Lengths of the fixed literal/length code.
constexpr uint8_t FixedLitLenLength(unsigned sym) noexcept {
  return sym < 144 ? 8 : sym < 256 ? 9 : sym < 280 ? 7 : 8;
}

constexpr unsigned kFixedLitLenCodes = 288;
constexpr unsigned kFixedDistLength = 5;

}  // namespace vt::inflate_tables
