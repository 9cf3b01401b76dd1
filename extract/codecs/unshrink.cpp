// Method 1, shrinking: LZW with codes of 9 to 13 bits whose table is never
// reset, only partially cleared (its leaves freed) on the encoder's request.
#include <memory>
#include <new>

#include "legacy_decoders.h"

namespace vt {

namespace {

constexpr int kControlCode = 256;
constexpr int kMaxCode = TUnshrinkTables::kCodes - 1;
constexpr uint32_t kFirstCodeSize = 9;
// The encoder stops growing at 13 bits; a stream may ask for more, and its
// codes are then judged by value, but no further than this.
constexpr uint32_t kMaxCodeSize = 16;

void ResetTables(TUnshrinkTables& t) {
  t.Parent.fill(-1);
  t.Char.fill(0);
  t.Children.fill(0);
  for (int c = 0; c < 256; ++c) t.Char[static_cast<size_t>(c)] = static_cast<uint8_t>(c);
  for (int c = TUnshrinkTables::kFirstFree; c <= kMaxCode; ++c) t.FreeList[static_cast<size_t>(c)] = static_cast<uint16_t>(c);
  t.NextFree = TUnshrinkTables::kFirstFree;
  t.Depth = 0;
}

// Frees every leaf; the freed codes are handed out again smallest first.
void PartialClear(TUnshrinkTables& t) {
  uint16_t leaves[TUnshrinkTables::kCodes];
  uint32_t count = 0;
  for (int c = TUnshrinkTables::kFirstFree; c <= kMaxCode; ++c)
    if (t.Children[static_cast<size_t>(c)] == 0) leaves[count++] = static_cast<uint16_t>(c);
  t.NextFree = TUnshrinkTables::kCodes;
  while (count > 0) {
    const uint16_t c = leaves[--count];
    const int32_t parent = t.Parent[c];
    if (parent >= 0) --t.Children[static_cast<size_t>(parent)];
    t.Parent[c] = -1;
    t.Char[c] = 0;
    t.Children[c] = 0;
    t.FreeList[--t.NextFree] = c;
  }
}

}  // namespace

TDecodeResult Unshrink(TByteSource& source, TByteSink& sink, int64_t unpackedSize) {
  std::unique_ptr<TUnshrinkTables> tables;
  try {
    tables = std::make_unique<TUnshrinkTables>();
  } catch (const std::bad_alloc&) {
    return TDecodeResult::NoMemory;
  }
  TUnshrinkTables& t = *tables;
  TLegacyIo io(source, sink, unpackedSize);
  ResetTables(t);

  // A broken stream ends the decoding at once: nothing may go on with a code
  // the tables do not hold.
  const TDecodeResult fault = [&]() -> TDecodeResult {
    uint32_t codeSize = kFirstCodeSize;
    int code = io.ReadBits(codeSize);
    // A first code is always a plain byte; anything else has no string to stand for.
    if (code < 0 || code > 255) return TDecodeResult::BadData;
    auto lastChar = static_cast<uint8_t>(code);
    int previous = code;
    io.PutByte(lastChar);

    while (!io.Full()) {
      code = io.ReadBits(codeSize);
      if (code < 0) break;
      if (code == kControlCode) {
        const int request = io.ReadBits(codeSize);
        if (request == 1 && codeSize < kMaxCodeSize)
          ++codeSize;
        else if (request == 2)
          PartialClear(t);
        else
          return TDecodeResult::BadData;
        continue;
      }
      if (code > kMaxCode) return TDecodeResult::BadData;

      int walk = code;
      t.Depth = 0;
      if (walk > kControlCode && t.Parent[static_cast<size_t>(walk)] < 0) {
        // The code being defined right now: the previous string plus its own
        // first character.
        t.Stack[t.Depth++] = lastChar;
        walk = previous;
      }
      while (walk > kControlCode) {
        if (t.Depth == TUnshrinkTables::kCodes) return TDecodeResult::StackOverflow;
        t.Stack[t.Depth++] = t.Char[static_cast<size_t>(walk)];
        walk = t.Parent[static_cast<size_t>(walk)];
      }
      // A chain that runs into a freed code (its parent cleared) stands for no string.
      if (walk < 0 || walk == kControlCode) return TDecodeResult::BadData;
      lastChar = static_cast<uint8_t>(walk);
      io.PutByte(lastChar);
      while (t.Depth > 0) io.PutByte(t.Stack[--t.Depth]);

      if (t.NextFree <= static_cast<uint32_t>(kMaxCode)) {
        const uint16_t added = t.FreeList[t.NextFree++];
        t.Parent[added] = previous;
        t.Char[added] = lastChar;
        ++t.Children[static_cast<size_t>(previous)];
      }
      previous = code;
    }
    return TDecodeResult::Ok;
  }();
  // What was decoded before the fault is the entry's; it goes out first.
  io.Flush();
  return fault != TDecodeResult::Ok ? fault : io.Stopped();
}

}  // namespace vt
