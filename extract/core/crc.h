// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320) and the CRC-16
// (reflected polynomial 0xA001) kept beside it.
//
// The registers here are raw: Crc32Update neither complements on entry nor on
// exit, so a caller starts from kCrcMask and complements at the end, exactly as
// the register of an entry is kept during extraction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vt {

constexpr uint32_t kCrcMask = 0xFFFFFFFFu;

namespace detail {
constexpr std::array<uint32_t, 256> MakeReflectedTable(uint32_t poly) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ poly : c >> 1;
    table[i] = c;
  }
  return table;
}
}  // namespace detail

// The byte-wise tables, computed at compile time; the CRC-32 one is shared with
// the traditional cipher.
inline constexpr std::array<uint32_t, 256> kCrc32Table = detail::MakeReflectedTable(0xEDB88320u);
inline constexpr std::array<uint32_t, 256> kCrc16Table = detail::MakeReflectedTable(0xA001u);

// Advances a raw CRC-32 register over `len` bytes. Picks the fastest code path
// the processor offers (carry-less multiply where present) on first use.
uint32_t Crc32Update(uint32_t reg, const uint8_t* data, size_t len) noexcept;

// Portable slicing-by-8 path, always available; exposed for tests and benchmarks.
uint32_t Crc32UpdateSliced(uint32_t reg, const uint8_t* data, size_t len) noexcept;

// Name of the code path Crc32Update uses on this processor ("vpclmul512",
// "vpclmul256", "pclmul", "slice8").
const char* Crc32Implementation() noexcept;

// Every CRC-32 code path this processor can run, the one Crc32Update uses first,
// "slice8" always last. Lets tests and benchmarks reach the paths the dispatcher
// passes over on this machine.
using TCrc32Update = uint32_t(uint32_t reg, const uint8_t* data, size_t len) noexcept;
struct TCrc32Path {
  const char* Name = nullptr;
  TCrc32Update* Update = nullptr;
};
std::span<const TCrc32Path> Crc32Paths() noexcept;

// Advances a CRC-16 register (low 16 bits significant) over `len` bytes.
uint32_t Crc16Update(uint32_t reg, const uint8_t* data, size_t len) noexcept;

// One-byte step of the CRC-32, as the cipher needs it.
constexpr uint32_t Crc32Byte(uint32_t reg, uint8_t b) noexcept {
  return kCrc32Table[(reg ^ b) & 0xFFu] ^ (reg >> 8);
}

// The CRC registers of one extraction context, with the engine's match rule:
// a stored value matches the register whether or not it has been finished.
struct TCrcRegisters {
  uint32_t Crc32Register = kCrcMask;
  uint32_t Crc16Register = 0;

  void Reset() noexcept { Crc32Register = kCrcMask; }
  void Finish() noexcept { Crc32Register ^= kCrcMask; }
  bool Matches(uint32_t stored) const noexcept {
    return stored == Crc32Register || stored == (kCrcMask ^ Crc32Register);
  }
  bool Matches16(uint32_t stored) const noexcept {
    const uint32_t reg = Crc16Register & 0xFFFFu;
    return (stored & 0xFFFFu) == reg || (stored & 0xFFFFu) == (~reg & 0xFFFFu);
  }
  // Feeds the register chosen by `size` (16 or 32; anything else: none).
  void Update(uint8_t size, const uint8_t* data, size_t len) noexcept {
    if (size == 32)
      Crc32Register = Crc32Update(Crc32Register, data, len);
    else if (size == 16)
      Crc16Register = Crc16Update(Crc16Register, data, len);
  }
};

}  // namespace vt
