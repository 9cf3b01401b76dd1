// The block decoder's shared machinery (tables, bit reader, window) and the
// Deflate64 inflater of method 9 built on it.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "block_decoder.h"
#include "byte_order.h"
#include "inflate_tables.h"
#include "unzip.h"

namespace vt {

namespace tables = inflate_tables;

// ---------------------------------------------------------------------------
// Decoding tables

int BuildDecodeTable(const uint8_t* lengths, unsigned n, unsigned s, const uint16_t* base, const uint8_t* extra,
                     int& lookupBits, THuftTable& table, uint8_t literalMarker, uint8_t endMarker) {
  // Counts the codes of each length. A length above 16 cannot come from the format, so the whole
  // set is rejected before anything is allocated.
  unsigned count[17] = {};
  for (unsigned i = 0; i < n; ++i) {
    if (lengths[i] > 16) return kBuildBad;
    ++count[lengths[i]];
  }
  // Length 0 marks an unused symbol, so it takes no part in the completeness check or in the
  // ordering below.
  count[0] = 0;
  unsigned minLen = 1;
  while (minLen <= 16 && count[minLen] == 0) ++minLen;
  // The table and the sorted list may throw std::bad_alloc. The handler releases the table and
  // reports kBuildNoMemory instead of letting the exception escape.
  try {
    if (minLen > 16) {
      // Every symbol is unused: any attempt to decode one is bad data.
      table.assign(1, huft{kHuftInvalid, 0, 0, 0});
      // A width of 0 makes every lookup index 0, which lands on the single invalid entry.
      lookupBits = 0;
      return kBuildComplete;
    }
    // This scan ends, because minLen <= 16 means at least one length has codes.
    unsigned maxLen = 16;
    while (count[maxLen] == 0) --maxLen;
    // The caller's preferred width is only a request; it is clamped between the shortest and
    // longest length and written back. For example, a request of 9 with lengths 3..7 gives a 7-bit
    // root table.
    const auto rootBits =
        static_cast<unsigned>(std::clamp(lookupBits, static_cast<int>(minLen), static_cast<int>(maxLen)));
    lookupBits = static_cast<int>(rootBits);

    // left is the number of unused codes at the current length. It starts at 1, doubles at each
    // length and loses the codes used there. Lengths {1,1,1} give 2 - 3 = -1, which is
    // oversubscribed. A positive value after length 16 means an incomplete set.
    int64_t left = 1;
    for (unsigned len = 1; len <= 16; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return kBuildBad;
    }

    // offsets[len] is where symbols of length len start in sorted, and offsets[17] is the number
    // of symbols in use. Filling in symbol order gives the canonical order: by length, then by
    // symbol.
    unsigned offsets[18] = {};
    for (unsigned len = 1; len <= 16; ++len) offsets[len + 1] = offsets[len] + count[len];
    std::vector<uint16_t> sorted(offsets[17]);
    for (unsigned i = 0; i < n; ++i)
      if (lengths[i] != 0) sorted[offsets[lengths[i]]++] = static_cast<uint16_t>(i);

    const uint32_t rootSize = 1u << rootBits;
    // Slots that no code reaches stay invalid. For an incomplete set, reading such bits decodes to
    // bad data.
    table.assign(rootSize, huft{kHuftInvalid, static_cast<uint8_t>(rootBits), 0, 0});

    // remaining[len] counts the codes of each length not yet placed; sub-tables are sized from it.
    unsigned remaining[17];
    std::copy(std::begin(count), std::end(count), remaining);
    uint32_t code = 0;  // bit-reversed, as the stream delivers it
    size_t next = 0;
    uint32_t subStart = 0;
    uint32_t subPrefix = UINT32_MAX;
    unsigned subBits = 0;
    // Codes are handed out in canonical order, so each sub-table's prefix group is placed in one
    // run.
    for (unsigned len = 1; len <= maxLen; ++len) {
      for (unsigned k = 0; k < count[len]; ++k) {
        const unsigned sym = sorted[next++];
        huft h;
        // Symbols below s get a marker. Those below 256 are literals with the byte in v, and the
        // rest below s (256) is end-of-block. Symbols from s up take extra-bit count and base from
        // the caller's tables. With s = n, as for the code-length code, every symbol is a literal
        // whose v is the symbol.
        if (sym < s) {
          h.e = sym < 256 ? literalMarker : endMarker;
          h.v = static_cast<uint16_t>(sym < 256 ? sym : 0);
        } else {
          h.e = extra[sym - s];
          h.v = base[sym - s];
        }
        // The root index holds rootBits stream bits, and the bits above this code's length can be
        // anything. The entry is therefore repeated every 2^len slots: 4 copies for a 7-bit code
        // under a 9-bit root.
        if (len <= rootBits) {
          h.b = static_cast<uint8_t>(len);
          for (uint32_t j = code; j < rootSize; j += 1u << len) table[j] = h;
        } else {
          // Longer codes share a sub-table with every code whose low rootBits bits match.
          const uint32_t prefix = code & (rootSize - 1);
          if (prefix != subPrefix) {
            // Widen the sub-table until the codes still to place fill it.
            unsigned width = len - rootBits;
            int64_t room = int64_t{1} << width;
            while (width + rootBits < maxLen) {
              room -= remaining[width + rootBits];
              if (room <= 0) break;
              ++width;
              room <<= 1;
            }
            subStart = static_cast<uint32_t>(table.size());
            table.resize(table.size() + (size_t{1} << width), huft{kHuftInvalid, static_cast<uint8_t>(width), 0, 0});
            // A root entry whose e is above the literal marker is a link. e minus the marker is
            // the sub-table width, b holds the root bits to drop and t holds the sub-table's
            // start.
            table[prefix] = huft{static_cast<uint8_t>(literalMarker + width), static_cast<uint8_t>(rootBits), 0, subStart};
            subPrefix = prefix;
            subBits = width;
          }
          const unsigned rest = len - rootBits;
          h.b = static_cast<uint8_t>(rest);
          // Inside the sub-table the index is the bits past the root, repeated every 2^rest slots.
          for (uint32_t j = code >> rootBits; j < (1u << subBits); j += 1u << rest) table[subStart + j] = h;
        }
        --remaining[len];
        // This adds 1 to the code in bit-reversed form. Set bits are cleared from the top down to
        // the first clear bit, which is then set. For example, 101 becomes 011, since reversed 5 +
        // 1 = 6 = 110. A longer length keeps the same reversed value, which equals the canonical
        // shift left.
        uint32_t step = 1u << (len - 1);
        while (code & step) step >>= 1;
        code = step != 0 ? (code & (step - 1)) + step : 0;
      }
    }
    // A single 1-bit code, allowed for a lone distance code, counts as complete. Callers decide
    // whether to accept kBuildIncomplete.
    const bool loneShortCode = maxLen == 1 && count[1] == 1;
    return left > 0 && !loneShortCode ? kBuildIncomplete : kBuildComplete;
  } catch (const std::bad_alloc&) {
    // The table is emptied and its storage freed.
    table.clear();
    table.shrink_to_fit();
    return kBuildNoMemory;
  }
}

// ---------------------------------------------------------------------------
// Bit reader and window

void BlockDecoderState::Begin(TStream32& in, TStream32*& out, const TBlockCallbacks& callbacks,
                              const TInflateRec& rec, uint8_t literalMarker, uint32_t windowSize) {
  Callbacks = callbacks;
  Rec = rec;
  LiteralMarker = literalMarker;
  // The end-of-block marker is one below the literal marker; DecodeSymbol follows anything above
  // the literal marker as a link.
  EndMarker = static_cast<uint8_t>(literalMarker - 1);
  InStream = &in;
  OutStream = &out;
  // The window starts zeroed, so a distance reaching back before the first output byte copies
  // zeros.
  Window.assign(windowSize, 0);
  // Eight spare bytes let LoadWord read a full 64-bit word at any position up to kInputSize
  // without leaving the vector.
  Input.resize(kInputSize + 8);
  InPos = InEnd = 0;
  Fetched = Taken = 0;
  InputEnded = false;
  WindowPos = 0;
  Written = 0;
  // A negative declared size becomes 0, which allows no output.
  OutputLimit = std::max<int64_t>(rec.UnpackedSize, 0);
  BitBuf = 0;
  BitCount = 0;
}

void BlockDecoderState::End() {
  // Swapping with empty vectors frees the storage; clear would keep the capacity.
  std::vector<uint8_t>().swap(Window);
  std::vector<uint8_t>().swap(Input);
  InStream = nullptr;
  OutStream = nullptr;
}

uint64_t BlockDecoderState::LoadWord() const { return LoadLE64(Input.data() + InPos); }

bool BlockDecoderState::RefillInput() {
  // Input never reads past the entry's packed size, whatever the stream holds beyond it.
  const int64_t left = Rec.PackedSize - Fetched;
  const auto count = static_cast<uint32_t>(std::clamp<int64_t>(left, 0, kInputSize));
  uint32_t got = 0;
  // Bit 0 of the general-purpose flags, which marks an encrypted entry, is passed through to the
  // component's reader.
  if (count > 0 && Callbacks.Component != nullptr && InStream != nullptr)
    got = Callbacks.Component->ReadBlock(*InStream, nullptr, Input.data(), (Rec.BitFlag & 1) != 0, 0, count,
                                         TDataType::dtData);
  InPos = 0;
  // A component reporting more than was asked is clamped to the request.
  InEnd = std::min(got, count);
  Fetched += InEnd;
  // An empty read latches InputEnded, so later refills are not attempted.
  if (InEnd == 0) InputEnded = true;
  return InEnd > 0;
}

// Bytes are added one at a time. This may return with fewer than n bits once input ends, and the
// missing bits read as zero. Dumping them drives BitCount negative, which callers test as an
// overrun.
void BlockDecoderState::NeedBitsSlow(uint32_t n) {
  while (BitCount < static_cast<int32_t>(n)) {
    if (InPos == InEnd && (InputEnded || !RefillInput())) return;
    BitBuf |= static_cast<uint64_t>(Input[InPos++]) << BitCount;
    BitCount += 8;
    Consumed(1);
  }
}

bool BlockDecoderState::FlushWindow(uint32_t count) {
  if (count == 0) return true;
  // A hostile entry can expand far beyond what it declares; nothing past the
  // declared size can pass the CRC check, so it is not written at all.
  const auto allowed = static_cast<uint32_t>(std::clamp<int64_t>(OutputLimit - Written, 0, count));
  uint32_t written = 0;
  if (allowed > 0 && Callbacks.Component != nullptr && OutStream != nullptr)
    written =
        Callbacks.Component->ExtractWriteBlock(*OutStream, Window.data(), false, 32, allowed, TDataType::dtData);
  Written += written;
  if (Callbacks.Progress) {
    const int64_t remaining = Callbacks.RemainingBytes != nullptr ? *Callbacks.RemainingBytes : 0;
    Callbacks.Progress(Percent(Taken, Rec.UnpackedSize),
                       Percent(Rec.TotalArchiveSize - remaining, Rec.TotalArchiveSize));
  }
  return written == count;
}

namespace {

// Copies a stored block's bytes into the window.
int CopyStored(BlockDecoderState& s, uint32_t length) {
  const auto windowSize = static_cast<uint32_t>(s.Window.size());
  // Whole bytes the bit buffer already holds come first.
  while (length > 0 && s.BitCount >= 8) {
    s.Window[s.WindowPos++] = static_cast<uint8_t>(s.BitBuf);
    s.DumpBits(8);
    --length;
    if (s.WindowPos == windowSize) {
      if (!s.FlushWindow(windowSize)) return kBlockWriteFailed;
      s.WindowPos = 0;
    }
  }
  if (length == 0) return kBlockOk;
  // The rest comes straight from the input; what the bit buffer read ahead
  // is read again from there.
  s.BitBuf = 0;
  s.BitCount = 0;
  while (length > 0) {
    // Cancellation is checked once per chunk, not per byte.
    if (s.Callbacks.Cancel != nullptr && *s.Callbacks.Cancel) return kBlockCancelled;
    if (s.InPos == s.InEnd && (s.InputEnded || !s.RefillInput())) return kBlockInputEnded;
    // Each chunk is bounded by the bytes left in the block, the buffered input, and the room
    // before the window's end.
    const uint32_t n = std::min({length, s.InEnd - s.InPos, windowSize - s.WindowPos});
    std::memcpy(s.Window.data() + s.WindowPos, s.Input.data() + s.InPos, n);
    s.InPos += n;
    s.Consumed(n);
    s.WindowPos += n;
    length -= n;
    if (s.WindowPos == windowSize) {
      if (!s.FlushWindow(windowSize)) return kBlockWriteFailed;
      s.WindowPos = 0;
    }
  }
  return kBlockOk;
}

// Follows links down to the symbol's entry; nullptr for an invalid code. The
// entry's own bits are still held.
inline const huft* DecodeSymbol(BlockDecoderState& s, const huft* table, uint32_t bits) {
  s.NeedBits(bits);
  const huft* h = table + s.PeekBits(bits);
  // An invalid entry is caught only inside this loop, where its marker compares above the literal
  // marker.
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
    // Consumed is counted in a batch at Store, so the symbol loop does not write the state's
    // fields.
    if (taken_ != 0) {
      s_.Consumed(taken_);
      taken_ = 0;
    }
  }

