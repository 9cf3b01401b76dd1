#include "crc.h"

#include <array>

#include "byte_order.h"

#if defined(__x86_64__) || defined(__i386__)
#define VT_CRC_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vt {

namespace {

// ---------------------------------------------------------------------------
// Slicing-by-8. kSlice[k][b] is the register change caused by byte b followed by
// k zero bytes, so eight table look-ups advance the register over eight bytes
// with no dependency between them except the final XOR.

using TSliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr TSliceTables MakeSliceTables() {
  TSliceTables t{};
  t[0] = kCrc32Table;
  for (size_t k = 1; k < t.size(); ++k)
    for (size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ kCrc32Table[t[k - 1][b] & 0xFFu];
  return t;
}

constexpr TSliceTables kSlice = MakeSliceTables();

static_assert(kSlice[1][0x80] == Crc32Byte(Crc32Byte(0, 0x80), 0), "slice tables out of step with the byte table");

}  // namespace

uint32_t Crc32UpdateSliced(uint32_t reg, const uint8_t* data, size_t len) noexcept {
  while (len >= 8) {
    const uint32_t lo = LoadLE32(data) ^ reg;
    const uint32_t hi = LoadLE32(data + 4);
    reg = kSlice[7][lo & 0xFFu] ^ kSlice[6][(lo >> 8) & 0xFFu] ^ kSlice[5][(lo >> 16) & 0xFFu] ^
          kSlice[4][lo >> 24] ^ kSlice[3][hi & 0xFFu] ^ kSlice[2][(hi >> 8) & 0xFFu] ^
          kSlice[1][(hi >> 16) & 0xFFu] ^ kSlice[0][hi >> 24];
    data += 8;
    len -= 8;
  }
  while (len != 0) {
    reg = Crc32Byte(reg, *data++);
    --len;
  }
  return reg;
}

uint32_t Crc16Update(uint32_t reg, const uint8_t* data, size_t len) noexcept {
  for (size_t i = 0; i < len; ++i) reg = kCrc16Table[(reg ^ data[i]) & 0xFFu] ^ (reg >> 8);
  return reg;
}

namespace {

#if VT_CRC_X86

// ---------------------------------------------------------------------------
// Folding with carry-less multiplication.
//
// Polynomials over GF(2) are written with P = x^32 + ... + 1 (0x104C11DB7, the
// unreflected form of 0xEDB88320). The CRC works bit-reflected: the first bit of
// the message is its highest power, so a 16-byte little-endian lane v stands for
//   V = sum v_k x^(127-k),
// its low qword holding the high half A (V = A x^64 + B). After XORing the
// register into the first four bytes, the raw register after the whole message M
// is reflect(M x^32 mod P).
//
// Folding V over the next L bits of message replaces it by something congruent
// to V x^L = A x^(L+64) + B x^L that again fits in 128 bits and can be XORed onto
// the lane L bits further on. A constant is passed to PCLMULQDQ as
//   c(K) = reflect32(K) << 1,  K = x^n mod P,
// whose bit j stands for x^(32-j). Multiplying a reflected qword a (bit i is
// x^(63-i)) by it gives bit i+j for x^(95-i-j), i.e. A K x^32 read as a 128-bit
// lane. Hence the pair for a distance L is c(x^(L+32)) for the low qword and
// c(x^(L-32)) for the high one.
//
// The last 128-bit lane X = A x^64 + B is reduced to reflect(X x^32 mod P) in three
// steps, each read with the bit order the product lands in:
//   1. W = A (x^96 mod P) + B x^32: clmul(A, c(x^96)) puts A K at bits 1..95 with
//      bit k meaning x^(95-k), and B shifted down to bits 0..63 lines up with it.
//   2. Z = H (x^64 mod P) + J, where W = H x^64 + J: clmul of W's first 32 bits by
//      c(x^64) lands with bit k meaning x^(63-k), as does W shifted down 32 bits.
//      Z has degree < 64.
//   3. Barrett: with mu = floor(x^64 / P), q = floor(floor(Z / x^32) mu / x^32) is
//      exactly floor(Z / P) in GF(2)[x], and Z + q P is the remainder, found in
//      bits 32..63. mu and P (both of degree 32) are reflected over 33 bits.
// All the constants below are computed here at compile time from P alone.

constexpr uint64_t kPolyFull = 0x104C11DB7u;

constexpr uint32_t XPowModP(unsigned n) {
  uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ static_cast<uint32_t>(kPolyFull) : r << 1;
  return r;
}

constexpr uint64_t ReflectBits(uint64_t v, unsigned width) {
  uint64_t r = 0;
  for (unsigned i = 0; i < width; ++i)
    if ((v >> i) & 1u) r |= uint64_t{1} << (width - 1 - i);
  return r;
}

constexpr uint64_t FoldConst(unsigned n) { return ReflectBits(XPowModP(n), 32) << 1; }

// floor(x^64 / P). x^64 = x^32 P + x^32 (P - x^32), so the quotient is x^32 plus
// floor(x^32 (P - x^32) / P), a dividend that fits in 64 bits.
constexpr uint64_t BarrettMu() {
  uint64_t rem = (kPolyFull ^ (uint64_t{1} << 32)) << 32;
  uint64_t q = 0;
  for (unsigned d = 63; d >= 32; --d) {
    if ((rem >> d) & 1u) {
      rem ^= kPolyFull << (d - 32);
      q |= uint64_t{1} << (d - 32);
    }
  }
  return (uint64_t{1} << 32) | q;
}

// Carry-less product, cut to its terms below x^64.
constexpr uint64_t ClMulLow(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (unsigned i = 0; i < 64; ++i)
    if ((b >> i) & 1u) r ^= a << i;
  return r;
}

constexpr uint64_t kMu = BarrettMu();
// mu has degree 32, so mu P has degree 64; being the quotient, mu P is x^64 plus a
// remainder below x^32, leaving nothing between x^32 and x^63.
static_assert((kMu >> 32) == 1 && (ClMulLow(kMu, kPolyFull) >> 32) == 0, "Barrett constant is not floor(x^64 / P)");
static_assert(ReflectBits(kPolyFull, 33) == ((uint64_t{0xEDB88320u} << 1) | 1u));

constexpr uint64_t kMuR = ReflectBits(kMu, 33);
constexpr uint64_t kPolyR = ReflectBits(kPolyFull, 33);

struct TFoldPair {
  uint64_t Lo;  // multiplies the low qword (the higher powers)
  uint64_t Hi;
};

constexpr TFoldPair FoldPair(unsigned distanceBits) {
  return {FoldConst(distanceBits + 32), FoldConst(distanceBits - 32)};
}

constexpr TFoldPair kFold128 = FoldPair(128);
constexpr TFoldPair kFold256 = FoldPair(256);
constexpr TFoldPair kFold384 = FoldPair(384);
constexpr TFoldPair kFold512 = FoldPair(512);
constexpr TFoldPair kFold1024 = FoldPair(1024);
constexpr TFoldPair kFold2048 = FoldPair(2048);
constexpr uint64_t kReduce96 = FoldConst(96);
constexpr uint64_t kReduce64 = FoldConst(64);

// 32-bit Windows only promises a 4-byte aligned stack, while the vector code may
// spill 16/32/64-byte values; realign on entry there.
#if defined(__i386__)
#define VT_CRC_REALIGN __attribute__((force_align_arg_pointer))
#else
#define VT_CRC_REALIGN
#endif

#define VT_CRC_TARGET_PCLMUL __attribute__((target("pclmul,sse4.1")))
#define VT_CRC_TARGET_V256 __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))
#define VT_CRC_TARGET_V512 __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

// The intrinsics take 64-bit lanes as signed; the bits are what matter.
constexpr long long Lane64(uint64_t v) { return static_cast<long long>(v); }

// Helpers are forced inline so they take on the caller's encoding (VEX inside the
// wide paths: no SSE/AVX transition stalls).
#define VT_CRC_INLINE_PCLMUL static inline __attribute__((always_inline)) VT_CRC_TARGET_PCLMUL

VT_CRC_INLINE_PCLMUL __m128i Pair128(TFoldPair k) {
  return _mm_set_epi64x(Lane64(k.Hi), Lane64(k.Lo));
}

VT_CRC_INLINE_PCLMUL __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(static_cast<const void*>(p)));
}

