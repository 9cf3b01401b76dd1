// The streaming raw inflater (method 8).
//
// Decoding tables hold one packed 32-bit entry per slot, looked up with the
// next table-bits of the stream; codes longer than the root width go through
// one level of sub-table. Output is decoded into a flat buffer that keeps the
// last 32 KiB behind the write position, so a match never has to wrap, and is
// copied from there into the caller's buffer. A fast loop runs while at least
// kFastInput bytes of input and kFastOutput bytes of room remain; the careful
// step-by-step path below it handles every boundary and can stop at any byte.
#include "inflate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "byte_order.h"
#include "cpu_features.h"
#include "huffman_build.h"
#include "inflate_tables.h"

namespace vt {

namespace {

namespace tables = inflate_tables;

// --- packed table entries ---------------------------------------------------
// bits 0..7   bits to drop: code length, plus the extra bits of a length or
//             distance code (for a sub-table link: the root width)
// bits 8..11  code length alone, to find the extra bits behind it (for a link:
//             the sub-table's index width)
// bits 12..15 flags
// bits 16..31 literal byte, length or distance base, or sub-table offset
constexpr uint32_t kLiteral = 0x8000;
constexpr uint32_t kSpecial = 0x4000;  // end of block, link or invalid code
constexpr uint32_t kLink = 0x2000;
constexpr uint32_t kEndOfBlock = 0x1000;

constexpr uint32_t DropBits(uint32_t e) { return e & 0xFFu; }
constexpr uint32_t CodeBits(uint32_t e) { return (e >> 8) & 0xFu; }
constexpr uint32_t Value(uint32_t e) { return e >> 16; }

// A symbol's entry before the code length is known: value, flags and extra bits.
constexpr uint32_t Template(uint32_t value, uint32_t flags, uint32_t extra) { return (value << 16) | flags | extra; }

constexpr unsigned kLitLenBits = 11;
constexpr unsigned kDistBits = 8;
constexpr unsigned kCodeLenBits = 7;

// Table space for a complete code of n symbols no longer than 15 bits. A
// sub-table 2^w wide needs at least w + 1 codes of its own, and wider
// sub-tables give more slots per code, so the worst case packs as many
// full-width sub-tables as the symbols allow.
constexpr size_t TableSpace(unsigned n, unsigned rootBits) {
  return (size_t{1} << rootBits) + (n / (16 - rootBits)) * (size_t{1} << (15 - rootBits));
}
constexpr size_t kLitLenSpace = TableSpace(288, kLitLenBits);
constexpr size_t kDistSpace = TableSpace(32, kDistBits);

constexpr uint32_t kHistory = 32768;
constexpr uint32_t kWindowSize = kHistory + 65536;

// The fast loop refills at most twice a round with a 64-bit bit buffer and
// five times with a 32-bit one, each refill reading one word and advancing by
// less than that, plus once on entry; and a round writes at most two literals
// and one match of 258 bytes with the copy's overshoot of up to 39 bytes.
constexpr ptrdiff_t kFastInput = 24;
constexpr ptrdiff_t kFastOutput = 2 + 258 + 40;


// Canonical-code table builder. templates[sym] carries the symbol's value,
// flags and extra bits. An incomplete code is built only in the one case
// deflate allows it, a lone code of length 1; the missing half reads as an
// invalid code one bit long.
THuffmanBuild BuildTable(uint32_t* table, size_t space, unsigned rootBits, const uint8_t* lens, unsigned n,
                  const uint32_t* templates) {
  uint16_t count[16] = {};
  for (unsigned i = 0; i < n; ++i) ++count[lens[i]];
  count[0] = 0;
  unsigned maxLen = 15;
  while (maxLen > 0 && count[maxLen] == 0) --maxLen;
  const uint32_t rootSize = 1u << rootBits;
  constexpr uint32_t kInvalidSlot = kSpecial | (1u << 8) | 1u;
  if (maxLen == 0) {
    std::fill(table, table + rootSize, kInvalidSlot);
    return THuffmanBuild::Empty;
  }
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left <<= 1;
    left -= count[len];
    if (left < 0) return THuffmanBuild::Oversubscribed;
  }
  const bool incomplete = left > 0;
  if (incomplete && maxLen != 1) return THuffmanBuild::Incomplete;
  if (incomplete) std::fill(table, table + rootSize, kInvalidSlot);

  uint16_t offsets[16];
  offsets[1] = 0;
  for (unsigned len = 1; len < 15; ++len) offsets[len + 1] = static_cast<uint16_t>(offsets[len] + count[len]);
  uint16_t sorted[320];
  for (unsigned i = 0; i < n; ++i)
    if (lens[i] != 0) sorted[offsets[lens[i]]++] = static_cast<uint16_t>(i);

