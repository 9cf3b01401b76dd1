#include "cpu_features.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define VT_CPU_X86 1
#include <cpuid.h>
#endif

namespace vt {

namespace {

#if VT_CPU_X86

// CPUID is read directly rather than through __builtin_cpu_supports: that one
// answers from a processor model libgcc fills in at start-up, which a static
// initialiser in another translation unit can run ahead of, and clang (which
// builds the fuzzers) does not know the SHA extensions by name at all.

// XCR0 names the register state the OS saves: SSE and the YMM upper halves for
// 256-bit code, plus the opmask registers, the ZMM upper halves and ZMM16-31
// for 512-bit code.
constexpr uint64_t kXcr0Ymm = 0x6;
constexpr uint64_t kXcr0Zmm = 0xE6;

uint64_t ReadXcr0() noexcept {
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

bool Has(unsigned reg, unsigned bit) noexcept { return (reg & bit) != 0; }

TCpuFeatures Probe() noexcept {
  TCpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  f.Ssse3 = Has(c, bit_SSSE3);
  f.Sse41 = Has(c, bit_SSE4_1);
  f.Pclmul = Has(c, bit_PCLMUL);
  f.Aes = Has(c, bit_AES);
  // XGETBV faults unless the OS has switched XSAVE on; without it only the
  // SSE state is saved.
  const uint64_t xcr0 = Has(c, bit_OSXSAVE) ? ReadXcr0() : 0;
  const bool ymmSaved = (xcr0 & kXcr0Ymm) == kXcr0Ymm;
  const bool zmmSaved = (xcr0 & kXcr0Zmm) == kXcr0Zmm;

  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
  f.Sha = Has(b, bit_SHA);
  f.Bmi2 = Has(b, bit_BMI2);
  f.Avx2 = ymmSaved && Has(b, bit_AVX2);
  f.Vpclmul = ymmSaved && Has(c, bit_VPCLMULQDQ);
  f.Avx512F = zmmSaved && Has(b, bit_AVX512F);
  f.Avx512VL = zmmSaved && Has(b, bit_AVX512VL);
  return f;
}

#else

TCpuFeatures Probe() noexcept { return {}; }

#endif  // VT_CPU_X86

}  // namespace

const TCpuFeatures& CpuFeatures() noexcept {
  static const TCpuFeatures features = Probe();
  return features;
}

}  // namespace vt