VT_CRC_INLINE_PCLMUL __m128i Fold128(__m128i acc, __m128i k, __m128i data) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11)),
                       data);
}

VT_CRC_INLINE_PCLMUL uint32_t Reduce128(__m128i x) {
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i w =
      _mm_xor_si128(_mm_clmulepi64_si128(x, _mm_set_epi64x(0, Lane64(kReduce96)), 0x00), _mm_srli_si128(x, 8));
  const __m128i z = _mm_xor_si128(
      _mm_clmulepi64_si128(_mm_and_si128(w, low32), _mm_set_epi64x(0, Lane64(kReduce64)), 0x00),
      _mm_srli_si128(w, 4));
  const __m128i barrett = _mm_set_epi64x(Lane64(kPolyR), Lane64(kMuR));
  const __m128i q = _mm_clmulepi64_si128(_mm_and_si128(z, low32), barrett, 0x00);
  const __m128i qp = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x10);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(z, qp), 1));
}

// Folds in the 16-byte lanes left after the wide loops and reduces; the last few
// bytes (p, len on return) are left to the sliced code.
VT_CRC_INLINE_PCLMUL uint32_t Finish128(__m128i x, const uint8_t*& p, size_t& len) {
  const __m128i k128 = Pair128(kFold128);
  for (; len >= 16; p += 16, len -= 16) x = Fold128(x, k128, Load128(p));
  return Reduce128(x);
}

