#include "crc.h"

#include <array>
#include <bit>

#include "byte_order.h"
#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#define VT_CRC_X86 1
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

// Entry s is the pair that moves a lane 16 << s bytes forward: every stride the
// loops use, from one 128-bit lane up to four 512-bit ones.
constexpr std::array<TFoldPair, 5> kStridePairs = {FoldPair(128), FoldPair(256), FoldPair(512), FoldPair(1024),
                                                   FoldPair(2048)};

// Only ever called with compile-time constants, so the look-up folds away.
constexpr TFoldPair StridePair(size_t bytes) { return kStridePairs[static_cast<size_t>(std::countr_zero(bytes / 16))]; }

static_assert(StridePair(64).Lo == FoldPair(512).Lo && StridePair(64).Hi == FoldPair(512).Hi);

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
#define VT_CRC_INLINE_PCLMUL __attribute__((always_inline)) VT_CRC_TARGET_PCLMUL
#define VT_CRC_INLINE_V256 __attribute__((always_inline)) VT_CRC_TARGET_V256
#define VT_CRC_INLINE_V512 __attribute__((always_inline)) VT_CRC_TARGET_V512

VT_CRC_INLINE_PCLMUL inline __m128i Pair128(TFoldPair k) { return _mm_set_epi64x(Lane64(k.Hi), Lane64(k.Lo)); }

VT_CRC_INLINE_PCLMUL inline __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(static_cast<const void*>(p)));
}

VT_CRC_INLINE_PCLMUL inline __m128i Fold128(__m128i acc, __m128i k, __m128i data) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11)),
                       data);
}

VT_CRC_INLINE_PCLMUL inline uint32_t Reduce128(__m128i x) {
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

// ---- The register widths, as the fold template uses them ---------------------

struct TLanes128 {
  using V = __m128i;
  static constexpr size_t kBytes = 16;
  VT_CRC_INLINE_PCLMUL static V Load(const uint8_t* p) { return Load128(p); }
  VT_CRC_INLINE_PCLMUL static V Pair(TFoldPair k) { return Pair128(k); }
  VT_CRC_INLINE_PCLMUL static V Fold(V acc, V k, V data) { return Fold128(acc, k, data); }
  VT_CRC_INLINE_PCLMUL static V AddRegister(V first, uint32_t reg) {
    return _mm_xor_si128(first, _mm_cvtsi32_si128(static_cast<int>(reg)));
  }
  VT_CRC_INLINE_PCLMUL static __m128i NarrowTo128(V x) { return x; }
  VT_CRC_INLINE_PCLMUL static void LeaveWideState() {}
};

struct TLanes256 {
  using V = __m256i;
  static constexpr size_t kBytes = 32;
  VT_CRC_INLINE_V256 static V Load(const uint8_t* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(static_cast<const void*>(p)));
  }
  VT_CRC_INLINE_V256 static V Pair(TFoldPair k) {
    return _mm256_set_epi64x(Lane64(k.Hi), Lane64(k.Lo), Lane64(k.Hi), Lane64(k.Lo));
  }
  VT_CRC_INLINE_V256 static V Fold(V acc, V k, V data) {
    return _mm256_xor_si256(
        _mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00), _mm256_clmulepi64_epi128(acc, k, 0x11)), data);
  }
  VT_CRC_INLINE_V256 static V AddRegister(V first, uint32_t reg) {
    return _mm256_xor_si256(first, _mm256_setr_epi32(static_cast<int>(reg), 0, 0, 0, 0, 0, 0, 0));
  }
  VT_CRC_INLINE_V256 static __m128i NarrowTo128(V y) {
    return Fold128(_mm256_castsi256_si128(y), Pair128(StridePair(16)), _mm256_extracti128_si256(y, 1));
  }
  // Clears the upper register halves before handing the tail to the sliced code.
  // GCC 12 leaves out its own VZEROUPPER here: interprocedural register
  // allocation sees that the sliced code touches no vector register, but that
  // code then returns to our caller with the wide state still dirty, and SSE
  // code there (the "pclmul" path among it) ran at half speed.
  VT_CRC_INLINE_V256 static void LeaveWideState() { _mm256_zeroupper(); }
};