  void Need(uint32_t n) {
    if (cnt_ >= static_cast<int32_t>(n)) return;
    // Fast path: with 8 input bytes available, one 64-bit load fills the buffer. It takes the (63
    // - held) / 8 whole bytes that fit, for example 7 bytes for held = 5, giving 61 bits. Bits
    // loaded above the count belong to the next byte and are ORed again unchanged when that byte
    // is taken.
    if (end_ - pos_ >= 8 && cnt_ >= 0) {
      const auto held = static_cast<uint32_t>(cnt_);
      buf_ |= LoadLE64(in_ + pos_) << held;
      const uint32_t take = (63 - held) >> 3;
      pos_ += take;
      taken_ += take;
      cnt_ = static_cast<int32_t>(held + take * 8);
      return;
    }
    // Near the end of input or after an overrun, the state's byte reader runs on the stored values
    // and the locals are reloaded.
    Store();
    s_.NeedBitsSlow(n);
    Load();
  }
  uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1)); }
  void Dump(uint32_t n) {
    buf_ >>= n;
    cnt_ -= static_cast<int32_t>(n);
  }
  // A negative count means bits past the end of input have been dumped.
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
    const uint32_t mask = windowSize_ - 1;
    while (length > 0) {
      const uint32_t src = (wpos_ - dist) & mask;
      // Each piece stops where either the destination or the source reaches the window's end. For
      // example, wpos 65530 with dist 10 stops after 6 bytes.
      const uint32_t piece = std::min(length, windowSize_ - std::max(wpos_, src));
      uint8_t* const to = win_ + wpos_;
      const uint8_t* const from = win_ + src;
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
  // The locals are stored before the flush, because FlushWindow reads the state and reports
  // progress; they are reloaded after the window position is reset.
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
  uint32_t taken_ = 0;
};