// Below this the set-up and the reduction cost more than table look-ups.
constexpr size_t kMinFoldLen = 64;

VT_CRC_TARGET_PCLMUL VT_CRC_REALIGN uint32_t Crc32Pclmul(uint32_t reg, const uint8_t* p, size_t len) noexcept {
  if (len < kMinFoldLen) return Crc32UpdateSliced(reg, p, len);
  __m128i x0 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = Load128(p + 16);
  __m128i x2 = Load128(p + 32);
  __m128i x3 = Load128(p + 48);
  p += 64;
  len -= 64;
#if defined(__x86_64__)
  // A fold is a chain of multiply and XOR several cycles long while more than one
  // multiply can start per cycle: four chains leave the multiplier idle a third
  // of the time, eight keep it busy. 32-bit code has only eight XMM registers,
  // so it stays with four.
  if (len >= 128) {
    __m128i x4 = Load128(p);
    __m128i x5 = Load128(p + 16);
    __m128i x6 = Load128(p + 32);
    __m128i x7 = Load128(p + 48);
    p += 64;
    len -= 64;
    const __m128i k1024 = Pair128(kFold1024);
    for (; len >= 128; p += 128, len -= 128) {
      x0 = Fold128(x0, k1024, Load128(p));
      x1 = Fold128(x1, k1024, Load128(p + 16));
      x2 = Fold128(x2, k1024, Load128(p + 32));
      x3 = Fold128(x3, k1024, Load128(p + 48));
      x4 = Fold128(x4, k1024, Load128(p + 64));
      x5 = Fold128(x5, k1024, Load128(p + 80));
      x6 = Fold128(x6, k1024, Load128(p + 96));
      x7 = Fold128(x7, k1024, Load128(p + 112));
    }
    const __m128i k512 = Pair128(kFold512);
    x0 = Fold128(x0, k512, x4);
    x1 = Fold128(x1, k512, x5);
    x2 = Fold128(x2, k512, x6);
    x3 = Fold128(x3, k512, x7);
  }
#endif
  const __m128i k512 = Pair128(kFold512);
  for (; len >= 64; p += 64, len -= 64) {
    x0 = Fold128(x0, k512, Load128(p));
    x1 = Fold128(x1, k512, Load128(p + 16));
    x2 = Fold128(x2, k512, Load128(p + 32));
    x3 = Fold128(x3, k512, Load128(p + 48));
  }
  const __m128i k128 = Pair128(kFold128);
  __m128i x = Fold128(x0, k128, x1);
  x = Fold128(x, k128, x2);
  x = Fold128(x, k128, x3);
  reg = Finish128(x, p, len);
  return Crc32UpdateSliced(reg, p, len);
}