// GCC 12 flags the "undefined" pass-through operand of _mm512_broadcast_i32x4,
// _mm512_extracti32x4_epi32 and _mm512_castsi512_si128 as maybe-uninitialised, so
// these are avoided: constants are set lane by lane, lanes taken with a mask.
struct TLanes512 {
  using V = __m512i;
  static constexpr size_t kBytes = 64;
  VT_CRC_INLINE_V512 static V Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  VT_CRC_INLINE_V512 static V Pair(TFoldPair k) {
    const long long lo = Lane64(k.Lo);
    const long long hi = Lane64(k.Hi);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
  }
  VT_CRC_INLINE_V512 static V Fold(V acc, V k, V data) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00), _mm512_clmulepi64_epi128(acc, k, 0x11),
                                     data, 0x96);
  }
  VT_CRC_INLINE_V512 static V AddRegister(V first, uint32_t reg) {
    return _mm512_xor_si512(first, _mm512_maskz_set1_epi32(1, static_cast<int>(reg)));
  }
  // The four lanes lie 384, 256, 128 and 0 bits before the end: fold each by its
  // own distance in one multiply (zero constants for the last lane) and add up,
  // rather than halving twice, one multiply after the other.
  VT_CRC_INLINE_V512 static __m128i NarrowTo128(V z) {
    constexpr TFoldPair k128 = FoldPair(128);
    constexpr TFoldPair k256 = FoldPair(256);
    constexpr TFoldPair k384 = FoldPair(384);
    const __m512i kLanes = _mm512_set_epi64(0, 0, Lane64(k128.Hi), Lane64(k128.Lo), Lane64(k256.Hi),
                                            Lane64(k256.Lo), Lane64(k384.Hi), Lane64(k384.Lo));
    const __m512i t =
        _mm512_xor_si512(_mm512_clmulepi64_epi128(z, kLanes, 0x00), _mm512_clmulepi64_epi128(z, kLanes, 0x11));
    return _mm_xor_si128(
        _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, t, 0), _mm512_maskz_extracti32x4_epi32(0xF, t, 1)),
        _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, t, 2), _mm512_maskz_extracti32x4_epi32(0xF, z, 3)));
  }
  VT_CRC_INLINE_V512 static void LeaveWideState() { _mm256_zeroupper(); }
};

// ---- The paths: one stamp of crc_fold_template.h each -----------------------

// Four chains of 128 bits from 64 bytes on: below that the set-up and the
// reduction cost more than table look-ups.
struct TFoldPclmulFour : TLanes128 {
  static constexpr size_t kChains = 4;
  static constexpr size_t kMinLen = 64;
  static constexpr TCrc32Update* Short = &Crc32UpdateSliced;
};
#define VT_FOLD_FUNCTION Crc32PclmulFourChains
#define VT_FOLD_ATTRIBUTES VT_CRC_TARGET_PCLMUL VT_CRC_REALIGN
#define VT_FOLD_WITH TFoldPclmulFour
#include "crc_fold_template.h"

#if defined(__x86_64__)
// A fold is a chain of multiply and XOR several cycles long while more than one
// multiply can start per cycle: four chains leave the multiplier idle a third of
// the time, eight keep it busy. 32-bit code has only eight XMM registers, so it
// stays with four; so do inputs too short to fill eight.
struct TFoldPclmulEight : TLanes128 {
  static constexpr size_t kChains = 8;
  static constexpr size_t kMinLen = 128;
  static constexpr TCrc32Update* Short = &Crc32PclmulFourChains;
};
#define VT_FOLD_FUNCTION Crc32PclmulEightChains
#define VT_FOLD_ATTRIBUTES VT_CRC_TARGET_PCLMUL VT_CRC_REALIGN
#define VT_FOLD_WITH TFoldPclmulEight
#include "crc_fold_template.h"

constexpr TCrc32Update* kCrc32Pclmul = &Crc32PclmulEightChains;
#else
constexpr TCrc32Update* kCrc32Pclmul = &Crc32PclmulFourChains;
#endif

// The wide paths hand inputs under 256 bytes to the 128-bit one, which has less to
// set up and nothing to narrow at the end. Four chains each: at 512 bits they
// already saturate the multiplier, and eight measured no faster.
struct TFoldVpclmul256 : TLanes256 {
  static constexpr size_t kChains = 4;
  static constexpr size_t kMinLen = 256;
  static constexpr TCrc32Update* Short = kCrc32Pclmul;
};
#define VT_FOLD_FUNCTION Crc32Vpclmul256
#define VT_FOLD_ATTRIBUTES VT_CRC_TARGET_V256 VT_CRC_REALIGN
#define VT_FOLD_WITH TFoldVpclmul256
#include "crc_fold_template.h"

struct TFoldVpclmul512 : TLanes512 {
  static constexpr size_t kChains = 4;
  static constexpr size_t kMinLen = 256;
  static constexpr TCrc32Update* Short = kCrc32Pclmul;
};
#define VT_FOLD_FUNCTION Crc32Vpclmul512
#define VT_FOLD_ATTRIBUTES VT_CRC_TARGET_V512 VT_CRC_REALIGN
#define VT_FOLD_WITH TFoldVpclmul512
#include "crc_fold_template.h"

#endif  // VT_CRC_X86

struct TPathList {
  std::array<TCrc32Path, 4> Items{};
  size_t Count = 0;

  void Add(const char* name, TCrc32Update* update) noexcept { Items[Count++] = {name, update}; }
};

TPathList DetectPaths() noexcept {
  TPathList list;
#if VT_CRC_X86
  const TCpuFeatures& cpu = CpuFeatures();
  const bool pclmul = cpu.Pclmul && cpu.Sse41;
  if (pclmul && cpu.Vpclmul && cpu.Avx512F && cpu.Avx512VL) list.Add("vpclmul512", &Crc32Vpclmul512);
  if (pclmul && cpu.Vpclmul && cpu.Avx2) list.Add("vpclmul256", &Crc32Vpclmul256);
  if (pclmul) list.Add("pclmul", kCrc32Pclmul);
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
