// The block decoder's shared machinery (tables, bit reader, window) and the
// Deflate64 inflater of method 9 built on it.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "block_decoder.h"
#include "byte_order.h"
#include "inflate_tables.h"

namespace vt {

namespace tables = inflate_tables;

// ---------------------------------------------------------------------------
// Decoding tables

THuffmanBuild BuildDecodeTable(const uint8_t* lengths, unsigned n, unsigned s, const uint16_t* base, const uint8_t* extra,
                     int& lookupBits, THuftTable& table, uint8_t literalMarker, uint8_t endMarker) {
  // Tallies how many symbols use each code length. Zero lengths land in count[0] and are then
  // cleared, because a zero length marks an unused symbol.
  unsigned count[17] = {};
  for (unsigned i = 0; i < n; ++i) {
    // A length above 16 would index past the counting array, so the build stops before it is
    // counted and reports an oversubscribed code.
    if (lengths[i] > 16) return THuffmanBuild::Oversubscribed;
    ++count[lengths[i]];
  }
  count[0] = 0;
  // minLen ends as the shortest length in use, or 17 when every length is zero.
  unsigned minLen = 1;
  while (minLen <= 16 && count[minLen] == 0) ++minLen;
  // The vector operations below can throw std::bad_alloc. The catch turns that into NoSpace and
  // releases whatever the table had grown to.
  try {
    if (minLen > 16) {
      // Every symbol is unused: any attempt to decode one is bad data.
      table.assign(1, huft{kHuftInvalid, 0, 0, 0});
      lookupBits = 0;
      return THuffmanBuild::Complete;
    }
    unsigned maxLen = 16;
    while (count[maxLen] == 0) --maxLen;
    // lookupBits comes in as a requested root width and goes back as the width actually used,
    // clamped into [minLen, maxLen]. For example, a request of 9 with lengths of 5 to 8 becomes 8,
    // and the caller must index with the returned width.
    const auto rootBits =
        static_cast<unsigned>(std::clamp(lookupBits, static_cast<int>(minLen), static_cast<int>(maxLen)));
    lookupBits = static_cast<int>(rootBits);

    // Kraft check: left starts as one unit of code space, doubles at each length and loses one
    // slot per code of that length. Three codes of length 1 give 2 - 3 = -1, which is
    // oversubscribed.
    int64_t left = 1;
    for (unsigned len = 1; len <= 16; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return THuffmanBuild::Oversubscribed;
    }

    // offsets[len] is where codes of length len start in sorted. Placing symbols by length while
    // keeping symbol order within a length yields canonical code order.
    unsigned offsets[18] = {};
    for (unsigned len = 1; len <= 16; ++len) offsets[len + 1] = offsets[len] + count[len];
    std::vector<uint16_t> sorted(offsets[17]);
    for (unsigned i = 0; i < n; ++i)
      if (lengths[i] != 0) sorted[offsets[lengths[i]]++] = static_cast<uint16_t>(i);

    // Every root slot starts as an invalid entry, so the slots an incomplete code leaves unfilled
    // decode to nullptr.
    const uint32_t rootSize = 1u << rootBits;
    table.assign(rootSize, huft{kHuftInvalid, static_cast<uint8_t>(rootBits), 0, 0});

    // remaining[len] counts the codes of each length not yet placed; the sub-table width search
    // reads it.
    unsigned remaining[17];
    std::copy(std::begin(count), std::end(count), remaining);
    uint32_t code = 0;  // bit-reversed, as the stream delivers it
    size_t next = 0;
    uint32_t subStart = 0;
    // No masked prefix can equal UINT32_MAX, so the first code longer than the root always opens a
    // sub-table.
    uint32_t subPrefix = UINT32_MAX;
    unsigned subBits = 0;
    for (unsigned len = 1; len <= maxLen; ++len) {
      for (unsigned k = 0; k < count[len]; ++k) {
        const unsigned sym = sorted[next++];
        huft h;
        // Symbols below s are direct: below 256 they are literals with the byte in v, and the rest
        // below s are end-of-block markers. Symbols from s on take the extra-bit count and base
        // from extra and base at sym - s. With s equal to n, as for the 19 code-length codes, base
        // and extra are never read.
        if (sym < s) {
          h.e = sym < 256 ? literalMarker : endMarker;
          h.v = static_cast<uint16_t>(sym < 256 ? sym : 0);
        } else {
          h.e = extra[sym - s];
          h.v = base[sym - s];
        }
        // A short code fills every root slot whose low len bits equal it. With rootBits 7, len 5
        // and code 3 that is slots 3, 35, 67 and 99.
        if (len <= rootBits) {
          h.b = static_cast<uint8_t>(len);
          for (uint32_t j = code; j < rootSize; j += 1u << len) table[j] = h;
        } else {
          // Codes sharing a root prefix are consecutive in canonical order, so a sub-table opens
          // only when the prefix changes.
          const uint32_t prefix = code & (rootSize - 1);
          if (prefix != subPrefix) {
            // Widen the sub-table until the codes still to place fill it.
            unsigned width = len - rootBits;
            // With rootBits 9, len 10, one 10-bit and two 11-bit codes left, the search goes width
            // 1, room 2 - 1 = 1, then width 2. That gives four slots: two for the 10-bit code and
            // one for each 11-bit code.
            int64_t room = int64_t{1} << width;
            while (width + rootBits < maxLen) {
              room -= remaining[width + rootBits];
              if (room <= 0) break;
              ++width;
              room <<= 1;
            }
            // The sub-table is addressed by index rather than pointer, because the resize that
            // follows may move the table's storage.
            subStart = static_cast<uint32_t>(table.size());
            table.resize(table.size() + (size_t{1} << width), huft{kHuftInvalid, static_cast<uint8_t>(width), 0, 0});
            // The link's e is LiteralMarker plus the sub-table width, which decoders recover as e
            // - LiteralMarker. b = rootBits is what they drop before indexing at t.
            table[prefix] = huft{static_cast<uint8_t>(literalMarker + width), static_cast<uint8_t>(rootBits), 0, subStart};
            subPrefix = prefix;
            subBits = width;
          }
          const unsigned rest = len - rootBits;
          h.b = static_cast<uint8_t>(rest);
          // Inside the sub-table the bits after the root select the slot. A code with rest bits of
          // its own fills every 2^rest-th slot from its start.
          for (uint32_t j = code >> rootBits; j < (1u << subBits); j += 1u << rest) table[subStart + j] = h;
        }
        --remaining[len];
        // Steps to the next canonical code in bit-reversed form by adding one at the top bit and
        // carrying downward. For len 3, code 0b011 becomes 0b111, and 0b111 becomes 0 once the
        // length is exhausted.
        uint32_t step = 1u << (len - 1);
        while (code & step) step >>= 1;
        code = step != 0 ? (code & (step - 1)) + step : 0;
      }
    }
    // A single code of length 1 counts as Complete even though half its space is empty; that half
    // stays invalid. Any other code with space left is Incomplete.
    const bool loneShortCode = maxLen == 1 && count[1] == 1;
    return left > 0 && !loneShortCode ? THuffmanBuild::Incomplete : THuffmanBuild::Complete;
  } catch (const std::bad_alloc&) {
    table.clear();
    table.shrink_to_fit();
    return THuffmanBuild::NoSpace;
  }
}

// ---------------------------------------------------------------------------
// Bit reader and window

BlockDecoderState::BlockDecoderState(TByteSource& source, TByteSink& sink, int64_t outputLimit,
                                     uint8_t literalMarker, uint32_t windowSize)
    : Window(windowSize, 0),
      Input(kInputSize + 8),
      OutputLimit(std::max<int64_t>(outputLimit, 0)),
      LiteralMarker(literalMarker),
      EndMarker(static_cast<uint8_t>(literalMarker - 1)),
      Source(&source),
      Sink(&sink),
      CancelSeen(sink.Cancelled()) {}

// Reads eight bytes at InPos. Input has eight bytes beyond kInputSize, so a word read near the end
// stays within the vector.
uint64_t BlockDecoderState::LoadWord() const { return LoadLE64(Input.data() + InPos); }

// A zero-byte read sets InputEnded, after which the slow reader and the stored-block copy stop
// asking the source.
bool BlockDecoderState::RefillInput() {
  const size_t got = Source->Read(Input.data(), kInputSize);
  InPos = 0;
  InEnd = static_cast<uint32_t>(std::min<size_t>(got, kInputSize));
  if (InEnd == 0) InputEnded = true;
  return InEnd > 0;
}

// Pulls whole bytes until n bits are held. When the input ends it returns quietly with fewer than
// n bits, and callers detect that through the count or Overrun.
void BlockDecoderState::NeedBitsSlow(uint32_t n) {
  while (BitCount < static_cast<int32_t>(n)) {
    if (InPos == InEnd && (InputEnded || !RefillInput())) return;
    BitBuf |= static_cast<uint64_t>(Input[InPos++]) << BitCount;
    BitCount += 8;
  }
}

// Writes the window's first count bytes, but never more in total than OutputLimit. With
// OutputLimit 100, Written 90 and count 32768, ten bytes go out and false comes back, so decoding
// stops with SinkStopped.
bool BlockDecoderState::FlushWindow(uint32_t count) {
  if (count == 0) return true;
  // A hostile entry can expand far beyond what it declares; nothing past the
  // declared size can pass the CRC check, so it is not written at all.
  const auto allowed = static_cast<uint32_t>(std::clamp<int64_t>(OutputLimit - Written, 0, count));
  const bool taken = allowed == 0 || Sink->Write(Window.data(), allowed);
  if (taken) Written += allowed;
  // CancelSeen is refreshed after every flush; the decoding loops test it before each step.
  CancelSeen = Sink->Cancelled();
  return taken && allowed == count;
}

namespace {

// Copies a stored block's bytes into the window.
TDecodeResult CopyStored(BlockDecoderState& s, uint32_t length) {
  const auto windowSize = static_cast<uint32_t>(s.Window.size());
  // Whole bytes the bit buffer already holds come first.
  while (length > 0 && s.BitCount >= 8) {
    s.Window[s.WindowPos++] = static_cast<uint8_t>(s.BitBuf);
    s.DumpBits(8);
    --length;
    if (s.WindowPos == windowSize) {
      if (!s.FlushWindow(windowSize)) return TDecodeResult::SinkStopped;
      s.WindowPos = 0;
    }
  }
  if (length == 0) return TDecodeResult::Ok;
  // The rest comes straight from the input; what the bit buffer read ahead
  // is read again from there.
  s.BitBuf = 0;
  s.BitCount = 0;
  while (length > 0) {
    if (s.CancelSeen) return TDecodeResult::Cancelled;
    if (s.InPos == s.InEnd && (s.InputEnded || !s.RefillInput())) return TDecodeResult::InputEnded;
    // n is bounded by the bytes left to copy, the buffered input and the window space before its
    // end, so each memcpy stays inside both buffers.
    const uint32_t n = std::min({length, s.InEnd - s.InPos, windowSize - s.WindowPos});
    std::memcpy(s.Window.data() + s.WindowPos, s.Input.data() + s.InPos, n);
    s.InPos += n;
    s.WindowPos += n;
    length -= n;
    if (s.WindowPos == windowSize) {
      if (!s.FlushWindow(windowSize)) return TDecodeResult::SinkStopped;
      s.WindowPos = 0;
    }
  }
  return TDecodeResult::Ok;
}

// Follows links down to the symbol's entry; nullptr for an invalid code. The
// entry's own bits are still held.
inline const huft* DecodeSymbol(BlockDecoderState& s, const huft* table, uint32_t bits) {
  s.NeedBits(bits);
  const huft* h = table + s.PeekBits(bits);
  // An entry whose e exceeds LiteralMarker is a link or an invalid code. A link drops the root
  // bits and reads e - LiteralMarker more bits to index its sub-table.
  while (h->e > s.LiteralMarker) {
    if (h->e == kHuftInvalid) return nullptr;
    const uint32_t sub = h->e - s.LiteralMarker;
    s.DumpBits(h->b);
    s.NeedBits(sub);
    h = table + h->t + s.PeekBits(sub);
  }
  return h;
}

// The symbol loop's copy of the bit reader and window position. Every byte
// stored into the window could alias the state's fields, so the loop keeps
// them in locals and hands them back before anything else looks at them.
class TFastReader {
 public:
  explicit TFastReader(BlockDecoderState& s)
      : s_(s), win_(s.Window.data()), windowSize_(static_cast<uint32_t>(s.Window.size())) {
    Load();
  }
  TFastReader(const TFastReader&) = delete;
  TFastReader& operator=(const TFastReader&) = delete;