  uint16_t remaining[16];
  std::memcpy(remaining, count, sizeof remaining);
  uint32_t code = 0;  // the current code, bit-reversed as the stream delivers it
  unsigned next = 0;
  size_t used = rootSize;
  uint32_t* sub = nullptr;
  uint32_t subPrefix = std::numeric_limits<uint32_t>::max();
  unsigned subBits = 0;
  // A code of len bits up to the root width is written once, into the first
  // 2^len slots; stepping to the next length doubles that part of the table,
  // which repeats every shorter code across the slots it covers. That is one
  // store per code and a few block copies, where filling each code's slots
  // with a loop of its own costs a mispredicted loop exit per symbol, a block
  // being decoded for every few thousand symbols.
  uint32_t laidOut = 0;
  const auto doubleRoot = [&] {
    std::memcpy(table + laidOut, table, laidOut * sizeof *table);
    laidOut <<= 1;
  };
  for (unsigned len = 1; len <= maxLen; ++len) {
    if (len == 1)
      laidOut = 2;
    else if (len <= rootBits)
      doubleRoot();
    for (unsigned k = 0; k < count[len]; ++k) {
      const uint32_t sym = sorted[next++];
      if (len <= rootBits) {
        table[code] = templates[sym] + (len << 8) + len;
      } else {
        const uint32_t prefix = code & (rootSize - 1);
        if (prefix != subPrefix) {
          // Widen the sub-table until the codes still to place fill it.
          unsigned width = len - rootBits;
          int room = 1 << width;
          while (width + rootBits < maxLen) {
            room -= remaining[width + rootBits];
            if (room <= 0) break;
            ++width;
            room <<= 1;
          }
          if (used + (size_t{1} << width) > space) return THuffmanBuild::NoSpace;
          sub = table + used;
          table[prefix] = (static_cast<uint32_t>(used) << 16) | kSpecial | kLink | (width << 8) | rootBits;
          used += size_t{1} << width;
          subPrefix = prefix;
          subBits = width;
        }
        const unsigned rest = len - rootBits;
        const uint32_t e = templates[sym] + (rest << 8) + rest;
        for (uint32_t j = code >> rootBits; j < (1u << subBits); j += 1u << rest) sub[j] = e;
      }
      --remaining[len];
      uint32_t step = 1u << (len - 1);
      while (code & step) step >>= 1;
      code = step != 0 ? (code & (step - 1)) + step : 0;
    }
  }
  while (laidOut < rootSize) doubleRoot();
  return incomplete ? THuffmanBuild::LoneCode : THuffmanBuild::Complete;
}

struct TSymbolTemplates {
  uint32_t litLen[288];
  uint32_t dist[32];
  uint32_t codeLen[19];
};

constexpr TSymbolTemplates MakeTemplates() {
  TSymbolTemplates t{};
  for (uint32_t s = 0; s < 256; ++s) t.litLen[s] = Template(s, kLiteral, 0);
  t.litLen[256] = Template(0, kSpecial | kEndOfBlock, 0);
  for (uint32_t s = 257; s < 288; ++s) {
    const uint8_t extra = tables::kLengthExtra[s - 257];
    t.litLen[s] = extra == tables::kInvalidExtra ? Template(0, kSpecial, 0)
                                                 : Template(tables::kLengthBase[s - 257], 0, extra);
  }
  for (uint32_t s = 0; s < 32; ++s)
    t.dist[s] = s < 30 ? Template(tables::kDistBase[s], 0, tables::kDistExtra[s]) : Template(0, kSpecial, 0);
  for (uint32_t s = 0; s < 16; ++s) t.codeLen[s] = Template(s, 0, 0);
  t.codeLen[16] = Template(16, 0, 2);
  t.codeLen[17] = Template(17, 0, 3);
  t.codeLen[18] = Template(18, 0, 7);
  return t;
}
constexpr TSymbolTemplates kTemplates = MakeTemplates();

struct TFixedTables {
  uint32_t litLen[size_t{1} << kLitLenBits];
  uint32_t dist[size_t{1} << kDistBits];
};

// Built once, on first use; function-local statics are initialised thread-safely.
const TFixedTables& FixedTables() {
  static const TFixedTables fixed = [] {
    TFixedTables t{};
    uint8_t lens[288];
    for (unsigned s = 0; s < 288; ++s) lens[s] = tables::FixedLitLenLength(s);
    BuildTable(t.litLen, std::size(t.litLen), kLitLenBits, lens, 288, kTemplates.litLen);
    std::fill(lens, lens + 32, static_cast<uint8_t>(tables::kFixedDistLength));
    BuildTable(t.dist, std::size(t.dist), kDistBits, lens, 32, kTemplates.dist);
    return t;
  }();
  return fixed;
}

enum class TMode : uint8_t {
  Header,
  StoredHeader,
  StoredCopy,
  TableHeader,
  CodeLenCodes,
  CodeLens,
  Len,
  Dist,
  Match,
  Done,
  Bad,
};

enum class TStop : uint8_t { Input, Output, End, Error };

constexpr uint64_t Mask(uint32_t n) { return (uint64_t{1} << n) - 1; }

}  // namespace

struct internal_state {
  TMode mode;
  TInflateFault fault;
  bool last;
  int wbits;
  uint64_t bitbuf;  // bits above bitcnt are zero outside the fast loop
  uint32_t bitcnt;
  uint32_t storedLeft;
  uint32_t nlen, ndist, nclen, have;
  uint32_t length, dist;  // the match being decoded or copied
  const uint32_t* litLen;
  const uint32_t* distTable;
  uint8_t* window;
  uint32_t pos;  // write position in window; everything before it is history
  uint8_t lens[288 + 32];
  uint32_t codeLenTable[size_t{1} << kCodeLenBits];
  uint32_t litLenTable[kLitLenSpace];
  uint32_t distTableSpace[kDistSpace];
};

namespace {

void* DefaultAlloc(void*, uint32_t items, uint32_t size) { return std::calloc(items, size); }
void DefaultFree(void*, void* p) { std::free(p); }

void* Allocate(qvx_stream& z, size_t bytes) {
  if (bytes > std::numeric_limits<uint32_t>::max()) return nullptr;
  return z.ZALLOC(z.opaque, 1, static_cast<uint32_t>(bytes));
}

// --- the fast loop -----------------------------------------------------------
// Most of the time goes here, so its shape follows what keeps a modern core's
// pipeline full rather than what reads shortest:
//
// - The bit buffer is one machine word, refilled without a branch: load a whole
//   word, OR it in above the bits held, advance the input by the whole bytes that
//   fitted. Afterwards at least kFill bits are held (56 on 64-bit, 24 on 32-bit),
//   and the bits above the count are the stream's next bits, so a later refill
//   ORs in the same values and nothing needs clearing.
// - The count is decremented by the whole table entry: only its low byte is
//   ever used (shift counts and refills look at it through uint8_t), and
//   subtracting the full entry spares the mask on the critical path.
// - The next literal/length entry is looked up before the current step ends
//   (before a match is copied, before a literal is stored), so the table load's
//   latency overlaps the work instead of following it.
// - On 64-bit one refill covers three literals, or a literal run's end and a
//   whole length/distance pair, so a literal costs no refill of its own.
// - Matches are copied in 8-byte words that may run past the match end: the
//   output margin kFastOutput keeps that overshoot inside the caller's room,
//   and the bytes it leaves behind are overwritten before anyone reads them.

#if defined(__GNUC__)
#define VT_INFLATE_INLINE inline __attribute__((always_inline))
#else
#define VT_INFLATE_INLINE inline
#endif

template <typename Word>
VT_INFLATE_INLINE Word LoadWordLE(const uint8_t* p) {
  if constexpr (sizeof(Word) == 8)
    return LoadLE64(p);
  else
    return LoadLE32(p);
}

inline uint64_t LoadWord8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void StoreWord8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// For a period of 1..7 bytes: the largest multiple of it that fits in a word.
constexpr uint8_t kPeriodStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};

