/*
 * Implements the AES forward cipher twice, once with lookup tables computed at compile time and
 * once with AES-NI intrinsics, and picks between them at run time. AesExpandKey fills a
 * TAesSchedule in both word and byte form, and each implementation reads only the form it needs,
 * so a schedule must be expanded before any block or counter call. DetectPaths builds the list of
 * implementations once, fastest first, and AesPaths and AesDefaultPath hand out entries of that
 * one static list. Both counter functions take the counter value before the first block and return
 * the last one used, so consecutive calls chain without a gap.
 */
#include "aes.h"

#include <array>
#include <cstring>

#include "byte_order.h"
#include "cpu_features.h"
#include "secure_mem.h"

#if defined(__x86_64__) || defined(__i386__)
#define VT_AES_X86 1
#include <immintrin.h>
#endif

namespace vt {

namespace {

// n must be 1 to 31, because a shift by 32 is undefined; the callers pass only 8, 16 and 24.
constexpr uint32_t RotR(uint32_t v, unsigned n) noexcept { return (v >> n) | (v << (32 - n)); }

// ---------------------------------------------------------------------------
// Tables, derived at compile time from the field arithmetic so that no
// hand-typed constant can be wrong.

constexpr uint8_t XTime(uint8_t x) noexcept {
  // Multiplies by x in the AES field: the left shift doubles, and when the top bit falls out the
  // result is reduced by the field polynomial.
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1B : 0x00));
}

// Shift-and-add multiplication. Each set bit of b adds the current multiple of a, which doubles
// each pass, so the loop runs at most eight times. For example, GfMul(s, 3) is XTime(s) ^ s.
constexpr uint8_t GfMul(uint8_t a, uint8_t b) noexcept {
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b = static_cast<uint8_t>(b >> 1);
  }
  return r;
}

// n must be 1 to 7; the S-box code passes 1 to 4.
constexpr uint8_t RotL8(uint8_t v, unsigned n) noexcept {
  return static_cast<uint8_t>((v << n) | (v >> (8 - n)));
}