  void Load() {
    buf_ = s_.BitBuf;
    cnt_ = s_.BitCount;
    in_ = s_.Input.data();
    pos_ = s_.InPos;
    end_ = s_.InEnd;
    wpos_ = s_.WindowPos;
  }
  void Store() {
    s_.BitBuf = buf_;
    s_.BitCount = cnt_;
    s_.InPos = pos_;
    s_.WindowPos = wpos_;
  }

  void Need(uint32_t n) {
    if (cnt_ >= static_cast<int32_t>(n)) return;
    // A word refill advances by the whole bytes that fit. With 5 bits held it takes (63 - 5) >> 3
    // = 7 bytes, leaving 61 bits. A negative count, from bits dumped past the input's end, always
    // takes the slow path.
    if (end_ - pos_ >= 8 && cnt_ >= 0) {
      const auto held = static_cast<uint32_t>(cnt_);
      buf_ |= LoadLE64(in_ + pos_) << held;
      const uint32_t take = (63 - held) >> 3;
      pos_ += take;
      cnt_ = static_cast<int32_t>(held + take * 8);
      return;
    }
    // Near the end of the buffered input the byte-wise reader of the state does the work, so the
    // locals are synced out and back.
    Store();
    s_.NeedBitsSlow(n);
    Load();
  }
  uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1)); }
  void Dump(uint32_t n) {
    buf_ >>= n;
    cnt_ -= static_cast<int32_t>(n);
  }
  // A negative count means bits were consumed that were never read, which only counts as an
  // overrun once the source has ended.
  bool Overrun() const { return cnt_ < 0 && s_.InputEnded; }

  const huft* Decode(const huft* table, uint32_t bits, uint8_t literal) {
    Need(bits);
    const huft* h = table + Peek(bits);
    while (h->e > literal) {
      if (h->e == kHuftInvalid) return nullptr;
      const uint32_t sub = h->e - literal;
      Dump(h->b);
      Need(sub);
      h = table + h->t + Peek(sub);
    }
    return h;
  }

  bool PutLiteral(uint8_t b) {
    win_[wpos_++] = b;
    return wpos_ != windowSize_ || Flush();
  }

  // Copies length bytes from dist back within the circular window.
  bool CopyMatch(uint32_t dist, uint32_t length) {
    // The mask wraps source positions around the window, which works because the window sizes used
    // are powers of two.
    const uint32_t mask = windowSize_ - 1;
    while (length > 0) {
      const uint32_t src = (wpos_ - dist) & mask;
      // A piece ends where either the destination or the source reaches the window's end, so
      // neither pointer wraps within a piece.
      const uint32_t piece = std::min(length, windowSize_ - std::max(wpos_, src));
      uint8_t* const to = win_ + wpos_;
      const uint8_t* const from = win_ + src;
      // For overlapping ranges whose source lies eight or more bytes behind, each 8-byte block
      // reads only bytes already written. Nearer sources are copied byte by byte, so a distance of
      // 1 repeats one byte across the match.
      const bool apart = src < wpos_ ? wpos_ - src >= piece : src - wpos_ >= piece;
      if (apart) {
        std::memcpy(to, from, piece);
      } else if (src < wpos_ && wpos_ - src >= 8) {
        uint32_t i = 0;
        for (; i + 8 <= piece; i += 8) std::memcpy(to + i, from + i, 8);
        for (; i < piece; ++i) to[i] = from[i];
      } else {
        for (uint32_t i = 0; i < piece; ++i) to[i] = from[i];
      }
      wpos_ += piece;
      length -= piece;
      if (wpos_ == windowSize_ && !Flush()) return false;
    }
    return true;
  }

 private:
  // FlushWindow reads the state's fields, so the locals are stored first, and Load brings back the
  // reset window position.
  bool Flush() {
    Store();
    const bool ok = s_.FlushWindow(windowSize_);
    s_.WindowPos = 0;
    Load();
    return ok;
  }

  BlockDecoderState& s_;
  uint8_t* const win_;
  const uint32_t windowSize_;
  uint64_t buf_ = 0;
  int32_t cnt_ = 0;
  const uint8_t* in_ = nullptr;
  uint32_t pos_ = 0;
  uint32_t end_ = 0;
  uint32_t wpos_ = 0;
};