// Copies a match ending at end from dist bytes behind dst; may write up to 39
// bytes past the match end.
VT_INFLATE_INLINE void CopyMatchWords(uint8_t* dst, const uint8_t* src, uint32_t dist, uint8_t* end) {
  if (dist >= 8) {
    // Most matches are short: five words unconditionally cover them without a
    // loop branch to mispredict.
    StoreWord8(dst, LoadWord8(src));
    StoreWord8(dst + 8, LoadWord8(src + 8));
    StoreWord8(dst + 16, LoadWord8(src + 16));
    StoreWord8(dst + 24, LoadWord8(src + 24));
    StoreWord8(dst + 32, LoadWord8(src + 32));
    dst += 40;
    src += 40;
    while (dst < end) {
      StoreWord8(dst, LoadWord8(src));
      dst += 8;
      src += 8;
    }
  } else if (dist == 1) {
    const uint64_t v = uint64_t{0x0101010101010101u} * static_cast<uint64_t>(*src);
    StoreWord8(dst, v);
    StoreWord8(dst + 8, v);
    StoreWord8(dst + 16, v);
    StoreWord8(dst + 24, v);
    dst += 32;
    while (dst < end) {
      StoreWord8(dst, v);
      dst += 8;
    }
  } else {
    // A period of 2..7 bytes: spread the period's bytes over a whole word in
    // registers, then store that word at steps of the largest multiple of the
    // period a word holds. A loop of dist-sized steps would end after one to
    // four rounds depending on dist, a branch that mispredicts all the time.
    const uint32_t bits = dist * 8;
    uint64_t v;
    if (dist == 4) {
      // Records of four bytes are common in binary data. Reading just the
      // period lets the load be served from the one store that wrote it; a
      // wider load would straddle stores and wait for them to reach the cache.
      v = LoadLE32(src);
    } else {
      v = LoadWord8(src) & ((uint64_t{1} << bits) - 1);
    }
    v |= v << bits;
    if (dist < 4) v |= v << (2 * bits);
    const uint32_t step = kPeriodStep[dist];
    StoreWord8(dst, v);
    StoreWord8(dst + step, v);
    StoreWord8(dst + 2 * step, v);
    StoreWord8(dst + 3 * step, v);
    dst += 4 * step;
    while (dst < end) {
      StoreWord8(dst, v);
      dst += step;
    }
  }
}

// The fast loop over one Huffman block, for a bit buffer of type Word. Entered
// with fewer than 8 bits held, so on leaving every whole byte in the bit buffer
// came from this run and can be handed back. Returns Output when it stops for
// the margins (the careful path carries on), End at an end-of-block code, Error
// on bad data.
template <typename Word>
VT_INFLATE_INLINE TStop FastLoop(internal_state& s, const uint8_t*& inRef, const uint8_t* inEnd, uint8_t*& outRef,
                                 uint8_t* outLimit) {
  constexpr uint32_t kWordBits = sizeof(Word) * 8;
  constexpr uint32_t kFill = (kWordBits - 1) & ~7u;
  // Bits one table look-up may need present: index bits, before any are consumed.
  constexpr uint32_t kLitLenMax = 15 + 5;     // longest length code with its extra bits
  constexpr uint32_t kDistMax = 15 + 13;      // longest distance code with its extra bits
  constexpr uint32_t kDistRootMax = kDistBits + 13;
  // Whether one refill covers three literal/length steps and the distance look-up.
  constexpr bool kThreeLiterals = 2 * kLitLenBits + kLitLenMax + kDistBits <= kFill;
  // Whether a length through a sub-table leaves room to look up the next entry.
  constexpr bool kSubtableThenLookUp = 2 * kLitLenBits + kLitLenMax + kLitLenBits <= kFill;
  constexpr Word kLitLenMask = (Word{1} << kLitLenBits) - 1;
  constexpr Word kDistMask = (Word{1} << kDistBits) - 1;

  const uint8_t* in = inRef;
  uint8_t* out = outRef;
  const uint8_t* const inFastEnd = inEnd - kFastInput;
  uint8_t* const outFastEnd = outLimit - kFastOutput;
  Word bitbuf = static_cast<Word>(s.bitbuf);
  uint32_t bitcnt = s.bitcnt;
  const uint32_t* const lt = s.litLen;
  const uint32_t* const dt = s.distTable;
  const uint8_t* const history = s.window;
  TStop stop = TStop::Output;

  const auto refill = [&] {
    bitbuf |= LoadWordLE<Word>(in) << static_cast<uint8_t>(bitcnt);
    in += (kWordBits - 1 - static_cast<uint8_t>(bitcnt)) >> 3;
    bitcnt |= kFill;
  };
  const auto consume = [&](uint32_t e) {
    bitbuf >>= static_cast<uint8_t>(e);
    bitcnt -= e;
  };
  // The value of a length or distance entry with its extra bits, from the bit
  // buffer as it was before the entry was consumed.
  const auto value = [](uint32_t e, Word saved) {
    return Value(e) + static_cast<uint32_t>((saved & ((Word{1} << static_cast<uint8_t>(e)) - 1)) >>
                                            static_cast<uint8_t>(e >> 8));
  };

  refill();
  uint32_t e = lt[bitbuf & kLitLenMask];
  do {
    Word saved = bitbuf;
    consume(e);
    if (e & kLiteral) {
      if constexpr (kThreeLiterals) {
        uint32_t lit = Value(e);
        e = lt[bitbuf & kLitLenMask];
        saved = bitbuf;
        consume(e);
        *out++ = static_cast<uint8_t>(lit);
        if (e & kLiteral) {
          lit = Value(e);
          e = lt[bitbuf & kLitLenMask];
          saved = bitbuf;
          consume(e);
          *out++ = static_cast<uint8_t>(lit);
          if (e & kLiteral) {
            lit = Value(e);
            e = lt[bitbuf & kLitLenMask];
            refill();
            *out++ = static_cast<uint8_t>(lit);
            continue;
          }
        }
      } else {
        const uint32_t lit = Value(e);
        e = lt[bitbuf & kLitLenMask];
        refill();
        *out++ = static_cast<uint8_t>(lit);
        continue;
      }
    }
    if (e & kSpecial) {
      if (!(e & kLink)) {
        if (e & kEndOfBlock) {
          stop = TStop::End;
        } else {
          s.fault = TInflateFault::InvalidLitLenCode;
          stop = TStop::Error;
        }
        break;
      }
      // The root bits went with the link; the sub-table entry may be anything.
      e = lt[Value(e) + (bitbuf & ((Word{1} << CodeBits(e)) - 1))];
      saved = bitbuf;
      consume(e);
      if constexpr (!kSubtableThenLookUp) refill();
      if (e & kLiteral) {
        const uint32_t lit = Value(e);
        e = lt[bitbuf & kLitLenMask];
        refill();
        *out++ = static_cast<uint8_t>(lit);
        continue;
      }
      if (e & kSpecial) {
        if (e & kEndOfBlock) {
          stop = TStop::End;
        } else {
          s.fault = TInflateFault::InvalidLitLenCode;
          stop = TStop::Error;
        }
        break;
      }
    }
    const uint32_t length = value(e, saved);

    // The distance entry's index bits are always held here; whether the whole
    // code with its extra bits is depends on the word size.
    e = dt[bitbuf & kDistMask];
    if constexpr (kDistMax + kLitLenBits <= kFill) {
      if (static_cast<uint8_t>(bitcnt) < kDistMax + kLitLenBits) refill();
    } else {
      if (static_cast<uint8_t>(bitcnt) < kDistRootMax) refill();
    }
    if (e & kSpecial) {
      if (!(e & kLink)) {
        s.fault = TInflateFault::InvalidDistCode;
        stop = TStop::Error;
        break;
      }
      bitbuf >>= kDistBits;
      bitcnt -= kDistBits;
      if constexpr (kDistMax + kLitLenBits > kFill) {
        if (static_cast<uint8_t>(bitcnt) < kDistMax - kDistBits) refill();
      }
      e = dt[Value(e) + (bitbuf & ((Word{1} << CodeBits(e)) - 1))];
      if (e & kSpecial) {
        s.fault = TInflateFault::InvalidDistCode;
        stop = TStop::Error;
        break;
      }
    }
    saved = bitbuf;
    consume(e);
    const uint32_t dist = value(e, saved);
    if (dist > static_cast<uint32_t>(out - history)) {
      s.fault = TInflateFault::DistanceTooFar;
      stop = TStop::Error;
      break;
    }
    uint8_t* const dst = out;
    out += length;
    // Look up the next entry and refill before copying, so both overlap the copy.
    if constexpr (kDistMax + kLitLenBits > kFill) {
      if (static_cast<uint8_t>(bitcnt) < kLitLenBits) refill();
    }
    e = lt[bitbuf & kLitLenMask];
    refill();
    CopyMatchWords(dst, dst - dist, dist, out);
  } while (in <= inFastEnd && out <= outFastEnd);

  if (stop == TStop::End) s.mode = s.last ? TMode::Done : TMode::Header;
  // Hand back the whole bytes the bit buffer read ahead.
  bitcnt = static_cast<uint8_t>(bitcnt);
  in -= bitcnt >> 3;
  bitcnt &= 7;
  s.bitbuf = static_cast<uint64_t>(bitbuf & ((Word{1} << bitcnt) - 1));
  s.bitcnt = bitcnt;
  inRef = in;
  outRef = out;
  return stop;
}