// Builds the S-box from its definition: the field inverse of each byte, then the affine step made
// of the XOR of four rotations and a constant.
constexpr std::array<uint8_t, 256> MakeSbox() {
  std::array<uint8_t, 256> s{};
  for (unsigned x = 0; x < 256; ++x) {
    // The multiplicative inverse is x^254 (0 for 0).
    uint8_t inv = 0;
    if (x != 0) {
      uint8_t result = 1;
      uint8_t base = static_cast<uint8_t>(x);
      // Square-and-multiply over the bits of 254, so result ends as x to the power 254. That power
      // is the inverse because every nonzero field element raised to 255 gives 1.
      for (unsigned e = 254; e != 0; e >>= 1) {
        if (e & 1) result = GfMul(result, base);
        base = GfMul(base, base);
      }
      inv = result;
    }
    s[x] = static_cast<uint8_t>(inv ^ RotL8(inv, 1) ^ RotL8(inv, 2) ^ RotL8(inv, 3) ^ RotL8(inv, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> kSbox = MakeSbox();
// Spot-checks a few entries at compile time, so a mistake in the field helpers stops the build.
static_assert(kSbox[0x00] == 0x63 && kSbox[0x01] == 0x7C && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16);

// kTe[k][x]: SubBytes and MixColumns of byte x standing in row k of a column,
// as a big-endian column word.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeTe() {
  // Entry x of table 0 is the column {2s, s, s, 3s} for s = Sbox[x]. Tables 1 to 3 are that column
  // rotated right by one, two and three bytes, so a lookup for a byte in row k already has its
  // MixColumns contribution in the right position.
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (unsigned x = 0; x < 256; ++x) {
    const uint8_t s = kSbox[x];
    const uint32_t w = (static_cast<uint32_t>(GfMul(s, 2)) << 24) | (static_cast<uint32_t>(s) << 16) |
                       (static_cast<uint32_t>(s) << 8) | GfMul(s, 3);
    t[0][x] = w;
    t[1][x] = RotR(w, 8);
    t[2][x] = RotR(w, 16);
    t[3][x] = RotR(w, 24);
  }
  return t;
}

constexpr std::array<std::array<uint32_t, 256>, 4> kTe = MakeTe();

// Applies the S-box to each byte of a word; only the key expansion uses it.
uint32_t SubWord(uint32_t w) noexcept {
  return (static_cast<uint32_t>(kSbox[w >> 24]) << 24) | (static_cast<uint32_t>(kSbox[(w >> 16) & 0xFF]) << 16) |
         (static_cast<uint32_t>(kSbox[(w >> 8) & 0xFF]) << 8) | kSbox[w & 0xFF];
}

// ---------------------------------------------------------------------------
// Portable table implementation

inline void EncryptBlockTable(const TAesSchedule& ks, const uint8_t* in, uint8_t* out) noexcept {
  // Reads the state and the round keys as big-endian words. All 16 input bytes are loaded before
  // anything is stored, which is why In and Out may be the same buffer.
  const uint32_t* rk = ks.Words;
  uint32_t s0 = LoadBE32(in) ^ rk[0];
  uint32_t s1 = LoadBE32(in + 4) ^ rk[1];
  uint32_t s2 = LoadBE32(in + 8) ^ rk[2];
  uint32_t s3 = LoadBE32(in + 12) ^ rk[3];
  const auto& t0 = kTe[0];
  const auto& t1 = kTe[1];
  const auto& t2 = kTe[2];
  const auto& t3 = kTe[3];
  // Runs Rounds - 1 full rounds. Taking the four bytes of each new column from s0, s1, s2 and s3
  // in staggered order performs ShiftRows, and the four table lookups perform SubBytes and
  // MixColumns.
  for (uint32_t r = 1; r < ks.Rounds; ++r) {
    rk += 4;
    const uint32_t u0 = t0[s0 >> 24] ^ t1[(s1 >> 16) & 0xFF] ^ t2[(s2 >> 8) & 0xFF] ^ t3[s3 & 0xFF] ^ rk[0];
    const uint32_t u1 = t0[s1 >> 24] ^ t1[(s2 >> 16) & 0xFF] ^ t2[(s3 >> 8) & 0xFF] ^ t3[s0 & 0xFF] ^ rk[1];
    const uint32_t u2 = t0[s2 >> 24] ^ t1[(s3 >> 16) & 0xFF] ^ t2[(s0 >> 8) & 0xFF] ^ t3[s1 & 0xFF] ^ rk[2];
    const uint32_t u3 = t0[s3 >> 24] ^ t1[(s0 >> 16) & 0xFF] ^ t2[(s1 >> 8) & 0xFF] ^ t3[s2 & 0xFF] ^ rk[3];
    s0 = u0;
    s1 = u1;
    s2 = u2;
    s3 = u3;
  }
  // The last round has no MixColumns, so it uses plain S-box bytes with the same staggered picks,
  // then adds the final round key.
  rk += 4;
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return ((static_cast<uint32_t>(kSbox[a >> 24]) << 24) | (static_cast<uint32_t>(kSbox[(b >> 16) & 0xFF]) << 16) |
            (static_cast<uint32_t>(kSbox[(c >> 8) & 0xFF]) << 8) | kSbox[d & 0xFF]) ^
           k;
  };
  StoreBE32(out, last(s0, s1, s2, s3, rk[0]));
  StoreBE32(out + 4, last(s1, s2, s3, s0, rk[1]));
  StoreBE32(out + 8, last(s2, s3, s0, s1, rk[2]));
  StoreBE32(out + 12, last(s3, s0, s1, s2, rk[3]));
}

void EncryptBlocksTable(const TAesSchedule& ks, const uint8_t* in, uint8_t* out, size_t blocks) {
  // Blocks are independent here, so this is ECB over the buffer, one block at a time.
  for (size_t i = 0; i < blocks; ++i) EncryptBlockTable(ks, in + i * kAesBlockSize, out + i * kAesBlockSize);
}

uint64_t CtrXorTable(const TAesSchedule& ks, uint64_t counter, uint8_t* data, size_t blocks) {
  // Bytes 8 to 15 stay zero from this initialisation; each pass rewrites only bytes 0 to 7.
  uint8_t ctr[kAesBlockSize] = {};
  uint8_t stream[kAesBlockSize];
  for (size_t i = 0; i < blocks; ++i) {
    // Pre-increment: starting from counter 5 with 3 blocks, the counters used are 6, 7 and 8, and
    // 8 is returned.
    StoreLE64(ctr, ++counter);
    EncryptBlockTable(ks, ctr, stream);
    uint8_t* d = data + i * kAesBlockSize;
    // Word-wide XOR; memcpy keeps it free of alignment and aliasing trouble.
    for (size_t k = 0; k < kAesBlockSize; k += 8) {
      uint64_t a, b;
      std::memcpy(&a, d + k, 8);
      std::memcpy(&b, stream + k, 8);
      a ^= b;
      std::memcpy(d + k, &a, 8);
    }
  }
  // Unsigned arithmetic makes the counter wrap past 2^64 - 1 to 0, just as the SIMD path does.
  return counter;
}

#if VT_AES_X86
// ---------------------------------------------------------------------------
// AES-NI

// 32-bit Windows only promises a 4-byte aligned stack, while spilled vector
// registers need 16; realign on entry there.
#if defined(__i386__)
#define VT_AES_REALIGN __attribute__((force_align_arg_pointer))
#else
#define VT_AES_REALIGN
#endif
// Only these functions are compiled for AES and SSE4.1, so the rest of the file builds for a
// baseline CPU; DetectPaths checks the CPU before it lists them.
#define VT_AES_TARGET __attribute__((target("aes,sse4.1")))
#define VT_AES_INLINE static inline __attribute__((always_inline)) VT_AES_TARGET

VT_AES_INLINE __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(static_cast<const void*>(p)));
}

