// Methods 2 to 5, reducing: bytes coded against the follower set of the byte
// before them, then expanded from an escape-coded run of (length, distance)
// references into a 4 KiB window.
#include <memory>
#include <new>

#include "legacy_decoders.h"

namespace vt {

namespace {

constexpr uint8_t kEscape = 0x90;
constexpr uint32_t kMaxFollowers = 32;

// Bits of a follower's index in a set of `count` (1 to 32) followers.
uint32_t IndexBits(uint32_t count) {
  uint32_t bits = 1;
  while ((1u << bits) < count) ++bits;
  return bits;
}

}  // namespace

TDecodeResult Unreduce(TByteSource& source, TByteSink& sink, int factor, int64_t unpackedSize) {
  if (factor < 1 || factor > 4) return TDecodeResult::BadData;
  std::unique_ptr<TUnreduceTables> tables;
  try {
    tables = std::make_unique<TUnreduceTables>();
  } catch (const std::bad_alloc&) {
    return TDecodeResult::NoMemory;
  }
  TUnreduceTables& t = *tables;
  TLegacyIo io(source, sink, unpackedSize);
  const auto f = static_cast<uint32_t>(factor);
  const uint32_t mask = 0xFFu >> f;  // 127, 63, 31, 15

  for (int byte = 255; byte >= 0; --byte) {
    const int count = io.ReadBits(6);
    // Six bits can say 63, but a set holds at most 32: such a stream is not
    // reduced data, and decoding it stops before anything is written.
    if (count < 0) return io.Stopped() != TDecodeResult::Ok ? io.Stopped() : TDecodeResult::InputEnded;
    if (static_cast<uint32_t>(count) > kMaxFollowers) return TDecodeResult::BadData;
    auto& set = t.Followers[static_cast<size_t>(byte)];
    t.Count[static_cast<size_t>(byte)] = static_cast<uint8_t>(count);
    for (int i = 0; i < count; ++i) {
      const int follower = io.ReadBits(8);
      if (follower < 0) return io.Stopped() != TDecodeResult::Ok ? io.Stopped() : TDecodeResult::InputEnded;
      set[static_cast<size_t>(i)] = static_cast<uint8_t>(follower);
    }
  }

  t.Window.fill(0);
  t.WindowPos = 0;
  const auto emit = [&](uint8_t b) {
    io.PutByte(b);
    t.Window[t.WindowPos] = b;
    t.WindowPos = (t.WindowPos + 1) & (TUnreduceTables::kWindow - 1);
  };

  int state = 0;
  uint32_t v = 0;
  uint32_t length = 0;
  uint8_t last = 0;
  // The stream carries no end marker and its last byte is padded, so
  // decoding ends at the entry's uncompressed size (or when the input does).
  while (!io.Full()) {
    int next;
    const uint32_t followers = t.Count[last];
    if (followers == 0) {
      next = io.ReadBits(8);
    } else {
      const int literal = io.ReadBits(1);
      if (literal < 0) break;
      if (literal == 1) {
        next = io.ReadBits(8);
      } else {
        const int index = io.ReadBits(IndexBits(followers));
        next = index < 0 ? -1 : t.Followers[last][static_cast<size_t>(index)];
      }
    }
    if (next < 0) break;
    const auto b = static_cast<uint8_t>(next);
    last = b;

    switch (state) {
      case 0:
        if (b == kEscape)
          state = 1;
        else
          emit(b);
        break;
      case 1:
        if (b == 0) {
          emit(kEscape);
          state = 0;
        } else {
          v = b;
          length = v & mask;
          state = length == mask ? 2 : 3;
        }
        break;
      case 2:
        length += b;
        state = 3;
        break;
      default: {
        const uint32_t distance = ((v >> (8 - f)) << 8) + b + 1;
        uint32_t from = (t.WindowPos - distance) & (TUnreduceTables::kWindow - 1);
        for (uint32_t i = 0; i < length + 3 && !io.Full(); ++i) {
          emit(t.Window[from]);
          from = (from + 1) & (TUnreduceTables::kWindow - 1);
        }
        state = 0;
        break;
      }
    }
  }
  io.Flush();
  return io.Stopped();
}

}  // namespace vt