// The bit buffer is the machine word: a 64-bit one on a 32-bit processor costs
// a register pair and a double-word shift on every step.
#if defined(__x86_64__) || defined(__aarch64__) || defined(_M_X64) || defined(_M_ARM64) || \
    (defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ >= 8)
using TBitWord = uint64_t;
#else
using TBitWord = uint32_t;
#endif

using TFastLoop = TStop (*)(internal_state&, const uint8_t*&, const uint8_t*, uint8_t*&, uint8_t*);

TStop FastLoopPlain(internal_state& s, const uint8_t*& in, const uint8_t* inEnd, uint8_t*& out, uint8_t* outLimit) {
  return FastLoop<TBitWord>(s, in, inEnd, out, outLimit);
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop stamped for processors with BMI2: variable shifts and the
// extra-bits masks become single flag-free instructions (shrx, bzhi).
__attribute__((target("bmi2"))) TStop FastLoopBmi2(internal_state& s, const uint8_t*& in, const uint8_t* inEnd,
                                                   uint8_t*& out, uint8_t* outLimit) {
  return FastLoop<TBitWord>(s, in, inEnd, out, outLimit);
}
#endif

TFastLoop ChooseFastLoop() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  if (CpuFeatures().Bmi2) return FastLoopBmi2;
#endif
  return FastLoopPlain;
}

TStop DecodeFast(internal_state& s, const uint8_t*& in, const uint8_t* inEnd, uint8_t*& out, uint8_t* outLimit) {
  static const TFastLoop loop = ChooseFastLoop();
  return loop(s, in, inEnd, out, outLimit);
}

// The careful path: a state machine that pulls input one byte at a time, only
// when the step at hand needs more bits, and never leaves a step half-done.
class TMachine {
 public:
  TMachine(internal_state& s, const uint8_t*& in, const uint8_t* inEnd, uint8_t*& out, uint8_t* outLimit)
      : s_(s), in_(in), inEnd_(inEnd), out_(out), outLimit_(outLimit), bitbuf_(s.bitbuf), bitcnt_(s.bitcnt) {}
  ~TMachine() {
    s_.bitbuf = bitbuf_;
    s_.bitcnt = bitcnt_;
  }
  TMachine(const TMachine&) = delete;
  TMachine& operator=(const TMachine&) = delete;

  TStop Run();