VT_AES_INLINE void Store128(uint8_t* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(static_cast<void*>(p)), v);
}

// The round keys as registers hold them; what the compiler cannot keep in
// registers it reads from here, so the copy is wiped before returning.
struct TRoundKeys {
  // Holds up to 15 round keys for 14 rounds, and only rounds + 1 of them are loaded.
  __m128i k[kAesMaxRounds + 1];
  uint32_t rounds;
};

VT_AES_INLINE void LoadKeys(const TAesSchedule& ks, TRoundKeys& rk) {
  rk.rounds = ks.Rounds;
  // Reads the byte form of the schedule; the word form is not used here.
  for (uint32_t r = 0; r <= ks.Rounds; ++r) rk.k[r] = Load128(ks.Bytes + r * kAesBlockSize);
}

// One whitening XOR, Rounds - 1 AESENC rounds, then AESENCLAST, matching the round structure of
// the table code.
VT_AES_INLINE __m128i EncryptOne(const TRoundKeys& rk, __m128i b) {
  b = _mm_xor_si128(b, rk.k[0]);
  for (uint32_t r = 1; r < rk.rounds; ++r) b = _mm_aesenc_si128(b, rk.k[r]);
  return _mm_aesenclast_si128(b, rk.k[rk.rounds]);
}

// Eight blocks in flight: one AESENC result takes several cycles while a new
// one can start every cycle or two, so independent blocks fill the pipeline.
// They are named, not an array, so that they stay in registers.
struct TEight {
  __m128i b0, b1, b2, b3, b4, b5, b6, b7;
};

VT_AES_INLINE void Xor8(TEight& x, __m128i k) {
  x.b0 = _mm_xor_si128(x.b0, k);
  x.b1 = _mm_xor_si128(x.b1, k);
  x.b2 = _mm_xor_si128(x.b2, k);
  x.b3 = _mm_xor_si128(x.b3, k);
  x.b4 = _mm_xor_si128(x.b4, k);
  x.b5 = _mm_xor_si128(x.b5, k);
  x.b6 = _mm_xor_si128(x.b6, k);
  x.b7 = _mm_xor_si128(x.b7, k);
}

VT_AES_INLINE void Round8(TEight& x, __m128i k) {
  x.b0 = _mm_aesenc_si128(x.b0, k);
  x.b1 = _mm_aesenc_si128(x.b1, k);
  x.b2 = _mm_aesenc_si128(x.b2, k);
  x.b3 = _mm_aesenc_si128(x.b3, k);
  x.b4 = _mm_aesenc_si128(x.b4, k);
  x.b5 = _mm_aesenc_si128(x.b5, k);
  x.b6 = _mm_aesenc_si128(x.b6, k);
  x.b7 = _mm_aesenc_si128(x.b7, k);
}

VT_AES_INLINE void LastRound8(TEight& x, __m128i k) {
  x.b0 = _mm_aesenclast_si128(x.b0, k);
  x.b1 = _mm_aesenclast_si128(x.b1, k);
  x.b2 = _mm_aesenclast_si128(x.b2, k);
  x.b3 = _mm_aesenclast_si128(x.b3, k);
  x.b4 = _mm_aesenclast_si128(x.b4, k);
  x.b5 = _mm_aesenclast_si128(x.b5, k);
  x.b6 = _mm_aesenclast_si128(x.b6, k);
  x.b7 = _mm_aesenclast_si128(x.b7, k);
}