// Decodes the symbols of one Huffman block up to its end-of-block code.
TDecodeResult DecodeCodes(BlockDecoderState& s, const THuftTable& litLen, int litBits, const THuftTable& dist, int distBits) {
  const huft* const lt = litLen.data();
  const huft* const dt = dist.data();
  const auto lbits = static_cast<uint32_t>(litBits);
  const auto dbits = static_cast<uint32_t>(distBits);
  const uint8_t literal = s.LiteralMarker;
  const uint8_t endOfBlock = s.EndMarker;
    TFastReader r(s);
  TDecodeResult result = TDecodeResult::Ok;
  for (;;) {
    if (r.Overrun()) {
      result = TDecodeResult::InputEnded;
      break;
    }
    // The flag changes only in the host's handlers, which run inside flushes;
    // reading it here keeps the test before every symbol.
    if (s.CancelSeen) {
      result = TDecodeResult::Cancelled;
      break;
    }
    const huft* h = r.Decode(lt, lbits, literal);
    if (h == nullptr) {
      result = TDecodeResult::BadData;
      break;
    }
    r.Dump(h->b);
    // A symbol read partly from beyond the input's end is no symbol: none of
    // it may reach the output (explode checks the same).
    if (r.Overrun()) {
      result = TDecodeResult::InputEnded;
      break;
    }
    if (h->e == literal) {
      if (!r.PutLiteral(static_cast<uint8_t>(h->v))) {
        result = TDecodeResult::SinkStopped;
        break;
      }
      continue;
    }
    if (h->e == endOfBlock) break;
    // h->e is the extra-bit count and h->v the base. An entry with v 11 and e 1 followed by a set
    // bit gives length 12.
    r.Need(h->e);
    const uint32_t length = h->v + r.Peek(h->e);
    r.Dump(h->e);

    h = r.Decode(dt, dbits, literal);
    // A distance must be a base-and-extra entry. A literal or end marker here, or an invalid code,
    // means corrupt data.
    if (h == nullptr || h->e == literal || h->e == endOfBlock) {
      result = TDecodeResult::BadData;
      break;
    }
    r.Dump(h->b);
    r.Need(h->e);
    const uint32_t distance = h->v + r.Peek(h->e);
    r.Dump(h->e);
    if (r.Overrun()) {
      result = TDecodeResult::InputEnded;
      break;
    }
    if (!r.CopyMatch(distance, length)) {
      result = TDecodeResult::SinkStopped;
      break;
    }
  }
  // Stores the locals even on error, so the next block header or a stored copy reads from the
  // right bit.
  r.Store();
  return result;
}