 private:
  bool Pull() {
    if (in_ == inEnd_) return false;
    bitbuf_ |= static_cast<uint64_t>(*in_++) << bitcnt_;
    bitcnt_ += 8;
    return true;
  }
  bool Need(uint32_t n) {
    while (bitcnt_ < n)
      if (!Pull()) return false;
    return true;
  }
  uint32_t Bits(uint32_t n) const { return static_cast<uint32_t>(bitbuf_ & Mask(n)); }
  void Drop(uint32_t n) {
    bitbuf_ >>= n;
    bitcnt_ -= n;
  }
  // Finds the entry of the next symbol together with its extra bits, pulling
  // bytes until all of them are held; false when the input runs out first.
  // Nothing is dropped except a link's root bits once the whole symbol is held.
  bool Decode(const uint32_t* table, uint32_t rootBits, uint32_t& entry) {
    for (;;) {
      const uint32_t e = table[Bits(rootBits)];
      if ((e & (kSpecial | kLink)) == (kSpecial | kLink)) {
        if (bitcnt_ >= rootBits) {
          const uint32_t e2 = table[Value(e) + ((bitbuf_ >> rootBits) & Mask(CodeBits(e)))];
          if (rootBits + DropBits(e2) <= bitcnt_) {
            Drop(rootBits);
            entry = e2;
            return true;
          }
        }
      } else if (DropBits(e) <= bitcnt_) {
        entry = e;
        return true;
      }
      if (!Pull()) return false;
    }
  }
  // Drops a length or distance entry with its extra bits; returns its value.
  uint32_t Take(uint32_t e) {
    const uint64_t saved = bitbuf_;
    Drop(DropBits(e));
    return Value(e) + static_cast<uint32_t>((saved & Mask(DropBits(e))) >> CodeBits(e));
  }
  TStop Fail(TInflateFault f) {
    s_.fault = f;
    s_.mode = TMode::Bad;
    return TStop::Error;
  }
  bool Failed(TInflateFault f) {
    Fail(f);
    return false;
  }
  void EndBlock() { s_.mode = s_.last ? TMode::Done : TMode::Header; }
  bool BuildDynamicTables();

  internal_state& s_;
  const uint8_t*& in_;
  const uint8_t* const inEnd_;
  uint8_t*& out_;
  uint8_t* const outLimit_;
  uint64_t bitbuf_;
  uint32_t bitcnt_;
};

bool TMachine::BuildDynamicTables() {
  const uint8_t* lens = s_.lens;
  switch (BuildTable(s_.litLenTable, kLitLenSpace, kLitLenBits, lens, s_.nlen, kTemplates.litLen)) {
    case THuffmanBuild::Oversubscribed:
      return Failed(TInflateFault::LitLenOversubscribed);
    case THuffmanBuild::Incomplete:
    case THuffmanBuild::Empty:
      return Failed(TInflateFault::LitLenIncomplete);
    case THuffmanBuild::NoSpace:
      return Failed(TInflateFault::TableSpace);
    case THuffmanBuild::Complete:
    case THuffmanBuild::LoneCode:
      break;
  }
  // A block that cannot end can never produce a valid entry.
  if (lens[256] == 0) return Failed(TInflateFault::MissingEndOfBlock);
  switch (BuildTable(s_.distTableSpace, kDistSpace, kDistBits, lens + s_.nlen, s_.ndist, kTemplates.dist)) {
    case THuffmanBuild::Oversubscribed:
      return Failed(TInflateFault::DistOversubscribed);
    case THuffmanBuild::Incomplete:
      return Failed(TInflateFault::DistIncomplete);
    case THuffmanBuild::NoSpace:
      return Failed(TInflateFault::TableSpace);
    case THuffmanBuild::Empty:
      if (s_.nlen > 257) return Failed(TInflateFault::EmptyDistWithLengths);
      break;
    case THuffmanBuild::Complete:
    case THuffmanBuild::LoneCode:
      break;
  }
  s_.litLen = s_.litLenTable;
  s_.distTable = s_.distTableSpace;
  s_.mode = TMode::Len;
  return true;
}

