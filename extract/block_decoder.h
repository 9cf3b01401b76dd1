// The block decoder's machinery: decoding tables, the bit reader over the
// component's block reader, and the window that is flushed through the block
// writer. The Deflate64 inflater (method 9) runs on it, and so does explode
// (method 6), which passes its own markers and window size.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "records.h"
#include "streams.h"

namespace vt {

class TZipCommon;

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

// Results of BuildDecodeTable.
constexpr int kBuildComplete = 0;
constexpr int kBuildIncomplete = 1;  // not reported for a lone code of length 1
constexpr int kBuildBad = 2;         // over-subscribed, or a length above 16
constexpr int kBuildNoMemory = 3;

// Builds the decoding table of n code lengths. Symbols below s are simple
// (below 256 a literal, 256 the end of block); from s on they take base[] and
// extra[] at sym - s (an extra value of kHuftInvalid marks a code no stream may
// use). lookupBits is clamped to the shortest and longest lengths present; all
// lengths zero gives a one-slot table of an invalid code and lookupBits 0.
int BuildDecodeTable(const uint8_t* lengths, unsigned n, unsigned s, const uint16_t* base, const uint8_t* extra,
                     int& lookupBits, THuftTable& table, uint8_t literalMarker, uint8_t endMarker);

// What the decoder reports through and reads from.
struct TBlockCallbacks {
  TZipCommon* Component = nullptr;  // block reader and writer
  std::function<void(uint8_t ByFile, uint8_t ByArchive)> Progress;
  int64_t* RemainingBytes = nullptr;  // lowered by each compressed byte taken
  bool* Cancel = nullptr;
};

// Results of the block decoders.
constexpr int kBlockOk = 0;
constexpr int kBlockWriteFailed = -2;
constexpr int kBlockInputEnded = -3;
constexpr int kBlockBadData = -4;
constexpr int kBlockCancelled = -5;
constexpr int kBlockNoMemory = 3;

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
  int64_t Fetched = 0;  // compressed bytes fetched through the block reader
  int64_t Taken = 0;    // of those, bytes moved into the bit buffer
  bool InputEnded = false;

  TInflateRec Rec;
  // Bytes written so far, and the most the entry may write (its uncompressed
  // size): a stream that would write more is refused rather than followed.
  int64_t Written = 0;
  int64_t OutputLimit = 0;
  uint8_t LiteralMarker = 32;
  uint8_t EndMarker = 31;
  TBlockCallbacks Callbacks;
  TStream32* InStream = nullptr;
  TStream32** OutStream = nullptr;

  // Readies the state for one entry: window of windowSize zero bytes, empty
  // input and bit buffer, output limited to the entry's uncompressed size.
  void Begin(TStream32& in, TStream32*& out, const TBlockCallbacks& callbacks, const TInflateRec& rec,
             uint8_t literalMarker, uint32_t windowSize);
  // Releases the window and the input buffer.
  void End();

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
      Consumed(take);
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

  // Fetches the next input chunk through the block reader; false when none came.
  bool RefillInput();
  // Writes count window bytes through the block writer and reports progress.
  // False when not all of them were written, or when they would go past
  // OutputLimit (then only the bytes up to the limit are written).
  bool FlushWindow(uint32_t count);

  // Counts bytes moved out of the input buffer (into the bit buffer or
  // straight into the window).
  void Consumed(uint32_t bytes) {
    Taken += bytes;
    if (Callbacks.RemainingBytes != nullptr) *Callbacks.RemainingBytes -= bytes;
  }
  void NeedBitsSlow(uint32_t n);

 private:
  uint64_t LoadWord() const;
};

}  // namespace vt