// Decodes the symbols of one Huffman block up to its end-of-block code.
int DecodeCodes(BlockDecoderState& s, const THuftTable& litLen, int litBits, const THuftTable& dist, int distBits) {
  const huft* const lt = litLen.data();
  const huft* const dt = dist.data();
  const auto lbits = static_cast<uint32_t>(litBits);
  const auto dbits = static_cast<uint32_t>(distBits);
  const uint8_t literal = s.LiteralMarker;
  const uint8_t endOfBlock = s.EndMarker;
  const bool* const cancel = s.Callbacks.Cancel;
  TFastReader r(s);
  int result = kBlockOk;
  for (;;) {
    if (r.Overrun()) {
      result = kBlockInputEnded;
      break;
    }
    // The flag changes only in the host's handlers, which run inside flushes;
    // reading it here keeps the test before every symbol.
    if (cancel != nullptr && *cancel) {
      result = kBlockCancelled;
      break;
    }
    const huft* h = r.Decode(lt, lbits, literal);
    if (h == nullptr) {
      result = kBlockBadData;
      break;
    }
    // The code's bits are dropped before the overrun test, so that test covers the whole symbol.
    r.Dump(h->b);
    // A symbol read partly from beyond the input's end is no symbol: none of
    // it may reach the output (explode checks the same).
    if (r.Overrun()) {
      result = kBlockInputEnded;
      break;
    }
    if (h->e == literal) {
      if (!r.PutLiteral(static_cast<uint8_t>(h->v))) {
        result = kBlockWriteFailed;
        break;
      }
      continue;
    }
    if (h->e == endOfBlock) break;
    // For length and distance entries, e is the number of extra bits and v the base, so the value
    // is v plus the extra bits read.
    r.Need(h->e);
    const uint32_t length = h->v + r.Peek(h->e);
    r.Dump(h->e);

    h = r.Decode(dt, dbits, literal);
    // A distance entry carrying either marker is not a distance.
    if (h == nullptr || h->e == literal || h->e == endOfBlock) {
      result = kBlockBadData;
      break;
    }
    r.Dump(h->b);
    r.Need(h->e);
    const uint32_t distance = h->v + r.Peek(h->e);
    r.Dump(h->e);
    // The overrun test comes before the copy, so no bits from beyond the input produce output.
    if (r.Overrun()) {
      result = kBlockInputEnded;
      break;
    }
    if (!r.CopyMatch(distance, length)) {
      result = kBlockWriteFailed;
      break;
    }
  }
  // The locals are handed back on every exit, including errors.
  r.Store();
  return result;
}

