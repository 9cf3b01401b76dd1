// Handling of secret bytes: wiping them so they do not outlive their use, and
// comparing authentication values without leaking where they differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vt {

// A plain memset on memory that is never read again may be dropped by the
// optimiser; the empty asm with a memory clobber makes the stores observable.
inline void SecureWipe(void* p, size_t n) noexcept {
  if (n == 0) return;
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Looks at every byte whatever the first difference, so the time taken does
// not tell an attacker how many leading bytes of a forged code were right.
inline bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t n) noexcept {
  uint32_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<uint32_t>(a[i] ^ b[i]);
  // Keeps the compiler from turning the loop into an early-exit comparison.
  __asm__ __volatile__("" : "+r"(diff));
  return diff == 0;
}

}  // namespace vt