TStop TMachine::Run() {
  for (;;) {
    switch (s_.mode) {
      case TMode::Header: {
        if (!Need(3)) return TStop::Input;
        s_.last = Bits(1) != 0;
        const uint32_t type = (Bits(3) >> 1);
        Drop(3);
        if (type == 0) {
          s_.mode = TMode::StoredHeader;
        } else if (type == 1) {
          const TFixedTables& fixed = FixedTables();
          s_.litLen = fixed.litLen;
          s_.distTable = fixed.dist;
          s_.mode = TMode::Len;
        } else if (type == 2) {
          s_.mode = TMode::TableHeader;
        } else {
          return Fail(TInflateFault::BadBlockType);
        }
        break;
      }
      case TMode::StoredHeader: {
        Drop(bitcnt_ & 7);
        if (!Need(32)) return TStop::Input;
        const uint32_t len = Bits(16);
        const uint32_t nlen = static_cast<uint32_t>(bitbuf_ >> 16) & 0xFFFFu;
        if (nlen != (~len & 0xFFFFu)) return Fail(TInflateFault::StoredLength);
        Drop(32);
        s_.storedLeft = len;
        s_.mode = TMode::StoredCopy;
        break;
      }
      case TMode::StoredCopy: {
        // Whole bytes still in the bit buffer come first.
        while (s_.storedLeft > 0 && bitcnt_ >= 8) {
          if (out_ == outLimit_) return TStop::Output;
          *out_++ = static_cast<uint8_t>(bitbuf_);
          Drop(8);
          --s_.storedLeft;
        }
        if (s_.storedLeft == 0) {
          EndBlock();
          break;
        }
        if (out_ == outLimit_) return TStop::Output;
        if (in_ == inEnd_) return TStop::Input;
        const size_t n = std::min<size_t>({s_.storedLeft, static_cast<size_t>(inEnd_ - in_),
                                           static_cast<size_t>(outLimit_ - out_)});
        std::memcpy(out_, in_, n);
        out_ += n;
        in_ += n;
        s_.storedLeft -= static_cast<uint32_t>(n);
        break;
      }
      case TMode::TableHeader: {
        if (!Need(14)) return TStop::Input;
        s_.nlen = Bits(5) + 257;
        s_.ndist = ((Bits(10) >> 5)) + 1;
        s_.nclen = (Bits(14) >> 10) + 4;
        Drop(14);
        if (s_.nlen > 286 || s_.ndist > 30) return Fail(TInflateFault::TooManyCodes);
        s_.have = 0;
        s_.mode = TMode::CodeLenCodes;
        break;
      }
      case TMode::CodeLenCodes: {
        while (s_.have < s_.nclen) {
          if (!Need(3)) return TStop::Input;
          s_.lens[tables::kCodeLengthOrder[s_.have++]] = static_cast<uint8_t>(Bits(3));
          Drop(3);
        }
        while (s_.have < 19) s_.lens[tables::kCodeLengthOrder[s_.have++]] = 0;
        if (BuildTable(s_.codeLenTable, std::size(s_.codeLenTable), kCodeLenBits, s_.lens, 19,
                       kTemplates.codeLen) != THuffmanBuild::Complete)
          return Fail(TInflateFault::CodeLengthCode);
        s_.have = 0;
        s_.mode = TMode::CodeLens;
        break;
      }
      case TMode::CodeLens: {
        const uint32_t total = s_.nlen + s_.ndist;
        while (s_.have < total) {
          uint32_t e = 0;
          if (!Decode(s_.codeLenTable, kCodeLenBits, e)) return TStop::Input;
          const uint32_t sym = Value(e);
          if (sym < 16) {
            Drop(DropBits(e));
            s_.lens[s_.have++] = static_cast<uint8_t>(sym);
            continue;
          }
          const uint64_t saved = bitbuf_;
          Drop(DropBits(e));
          const uint32_t extra = static_cast<uint32_t>((saved & Mask(DropBits(e))) >> CodeBits(e));
          uint8_t value = 0;
          uint32_t repeat = 0;
          if (sym == 16) {
            if (s_.have == 0) return Fail(TInflateFault::RepeatWithoutLength);
            value = s_.lens[s_.have - 1];
            repeat = 3 + extra;
          } else if (sym == 17) {
            repeat = 3 + extra;
          } else {
            repeat = 11 + extra;
          }
          if (s_.have + repeat > total) return Fail(TInflateFault::RepeatOverrun);
          std::memset(s_.lens + s_.have, value, repeat);
          s_.have += repeat;
        }
        if (!BuildDynamicTables()) return TStop::Error;
        break;
      }
      case TMode::Len: {
        if (bitcnt_ < 8 && inEnd_ - in_ >= kFastInput && outLimit_ - out_ >= kFastOutput) {
          s_.bitbuf = bitbuf_;
          s_.bitcnt = bitcnt_;
          const TStop stop = DecodeFast(s_, in_, inEnd_, out_, outLimit_);
          bitbuf_ = s_.bitbuf;
          bitcnt_ = s_.bitcnt;
          if (stop == TStop::Error) {
            s_.mode = TMode::Bad;
            return stop;
          }
          break;  // the mode says what comes next
        }
        const uint64_t heldBits = bitbuf_;
        const uint32_t heldCount = bitcnt_;
        const uint8_t* const heldIn = in_;
        uint32_t e = 0;
        if (!Decode(s_.litLen, kLitLenBits, e)) return TStop::Input;
        if (e & kLiteral) {
          // An end of block or a length needs no room yet; a literal does.
          // Without room it is read again next time, from where it starts:
          // Decode has already dropped the first-level bits of a long code.
          if (out_ == outLimit_) {
            bitbuf_ = heldBits;
            bitcnt_ = heldCount;
            in_ = heldIn;
            return TStop::Output;
          }
          Drop(DropBits(e));
          *out_++ = static_cast<uint8_t>(Value(e));
        } else if (e & kSpecial) {
          if (!(e & kEndOfBlock)) return Fail(TInflateFault::InvalidLitLenCode);
          Drop(DropBits(e));
          EndBlock();
        } else {
          s_.length = Take(e);
          s_.mode = TMode::Dist;
        }
        break;
      }
      case TMode::Dist: {
        uint32_t e = 0;
        if (!Decode(s_.distTable, kDistBits, e)) return TStop::Input;
        if (e & kSpecial) return Fail(TInflateFault::InvalidDistCode);
        const uint32_t dist = Take(e);
        if (dist > static_cast<uint32_t>(out_ - s_.window)) return Fail(TInflateFault::DistanceTooFar);
        s_.dist = dist;
        s_.mode = TMode::Match;
        break;
      }
      case TMode::Match: {
        const size_t room = static_cast<size_t>(outLimit_ - out_);
        if (room == 0) return TStop::Output;
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(s_.length, room));
        const uint8_t* src = out_ - s_.dist;
        for (uint32_t i = 0; i < n; ++i) out_[i] = src[i];
        out_ += n;
        s_.length -= n;
        if (s_.length == 0) s_.mode = TMode::Len;
        break;
      }
      case TMode::Done:
        return TStop::End;
      case TMode::Bad:
        return TStop::Error;
    }
  }
}

}  // namespace

const char* InflateFaultText(TInflateFault f) noexcept {
  switch (f) {
    case TInflateFault::None:
      return "none";
    case TInflateFault::BadBlockType:
      return "invalid block type";
    case TInflateFault::StoredLength:
      return "stored block length does not match its complement";
    case TInflateFault::TooManyCodes:
      return "too many length or distance codes";
    case TInflateFault::CodeLengthCode:
      return "bad code-length code";
    case TInflateFault::RepeatWithoutLength:
      return "length repeat with no previous length";
    case TInflateFault::RepeatOverrun:
      return "length repeat runs past the declared codes";
    case TInflateFault::LitLenOversubscribed:
      return "over-subscribed literal/length code";
    case TInflateFault::LitLenIncomplete:
      return "incomplete literal/length code";
    case TInflateFault::MissingEndOfBlock:
      return "literal/length code without end of block";
    case TInflateFault::DistOversubscribed:
      return "over-subscribed distance code";
    case TInflateFault::DistIncomplete:
      return "incomplete distance code";
    case TInflateFault::EmptyDistWithLengths:
      return "no distance codes for a block with length codes";
    case TInflateFault::InvalidLitLenCode:
      return "invalid literal/length code";
    case TInflateFault::InvalidDistCode:
      return "invalid distance code";
    case TInflateFault::DistanceTooFar:
      return "distance reaches before the start of the data";
    case TInflateFault::TableSpace:
      return "decoding table space exhausted";
  }
  return "unknown";
}

