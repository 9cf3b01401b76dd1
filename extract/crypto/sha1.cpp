/*
 * Computes SHA-1 with a choice of block function: a portable one, or one on the x86 SHA
 * instructions that is chosen at run time when the CPU has them. TSha1 buffers input, passes whole
 * blocks to the block function and adds the padding in Final. THmacSha1 hashes both key pads once
 * in SetKey and starts each message from those saved states. Pbkdf2HmacSha1 uses a full HMAC only
 * for the first value of each output block; every later iteration calls the block function
 * directly on a single block that is laid out once. Message bytes, key pads and intermediate
 * values are wiped after use.
 */
#include "sha1.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "byte_order.h"
#include "cpu_features.h"
#include "secure_mem.h"

#if defined(__x86_64__) || defined(__i386__)
#define VT_SHA_X86 1
#include <immintrin.h>
#endif

namespace vt {

namespace {

// The initial hash state, copied by Init and also used as the starting point for the HMAC key
// pads.
constexpr uint32_t kInit[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

constexpr uint32_t RotL(uint32_t v, unsigned n) noexcept { return (v << n) | (v >> (32 - n)); }

// ---------------------------------------------------------------------------
// Portable block function

void CompressPortable(uint32_t (&st)[5], const uint8_t* p, size_t count) {
  // A 16-word circular window in place of the 80-word schedule.
  uint32_t w[16];
  for (; count > 0; --count, p += kSha1BlockSize) {
    for (unsigned i = 0; i < 16; ++i) w[i] = LoadBE32(p + 4 * i);
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
    auto schedule = [&w](unsigned t) {
      // For round t, slots (t+13), (t+8), (t+2) and t modulo 16 hold w[t-3], w[t-8], w[t-14] and
      // w[t-16]. The result overwrites w[t-16], which is no longer needed.
      const uint32_t v = RotL(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
      w[t & 15] = v;
      return v;
    };
    // Each step shifts the five working variables down one place, so the loops below can pass f
    // computed from the current b, c and d.
    auto step = [&](uint32_t f, uint32_t k, uint32_t x) {
      const uint32_t t = RotL(a, 5) + f + e + k + x;
      e = d;
      d = c;
      c = RotL(b, 30);
      b = a;
      a = t;
    };
    // Rounds 0 to 15 use the loaded words directly; from round 16 the schedule computes new words.
    // f and k change every 20 rounds.
    for (unsigned t = 0; t < 16; ++t) step((b & c) | (~b & d), 0x5A827999u, w[t]);
    for (unsigned t = 16; t < 20; ++t) step((b & c) | (~b & d), 0x5A827999u, schedule(t));
    for (unsigned t = 20; t < 40; ++t) step(b ^ c ^ d, 0x6ED9EBA1u, schedule(t));
    for (unsigned t = 40; t < 60; ++t) step((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, schedule(t));
    for (unsigned t = 60; t < 80; ++t) step(b ^ c ^ d, 0xCA62C1D6u, schedule(t));
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
    st[4] += e;
  }
  // The schedule is message material: a password, when deriving keys.
  SecureWipe(w, sizeof w);
}

#if VT_SHA_X86
// ---------------------------------------------------------------------------
// SHA instructions

#if defined(__i386__)
#define VT_SHA_REALIGN __attribute__((force_align_arg_pointer))
#else
#define VT_SHA_REALIGN
#endif
// As in the AES file, only these functions are compiled for the SHA instructions; DetectPaths
// tests the CPU before it lists CompressNi.
#define VT_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))
#define VT_SHA_INLINE static inline __attribute__((always_inline)) VT_SHA_TARGET

// Four rounds per step. W holds the message schedule four words at a time,
// the group for step I in slot I % 4; from step 4 on each group is made from
// the four before it. `prev` is the state before the previous step, from
// which SHA1NEXTE derives this step's E.
template <int I>
VT_SHA_INLINE void Steps(__m128i& abcd, __m128i& prev, __m128i (&w)[4]) {
  // From step 4, each new group of four schedule words is derived by MSG1, XOR and MSG2 from the
  // four groups before it. For example, step 4 overwrites slot 0 using slots 0, 1, 2 and 3.
  if constexpr (I >= 4)
    w[I % 4] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[I % 4], w[(I + 1) % 4]), w[(I + 2) % 4]),
                                  w[(I + 3) % 4]);
  const __m128i e = _mm_sha1nexte_epu32(prev, w[I % 4]);
  prev = abcd;
  // I / 5 selects the round function for rounds 4I to 4I+3: for example, step 5 covers rounds 20
  // to 23 and uses function 1. The recursion unrolls steps 1 to 19 at compile time.
  abcd = _mm_sha1rnds4_epu32(abcd, e, I / 5);
  if constexpr (I + 1 < 20) Steps<I + 1>(abcd, prev, w);
}

VT_SHA_TARGET VT_SHA_REALIGN void CompressNi(uint32_t (&st)[5], const uint8_t* p, size_t count) {
  // Whole-register byte reversal: the first message word ends up in the top
  // lane, big-endian, as the instructions expect.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  // Shuffle 0x1B reverses the lane order, putting A in the top lane as SHA1RNDS4 expects. E is
  // kept alone in the top lane of its own register.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(static_cast<const __m128i*>(static_cast<const void*>(st))), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(st[4]), 0, 0, 0);
  for (; count > 0; --count, p += kSha1BlockSize) {
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(static_cast<const __m128i*>(static_cast<const void*>(p + 16 * i))),
                              reverse);
    __m128i prev = abcd;
    // Step 0 adds E to the first words by hand, because E is still the raw state value; the later
    // steps derive E with SHA1NEXTE.
    abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, w[0]), 0);
    Steps<1>(abcd, prev, w);
    // Rotates the last saved A to give the final E and adds the E from before the block, which is
    // the feed-forward for E; the line below does the same for A to D.
    e0 = _mm_sha1nexte_epu32(prev, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(static_cast<__m128i*>(static_cast<void*>(st)), _mm_shuffle_epi32(abcd, 0x1B));
  // Stores the state back with the lanes reversed again and takes E from the top lane, the same
  // layout used to read it.
  st[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
#endif  // VT_SHA_X86

struct TPathList {
  std::array<TSha1Path, 2> Items{};
  size_t Count = 0;
  void Add(const TSha1Path& p) noexcept { Items[Count++] = p; }
};

TPathList DetectPaths() noexcept {
  TPathList list;
#if VT_SHA_X86
  const TCpuFeatures& cpu = CpuFeatures();
  if (cpu.Sha && cpu.Ssse3 && cpu.Sse41) list.Add({"shani", &CompressNi});
#endif
  list.Add({"portable", &CompressPortable});
  return list;
}

const TPathList& Paths() noexcept {
  static const TPathList list = DetectPaths();
  return list;
}

}  // namespace

std::span<const TSha1Path> Sha1Paths() noexcept {
  const TPathList& list = Paths();
  return {list.Items.data(), list.Count};
}

TSha1Compress* Sha1DefaultCompress() noexcept {
  static TSha1Compress* const compress = Paths().Items[0].Compress;
  return compress;
}

// ---------------------------------------------------------------------------
// SHA-1

TSha1::TSha1(TSha1Compress* Compress) noexcept : fCompress(Compress != nullptr ? Compress : Sha1DefaultCompress()) {
  Init();
}

void TSha1::Init() noexcept {
  std::memcpy(fState, kInit, sizeof fState);
  fLength = 0;
  fFill = 0;
}

void TSha1::InitFrom(const uint32_t (&State)[5], uint64_t BytesAbsorbed) noexcept {
  std::memcpy(fState, State, sizeof fState);
  // The length counts the bytes already absorbed, such as an HMAC pad block, so the bit length in
  // the padding covers them.
  fLength = BytesAbsorbed;
  fFill = 0;
}

void TSha1::Update(const uint8_t* Data, size_t Len) noexcept {
  if (Len == 0) return;
  fLength += Len;
  // A part-filled buffer is topped up first. If the input does not complete it, everything is kept
  // for the next call.
  if (fFill > 0) {
    const size_t take = std::min(Len, kSha1BlockSize - fFill);
    std::memcpy(fBuffer + fFill, Data, take);
    fFill += take;
    Data += take;
    Len -= take;
    if (fFill < kSha1BlockSize) return;
    fCompress(fState, fBuffer, 1);
    fFill = 0;
  }
  // Whole blocks straight from the caller's memory: no copy.
  const size_t blocks = Len / kSha1BlockSize;
  if (blocks > 0) {
    fCompress(fState, Data, blocks);
    Data += blocks * kSha1BlockSize;
    Len -= blocks * kSha1BlockSize;
  }
  // Leaves a tail of 0 to 63 bytes in the buffer for the next Update or for Final.
  if (Len > 0) {
    std::memcpy(fBuffer, Data, Len);
    fFill = Len;
  }
}

void TSha1::Final(uint8_t (&Digest)[kSha1DigestSize]) noexcept {
  const uint64_t bits = fLength * 8;
  // fFill is at most 63 here, so the 0x80 marker always fits.
  fBuffer[fFill++] = 0x80;
  // The length needs the last 8 bytes of a block. After the 0x80 marker, fFill 56 still fits (55
  // bytes of data), but 57 or more needs an extra padding block.
  if (fFill > kSha1BlockSize - 8) {
    std::memset(fBuffer + fFill, 0, kSha1BlockSize - fFill);
    fCompress(fState, fBuffer, 1);
    fFill = 0;
  }
  std::memset(fBuffer + fFill, 0, kSha1BlockSize - 8 - fFill);
  StoreBE64(fBuffer + kSha1BlockSize - 8, bits);
  fCompress(fState, fBuffer, 1);
  for (unsigned i = 0; i < 5; ++i) StoreBE32(Digest + 4 * i, fState[i]);
  // Wipes the state, then starts a fresh hash, so the object can be used again right after Final.
  Wipe();
  Init();
}

void TSha1::Wipe() noexcept {
  SecureWipe(fState, sizeof fState);
  SecureWipe(fBuffer, sizeof fBuffer);
  fLength = 0;
  fFill = 0;
}

// ---------------------------------------------------------------------------
// HMAC-SHA1

THmacSha1::THmacSha1(TSha1Compress* Compress) noexcept
    : fInnerPad{}, fOuterPad{}, fInner(Compress), fCompress(fInner.Compressor()) {}

void THmacSha1::SetKey(const uint8_t* Key, size_t KeyLen) noexcept {
  uint8_t block[kSha1BlockSize] = {};
  // Keys longer than 64 bytes are replaced by their 20-byte hash. Shorter keys are padded with
  // zeros from the initialised block; an empty key leaves the block all zero.
  if (KeyLen > kSha1BlockSize) {
    TSha1 h(fCompress);
    h.Update(Key, KeyLen);
    uint8_t digest[kSha1DigestSize];
    h.Final(digest);
    std::memcpy(block, digest, sizeof digest);
    SecureWipe(digest, sizeof digest);
  } else if (KeyLen > 0) {
    std::memcpy(block, Key, KeyLen);
  }
  for (auto& b : block) b ^= 0x36;
  std::memcpy(fInnerPad, kInit, sizeof fInnerPad);
  // Each pad fits in a single block, so hashing it is one call to the block function from the
  // initial state.
  fCompress(fInnerPad, block, 1);
  // 0x36 ^ 0x5C turns the inner pad into the outer one in place.
  for (auto& b : block) b ^= 0x36 ^ 0x5C;
  std::memcpy(fOuterPad, kInit, sizeof fOuterPad);
  fCompress(fOuterPad, block, 1);
  SecureWipe(block, sizeof block);
  Reset();
}

// The pad is counted as 64 absorbed bytes, so the final bit length includes it.
void THmacSha1::Reset() noexcept { fInner.InitFrom(fInnerPad, kSha1BlockSize); }

void THmacSha1::Final(uint8_t (&Mac)[kSha1DigestSize]) noexcept {
  uint8_t inner[kSha1DigestSize];
  // TSha1::Final resets fInner to the plain initial state; the Reset below puts the inner pad
  // state back.
  fInner.Final(inner);
  TSha1 outer(fCompress);
  outer.InitFrom(fOuterPad, kSha1BlockSize);
  outer.Update(inner, sizeof inner);
  outer.Final(Mac);
  SecureWipe(inner, sizeof inner);
  Reset();
}

void THmacSha1::Wipe() noexcept {
  SecureWipe(fInnerPad, sizeof fInnerPad);
  SecureWipe(fOuterPad, sizeof fOuterPad);
  fInner.Wipe();
}

// ---------------------------------------------------------------------------
// PBKDF2-HMAC-SHA1

void Pbkdf2HmacSha1(const uint8_t* Password, size_t PasswordLen, const uint8_t* Salt, size_t SaltLen,
                    uint32_t Iterations, uint8_t* Out, size_t OutLen, TSha1Compress* Compress) noexcept {
  // An iteration count of 0 is treated as 1, as the header documents.
  if (Iterations == 0) Iterations = 1;
  THmacSha1 hmac(Compress);
  hmac.SetKey(Password, PasswordLen);
  // Uses the same block function that hmac received, so the shortcut below and the full HMAC
  // agree.
  TSha1Compress* const compress = Compress != nullptr ? Compress : Sha1DefaultCompress();

  // From the second iteration on, both hashes of an HMAC take one 20-byte
  // value: each is a single block whose padding never changes. The blocks are
  // laid out once and only their first 20 bytes are rewritten.
  constexpr uint64_t kPaddedBits = (kSha1BlockSize + kSha1DigestSize) * 8;
  uint8_t block[kSha1BlockSize] = {};
  // The padding marker goes right after the 20-byte value, and the length goes in the last 8
  // bytes.
  block[kSha1DigestSize] = 0x80;
  StoreBE64(block + kSha1BlockSize - 8, kPaddedBits);

  uint32_t blockIndex = 1;
  while (OutLen > 0) {
    uint8_t salted[4];
    // The block index is a 1-based big-endian counter appended to the salt.
    StoreBE32(salted, blockIndex);
    hmac.Reset();
    hmac.Update(Salt, SaltLen);
    hmac.Update(salted, sizeof salted);
    uint8_t u[kSha1DigestSize];
    hmac.Final(u);

    uint32_t t[5];
    for (unsigned i = 0; i < 5; ++i) t[i] = LoadBE32(u + 4 * i);
    std::memcpy(block, u, sizeof u);
    uint32_t s[5];
    // Each iteration hashes the previous value from the inner pad state, then hashes that result
    // from the outer pad state. This equals a full HMAC of one 20-byte value, and each result is
    // XORed into t.
    for (uint32_t j = 1; j < Iterations; ++j) {
      std::memcpy(s, hmac.InnerState(), sizeof s);
      compress(s, block, 1);
      for (unsigned i = 0; i < 5; ++i) StoreBE32(block + 4 * i, s[i]);
      std::memcpy(s, hmac.OuterState(), sizeof s);
      compress(s, block, 1);
      for (unsigned i = 0; i < 5; ++i) {
        StoreBE32(block + 4 * i, s[i]);
        t[i] ^= s[i];
      }
    }
    SecureWipe(s, sizeof s);

    uint8_t tb[kSha1DigestSize];
    for (unsigned i = 0; i < 5; ++i) StoreBE32(tb + 4 * i, t[i]);
    // Output comes in 20-byte blocks and the last one is cut short: an OutLen of 66 takes four
    // blocks, and the fourth supplies only 6 bytes.
    const size_t take = std::min(OutLen, sizeof tb);
    std::memcpy(Out, tb, take);
    Out += take;
    OutLen -= take;
    ++blockIndex;
    SecureWipe(tb, sizeof tb);
    SecureWipe(t, sizeof t);
    SecureWipe(u, sizeof u);
  }
  SecureWipe(block, sizeof block);
}

}  // namespace vt
