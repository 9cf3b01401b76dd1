// How building a canonical Huffman decoding table ended; both table builders
// (inflate's packed tables and the block decoder's linked ones) say it in
// these words.
#pragma once

#include <cstdint>

namespace vt {

enum class THuffmanBuild : uint8_t {
  Complete,
  LoneCode,        // one code of length 1: the one incomplete code deflate allows
  Empty,           // no code at all
  Incomplete,
  Oversubscribed,  // more codes than the lengths leave room for (or a length too long)
  NoSpace,         // the table space or the memory for it ran out
};

}  // namespace vt