int QvxInflateInit(qvx_stream& z, int windowBits, size_t recordSize) {
  if (recordSize != sizeof(qvx_stream)) return kInflateSizeError;
  z.total_in = z.total_out = 0;
  z.state = nullptr;
  if (windowBits < -15 || windowBits > -8) return kInflateStreamError;
  if (z.ZALLOC == nullptr) {
    z.ZALLOC = DefaultAlloc;
    z.opaque = nullptr;
  }
  if (z.ZFREE == nullptr) z.ZFREE = DefaultFree;
  auto* s = static_cast<internal_state*>(Allocate(z, sizeof(internal_state)));
  if (s == nullptr) return kInflateMemError;
  // Nothing reads a window byte before it was written (a distance may not
  // reach before the start of the output), so the C heap's window needs no
  // clearing: that saves clearing 96 KiB for every entry.
  s->window = static_cast<uint8_t*>(z.ZALLOC == DefaultAlloc ? std::malloc(kWindowSize) : Allocate(z, kWindowSize));
  if (s->window == nullptr) {
    z.ZFREE(z.opaque, s);
    return kInflateMemError;
  }
  s->wbits = -windowBits;
  z.state = s;
  return QvxInflateReset(z);
}

int QvxInflateReset(qvx_stream& z) {
  internal_state* s = z.state;
  if (s == nullptr) return kInflateStreamError;
  z.total_in = z.total_out = 0;
  z.cb.IsEof = false;
  s->mode = TMode::Header;
  s->fault = TInflateFault::None;
  s->last = false;
  s->bitbuf = 0;
  s->bitcnt = 0;
  s->pos = 0;
  s->length = s->dist = 0;
  s->litLen = nullptr;
  s->distTable = nullptr;
  return kInflateOk;
}

int QvxInflateEnd(qvx_stream& z) {
  internal_state* s = z.state;
  if (s == nullptr || z.ZFREE == nullptr) return kInflateStreamError;
  z.ZFREE(z.opaque, s->window);
  z.ZFREE(z.opaque, s);
  z.state = nullptr;
  return kInflateOk;
}

TInflateFault QvxInflateFault(const qvx_stream& z) noexcept {
  return z.state != nullptr ? z.state->fault : TInflateFault::None;
}

int QvxInflate(qvx_stream& z) {
  internal_state* s = z.state;
  if (s == nullptr || z.avail_in < 0 || (z.next_in == nullptr && z.avail_in != 0) ||
      (z.next_out == nullptr && z.avail_out != 0))
    return kInflateStreamError;
  if (s->mode == TMode::Done) return kInflateStreamEnd;
  if (s->mode == TMode::Bad) return kInflateDataError;

  const uint8_t* in = z.next_in;
  const uint8_t* const inEnd = in + z.avail_in;
  bool produced = false;
  TStop stop = TStop::Output;
  for (;;) {
    // Keep the last 32 KiB as history and make room behind it, as soon as the
    // room left is too small for the fast loop and the caller wants more than
    // it: otherwise the careful path would decode the last few hundred bytes
    // of every window's worth.
    const uint32_t room = kWindowSize - s->pos;
    if (z.avail_out > room && room < static_cast<uint32_t>(kFastOutput)) {
      std::memmove(s->window, s->window + s->pos - kHistory, kHistory);
      s->pos = kHistory;
    }
    uint8_t* const outStart = s->window + s->pos;
    uint8_t* out = outStart;
    uint8_t* const outLimit = outStart + std::min<uint32_t>(z.avail_out, kWindowSize - s->pos);
    {
      TMachine machine(*s, in, inEnd, out, outLimit);
      stop = machine.Run();
    }
    const auto n = static_cast<uint32_t>(out - outStart);
    if (n > 0) {
      std::memcpy(z.next_out, outStart, n);
      z.next_out += n;
      z.avail_out -= n;
      z.total_out += n;
      s->pos += n;
      produced = true;
    }
    if (stop != TStop::Output || z.avail_out == 0) break;
  }
  const auto consumed = static_cast<int32_t>(in - z.next_in);
  z.next_in = in;
  z.avail_in -= consumed;
  z.total_in += consumed;

  switch (stop) {
    case TStop::End:
      z.cb.IsEof = true;
      return kInflateStreamEnd;
    case TStop::Error:
      return s->fault == TInflateFault::TableSpace ? kInflateMemError : kInflateDataError;
    case TStop::Input:
    case TStop::Output:
      break;
  }
  return (consumed > 0 || produced) ? kInflateOk : kInflateBufError;
}

// ---------------------------------------------------------------------------
// The entry decoder