VT_AES_INLINE void Encrypt8(const TRoundKeys& rk, TEight& x) {
  Xor8(x, rk.k[0]);
  for (uint32_t r = 1; r < rk.rounds; ++r) Round8(x, rk.k[r]);
  LastRound8(x, rk.k[rk.rounds]);
}

VT_AES_INLINE TEight Load8(const uint8_t* p) {
  return {Load128(p), Load128(p + 16), Load128(p + 32), Load128(p + 48),
          Load128(p + 64), Load128(p + 80), Load128(p + 96), Load128(p + 112)};
}

VT_AES_INLINE void Store8(uint8_t* p, const TEight& x) {
  Store128(p, x.b0);
  Store128(p + 16, x.b1);
  Store128(p + 32, x.b2);
  Store128(p + 48, x.b3);
  Store128(p + 64, x.b4);
  Store128(p + 80, x.b5);
  Store128(p + 96, x.b6);
  Store128(p + 112, x.b7);
}

constexpr size_t kLanes = 8;

// Eight blocks at a time through the pipelined path, then one at a time for the remaining 0 to 7.
// Like the table code, each block is read before it is written, so the encryption can work in
// place.
VT_AES_TARGET VT_AES_REALIGN void EncryptBlocksNi(const TAesSchedule& ks, const uint8_t* in, uint8_t* out,
                                                   size_t blocks) {
  TRoundKeys rk;
  LoadKeys(ks, rk);
  for (; blocks >= kLanes; blocks -= kLanes, in += kLanes * kAesBlockSize, out += kLanes * kAesBlockSize) {
    TEight x = Load8(in);
    Encrypt8(rk, x);
    Store8(out, x);
  }
  for (; blocks > 0; --blocks, in += kAesBlockSize, out += kAesBlockSize) Store128(out, EncryptOne(rk, Load128(in)));
  // Clears the stack copy of the round keys, which TRoundKeys notes may have spilled to memory.
  SecureWipe(&rk, sizeof rk);
}

VT_AES_TARGET VT_AES_REALIGN uint64_t CtrXorNi(const TAesSchedule& ks, uint64_t counter, uint8_t* data,
                                               size_t blocks) {
  // The return value comes straight from the arithmetic and equals the counter of the last block
  // processed, with the same wrap as CtrXorTable.
  const uint64_t last = counter + blocks;
  TRoundKeys rk;
  LoadKeys(ks, rk);
  // The counter sits in the low 64-bit lane; PADDQ wraps it exactly as a
  // little-endian carry through bytes 0 to 7 does, leaving bytes 8 to 15 zero.
  const __m128i base = _mm_set_epi64x(0, static_cast<long long>(counter));
  // Adds 8 to the low 64-bit lane and 0 to the high one, moving every lane forward by one group of
  // eight blocks.
  const __m128i step = _mm_set_epi32(0, 0, 0, 8);
  // The lanes start at counter + 1 through counter + 8, following the pre-increment of the table
  // code.
  TEight c{_mm_add_epi64(base, _mm_set_epi32(0, 0, 0, 1)), _mm_add_epi64(base, _mm_set_epi32(0, 0, 0, 2)),
           _mm_add_epi64(base, _mm_set_epi32(0, 0, 0, 3)), _mm_add_epi64(base, _mm_set_epi32(0, 0, 0, 4)),
           _mm_add_epi64(base, _mm_set_epi32(0, 0, 0, 5)), _mm_add_epi64(base, _mm_set_epi32(0, 0, 0, 6)),
           _mm_add_epi64(base, _mm_set_epi32(0, 0, 0, 7)), _mm_add_epi64(base, _mm_set_epi32(0, 0, 0, 8))};
  for (; blocks >= kLanes; blocks -= kLanes, data += kLanes * kAesBlockSize) {
    TEight x = c;
    Encrypt8(rk, x);
    // The data is loaded only after the key stream is computed, so the AES rounds for the eight
    // blocks do not wait on memory reads.
    const TEight d = Load8(data);
    x.b0 = _mm_xor_si128(x.b0, d.b0);
    x.b1 = _mm_xor_si128(x.b1, d.b1);
    x.b2 = _mm_xor_si128(x.b2, d.b2);
    x.b3 = _mm_xor_si128(x.b3, d.b3);
    x.b4 = _mm_xor_si128(x.b4, d.b4);
    x.b5 = _mm_xor_si128(x.b5, d.b5);
    x.b6 = _mm_xor_si128(x.b6, d.b6);
    x.b7 = _mm_xor_si128(x.b7, d.b7);
    Store8(data, x);
    c.b0 = _mm_add_epi64(c.b0, step);
    c.b1 = _mm_add_epi64(c.b1, step);
    c.b2 = _mm_add_epi64(c.b2, step);
    c.b3 = _mm_add_epi64(c.b3, step);
    c.b4 = _mm_add_epi64(c.b4, step);
    c.b5 = _mm_add_epi64(c.b5, step);
    c.b6 = _mm_add_epi64(c.b6, step);
    c.b7 = _mm_add_epi64(c.b7, step);
  }
  // c.b0 is the next counter to use.
  for (__m128i ctr = c.b0; blocks > 0; --blocks, data += kAesBlockSize) {
    Store128(data, _mm_xor_si128(EncryptOne(rk, ctr), Load128(data)));
    // Moves to the next counter for each block of the remaining 0 to 7.
    ctr = _mm_add_epi64(ctr, _mm_set_epi32(0, 0, 0, 1));
  }
  SecureWipe(&rk, sizeof rk);
  return last;
}
#endif  // VT_AES_X86

