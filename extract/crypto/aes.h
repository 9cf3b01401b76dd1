// AES block encryption (128, 192 and 256-bit keys). Only the forward cipher is
// here: the engine uses AES in counter mode, where decrypting is encrypting a
// counter. An AES-NI implementation is chosen at run time where the processor
// has it; a table implementation serves everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vt {

constexpr size_t kAesBlockSize = 16;
constexpr size_t kAesMaxRounds = 14;

// The encryption key schedule, kept in two forms so that neither
// implementation converts on every block: round keys as bytes (the order the
// AES instructions load) and as big-endian words (the order the table code
// works in).
struct TAesSchedule {
  alignas(16) uint8_t Bytes[(kAesMaxRounds + 1) * kAesBlockSize];
  uint32_t Words[(kAesMaxRounds + 1) * 4];
  uint32_t Rounds;  // 10, 12 or 14; 0 while no key is set
};

// Builds the schedule for a 16, 24 or 32-byte key; false (and Rounds 0) for
// any other length.
bool AesExpandKey(TAesSchedule& Schedule, const uint8_t* Key, size_t KeyLen) noexcept;

// Encrypts `Blocks` independent 16-byte blocks from In to Out (which may be
// the same buffer).
using TAesEncryptBlocks = void(const TAesSchedule& Schedule, const uint8_t* In, uint8_t* Out, size_t Blocks);

// Counter mode with the counter block laid out as the WinZip AES format wants
// it: a 64-bit little-endian number in bytes 0 to 7, bytes 8 to 15 zero. The
// counter is incremented before each block, so the first key-stream block
// comes from Counter + 1. XORs `Blocks` key-stream blocks into Data and
// returns the last counter value used.
using TAesCtrXor = uint64_t(const TAesSchedule& Schedule, uint64_t Counter, uint8_t* Data, size_t Blocks);

struct TAesPath {
  const char* Name;
  TAesEncryptBlocks* EncryptBlocks;
  TAesCtrXor* CtrXor;
};

// Every implementation this processor can run, fastest first; the last one is
// the portable table code.
std::span<const TAesPath> AesPaths() noexcept;
// The first of AesPaths().
const TAesPath& AesDefaultPath() noexcept;

inline void AesEncryptBlock(const TAesSchedule& Schedule, const uint8_t* In, uint8_t* Out) noexcept {
  AesDefaultPath().EncryptBlocks(Schedule, In, Out, 1);
}

}  // namespace vt
