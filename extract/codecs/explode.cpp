// Method 6, imploding: a 4 or 8 KiB sliding dictionary whose output is coded
// with two or three Shannon-Fano trees, decoded on the block decoder's bit
// reader, tables and window.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "block_decoder.h"

namespace vt {

namespace {

constexpr uint8_t kLiteralMarker = 16;
constexpr uint32_t kWindowSize = 32768;
constexpr unsigned kLiteralCodes = 256;
constexpr unsigned kTreeCodes = 64;
// Above this many compressed bytes the distance table takes one more lookup bit.
constexpr int64_t kLargeEntry = 200000;

template <uint16_t First, uint16_t Step>
constexpr std::array<uint16_t, kTreeCodes> Bases() {
  std::array<uint16_t, kTreeCodes> a{};
  for (unsigned i = 0; i < kTreeCodes; ++i) a[i] = static_cast<uint16_t>(First + Step * i);
  return a;
}

constexpr auto kLengthBase2 = Bases<2, 1>();  // without a literal tree
constexpr auto kLengthBase3 = Bases<3, 1>();  // with one
constexpr auto kDistanceBase4K = Bases<1, 64>();
constexpr auto kDistanceBase8K = Bases<1, 128>();
constexpr std::array<uint8_t, kTreeCodes> kLengthExtra = [] {
  std::array<uint8_t, kTreeCodes> a{};
  a[kTreeCodes - 1] = 8;
  return a;
}();
constexpr std::array<uint8_t, kTreeCodes> kDistanceExtra{};

uint32_t TakeBits(BlockDecoderState& s, uint32_t n) {
  s.NeedBits(n);
  const uint32_t v = s.PeekBits(n);
  s.DumpBits(n);
  return v;
}

// A tree is stored as runs: a count byte, then bytes of (codes - 1, length - 1)
// nibbles. The runs must cover the tree exactly.
TDecodeResult ReadTree(BlockDecoderState& s, uint8_t* lengths, unsigned codes) {
  const uint32_t runs = TakeBits(s, 8) + 1;
  unsigned filled = 0;
  for (uint32_t r = 0; r < runs; ++r) {
    const uint32_t b = TakeBits(s, 8);
    if (s.Overrun()) return TDecodeResult::InputEnded;
    const unsigned count = (b >> 4) + 1;
    if (filled + count > codes) return TDecodeResult::BadData;
    std::fill(lengths + filled, lengths + filled + count, static_cast<uint8_t>((b & 15) + 1));
    filled += count;
  }
  return filled == codes ? TDecodeResult::Ok : TDecodeResult::BadData;
}

TDecodeResult BuildTree(BlockDecoderState& s, unsigned codes, unsigned simple, const uint16_t* base, const uint8_t* extra,
              int& lookupBits, THuftTable& table) {
  uint8_t lengths[kLiteralCodes];
  const TDecodeResult r = ReadTree(s, lengths, codes);
  if (r != TDecodeResult::Ok) return r;
  switch (BuildDecodeTable(lengths, codes, simple, base, extra, lookupBits, table, kLiteralMarker,
                           kLiteralMarker - 1)) {
    case THuffmanBuild::Complete:
      return TDecodeResult::Ok;
    case THuffmanBuild::NoSpace:
      return TDecodeResult::NoMemory;
    default:
      // The code is the complement of the canonical one, which only works out
      // for a complete tree.
      return TDecodeResult::BadData;
  }
}

// The stored codes are the bitwise complement of canonical codes of the same
// lengths, so the table is indexed by the inverted bits.
const huft* DecodeInverted(BlockDecoderState& s, const THuftTable& table, uint32_t bits) {
  s.NeedBits(bits);
  const huft* h = table.data() + (~s.PeekBits(bits) & ((1u << bits) - 1));
  while (h->e > kLiteralMarker) {
    if (h->e == kHuftInvalid) return nullptr;
    const uint32_t sub = h->e - kLiteralMarker;
    s.DumpBits(h->b);
    s.NeedBits(sub);
    h = table.data() + h->t + (~s.PeekBits(sub) & ((1u << sub) - 1));
  }
  s.DumpBits(h->b);
  return h;
}

TDecodeResult PutByte(BlockDecoderState& s, uint8_t b) {
  s.Window[s.WindowPos++] = b;
  if (s.WindowPos == kWindowSize) {
    if (!s.FlushWindow(kWindowSize)) return TDecodeResult::SinkStopped;
    s.WindowPos = 0;
  }
  return TDecodeResult::Ok;
}

// Copies length bytes from distance back. The window is larger than any
// distance, so what lies before the start of the output reads as the zeros
// the window was cleared to.
TDecodeResult CopyMatch(BlockDecoderState& s, uint32_t distance, uint32_t length) {
  uint8_t* const win = s.Window.data();
  while (length > 0) {
    const uint32_t src = (s.WindowPos - distance) & (kWindowSize - 1);
    const uint32_t piece = std::min(length, kWindowSize - std::max(s.WindowPos, src));
    if (src + piece <= s.WindowPos || s.WindowPos + piece <= src) {
      std::memcpy(win + s.WindowPos, win + src, piece);
    } else {
      for (uint32_t i = 0; i < piece; ++i) win[s.WindowPos + i] = win[src + i];
    }
    s.WindowPos += piece;
    length -= piece;
    if (s.WindowPos == kWindowSize) {
      if (!s.FlushWindow(kWindowSize)) return TDecodeResult::SinkStopped;
      s.WindowPos = 0;
    }
  }
  return TDecodeResult::Ok;
}

TDecodeResult ExplodeData(BlockDecoderState& s, const TImplodeParams& rec) {
  const bool literalTree = (rec.BitFlag & 4) != 0;
  const bool largeDictionary = (rec.BitFlag & 2) != 0;

  THuftTable literals;
  THuftTable lengths;
  THuftTable distances;
  int literalBits = 9;
  int lengthBits = 7;
  int distanceBits = rec.PackedSize > kLargeEntry ? 8 : 7;
  TDecodeResult r = TDecodeResult::Ok;
  if (literalTree) {
    r = BuildTree(s, kLiteralCodes, kLiteralCodes, nullptr, nullptr, literalBits, literals);
    if (r != TDecodeResult::Ok) return r;
  }
  r = BuildTree(s, kTreeCodes, 0, literalTree ? kLengthBase3.data() : kLengthBase2.data(), kLengthExtra.data(),
                lengthBits, lengths);
  if (r != TDecodeResult::Ok) return r;
  r = BuildTree(s, kTreeCodes, 0, largeDictionary ? kDistanceBase8K.data() : kDistanceBase4K.data(),
                kDistanceExtra.data(), distanceBits, distances);
  if (r != TDecodeResult::Ok) return r;

  const uint32_t lowDistanceBits = largeDictionary ? 7 : 6;
  const auto litBits = static_cast<uint32_t>(literalBits);
  const auto lenBits = static_cast<uint32_t>(lengthBits);
  const auto distBits = static_cast<uint32_t>(distanceBits);
    const auto total = static_cast<uint32_t>(rec.UnpackedSize);
  uint32_t produced = 0;
  while (produced < total) {
    if (s.CancelSeen) return TDecodeResult::Cancelled;
    if (s.Overrun()) return TDecodeResult::InputEnded;
    if (TakeBits(s, 1) != 0) {
      uint8_t b;
      if (literalTree) {
        const huft* h = DecodeInverted(s, literals, litBits);
        if (h == nullptr) return TDecodeResult::BadData;
        b = static_cast<uint8_t>(h->v);
      } else {
        b = static_cast<uint8_t>(TakeBits(s, 8));
      }
      if (s.Overrun()) return TDecodeResult::InputEnded;
      r = PutByte(s, b);
      ++produced;
    } else {
      const uint32_t low = TakeBits(s, lowDistanceBits);
      const huft* h = DecodeInverted(s, distances, distBits);
      if (h == nullptr) return TDecodeResult::BadData;
      const uint32_t distance = h->v + low;
      h = DecodeInverted(s, lengths, lenBits);
      if (h == nullptr) return TDecodeResult::BadData;
      uint32_t length = h->v;
      if (h->e != 0) length += TakeBits(s, h->e);
      if (s.Overrun()) return TDecodeResult::InputEnded;
      length = std::min(length, total - produced);
      r = CopyMatch(s, distance, length);
      produced += length;
    }
    if (r != TDecodeResult::Ok) return r;
  }
  return TDecodeResult::Ok;
}

}  // namespace

TDecodeResult Explode(TByteSource& source, TByteSink& sink, const TImplodeParams& params) {
  return RunBlockDecoder(source, sink, params.UnpackedSize, kLiteralMarker, kWindowSize,
                         [&](BlockDecoderState& s) { return ExplodeData(s, params); });
}

}  // namespace vt
