// The legacy decoders: shrink (method 1) and reduce (methods 2 to 5), the
// buffers they share and the tables each of them keeps for one entry.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "byte_io.h"

namespace vt {

// Input and output of unshrink and unreduce: bytes and bits (least
// significant first) from the source, decoded bytes buffered into the sink.
class TLegacyIo {
 public:
  static constexpr uint32_t kSize = 32768;

  // Decoded bytes past outLimit are never written: nothing past the entry's
  // declared size can pass its CRC check, and a hostile entry could
  // otherwise expand without end.
  TLegacyIo(TByteSource& source, TByteSink& sink, int64_t outLimit)
      : source_(source), sink_(sink), in_(kSize), out_(kSize), outLimit_(outLimit < 0 ? 0 : outLimit) {
    if (sink_.Cancelled()) Stop(TDecodeResult::Cancelled);
  }

  // Next byte, or -1 when the input is used up or decoding was stopped.
  int ReadByte() {
    if (inPos_ == inFill_) {
      if (stopped_ != TDecodeResult::Ok) return -1;
      inFill_ = static_cast<uint32_t>(std::min<size_t>(source_.Read(in_.data(), kSize), kSize));
      inPos_ = 0;
      if (inFill_ == 0) return -1;
    }
    return in_[inPos_++];
  }
  // n (<= 24) bits; -1 when the input ends first.
  int ReadBits(uint32_t n) {
    while (bitsLeft_ < n) {
      const int b = ReadByte();
      if (b < 0) return -1;
      bitHold_ |= static_cast<uint32_t>(b) << bitsLeft_;
      bitsLeft_ += 8;
    }
    const auto value = static_cast<int>(bitHold_ & ((1u << n) - 1));
    bitHold_ >>= n;
    bitsLeft_ -= n;
    return value;
  }
  void PutByte(uint8_t b) {
    if (outCount_ >= outLimit_) return;
    out_[outFill_++] = b;
    ++outCount_;
    if (outFill_ == kSize) Flush();
  }
  // Hands the buffered output to the sink. A sink that refuses, or asks to
  // cancel, ends the entry here however much input is still buffered.
  void Flush() {
    const uint32_t count = outFill_;
    outFill_ = 0;
    if (count > 0 && !sink_.Write(out_.data(), count))
      Stop(TDecodeResult::SinkStopped);
    else if (sink_.Cancelled())
      Stop(TDecodeResult::Cancelled);
  }
  bool Full() const { return outCount_ >= outLimit_; }
  // Ok, or why decoding was stopped from outside the data.
  TDecodeResult Stopped() const { return stopped_; }

 private:
  void Stop(TDecodeResult why) {
    stopped_ = why;
    inPos_ = inFill_ = 0;
    bitHold_ = bitsLeft_ = 0;
    outLimit_ = outCount_;
  }

  TByteSource& source_;
  TByteSink& sink_;
  std::vector<uint8_t> in_;
  uint32_t inFill_ = 0;
  uint32_t inPos_ = 0;
  uint32_t bitHold_ = 0;
  uint32_t bitsLeft_ = 0;
  std::vector<uint8_t> out_;
  uint32_t outFill_ = 0;
  int64_t outCount_ = 0;
  int64_t outLimit_;
  TDecodeResult stopped_ = TDecodeResult::Ok;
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

// Method 1. Decoding ends at unpackedSize bytes or at the end of the input;
// BadData or StackOverflow when a code stands for no string (or for a longer
// one than the tables hold). What was decoded before is in the sink.
TDecodeResult Unshrink(TByteSource& source, TByteSink& sink, int64_t unpackedSize);
// Methods 2 to 5, factor = method - 1. The stream has no end marker: decoding
// ends at unpackedSize bytes, or when the input does.
TDecodeResult Unreduce(TByteSource& source, TByteSink& sink, int factor, int64_t unpackedSize);

}  // namespace vt