// ---- 256-bit VPCLMULQDQ (AVX2) ----------------------------------------------

#define VT_CRC_INLINE_V256 static inline __attribute__((always_inline)) VT_CRC_TARGET_V256

// Clears the upper register halves before handing the tail to the sliced code.
// GCC 12 leaves out its own VZEROUPPER here: interprocedural register allocation
// sees that the sliced code touches no vector register, but that code then
// returns to our caller with the wide state still dirty, and SSE code there (the
// "pclmul" path among it) ran at half speed.
VT_CRC_INLINE_V256 void LeaveWideState() { _mm256_zeroupper(); }

VT_CRC_INLINE_V256 __m256i Pair256(TFoldPair k) {
  return _mm256_set_epi64x(Lane64(k.Hi), Lane64(k.Lo), Lane64(k.Hi), Lane64(k.Lo));
}

VT_CRC_INLINE_V256 __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(static_cast<const void*>(p)));
}

VT_CRC_INLINE_V256 __m256i Fold256(__m256i acc, __m256i k, __m256i data) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00), _mm256_clmulepi64_epi128(acc, k, 0x11)), data);
}

constexpr size_t kMinV256Len = 256;

VT_CRC_TARGET_V256 VT_CRC_REALIGN uint32_t Crc32Vpclmul256(uint32_t reg, const uint8_t* p, size_t len) noexcept {
  if (len < kMinV256Len) return Crc32Pclmul(reg, p, len);
  __m256i y0 = _mm256_xor_si256(Load256(p), _mm256_setr_epi32(static_cast<int>(reg), 0, 0, 0, 0, 0, 0, 0));
  __m256i y1 = Load256(p + 32);
  __m256i y2 = Load256(p + 64);
  __m256i y3 = Load256(p + 96);
  p += 128;
  len -= 128;
  const __m256i k1024 = Pair256(kFold1024);
  for (; len >= 128; p += 128, len -= 128) {
    y0 = Fold256(y0, k1024, Load256(p));
    y1 = Fold256(y1, k1024, Load256(p + 32));
    y2 = Fold256(y2, k1024, Load256(p + 64));
    y3 = Fold256(y3, k1024, Load256(p + 96));
  }
  const __m256i k256 = Pair256(kFold256);
  __m256i y = Fold256(y0, k256, y1);
  y = Fold256(y, k256, y2);
  y = Fold256(y, k256, y3);
  for (; len >= 32; p += 32, len -= 32) y = Fold256(y, k256, Load256(p));
  const __m128i x = Fold128(_mm256_castsi256_si128(y), Pair128(kFold128), _mm256_extracti128_si256(y, 1));
  reg = Finish128(x, p, len);
  LeaveWideState();
  return Crc32UpdateSliced(reg, p, len);
}

// ---- 512-bit VPCLMULQDQ (AVX-512) -------------------------------------------

#define VT_CRC_INLINE_V512 static inline __attribute__((always_inline)) VT_CRC_TARGET_V512

// GCC 12 flags the "undefined" pass-through operand of _mm512_broadcast_i32x4,
// _mm512_extracti32x4_epi32 and _mm512_castsi512_si128 as maybe-uninitialised, so
// these are avoided: constants are set lane by lane, lanes taken with a mask.
VT_CRC_INLINE_V512 __m512i Pair512(TFoldPair k) {
  const long long lo = Lane64(k.Lo);
  const long long hi = Lane64(k.Hi);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

VT_CRC_INLINE_V512 __m512i Load512(const uint8_t* p) { return _mm512_loadu_si512(p); }

VT_CRC_INLINE_V512 __m512i Fold512(__m512i acc, __m512i k, __m512i data) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00), _mm512_clmulepi64_epi128(acc, k, 0x11),
                                   data, 0x96);
}

constexpr size_t kMinV512Len = 256;