// Tables of a block, kept for the whole entry so that their storage is reused.
struct TBlockTables {
  THuftTable litLen;
  THuftTable dist;
  THuftTable codeLen;
};

// The fixed tables are rebuilt for each fixed block into the reused storage. With s = 257, symbols
// up to 256 are literals or end of block, and the rest take the Deflate64 length bases.
TDecodeResult FixedBlock(BlockDecoderState& s, TBlockTables& t) {
  uint8_t lens[tables::kFixedLitLenCodes];
  for (unsigned i = 0; i < tables::kFixedLitLenCodes; ++i) lens[i] = tables::FixedLitLenLength(i);
  int litBits = 7;
  THuffmanBuild r = BuildDecodeTable(lens, tables::kFixedLitLenCodes, 257, tables::kLength64Base.data(),
                           tables::kLength64Extra.data(), litBits, t.litLen, s.LiteralMarker, s.EndMarker);
  if (r == THuffmanBuild::NoSpace) return TDecodeResult::NoMemory;
  if (r == THuffmanBuild::Oversubscribed) return TDecodeResult::BadData;
  std::fill(lens, lens + 32, static_cast<uint8_t>(tables::kFixedDistLength));
  int distBits = 5;
  r = BuildDecodeTable(lens, 32, 0, tables::kDistBase.data(), tables::kDistExtra.data(), distBits, t.dist,
                       s.LiteralMarker, s.EndMarker);
  if (r == THuffmanBuild::NoSpace) return TDecodeResult::NoMemory;
  if (r == THuffmanBuild::Oversubscribed) return TDecodeResult::BadData;
  return DecodeCodes(s, t.litLen, litBits, t.dist, distBits);
}