namespace {

// Ends the inflater whichever way the decoding leaves.
class TInflater {
 public:
  TInflater() { init_ = QvxInflateInit(z, -15); }
  ~TInflater() {
    if (z.state != nullptr) QvxInflateEnd(z);
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
  bool Ready() const { return init_ == kInflateOk; }
  qvx_stream z;

 private:
  int init_;
};

}  // namespace

TDecodeResult Inflate(TByteSource& source, TByteSink& sink, int64_t expected, bool offerExcess) {
  constexpr int64_t kChunk = 32768;
  if (expected <= 0 && !offerExcess) return TDecodeResult::Ok;
  try {
    TInflater inflater;
    if (!inflater.Ready()) return TDecodeResult::NoMemory;
    qvx_stream& z = inflater.z;
    // Input comes in refills of up to 32 KiB; the source holds to the entry's
    // data, so a small entry reads all of it and no more.
    std::vector<uint8_t> input(static_cast<size_t>(kChunk));
    // Chunks only shrink from here: the first one's size is all the room needed.
    std::vector<uint8_t> output(static_cast<size_t>(std::clamp<int64_t>(expected, 1, kChunk)));
    bool sourceDry = false;
    bool streamEnded = false;
    // One chunk of up to `room` bytes; the bytes made, or the reason none can be.
    const auto fill = [&](uint32_t room, TDecodeResult& why) -> uint32_t {
      z.next_out = output.data();
      z.avail_out = room;
      while (z.avail_out > 0) {
        if (z.avail_in == 0 && !sourceDry) {
          const size_t got = source.Read(input.data(), input.size());
          z.next_in = input.data();
          z.avail_in = static_cast<int32_t>(got);
          sourceDry = got == 0;
        }
        const int r = QvxInflate(z);
        if (r == kInflateStreamEnd) {
          streamEnded = true;
          break;
        }
        if (r == kInflateBufError && sourceDry) {
          // The entry is cut short: the unfinished chunk is dropped.
          why = TDecodeResult::InputEnded;
          return 0;
        }
        if (r == kInflateMemError) {
          why = TDecodeResult::NoMemory;
          return 0;
        }
        if (r < 0 && r != kInflateBufError) {
          why = TDecodeResult::BadData;
          return 0;
        }
      }
      return room - z.avail_out;
    };

    TDecodeResult result = TDecodeResult::Ok;
    int64_t due = expected;
    while (due > 0 && !streamEnded) {
      if (sink.Cancelled()) return TDecodeResult::Cancelled;
      const auto room = static_cast<uint32_t>(std::min(due, kChunk));
      const uint32_t made = fill(room, result);
      if (made == 0 && result != TDecodeResult::Ok) break;
      if (made == 0) {
        // The final block ended with the chunk: nothing more is coming.
        if (!streamEnded) result = TDecodeResult::InputEnded;
        break;
      }
      if (!sink.Write(output.data(), made)) return TDecodeResult::SinkStopped;
      due -= made;
    }
    if (result == TDecodeResult::Ok && due > 0) result = TDecodeResult::InputEnded;
    // A stream that goes on past what the entry declares is offered to the
    // sink, which stops the entry and says so.
    if (result == TDecodeResult::Ok && offerExcess && !streamEnded && !sink.Cancelled()) {
      TDecodeResult ignored = TDecodeResult::Ok;
      if (fill(1, ignored) > 0 && !sink.Write(output.data(), 1)) return TDecodeResult::SinkStopped;
    }
    if (streamEnded && z.avail_in > 0) source.GiveBack(static_cast<size_t>(z.avail_in));
    return result;
  } catch (const std::bad_alloc&) {
    return TDecodeResult::NoMemory;
  }
}

// ---------------------------------------------------------------------------
// TDecompressStream

TDecompressStream::TDecompressStream(TStream32& Source, int WindowBits, TDecipher* Decipher)
    : fStrm(Source), fStrmPos(Source.Position()), fDecipher(Decipher) {
  FZRec.next_in = fBuffer.data();
  FZRec.avail_in = 0;
  fInitResult = QvxInflateInit(FZRec, WindowBits);
}

TDecompressStream::~TDecompressStream() {
  if (FZRec.avail_in > 0) {
    try {
      fStrm.Seek(fStrmPos - FZRec.avail_in, SeekOrigin::Begin);
    } catch (const std::exception&) {
      // A destructor must not throw; the next reader positions itself anyway.
    }
  }
  if (FZRec.state != nullptr) QvxInflateEnd(FZRec);
}

uint32_t TDecompressStream::Refill(uint32_t Limit) {
  const auto want = static_cast<uint32_t>(std::min<size_t>(Limit, kInputBufferSize));
  if (want == 0) return 0;
  if (fBuffer.size() < want) fBuffer.resize(want);
  const auto got = static_cast<uint32_t>(fStrm.Read(fBuffer.data(), want));
  FZRec.next_in = fBuffer.data();
  FZRec.avail_in = static_cast<int32_t>(got);
  fStrmPos += got;
  if (got > 0) {
    if (fDecipher != nullptr) fDecipher->Decrypt(fBuffer.data(), got);
    NotifyProgress();
  }
  return got;
}

int32_t TDecompressStream::ReadInflate(uint8_t* Buffer, uint32_t Compressed, uint32_t Uncompressed) {
  if (fInitResult != kInflateOk) return fInitResult;
  FileBytesRead = 0;
  FZRec.next_out = Buffer;
  FZRec.avail_out = Uncompressed;
  if (fStrm.Position() != fStrmPos) fStrm.Seek(fStrmPos, SeekOrigin::Begin);
  bool sourceDry = false;
  while (FZRec.avail_out > 0) {
    if (FZRec.avail_in == 0) {
      const uint32_t allowed = Compressed - FileBytesRead;
      const uint32_t got = Refill(allowed);
      FileBytesRead += got;
      if (allowed > 0 && got == 0) sourceDry = true;
    }
    const int r = QvxInflate(FZRec);
    if (r == kInflateStreamEnd) {
      FZRec.cb.IsEof = true;
      break;
    }
    if (r == kInflateBufError) {
      // Nothing more can be decoded now. When only this call's input
      // allowance is spent, hand back what was decoded: the next call brings
      // more input. When the source itself has run dry the entry is cut
      // short, and the unfinished chunk is dropped.
      if (sourceDry || FZRec.avail_out == Uncompressed) return r;
      break;
    }
    if (r < 0) return r;
  }
  return static_cast<int32_t>(Uncompressed - FZRec.avail_out);
}

size_t TDecompressStream::Read(void* Buffer, size_t Count) {
  if (fInitResult != kInflateOk || Count == 0) return 0;
  const auto limit = static_cast<uint32_t>(std::min<size_t>(Count, std::numeric_limits<uint32_t>::max()));
  FZRec.next_out = static_cast<uint8_t*>(Buffer);
  FZRec.avail_out = limit;
  if (fStrm.Position() != fStrmPos) fStrm.Seek(fStrmPos, SeekOrigin::Begin);
  while (FZRec.avail_out > 0) {
    if (FZRec.avail_in == 0) Refill(limit);
    const int r = QvxInflate(FZRec);
    if (r == kInflateStreamEnd) {
      FZRec.cb.IsEof = true;
      break;
    }
    if (r < 0) break;
  }
  return limit - FZRec.avail_out;
}

size_t TDecompressStream::Write(const void*, size_t) { return std::numeric_limits<size_t>::max(); }

int64_t TDecompressStream::Seek(int64_t Offset, SeekOrigin Origin) {
  if (Offset < std::numeric_limits<int32_t>::min() || Offset > std::numeric_limits<int32_t>::max())
    throw std::out_of_range("Range check error");
  if (Offset == 0 && Origin == SeekOrigin::Begin) {
    QvxInflateReset(FZRec);
    FZRec.next_in = fBuffer.data();
    FZRec.avail_in = 0;
    fStrm.Seek(0, SeekOrigin::Begin);
    fStrmPos = 0;
    return FZRec.total_out;
  }
  int64_t skip = 0;
  if (Origin == SeekOrigin::Current && Offset > 0)
    skip = Offset;
  else if (Origin == SeekOrigin::Begin && Offset > FZRec.total_out)
    skip = Offset - FZRec.total_out;
  uint8_t scratch[4096];
  while (skip > 0) {
    const size_t got = Read(scratch, static_cast<size_t>(std::min<int64_t>(skip, sizeof scratch)));
    if (got == 0) break;
    skip -= static_cast<int64_t>(got);
  }
  return FZRec.total_out;
}

}  // namespace vt
