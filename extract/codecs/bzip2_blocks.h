// The bit-level pieces of a bzip2 stream that cutting it into blocks needs:
// finding block and end markers at any bit offset, copying a run of bits to a
// byte boundary, and the stream's own CRC (most significant bit first, unlike
// the ZIP one), which a rebuilt stream has to match.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt::bz {

inline constexpr uint64_t kBlockMagic = 0x314159265359ull;
inline constexpr uint64_t kEndMagic = 0x177245385090ull;
inline constexpr uint64_t kMagicMask = (1ull << 48) - 1;
// Stream header ("BZh" and the level digit) and end marker with its CRC.
inline constexpr uint64_t kHeaderBits = 32;
inline constexpr uint64_t kEndBits = 48 + 32;

// Up to 57 bits starting at bit `bit` of data (bit 0 is the top bit of the
// first byte); the caller makes sure the bytes are there.
inline uint64_t PeekBits(const uint8_t* data, uint64_t bit, unsigned count) {
  const uint8_t* p = data + bit / 8;
  uint64_t v = 0;
  const unsigned bytes = static_cast<unsigned>((bit % 8 + count + 7) / 8);
  for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  v >>= bytes * 8 - static_cast<unsigned>(bit % 8) - count;
  return v & ((1ull << count) - 1);
}

enum class TMarkKind : uint8_t { Block, End };

struct TMark {
  uint64_t bit;  // where its 48-bit magic starts
  TMarkKind kind;
};

// Every block or end magic starting at a bit in [fromBit, toBit) whose 48 bits
// lie within data[0, size): appended to marks in order.
inline void FindMarks(const uint8_t* data, size_t size, uint64_t fromBit, uint64_t toBit, std::vector<TMark>& marks) {
  const uint64_t endBits = static_cast<uint64_t>(size) * 8;
  if (toBit + 48 > endBits) toBit = endBits >= 48 ? endBits - 47 : 0;
  if (fromBit >= toBit) return;
  // A register of the last eight bytes: after byte j, a magic ending s bits
  // before the end of that byte is (reg >> s) & kMagicMask.
  uint64_t reg = 0;
  const size_t first = static_cast<size_t>(fromBit / 8);
  const size_t last = static_cast<size_t>((toBit + 46) / 8 + 1);  // one past the last byte needed
  for (size_t j = first; j < last && j < size; ++j) {
    reg = (reg << 8) | data[j];
    const uint64_t end = static_cast<uint64_t>(j + 1) * 8;
    for (unsigned s = 8; s-- > 0;) {
      if (end < 48 + s) continue;
      const uint64_t start = end - 48 - s;
      if (start < fromBit || start >= toBit) continue;
      const uint64_t v = (reg >> s) & kMagicMask;
      if (v == kBlockMagic)
        marks.push_back({start, TMarkKind::Block});
      else if (v == kEndMagic)
        marks.push_back({start, TMarkKind::End});
    }
  }
}

// Appends bits MSB first into bytes.
class TBitWriter {
 public:
  explicit TBitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint64_t value, unsigned count) {  // count <= 32
    acc_ = (acc_ << count) | (value & ((1ull << count) - 1));
    live_ += count;
    while (live_ >= 8) {
      live_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> live_));
    }
  }
  // Bits [from, to) of data, which holds them all.
  void Copy(const uint8_t* data, uint64_t from, uint64_t to) {
    while (from < to && from % 8 != 0) {
      Put(PeekBits(data, from, 1), 1);
      ++from;
    }
    const size_t whole = static_cast<size_t>((to - from) / 8);
    const uint8_t* p = data + from / 8;
    if (live_ == 0) {
      out_.insert(out_.end(), p, p + whole);
    } else {
      out_.reserve(out_.size() + whole + 1);
      for (size_t i = 0; i < whole; ++i) {
        acc_ = (acc_ << 8) | p[i];
        out_.push_back(static_cast<uint8_t>(acc_ >> live_));
      }
    }
    from += static_cast<uint64_t>(whole) * 8;
    if (from < to) Put(PeekBits(data, from, static_cast<unsigned>(to - from)), static_cast<unsigned>(to - from));
  }
  // Pads the last byte with zero bits.
  void Finish() {
    if (live_ > 0) Put(0, 8 - live_);
  }
  unsigned Live() const { return live_; }
  uint64_t Bits() const { return static_cast<uint64_t>(out_.size()) * 8 + live_; }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  unsigned live_ = 0;
};

// bzip2's CRC-32: polynomial 0x04C11DB7 shifted in from the top.
constexpr std::array<uint32_t, 256> MakeTopFirstTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    t[i] = c;
  }
  return t;
}
inline constexpr std::array<uint32_t, 256> kTopFirstCrcTable = MakeTopFirstTable();

// A raw register (start at 0xFFFFFFFF, complement at the end).
inline uint32_t BlockCrcUpdate(uint32_t reg, const uint8_t* data, size_t len) {
  for (size_t i = 0; i < len; ++i) reg = (reg << 8) ^ kTopFirstCrcTable[(reg >> 24) ^ data[i]];
  return reg;
}

// The stream's CRC after one more block.
constexpr uint32_t CombineCrc(uint32_t combined, uint32_t blockCrc) {
  return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

// Four bytes that, appended to data whose raw register is `reg`, make the
// finished CRC `target`. Feeding a byte XORs it into the register's top and
// shifts a zero byte through, so four of them are the register XOR the word,
// shifted four zero bytes on. A shift leaves the table entry of the byte that
// left in the low byte, and the table's low bytes are all different: each
// shift is undone through them.
inline std::array<uint8_t, 4> ForgeCrcTail(uint32_t reg, uint32_t target) {
  std::array<uint8_t, 256> byLow{};
  for (uint32_t i = 0; i < 256; ++i) byLow[kTopFirstCrcTable[i] & 0xFFu] = static_cast<uint8_t>(i);
  uint32_t r = ~target;
  for (int k = 0; k < 4; ++k) {
    const uint8_t top = byLow[r & 0xFFu];
    r = (static_cast<uint32_t>(top) << 24) | ((r ^ kTopFirstCrcTable[top]) >> 8);
  }
  const uint32_t word = r ^ reg;
  return {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
          static_cast<uint8_t>(word)};
}

}  // namespace vt::bz
