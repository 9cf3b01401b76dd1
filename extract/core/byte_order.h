// Explicit little-endian reads and writes over byte buffers. Every record of the
// archive format goes through these, so no code depends on the host's byte order
// or on the layout of a packed struct. The big-endian pair serves the crypto code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vt {

constexpr uint16_t LoadLE16(const uint8_t* p) noexcept {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

constexpr uint32_t LoadLE32(const uint8_t* p) noexcept {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint64_t LoadLE64(const uint8_t* p) noexcept {
  return static_cast<uint64_t>(LoadLE32(p)) | (static_cast<uint64_t>(LoadLE32(p + 4)) << 32);
}

constexpr void StoreLE16(uint8_t* p, uint16_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr void StoreLE32(uint8_t* p, uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr void StoreLE64(uint8_t* p, uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Big-endian, for the cipher and hash standards written in that order (the AES
// key words and table state, SHA-1's message words, digest and bit count). Spelt
// out byte by byte, the shape GCC and clang recognise as a single load or store
// plus a byte swap, so no misaligned pointer cast is needed for the speed.
constexpr uint32_t LoadBE32(const uint8_t* p) noexcept {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

constexpr uint64_t LoadBE64(const uint8_t* p) noexcept {
  return (static_cast<uint64_t>(LoadBE32(p)) << 32) | static_cast<uint64_t>(LoadBE32(p + 4));
}

constexpr void StoreBE32(uint8_t* p, uint32_t v) noexcept {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

constexpr void StoreBE64(uint8_t* p, uint64_t v) noexcept {
  StoreBE32(p, static_cast<uint32_t>(v >> 32));
  StoreBE32(p + 4, static_cast<uint32_t>(v));
}

static_assert(
    [] {
      uint8_t b[8] = {};
      StoreBE64(b, 0x0102030405060708u);
      return b[0] == 0x01 && b[7] == 0x08 && LoadBE64(b) == 0x0102030405060708u && LoadBE32(b + 4) == 0x05060708u;
    }(),
    "big-endian helpers out of order");

// Sequential reader over a bounded buffer. A read past the end yields zeros and
// marks the reader short instead of touching memory outside the buffer, which is
// how a short read of a record behaves: the bytes that came are used, the rest
// stay zero.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) noexcept : bytes_(bytes) {}

  uint8_t U8() noexcept { return static_cast<uint8_t>(Take(1)); }
  uint16_t U16() noexcept { return static_cast<uint16_t>(Take(2)); }
  uint32_t U32() noexcept { return static_cast<uint32_t>(Take(4)); }
  uint64_t U64() noexcept { return Take(8); }
  int32_t I32() noexcept { return static_cast<int32_t>(U32()); }

  void Skip(size_t n) noexcept {
    if (n > Remaining()) {
      pos_ = bytes_.size();
      short_ = true;
    } else {
      pos_ += n;
    }
  }

  size_t Position() const noexcept { return pos_; }
  size_t Remaining() const noexcept { return bytes_.size() - pos_; }
  // True when some read asked for more bytes than the buffer held.
  bool Short() const noexcept { return short_; }

 private:
  uint64_t Take(size_t width) noexcept {
    uint64_t value = 0;
    const size_t avail = Remaining() < width ? Remaining() : width;
    for (size_t i = 0; i < avail; ++i) value |= static_cast<uint64_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += avail;
    if (avail < width) short_ = true;
    return value;
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool short_ = false;
};

}  // namespace vt