struct TPathList {
  // Room for two entries: AES-NI and the table code.
  std::array<TAesPath, 2> Items{};
  size_t Count = 0;
  void Add(const TAesPath& p) noexcept { Items[Count++] = p; }
};

TPathList DetectPaths() noexcept {
  TPathList list;
#if VT_AES_X86
  const TCpuFeatures& cpu = CpuFeatures();
  // AES-NI is added first when the CPU supports it, so Items[0] is the fastest path. The table
  // code is always added, so Count is 1 or 2 and never 0.
  if (cpu.Aes && cpu.Sse41) list.Add({"aesni", &EncryptBlocksNi, &CtrXorNi});
#endif
  list.Add({"table", &EncryptBlocksTable, &CtrXorTable});
  return list;
}

const TPathList& Paths() noexcept {
  // Initialised once, on first use, as a function-local static, so CPU detection runs a single
  // time.
  static const TPathList list = DetectPaths();
  return list;
}

}  // namespace

bool AesExpandKey(TAesSchedule& Schedule, const uint8_t* Key, size_t KeyLen) noexcept {
  // Rounds is set to 0 before any check, so a rejected key leaves a schedule that is marked as
  // having no key.
  Schedule.Rounds = 0;
  if (KeyLen != 16 && KeyLen != 24 && KeyLen != 32) return false;
  const size_t nk = KeyLen / 4;
  // Nk is 4, 6 or 8 words, giving 10, 12 or 14 rounds. A 16-byte key needs 4 × 11 = 44 words; a
  // 32-byte key needs 60.
  const size_t rounds = nk + 6;
  const size_t total = 4 * (rounds + 1);
  uint32_t* w = Schedule.Words;
  for (size_t i = 0; i < nk; ++i) w[i] = LoadBE32(Key + 4 * i);
  uint32_t rcon = 0x01;
  for (size_t i = nk; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      // Once every Nk words, rotate the word by one byte, substitute it, and XOR in the round
      // constant in the top byte. The constant doubles in the field each time this happens.
      temp = SubWord((temp << 8) | (temp >> 24)) ^ (rcon << 24);
      rcon = XTime(static_cast<uint8_t>(rcon));
    } else if (nk > 6 && i % nk == 4) {
      temp = SubWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  // Writes the byte form for the AES-NI path; StoreBE32 keeps the byte order that the words were
  // read in.
  for (size_t i = 0; i < total; ++i) StoreBE32(Schedule.Bytes + 4 * i, w[i]);
  // Rounds is set last, so it becomes nonzero only once both forms are complete.
  Schedule.Rounds = static_cast<uint32_t>(rounds);
  return true;
}

std::span<const TAesPath> AesPaths() noexcept {
  const TPathList& list = Paths();
  return {list.Items.data(), list.Count};
}

const TAesPath& AesDefaultPath() noexcept {
  // Binds once to the first entry, the fastest path, of the one static list.
  static const TAesPath& path = Paths().Items[0];
  return path;
}

}  // namespace vt
