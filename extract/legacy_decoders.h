// State of the legacy decoders: the buffers shrink and reduce share, and the
// tables each of them keeps for one entry.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "streams.h"

namespace vt {

// Input and output of unshrink and unreduce. One per component, so that two
// components on two threads never share it; the dispatch resets its counters
// at the start of every entry and flushes the output at its end.
struct TLegacyBuffers {
  static constexpr uint32_t kSize = 32768;

  std::vector<uint8_t> In;
  uint32_t InFill = 0;
  uint32_t InPos = 0;
  // Bits not yet taken, least significant first.
  uint32_t BitHold = 0;
  uint32_t BitsLeft = 0;

  std::vector<uint8_t> Out;
  uint32_t OutFill = 0;
  int64_t OutCount = 0;  // bytes decoded in this entry
  int64_t InCount = 0;   // compressed bytes taken in this entry
  // Decoded bytes past this many are never written: nothing past the
  // entry's declared size can pass its CRC check, and a hostile entry could
  // otherwise expand without end.
  int64_t OutLimit = 0;

  TStream32* Source = nullptr;
  TStream32** Target = nullptr;

  // Empties both buffers and the bit reservoir for a new entry (the buffers
  // are allocated on first use and then kept).
  void Reset(TStream32* source, TStream32** target, int64_t outLimit) {
    if (In.size() != kSize) In.assign(kSize, 0);
    if (Out.size() != kSize) Out.assign(kSize, 0);
    InFill = InPos = 0;
    BitHold = BitsLeft = 0;
    OutFill = 0;
    OutCount = InCount = 0;
    OutLimit = outLimit < 0 ? 0 : outLimit;
    Source = source;
    Target = target;
  }

  // Ends the entry where it stands, for a cancelled run: the buffered input
  // and bits are dropped (the next read refills, and finds the run
  // cancelled) and no further output is taken.
  void Stop() {
    InPos = InFill = 0;
    BitHold = BitsLeft = 0;
    OutLimit = OutCount;
  }
};

// Unshrink's dynamic LZW tables: fixed arrays, so decoding allocates nothing
// per code.
struct TUnshrinkTables {
  static constexpr int kCodes = 8192;
  static constexpr int kFirstFree = 257;

  std::array<int32_t, kCodes> Parent{};  // -1: the code is free
  std::array<uint8_t, kCodes> Char{};
  std::array<uint16_t, kCodes> Children{};
  // Positions kFirstFree .. kCodes-1 hold the codes to hand out, NextFree the
  // next position to take.
  std::array<uint16_t, kCodes> FreeList{};
  uint32_t NextFree = kFirstFree;
  std::array<uint8_t, kCodes> Stack{};
  uint32_t Depth = 0;
};

// Unreduce's follower sets and its 4 KiB window.
struct TUnreduceTables {
  static constexpr uint32_t kWindow = 4096;

  std::array<uint8_t, 256> Count{};
  std::array<std::array<uint8_t, 32>, 256> Followers{};
  std::array<uint8_t, kWindow> Window{};
  uint32_t WindowPos = 0;
};

}  // namespace vt