// Tables of a block, kept for the whole entry so that their storage is reused.
struct TBlockTables {
  THuftTable litLen;
  THuftTable dist;
  THuftTable codeLen;
};

int FixedBlock(BlockDecoderState& s, TBlockTables& t) {
  // s = 257 makes symbol 256 the end of block and maps symbols from 257 through the Deflate64
  // length tables.
  uint8_t lens[tables::kFixedLitLenCodes];
  for (unsigned i = 0; i < tables::kFixedLitLenCodes; ++i) lens[i] = tables::FixedLitLenLength(i);
  // The widths 7 and 5 are only requests; BuildDecodeTable clamps them and writes back what it
  // used.
  int litBits = 7;
  int r = BuildDecodeTable(lens, tables::kFixedLitLenCodes, 257, tables::kLength64Base.data(),
                           tables::kLength64Extra.data(), litBits, t.litLen, s.LiteralMarker, s.EndMarker);
  if (r == kBuildNoMemory) return kBlockNoMemory;
  if (r == kBuildBad) return kBlockBadData;
  // All 32 distance codes get the fixed length; Deflate64 uses codes 30 and 31 for its 64 KiB
  // distances.
  std::fill(lens, lens + 32, static_cast<uint8_t>(tables::kFixedDistLength));
  int distBits = 5;
  r = BuildDecodeTable(lens, 32, 0, tables::kDistBase.data(), tables::kDistExtra.data(), distBits, t.dist,
                       s.LiteralMarker, s.EndMarker);
  if (r == kBuildNoMemory) return kBlockNoMemory;
  if (r == kBuildBad) return kBlockBadData;
  return DecodeCodes(s, t.litLen, litBits, t.dist, distBits);
}

