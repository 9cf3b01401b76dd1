// The CRC-32 folding loop, written once and compiled once per vector width.
//
// The 128-, 256- and 512-bit paths are one algorithm: keep several lanes of the
// message in flight, multiply each forward by the constant that moves it one
// round of the loop and add the next data on top, then merge the lanes into one
// and reduce it. Only the register type, the number of lanes and the instruction
// encodings differ. A C++ template over the width would say that once but cannot
// build it: the target attribute that allows AVX-512 code in a function is a
// string fixed in its declaration, not something a template parameter can
// choose, and GCC refuses to inline a wide intrinsic into a function compiled
// without its target. So this file is included once per width, after defining
//
//   VT_FOLD_FUNCTION    the name of the function it defines, of type TCrc32Update
//   VT_FOLD_ATTRIBUTES  the attributes that function is compiled with: its target
//                       and, on 32-bit x86, stack realignment
//   VT_FOLD_WITH        the shape: a struct of forced-inline primitives for one
//                       register width, compiled for the same target, plus the
//                       number of chains, the shortest input worth the set-up and
//                       the function that handles shorter ones
//
// and undefines them again at the end. It needs the 128-bit helpers of crc.cpp
// (Load128, Pair128, Fold128, Reduce128, StridePair) and is included only there,
// hence no include guard.
//
// The lanes are kept in an array so one body serves four or eight chains; every
// loop over it has a trip count fixed at compile time and is unrolled, which
// leaves constant indices only, so the array lives in registers. After the main
// loop the chains are halved until one is left, each halving folding the upper
// half onto the lower and then taking one round at the shorter stride if enough
// input is left. Halving in a tree keeps the merge to log2(chains) dependent
// multiplies instead of one per chain, and the rounds at the shorter strides eat
// most of the tail while several chains are still independent.

#if !defined(VT_FOLD_FUNCTION) || !defined(VT_FOLD_ATTRIBUTES) || !defined(VT_FOLD_WITH)
#error "define VT_FOLD_FUNCTION, VT_FOLD_ATTRIBUTES and VT_FOLD_WITH before including crc_fold_template.h"
#endif

// The halving step is a template on the number of chains it keeps, so every
// lane index is a constant from the start. Written as a loop over halvings it
// relied on GCC unrolling an outer loop, which GCC 12 does only after deciding
// which arrays live in registers: some of these lanes went to the stack. The step
// takes this stamp's target and a name made from the function's.
#define VT_FOLD_JOIN_(a, b) a##b
#define VT_FOLD_JOIN(a, b) VT_FOLD_JOIN_(a, b)
#define VT_FOLD_HALVE VT_FOLD_JOIN(VT_FOLD_FUNCTION, Halve)

template <size_t kHalf>
__attribute__((always_inline)) VT_FOLD_ATTRIBUTES inline void VT_FOLD_HALVE(VT_FOLD_WITH::V (&x)[VT_FOLD_WITH::kChains],
                                                                            const uint8_t*& p, size_t& len) {
  using TShape = VT_FOLD_WITH;
  constexpr size_t kStride = kHalf * TShape::kBytes;
  const TShape::V k = TShape::Pair(StridePair(kStride));
#pragma GCC unroll 4
  for (size_t i = 0; i < kHalf; ++i) x[i] = TShape::Fold(x[i], k, x[i + kHalf]);
  // Fewer than 2 * kStride bytes remain, so one round at most.
  if (len >= kStride) {
#pragma GCC unroll 4
    for (size_t i = 0; i < kHalf; ++i) x[i] = TShape::Fold(x[i], k, TShape::Load(p + i * TShape::kBytes));
    p += kStride;
    len -= kStride;
  }
  if constexpr (kHalf > 1) VT_FOLD_HALVE<kHalf / 2>(x, p, len);
}

VT_FOLD_ATTRIBUTES uint32_t VT_FOLD_FUNCTION(uint32_t reg, const uint8_t* p, size_t len) noexcept {
  using TShape = VT_FOLD_WITH;
  using V = TShape::V;
  constexpr size_t kWidth = TShape::kBytes;
  constexpr size_t kChains = TShape::kChains;
  constexpr size_t kRoundBytes = kChains * kWidth;
  static_assert(kChains >= 2 && (kChains & (kChains - 1)) == 0, "chains are halved down to one");
  static_assert(TShape::kMinLen >= kRoundBytes, "the first round loads every chain");

  if (len < TShape::kMinLen) return TShape::Short(reg, p, len);

  // The register is XORed into the first four message bytes, which is all it
  // takes to continue a CRC from it.
  V x[kChains];
#pragma GCC unroll 8
  for (size_t i = 0; i < kChains; ++i) x[i] = TShape::Load(p + i * kWidth);
  x[0] = TShape::AddRegister(x[0], reg);
  p += kRoundBytes;
  len -= kRoundBytes;

  const V kRound = TShape::Pair(StridePair(kRoundBytes));
  for (; len >= kRoundBytes; p += kRoundBytes, len -= kRoundBytes) {
#pragma GCC unroll 8
    for (size_t i = 0; i < kChains; ++i) x[i] = TShape::Fold(x[i], kRound, TShape::Load(p + i * kWidth));
  }
  VT_FOLD_HALVE<kChains / 2>(x, p, len);

  // Fewer than kWidth bytes remain: whole 16-byte lanes are folded at 128 bits,
  // the last few bytes go to the table code.
  __m128i last = TShape::NarrowTo128(x[0]);
  const __m128i k128 = Pair128(StridePair(16));
  for (; len >= 16; p += 16, len -= 16) last = Fold128(last, k128, Load128(p));
  reg = Reduce128(last);
  TShape::LeaveWideState();
  return Crc32UpdateSliced(reg, p, len);
}

#undef VT_FOLD_HALVE
#undef VT_FOLD_JOIN
#undef VT_FOLD_JOIN_
#undef VT_FOLD_FUNCTION
#undef VT_FOLD_ATTRIBUTES
#undef VT_FOLD_WITH