VT_CRC_TARGET_V512 VT_CRC_REALIGN uint32_t Crc32Vpclmul512(uint32_t reg, const uint8_t* p, size_t len) noexcept {
  if (len < kMinV512Len) return Crc32Pclmul(reg, p, len);
  // Four chains already saturate the multiplier here; eight measured no faster.
  __m512i z0 = _mm512_xor_si512(Load512(p), _mm512_maskz_set1_epi32(1, static_cast<int>(reg)));
  __m512i z1 = Load512(p + 64);
  __m512i z2 = Load512(p + 128);
  __m512i z3 = Load512(p + 192);
  p += 256;
  len -= 256;
  const __m512i k2048 = Pair512(kFold2048);
  for (; len >= 256; p += 256, len -= 256) {
    z0 = Fold512(z0, k2048, Load512(p));
    z1 = Fold512(z1, k2048, Load512(p + 64));
    z2 = Fold512(z2, k2048, Load512(p + 128));
    z3 = Fold512(z3, k2048, Load512(p + 192));
  }
  const __m512i k512 = Pair512(kFold512);
  __m512i z = Fold512(z0, k512, z1);
  z = Fold512(z, k512, z2);
  z = Fold512(z, k512, z3);
  for (; len >= 64; p += 64, len -= 64) z = Fold512(z, k512, Load512(p));
  // The four lanes lie 384, 256, 128 and 0 bits before the end: fold each by its
  // own distance in one multiply (zero constants for the last lane) and add up.
  const __m512i kLanes = _mm512_set_epi64(0, 0, Lane64(kFold128.Hi), Lane64(kFold128.Lo), Lane64(kFold256.Hi),
                                          Lane64(kFold256.Lo), Lane64(kFold384.Hi), Lane64(kFold384.Lo));
  const __m512i t =
      _mm512_xor_si512(_mm512_clmulepi64_epi128(z, kLanes, 0x00), _mm512_clmulepi64_epi128(z, kLanes, 0x11));
  const __m128i x = _mm_xor_si128(
      _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, t, 0), _mm512_maskz_extracti32x4_epi32(0xF, t, 1)),
      _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, t, 2), _mm512_maskz_extracti32x4_epi32(0xF, z, 3)));
  reg = Finish128(x, p, len);
  LeaveWideState();
  return Crc32UpdateSliced(reg, p, len);
}

// The OS must save the wide register state across context switches before the
// instructions may be used; XCR0 says which parts it saves.
uint64_t OsSavedState() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return 0;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

constexpr uint64_t kXcr0Ymm = 0x6;   // SSE and AVX state
constexpr uint64_t kXcr0Zmm = 0xE6;  // plus opmask, upper halves of ZMM0-15, ZMM16-31

#endif  // VT_CRC_X86

struct TPathList {
  std::array<TCrc32Path, 4> Items{};
  size_t Count = 0;

  void Add(const char* name, TCrc32Update* update) noexcept { Items[Count++] = {name, update}; }
};

TPathList DetectPaths() noexcept {
  TPathList list;
#if VT_CRC_X86
  // May run from another translation unit's static initialiser, before libgcc
  // has filled in its processor model.
  __builtin_cpu_init();
  const uint64_t xcr0 = OsSavedState();
  const bool pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  const bool vpclmul = pclmul && __builtin_cpu_supports("vpclmulqdq");
  if (vpclmul && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      (xcr0 & kXcr0Zmm) == kXcr0Zmm)
    list.Add("vpclmul512", &Crc32Vpclmul512);
  if (vpclmul && __builtin_cpu_supports("avx2") && (xcr0 & kXcr0Ymm) == kXcr0Ymm)
    list.Add("vpclmul256", &Crc32Vpclmul256);
  if (pclmul) list.Add("pclmul", &Crc32Pclmul);
#endif
  list.Add("slice8", &Crc32UpdateSliced);
  return list;
}

const TPathList& Paths() noexcept {
  static const TPathList list = DetectPaths();
  return list;
}

}  // namespace

std::span<const TCrc32Path> Crc32Paths() noexcept {
  const TPathList& list = Paths();
  return {list.Items.data(), list.Count};
}

uint32_t Crc32Update(uint32_t reg, const uint8_t* data, size_t len) noexcept {
  // Resolved on the first call from any thread; afterwards one indirect call.
  static TCrc32Update* const update = Paths().Items[0].Update;
  return update(reg, data, len);
}

const char* Crc32Implementation() noexcept { return Paths().Items[0].Name; }

}  // namespace vt
