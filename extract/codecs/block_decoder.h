// The block decoder's machinery: decoding tables, the bit reader over a byte
// source, and the window that is flushed into a byte sink. The Deflate64
// inflater (method 9) runs on it, and so does explode (method 6), which
// passes its own markers and window size.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "byte_io.h"
#include "huffman_build.h"

namespace vt {

// One decoding-table entry. e is the operation: the literal marker (a literal
// byte in v), the end-of-block marker, literal marker + n (a link to the
// sub-table at t, indexed by the next n bits), kHuftInvalid, or otherwise the
// extra-bits count of a length or distance whose base is v. b is the number
// of bits the entry takes.
struct huft {
  uint8_t e = 0;
  uint8_t b = 0;
  uint16_t v = 0;
  uint32_t t = 0;
};

constexpr uint8_t kHuftInvalid = 99;

// A table with its sub-tables, the root first.
using THuftTable = std::vector<huft>;

// Builds the decoding table of n code lengths. Symbols below s are simple
// (below 256 a literal, 256 the end of block); from s on they take base[] and
// extra[] at sym - s (an extra value of kHuftInvalid marks a code no stream may
// use). lookupBits is clamped to the shortest and longest lengths present; all
// lengths zero gives a one-slot table of an invalid code and lookupBits 0.
// Incomplete is not reported for a lone code of length 1; Oversubscribed
// also stands for a length above 16.
THuffmanBuild BuildDecodeTable(const uint8_t* lengths, unsigned n, unsigned s, const uint16_t* base, const uint8_t* extra,
                     int& lookupBits, THuftTable& table, uint8_t literalMarker, uint8_t endMarker);

// State of the block decoder for the entry being decoded.
struct BlockDecoderState {
  static constexpr uint32_t kInputSize = 32768;

  std::vector<uint8_t> Window;  // 65536 bytes for Deflate64, 32768 for explode
  uint32_t WindowPos = 0;

  // Bits are taken from the low end. BitCount may go below zero when a code
  // was completed with the zero bits that stand in after the input ended;
  // the decoder stops at the next symbol then.
  uint64_t BitBuf = 0;
  int32_t BitCount = 0;

  std::vector<uint8_t> Input;
  uint32_t InPos = 0;
  uint32_t InEnd = 0;
  bool InputEnded = false;

  // Bytes written so far, and the most the entry may write (its uncompressed
  // size): a stream that would write more is refused rather than followed.
  int64_t Written = 0;
  int64_t OutputLimit = 0;
  uint8_t LiteralMarker = 32;
  uint8_t EndMarker = 31;
  TByteSource* Source = nullptr;
  TByteSink* Sink = nullptr;
  // What the sink said of cancelling at the last flush: the flag can change
  // only while the sink runs (its owner's handlers run there), so the decode
  // loops test this copy before every symbol instead of asking each time.
  bool CancelSeen = false;

  // Readies the state for one entry: window of windowSize zero bytes, empty
  // input and bit buffer, output limited to outputLimit bytes.
  BlockDecoderState(TByteSource& source, TByteSink& sink, int64_t outputLimit, uint8_t literalMarker,
                    uint32_t windowSize);

  // Makes at least n (<= 56) bits available; past the end of the input the
  // missing bits read as zeros.
  void NeedBits(uint32_t n) {
    if (BitCount >= static_cast<int32_t>(n)) return;
    if (InEnd - InPos >= 8 && BitCount >= 0) {
      const auto held = static_cast<uint32_t>(BitCount);
      BitBuf |= LoadWord() << held;
      const uint32_t take = (63 - held) >> 3;
      InPos += take;
      BitCount = static_cast<int32_t>(held + take * 8);
      return;
    }
    NeedBitsSlow(n);
  }
  uint32_t PeekBits(uint32_t n) const { return static_cast<uint32_t>(BitBuf & ((uint64_t{1} << n) - 1)); }
  void DumpBits(uint32_t n) {
    BitBuf >>= n;
    BitCount -= static_cast<int32_t>(n);
  }
  // True once a code has read past the end of the input.
  bool Overrun() const { return InputEnded && BitCount < 0; }

  // Fetches the next input chunk from the source; false when none came.
  bool RefillInput();
  // Writes count window bytes into the sink. False when not all of them were
  // taken, or when they would go past OutputLimit (then only the bytes up to
  // the limit are written).
  bool FlushWindow(uint32_t count);

  void NeedBitsSlow(uint32_t n);

 private:
  uint64_t LoadWord() const;
};

// The frame of every block decoder: a fresh state, `decode` run over it,
// what it left in the window flushed, and an allocation that fails anywhere
// ending in NoMemory.
template <class Decode>
TDecodeResult RunBlockDecoder(TByteSource& source, TByteSink& sink, int64_t outputLimit, uint8_t literalMarker,
                              uint32_t windowSize, Decode&& decode) {
  try {
    BlockDecoderState s(source, sink, outputLimit, literalMarker, windowSize);
    TDecodeResult result = TDecodeResult::Ok;
    try {
      result = decode(s);
    } catch (const std::bad_alloc&) {
      result = TDecodeResult::NoMemory;
    }
    // A sink that refused once has said why; what is left in the window is
    // not offered again.
    if (result != TDecodeResult::SinkStopped && !s.FlushWindow(s.WindowPos) && result == TDecodeResult::Ok)
      result = TDecodeResult::SinkStopped;
    return result;
  } catch (const std::bad_alloc&) {
    return TDecodeResult::NoMemory;
  }
}

// Method 9: Deflate64 over the source into the sink, at most outputLimit bytes.
TDecodeResult Inflate64(TByteSource& source, TByteSink& sink, int64_t outputLimit);

// Method 6. The general-purpose flag's bits 1 (8 KiB dictionary) and 2 (a
// literal tree) shape the stream; the entry's sizes do too: the format has no
// end marker, so decoding stops after unpackedSize bytes, and entries of more
// than 200000 compressed bytes take one more lookup bit for distances.
struct TImplodeParams {
  uint16_t BitFlag = 0;
  int64_t PackedSize = 0;
  int64_t UnpackedSize = 0;
};
TDecodeResult Explode(TByteSource& source, TByteSink& sink, const TImplodeParams& params);

}  // namespace vt