TDecodeResult DynamicBlock(BlockDecoderState& s, TBlockTables& t) {
  // Five bits of literal/length count, five of distance count and four of code-length count. All
  // ones gives 288, 32 and 19.
  s.NeedBits(14);
  const uint32_t nl = 257 + s.PeekBits(5);
  const uint32_t nd = 1 + (s.PeekBits(10) >> 5);
  const uint32_t nb = 4 + (s.PeekBits(14) >> 10);
  s.DumpBits(14);
  if (nl > 288 || nd > 32) return TDecodeResult::BadData;

  // Sized for the largest nl + nd. Zero-initialised, so code-length lengths that are not sent read
  // as unused.
  uint8_t lens[288 + 32] = {};
  for (uint32_t j = 0; j < nb; ++j) {
    s.NeedBits(3);
    lens[tables::kCodeLengthOrder[j]] = static_cast<uint8_t>(s.PeekBits(3));
    s.DumpBits(3);
  }
  if (s.Overrun()) return TDecodeResult::InputEnded;
  int codeBits = 7;
  // The code-length code must be exactly complete; even a lone one-bit code is rejected here.
  THuffmanBuild r = BuildDecodeTable(lens, 19, 19, nullptr, nullptr, codeBits, t.codeLen, s.LiteralMarker, s.EndMarker);
  if (r == THuffmanBuild::NoSpace) return TDecodeResult::NoMemory;
  if (r != THuffmanBuild::Complete) return TDecodeResult::BadData;

  const uint32_t total = nl + nd;
  std::fill(lens, lens + 19, uint8_t{0});
  uint32_t i = 0;
  while (i < total) {
    if (s.Overrun()) return TDecodeResult::InputEnded;
    const huft* h = DecodeSymbol(s, t.codeLen.data(), static_cast<uint32_t>(codeBits));
    if (h == nullptr) return TDecodeResult::BadData;
    s.DumpBits(h->b);
    const uint32_t sym = h->v;
    if (sym < 16) {
      lens[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint32_t repeat = 0;
    uint8_t value = 0;
    // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes 11
    // to 138 zeros. An 18 with extra value 5 writes 16 zeros.
    if (sym == 16) {
      if (i == 0) return TDecodeResult::BadData;
      s.NeedBits(2);
      repeat = 3 + s.PeekBits(2);
      s.DumpBits(2);
      value = lens[i - 1];
    } else if (sym == 17) {
      s.NeedBits(3);
      repeat = 3 + s.PeekBits(3);
      s.DumpBits(3);
    } else {
      s.NeedBits(7);
      repeat = 11 + s.PeekBits(7);
      s.DumpBits(7);
    }
    // A run may carry on from literal/length lengths into distance lengths, but not past their
    // total.
    if (i + repeat > total) return TDecodeResult::BadData;
    std::fill(lens + i, lens + i + repeat, value);
    i += repeat;
  }
  if (s.Overrun()) return TDecodeResult::InputEnded;

  int litBits = 9;
  r = BuildDecodeTable(lens, nl, 257, tables::kLength64Base.data(), tables::kLength64Extra.data(), litBits,
                       t.litLen, s.LiteralMarker, s.EndMarker);
  if (r == THuffmanBuild::NoSpace) return TDecodeResult::NoMemory;
  // The literal/length code must be complete. The distance code is rejected only when
  // oversubscribed, so an empty or partial one is built and its unused slots decode as bad data.
  if (r != THuffmanBuild::Complete) return TDecodeResult::BadData;
  int distBits = 6;
  r = BuildDecodeTable(lens + nl, nd, 0, tables::kDistBase.data(), tables::kDistExtra.data(), distBits, t.dist,
                       s.LiteralMarker, s.EndMarker);
  if (r == THuffmanBuild::NoSpace) return TDecodeResult::NoMemory;
  if (r == THuffmanBuild::Oversubscribed) return TDecodeResult::BadData;
  return DecodeCodes(s, t.litLen, litBits, t.dist, distBits);
}

TDecodeResult StoredBlock(BlockDecoderState& s) {
  // Drops the bits up to the next byte boundary, where a stored block's length fields begin.
  s.DumpBits(static_cast<uint32_t>(s.BitCount) & 7);
  s.NeedBits(32);
  if (s.BitCount < 32) return TDecodeResult::InputEnded;
  const uint32_t len = s.PeekBits(16);
  const uint32_t nlen = static_cast<uint32_t>(s.BitBuf >> 16) & 0xFFFFu;
  // The second 16 bits must be the first's complement: a length of 0x0005 needs 0xFFFA.
  if (nlen != (~len & 0xFFFFu)) return TDecodeResult::BadData;
  s.DumpBits(32);
  return CopyStored(s, len);
}

TDecodeResult DecodeBlock(BlockDecoderState& s, TBlockTables& t, bool& last) {
  s.NeedBits(3);
  // Three bits are the least any block needs; missing them at the input's end ends the entry as
  // InputEnded.
  if (s.BitCount < 3 && s.InputEnded) return TDecodeResult::InputEnded;
  // Bit 0 marks the last block and bits 1 to 2 give the type; type 3 is rejected.
  last = s.PeekBits(1) != 0;
  const uint32_t type = s.PeekBits(3) >> 1;
  s.DumpBits(3);
  switch (type) {
    case 0:
      return StoredBlock(s);
    case 1:
      return FixedBlock(s, t);
    case 2:
      return DynamicBlock(s, t);
    default:
      return TDecodeResult::BadData;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The method-9 entry

TDecodeResult Inflate64(TByteSource& source, TByteSink& sink, int64_t outputLimit) {
  // 32 becomes the literal marker, which makes 31 the end-of-block marker. 65536 is the window
  // size, which also bounds every match distance.
  return RunBlockDecoder(source, sink, outputLimit, 32, 65536, [](BlockDecoderState& s) {
    // One set of tables lives for the whole entry, so later blocks rebuild into storage that is
    // already allocated.
    TBlockTables tables;
    bool last = false;
    TDecodeResult result = TDecodeResult::Ok;
    do {
      // Cancellation is also checked between blocks, so a run of stored blocks that never flushes
      // still stops.
      if (s.CancelSeen) break;
      result = DecodeBlock(s, tables, last);
    } while (result == TDecodeResult::Ok && !last);
    return result;
  });
}

}  // namespace vt