int DynamicBlock(BlockDecoderState& s, TBlockTables& t) {
  // HLIT (5 bits), HDIST (5) and HCLEN (4) are read with one 14-bit fill. Wider peeks are shifted
  // down, so PeekBits(10) >> 5 yields bits 5..9.
  s.NeedBits(14);
  const uint32_t nl = 257 + s.PeekBits(5);
  const uint32_t nd = 1 + (s.PeekBits(10) >> 5);
  const uint32_t nb = 4 + (s.PeekBits(14) >> 10);
  s.DumpBits(14);
  if (nl > 288 || nd > 32) return kBlockBadData;

  // Code-length codes that are not sent keep length 0.
  uint8_t lens[288 + 32] = {};
  for (uint32_t j = 0; j < nb; ++j) {
    s.NeedBits(3);
    lens[tables::kCodeLengthOrder[j]] = static_cast<uint8_t>(s.PeekBits(3));
    s.DumpBits(3);
  }
  if (s.Overrun()) return kBlockInputEnded;
  int codeBits = 7;
  int r = BuildDecodeTable(lens, 19, 19, nullptr, nullptr, codeBits, t.codeLen, s.LiteralMarker, s.EndMarker);
  if (r == kBuildNoMemory) return kBlockNoMemory;
  // The code-length code must be complete; an incomplete one is bad data.
  if (r != kBuildComplete) return kBlockBadData;

  const uint32_t total = nl + nd;
  std::fill(lens, lens + 19, uint8_t{0});
  uint32_t i = 0;
  while (i < total) {
    if (s.Overrun()) return kBlockInputEnded;
    const huft* h = DecodeSymbol(s, t.codeLen.data(), static_cast<uint32_t>(codeBits));
    if (h == nullptr) return kBlockBadData;
    s.DumpBits(h->b);
    const uint32_t sym = h->v;
    if (sym < 16) {
      lens[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint32_t repeat = 0;
    uint8_t value = 0;
    if (sym == 16) {
      // Code 16 repeats the previous length, so it cannot come first. Runs may cross from the
      // literal/length lengths into the distance lengths, since both form one sequence.
      if (i == 0) return kBlockBadData;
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
    // A run may not extend past the declared number of lengths.
    if (i + repeat > total) return kBlockBadData;
    std::fill(lens + i, lens + i + repeat, value);
    i += repeat;
  }
  if (s.Overrun()) return kBlockInputEnded;

  int litBits = 9;
  r = BuildDecodeTable(lens, nl, 257, tables::kLength64Base.data(), tables::kLength64Extra.data(), litBits,
                       t.litLen, s.LiteralMarker, s.EndMarker);
  if (r == kBuildNoMemory) return kBlockNoMemory;
  // The literal/length code must be complete. The distance code may be incomplete or empty; an
  // empty one decodes every distance as bad data.
  if (r != kBuildComplete) return kBlockBadData;
  int distBits = 6;
  r = BuildDecodeTable(lens + nl, nd, 0, tables::kDistBase.data(), tables::kDistExtra.data(), distBits, t.dist,
                       s.LiteralMarker, s.EndMarker);
  if (r == kBuildNoMemory) return kBlockNoMemory;
  if (r == kBuildBad) return kBlockBadData;
  return DecodeCodes(s, t.litLen, litBits, t.dist, distBits);
}

int StoredBlock(BlockDecoderState& s) {
  // A stored block starts at the next byte boundary.
  s.DumpBits(static_cast<uint32_t>(s.BitCount) & 7);
  // LEN and NLEN take one 32-bit fill; fewer than 32 bits means the input ended.
  s.NeedBits(32);
  if (s.BitCount < 32) return kBlockInputEnded;
  const uint32_t len = s.PeekBits(16);
  const uint32_t nlen = static_cast<uint32_t>(s.BitBuf >> 16) & 0xFFFFu;
  // NLEN must be LEN's one's complement.
  if (nlen != (~len & 0xFFFFu)) return kBlockBadData;
  s.DumpBits(32);
  return CopyStored(s, len);
}

int DecodeBlock(BlockDecoderState& s, TBlockTables& t, bool& last) {
  // Bit 0 is the last-block flag and bits 1..2 the block type; type 3 is bad data.
  s.NeedBits(3);
  if (s.BitCount < 3 && s.InputEnded) return kBlockInputEnded;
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
      return kBlockBadData;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The method-9 entry

bool TUnZip::Inflate64(TStream32& inStream, TStream32*& outStream, const TBlockCallbacks& Callbacks,
                       uint8_t MarkerBase, const TInflateRec& Rec) {
  BlockDecoderState& s = BlockState;
  try {
    // Deflate64 needs a 64 KiB window.
    s.Begin(inStream, outStream, Callbacks, Rec, MarkerBase, 65536);
    // With the declared size enforced the block writer stops the entry at it
    // and says so; the window's own limit would drop the rest unnoticed.
    if (DeclaredSizeEnforced()) s.OutputLimit = std::numeric_limits<int64_t>::max();
  } catch (const std::bad_alloc&) {
    s.End();
    return false;
  }
  Engine.Crc.Reset();
  int result = kBlockOk;
  {
    // The tables live in this scope, so their storage is freed before the final flush.
    TBlockTables tables;
    bool last = false;
    try {
      do {
        // Cancellation is checked before each block as well as inside the symbol loop.
        if (Callbacks.Cancel != nullptr && *Callbacks.Cancel) break;
        result = DecodeBlock(s, tables, last);
      } while (result == kBlockOk && !last);
    } catch (const std::bad_alloc&) {
      result = kBlockNoMemory;
    }
  }
  // The last partial window is flushed even after an error; a failed write replaces only a
  // success.
  if (!s.FlushWindow(s.WindowPos) && result == kBlockOk) result = kBlockWriteFailed;
  s.WindowPos = 0;
  // End releases the window and input buffers whatever the outcome.
  s.End();
  return result == kBlockOk;
}

}  // namespace vt
