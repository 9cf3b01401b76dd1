/*
 * Tests a raw deflate and Deflate64 decoder against zlib and libdeflate output and against
 * hand-built bit streams, both directly through QvxInflate and through the unzip entry loop and
 * the TDecompressStream wrapper. Sample-data generators feed the peer compressors. Inflate drives
 * the decoder with chosen input and output slice sizes and records the last code, the output, the
 * fault and the bytes consumed. BitWriter, CanonicalCodes, FixedCoder and DynamicHeader build
 * streams bit by bit to reach edge cases and malformed headers. EntryRun fills TUnZip's InflateRec
 * and calls DispatchMethod on an in-memory archive, and the corpus tests check sizes and CRCs of
 * real archives listed in a manifest.
 */
#include "inflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "crc.h"
#include "reference_codecs.h"
#include "test_util.h"
#include "unzip.h"
#include "zip_cipher.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

// --- sample data and peer compressors ---------------------------------------------

// Text, random bytes, runs and blocks repeated from far back, in turns.
Bytes MixedData(size_t size, uint32_t seed) {
  // A fixed seed makes every sample reproducible, so a failing case can be rerun with the same
  // bytes.
  std::mt19937 rng(seed);
  static const char* const kWords[] = {"inflate ", "window ", "the ", "of ", "archive ", "entry ",
                                       "Van Torel ", "block\n", "0x1F2E ", "setup ", "a ", "distance "};
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    // Each run is one of four kinds: dictionary words, random bytes, a run of one repeated byte,
    // or bytes copied from roughly 33000 back.
    const uint32_t kind = rng() % 4;
    // Runs are 64 to 4063 steps long; a word run pushes a whole word per step, so it can be much
    // longer in bytes.
    const size_t len = 64 + rng() % 4000;
    for (size_t i = 0; i < len && out.size() < size; ++i) {
      if (kind == 0) {
        // A word is cut short when the requested size is reached in the middle of it.
        for (const char* w = kWords[rng() % std::size(kWords)]; *w != 0 && out.size() < size; ++w)
          out.push_back(static_cast<uint8_t>(*w));
      } else if (kind == 1) {
        out.push_back(static_cast<uint8_t>(rng()));
      } else if (kind == 2) {
        // One value for the whole run, so this kind gives a run of identical bytes; for example,
        // len 300 gives 300 bytes of 300 & 0xFF = 44.
        out.push_back(static_cast<uint8_t>(len & 0xFF));
      } else if (out.size() > 40000) {
        // The distance is 33000 minus 0..49, i.e. 32951..33000, just past deflate's 32768-byte
        // window; the size check above keeps the index at 7000 or more.
        out.push_back(out[out.size() - 33000 + (rng() % 50)]);
      } else {
        // Until 40000 bytes exist, the far-copy kind writes the repeating alphabet instead.
        out.push_back(static_cast<uint8_t>('A' + i % 26));
      }
    }
  }
  return out;
}

// Words in random order: no match reaches 258 bytes, so deflate and Deflate64
// read such a stream alike.
Bytes WordData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ",
                                       "theta ", "iota ", "kappa ", "lambda ", "mu\n"};
  Bytes out;
  // The last word is cut short if needed, so the result has exactly size bytes.
  while (out.size() < size)
    for (const char* w = kWords[rng() % std::size(kWords)]; *w != 0 && out.size() < size; ++w)
      out.push_back(static_cast<uint8_t>(*w));
  return out;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  // Uniform random bytes do not compress, which pushes compressors toward stored blocks.
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Raw deflate through libdeflate: the buffer is sized by the compressor's bound, then shrunk to
// the size actually produced.
Bytes Libdeflate(const Bytes& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  // libdeflate returns 0 when the output does not fit, which would leave an empty vector here.
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// What zlib's raw inflater makes of a stream fed whole: its output and result.
struct ZlibResult {
  // The last value inflate() returned, such as Z_STREAM_END, Z_BUF_ERROR or Z_DATA_ERROR.
  int code = Z_OK;
  Bytes out;
};
ZlibResult ZlibInflate(const Bytes& in) {
  ZlibResult r;
  z_stream z{};
  // Negative window bits select a raw deflate stream with no zlib header and a 32 KiB window.
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  uint8_t buf[4096];
  // Loops while zlib reports progress; each call's output is appended before the code is checked,
  // so bytes decoded before an error or a truncation are kept.
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    r.code = inflate(&z, Z_NO_FLUSH);
    r.out.insert(r.out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (r.code == Z_OK);
  inflateEnd(&z);
  return r;
}

// --- our inflater, fed in chunks ----------------------------------------------------

struct Decoded {
  int code = kInflateOk;  // last result: 1 end, negative error, -5 input ran out
  Bytes out;
  TInflateFault fault = TInflateFault::None;
  // Taken from total_in at the end, so bytes after the final block show up as not consumed.
  int64_t consumed = 0;
};

// inChunk caps how much input each slice hands over and outChunk how much output room each call
// gets; the defaults give all input at once and 1 MiB of room.
Decoded Inflate(const Bytes& in, size_t inChunk = SIZE_MAX, size_t outChunk = 1 << 20) {
  Decoded d;
  qvx_stream z;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_EQ(QvxInflateInit(z, -15), kInflateOk);
  size_t fed = 0;
  Bytes buf(outChunk);
  // The guard stops a decoder that never finishes after 10^8 calls instead of hanging the test.
  for (size_t guard = 0; guard < 100000000; ++guard) {
    // A new slice is handed over only when the last one is used up, so the decoder must keep its
    // state across slice boundaries; inChunk 37 on a 1000-byte stream gives 27 slices of 37 and
    // one of 1.
    if (z.avail_in == 0 && fed < in.size()) {
      const size_t n = std::min(inChunk, in.size() - fed);
      z.next_in = in.data() + fed;
      z.avail_in = static_cast<int32_t>(n);
      fed += n;
    }
    // The buffer is reused on every call; only the part the call filled is appended.
    z.next_out = buf.data();
    z.avail_out = static_cast<uint32_t>(buf.size());
    d.code = QvxInflate(z);
    d.out.insert(d.out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
    // Stops at stream end or at any error except buffer error, which just means no progress was
    // possible with the current buffers and more input or room may follow.
    if (d.code == kInflateStreamEnd || (d.code < 0 && d.code != kInflateBufError)) break;
    // A buffer error with every input byte handed over and used means the stream is truncated; the
    // loop ends with that code.
    if (z.avail_in == 0 && fed == in.size() && d.code == kInflateBufError) break;
  }
  d.fault = QvxInflateFault(z);
  d.consumed = z.total_in;
  // The decoder's running output total must equal what was collected over all calls.
  EXPECT_EQ(z.total_out, static_cast<int64_t>(d.out.size()));
  QvxInflateEnd(z);
  return d;
}

// --- a bit writer for hand-made streams -------------------------------------------

class BitWriter {
 public:
  // Writes the low n bits least significant first, the order deflate uses for header fields and
  // extra bits.
  void Put(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) PutBit((value >> i) & 1u);
  }
  // Huffman codes go most significant bit first.
  void PutCode(uint32_t code, unsigned len) {
    // Huffman codes are sent from their top bit down, the reverse of Put.
    for (unsigned i = len; i-- > 0;) PutBit((code >> i) & 1u);
  }
  // Pads with zero bits to the next byte boundary; does nothing when already aligned.
  void Align() {
    while (count_ != 0) PutBit(0);
  }
  void PutByte(uint8_t b) { Put(b, 8); }
  Bytes Finish() {
    Align();
    return bytes_;
  }

 private:
  // Bits fill each byte from bit 0 upward, and a fresh zero byte is appended when a new byte
  // starts.
  void PutBit(uint32_t bit) {
    if (count_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | (bit << count_));
    count_ = (count_ + 1) & 7;
  }
  Bytes bytes_;
  // The number of bits already used in the last byte, 0..7; 0 means the next bit starts a new
  // byte.
  unsigned count_ = 0;
};

// Assigns canonical Huffman codes as deflate defines them. For lengths {2,1,3,3}: next[1]=0,
// next[2]=(0+1)<<1=2 and next[3]=(2+1)<<1=6, so the symbols get codes 10, 0, 110 and 111.
std::vector<uint32_t> CanonicalCodes(const Bytes& lens) {
  uint32_t blCount[17] = {};
  for (uint8_t l : lens) ++blCount[l];
  // Length 0 marks an unused symbol; clearing its count keeps unused symbols from shifting the
  // codes.
  blCount[0] = 0;
  uint32_t next[17] = {};
  uint32_t code = 0;
  for (unsigned bits = 1; bits <= 16; ++bits) {
    code = (code + blCount[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lens.size());
  for (size_t i = 0; i < lens.size(); ++i)
    if (lens[i] != 0) codes[i] = next[lens[i]]++;
  return codes;
}

Bytes FixedLitLenLengths() {
  Bytes l(288);
  // Deflate's fixed literal/length code: 0..143 take 8 bits, 144..255 take 9, 256..279 take 7 and
  // 280..287 take 8.
  for (unsigned s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return l;
}

// Codes for fixed blocks. Fixed distance codes are plain 5-bit values, so Dist needs no table.
struct FixedCoder {
  Bytes lens = FixedLitLenLengths();
  std::vector<uint32_t> codes = CanonicalCodes(lens);
  void Sym(BitWriter& w, unsigned s) const { w.PutCode(codes[s], lens[s]); }
  static void Dist(BitWriter& w, unsigned code) { w.PutCode(code, 5); }
};

// One code-length symbol of a dynamic header, with its repeat bits.
struct LenSym {
  // The code-length symbol 0..18; 16, 17 and 18 repeat and carry extra bits, e.g. {18, 7, 127}
  // means 11 + 127 = 138 zeros.
  uint8_t sym;
  uint8_t extraBits = 0;
  uint32_t extra = 0;
};

// Sends each length as its own symbol, with no repeat codes.
std::vector<LenSym> Plain(const Bytes& lens) {
  std::vector<LenSym> seq;
  for (uint8_t l : lens) seq.push_back({l});
  return seq;
}

// Writes a dynamic block header whose code-length code gives 0..12 four bits
// and 13..18 five bits, so any symbol sequence can be written.
void DynamicHeader(BitWriter& w, bool last, unsigned hlit, unsigned hdist, const std::vector<LenSym>& seq) {
  // The order in which deflate sends the code-length code's own lengths.
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  Bytes clens(19);
  // Thirteen 4-bit and six 5-bit codes fill the code exactly: 13/16 + 6/32 = 1.
  for (unsigned s = 0; s < 19; ++s) clens[s] = s <= 12 ? 4 : 5;
  const auto codes = CanonicalCodes(clens);
  w.Put(last ? 1 : 0, 1);
  // Block type 2, dynamic Huffman codes.
  w.Put(2, 2);
  // hlit counts literal/length lengths beyond 257 and hdist counts distance lengths beyond 1, so 0
  // and 0 declare 257 and 1.
  w.Put(hlit, 5);
  w.Put(hdist, 5);
  // HCLEN 15 means all 19 code-length lengths follow.
  w.Put(15, 4);
  for (uint8_t s : kOrder) w.Put(clens[s], 3);
  // The sequence is written as given, whatever its count, so cases can make it too short, too long
  // or wrong for the header.
  for (const LenSym& ls : seq) {
    w.PutCode(codes[ls.sym], clens[ls.sym]);
    if (ls.extraBits != 0) w.Put(ls.extra, ls.extraBits);
  }
}

// Reference decoding of a match: byte by byte, as the format defines it.
void Match(Bytes& out, size_t dist, size_t len) {
  // ASSERT in a void function returns at once on failure, leaving out as far as it got.
  ASSERT_LE(dist, out.size());
  // Copies byte by byte, so overlapping matches repeat recent output: after 'x', distance 1 and
  // length 4 append xxxx.
  for (size_t i = 0; i < len; ++i) out.push_back(out[out.size() - dist]);
}

// --- method 8: round trips ----------------------------------------------------------

struct PeerCase {
  const char* name;
  Bytes (*compress)(const Bytes&);
};

const Bytes& Sample() {
  // Built once on first use (600000 bytes) and shared by every case.
  static const Bytes sample = MixedData(600000, 7);
  return sample;
}

TEST(Inflate, DecodesPeerStreamsOfEveryBlockKind) {
  // The compressors and strategies together produce stored, fixed and dynamic blocks with
  // differently chosen matches.
  const PeerCase cases[] = {
      {"zlib 1", [](const Bytes& d) { return test::ZlibRawDeflate(d, 1); }},
      {"zlib 6", [](const Bytes& d) { return test::ZlibRawDeflate(d, 6); }},
      {"zlib 9", [](const Bytes& d) { return test::ZlibRawDeflate(d, 9); }},
      {"zlib stored", [](const Bytes& d) { return test::ZlibRawDeflate(d, 0); }},
      {"zlib fixed", [](const Bytes& d) { return test::ZlibRawDeflate(d, 6, Z_FIXED); }},
      {"zlib huffman only", [](const Bytes& d) { return test::ZlibRawDeflate(d, 6, Z_HUFFMAN_ONLY); }},
      {"zlib rle", [](const Bytes& d) { return test::ZlibRawDeflate(d, 6, Z_RLE); }},
      {"libdeflate 1", [](const Bytes& d) { return Libdeflate(d, 1); }},
      {"libdeflate 6", [](const Bytes& d) { return Libdeflate(d, 6); }},
      {"libdeflate 12", [](const Bytes& d) { return Libdeflate(d, 12); }},
  };
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = c.compress(Sample());
    const size_t streamSize = stream.size();
    // Bytes after the final block are not the inflater's: they stay unconsumed.
    stream.insert(stream.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    const Decoded d = Inflate(stream);
    EXPECT_EQ(d.code, kInflateStreamEnd);
    EXPECT_EQ(d.fault, TInflateFault::None);
    EXPECT_TRUE(d.out == Sample());
    // Consumed stops at the end of the deflate stream, not counting the four appended bytes.
    EXPECT_EQ(d.consumed, static_cast<int64_t>(streamSize));
  }
}

TEST(Inflate, EmptyStreamAndEmptyInput) {
  // Compressing nothing still gives a final block, so the result is stream end with no output.
  const Decoded empty = Inflate(test::ZlibRawDeflate(Bytes{}, 6));
  EXPECT_EQ(empty.code, kInflateStreamEnd);
  EXPECT_TRUE(empty.out.empty());

  // With no input at all the decoder cannot progress, so it reports a buffer error.
  const Decoded nothing = Inflate({});
  EXPECT_EQ(nothing.code, kInflateBufError);
  EXPECT_TRUE(nothing.out.empty());
}

TEST(Inflate, StopsAndResumesAtEveryByteOfInputAndOutput) {
  const Bytes data = MixedData(70000, 3);
  const Bytes streams[] = {test::ZlibRawDeflate(data, 6), test::ZlibRawDeflate(data, 1, Z_FIXED),
                           test::ZlibRawDeflate(data, 0), Libdeflate(data, 9)};
  for (const Bytes& stream : streams) {
    // One byte in and one byte of room per call forces the decoder to suspend at every point of
    // every block.
    const Decoded byteByByte = Inflate(stream, 1, 1);
    EXPECT_EQ(byteByByte.code, kInflateStreamEnd);
    EXPECT_TRUE(byteByByte.out == data);
    EXPECT_EQ(byteByByte.consumed, static_cast<int64_t>(stream.size()));
    const Decoded odd = Inflate(stream, 37, 1000);
    EXPECT_TRUE(odd.out == data);
  }
}

TEST(Inflate, TruncatedStreamsGiveWhatZlibGivesWhicheverWayTheyAreFed) {
  const Bytes data = MixedData(50000, 11);
  const Bytes streams[] = {test::ZlibRawDeflate(data, 6), test::ZlibRawDeflate(data, 0),
                           test::ZlibRawDeflate(data, 9, Z_FIXED)};
  for (const Bytes& stream : streams) {
    // The cuts run from inside the first header to one byte short of the end.
    for (size_t cut : {size_t{1}, size_t{2}, size_t{5}, stream.size() / 3, stream.size() / 2, stream.size() - 1}) {
      SCOPED_TRACE(cut);
      const Bytes prefix(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
      const Decoded whole = Inflate(prefix);
      const Decoded trickled = Inflate(prefix, 1, 1);
      // A truncated stream is not a data error: the decoder reports a buffer error and waits for
      // input that never comes.
      EXPECT_EQ(whole.code, kInflateBufError);
      EXPECT_EQ(trickled.code, kInflateBufError);
      EXPECT_TRUE(trickled.out == whole.out);
      // For every cut, the partial output must match zlib's for the same prefix and be a prefix of
      // the original data.
      EXPECT_TRUE(ZlibInflate(prefix).out == whole.out);
      EXPECT_TRUE(std::equal(whole.out.begin(), whole.out.end(), data.begin()));
    }
  }
}

// --- method 8: what the decoder refuses ----------------------------------------------

Bytes StoredBlock(const Bytes& payload, uint16_t nlen) {
  // A final stored block; nlen is passed separately so a case can make it disagree with the one's
  // complement of the length.
  BitWriter w;
  w.Put(1, 1);
  w.Put(0, 2);
  // Stored lengths start on a byte boundary after the 3 header bits.
  w.Align();
  const auto len = static_cast<uint16_t>(payload.size());
  w.Put(len, 16);
  w.Put(nlen, 16);
  for (uint8_t b : payload) w.PutByte(b);
  return w.Finish();
}

// A dynamic block of literal 'a' and end of block, whose header says what the case needs.
Bytes DynamicStream(unsigned hlit, unsigned hdist, const std::vector<LenSym>& seq) {
  BitWriter w;
  DynamicHeader(w, true, hlit, hdist, seq);
  // Zero padding so a refused header fails on its content rather than for lack of input.
  w.Put(0, 16);  // room for a symbol or two
  return w.Finish();
}

// Lengths for 'a' and end of block (one bit each) and the given distance lengths.
std::vector<LenSym> LitLenAndDistances(unsigned nlen, const Bytes& dist) {
  // nlen must be above 256, so that index 256 exists.
  Bytes lens(nlen);
  // 'a' and end of block at one bit each make a complete code: 'a' is 0 and end of block is 1.
  lens['a'] = 1;
  lens[256] = 1;
  Bytes all = lens;
  all.insert(all.end(), dist.begin(), dist.end());
  return Plain(all);
}

TEST(Inflate, RefusesMalformedStreams) {
  FixedCoder fixed;
  // Builds a final fixed block with the given body followed by end of block.
  auto fixedStream = [&](auto body) {
    BitWriter w;
    w.Put(1, 1);
    // Block type 1, fixed Huffman codes.
    w.Put(1, 2);
    body(w);
    fixed.Sym(w, 256);
    return w.Finish();
  };
  struct Case {
    const char* name;
    Bytes stream;
    TInflateFault fault;
  };
  const Case cases[] = {
      {"stored length without its complement", StoredBlock({1, 2, 3}, 0xFFFD), TInflateFault::StoredLength},
      {"block type 3", {0x07, 0x00}, TInflateFault::BadBlockType},
      {"31 distance codes", DynamicStream(0, 30, {}), TInflateFault::TooManyCodes},
      {"32 distance codes", DynamicStream(0, 31, {}), TInflateFault::TooManyCodes},
      {"287 literal/length codes", DynamicStream(30, 0, {}), TInflateFault::TooManyCodes},
      {"repeat before any length", DynamicStream(0, 0, {{16, 2, 0}}), TInflateFault::RepeatWithoutLength},
      {"repeat past the last length", DynamicStream(0, 0, {{18, 7, 127}, {18, 7, 127}, {18, 7, 0}}),
       TInflateFault::RepeatOverrun},
      {"over-subscribed literal/length code",
       DynamicStream(0, 1, [] {
         // Three one-bit codes need 3/2 of the code space; l[257] is the single distance length.
         Bytes l(258, 0);
         l[0] = l[1] = l[256] = 1;
         l[257] = 1;
         return Plain(l);
       }()),
       TInflateFault::LitLenOversubscribed},
      {"incomplete literal/length code",
       DynamicStream(0, 1, [] {
         // 1/2 + 1/4 leaves a quarter of the code space unused.
         Bytes l(258, 0);
         l[0] = 1;
         l[256] = 2;
         l[257] = 1;
         return Plain(l);
       }()),
       TInflateFault::LitLenIncomplete},
      {"no end-of-block code",
       DynamicStream(0, 1, [] {
         // 'a' and 'b' fill the code, but end of block has length 0.
         Bytes l(258, 0);
         l['a'] = l['b'] = 1;
         l[257] = 1;
         return Plain(l);
       }()),
       TInflateFault::MissingEndOfBlock},
      {"over-subscribed distance code", DynamicStream(1, 2, LitLenAndDistances(258, {1, 1, 1})),
       TInflateFault::DistOversubscribed},
      {"incomplete distance code", DynamicStream(1, 1, LitLenAndDistances(258, {1, 2})),
       TInflateFault::DistIncomplete},
      {"no distance code although lengths exist", DynamicStream(1, 1, LitLenAndDistances(258, {0, 0})),
       TInflateFault::EmptyDistWithLengths},
      {"literal/length code 286", fixedStream([&](BitWriter& w) { fixed.Sym(w, 286); }),
       TInflateFault::InvalidLitLenCode},
      {"distance code 30", fixedStream([&](BitWriter& w) {
         // Symbol 257 is a match of length 3, so a distance must follow; fixed distance codes 30
         // and 31 are not valid deflate.
         fixed.Sym(w, 'a');
         fixed.Sym(w, 257);
         FixedCoder::Dist(w, 30);
       }),
       TInflateFault::InvalidDistCode},
      {"distance before the first byte", fixedStream([&](BitWriter& w) {
         fixed.Sym(w, 'a');
         fixed.Sym(w, 257);
         FixedCoder::Dist(w, 1);  // distance 2, one byte written
       }),
       TInflateFault::DistanceTooFar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t chunk : {SIZE_MAX, size_t{1}}) {
      // Each case is fed whole and then a byte at a time with one byte of room, so the fault found
      // must not depend on where the input breaks.
      const Decoded d = Inflate(c.stream, chunk, chunk == 1 ? 1 : 1 << 20);
      EXPECT_EQ(d.code, kInflateDataError);
      EXPECT_EQ(d.fault, c.fault) << InflateFaultText(d.fault);
    }
  }
}

TEST(Inflate, AcceptsTheCodesDeflateAllowsAtTheEdges) {
  // A lone one-bit distance code; no distance code at all when no length code
  // exists; 30 distance codes; a stored block of 0 bytes.
  BitWriter lone;
  // hlit 1 and one distance length of 1 give a single one-bit distance code, which deflate accepts
  // though incomplete.
  DynamicHeader(lone, true, 1, 0, LitLenAndDistances(258, {1}));
  // 'a' has code 0 and end of block code 1.
  lone.Put(0, 1);  // 'a'
  lone.Put(1, 1);  // end of block
  BitWriter none;
  // With no length code in use, a distance code whose only length is 0 is accepted.
  DynamicHeader(none, true, 0, 0, LitLenAndDistances(257, {0}));
  none.Put(0, 1);
  none.Put(1, 1);
  Bytes thirty(30, 5);
  thirty[0] = thirty[1] = 4;  // 2/16 + 28/32 = 1
  BitWriter full;
  // hdist 29 declares 30 distance codes, the most deflate allows.
  DynamicHeader(full, true, 0, 29, LitLenAndDistances(257, thirty));
  full.Put(0, 1);
  full.Put(1, 1);
  const Bytes streams[] = {lone.Finish(), none.Finish(), full.Finish()};
  for (const Bytes& s : streams) {
    const Decoded d = Inflate(s);
    EXPECT_EQ(d.code, kInflateStreamEnd) << InflateFaultText(d.fault);
    EXPECT_EQ(d.out, Bytes{'a'});
  }
  // A zero-length stored block with its correct complement decodes to nothing.
  const Decoded empty = Inflate(StoredBlock({}, 0xFFFF));
  EXPECT_EQ(empty.code, kInflateStreamEnd);
  EXPECT_TRUE(empty.out.empty());
}

// --- method 8: matches and codes in long streams ---------------------------------------
// The streams below are long enough for the decoder's fast loop, which copies
// matches in whole words and reads codes in batches; fed a byte at a time the
// same stream goes through the careful path, so both are held to the reference.

// Fixed-code length and distance, with their extra bits.
void PutLength(BitWriter& w, const FixedCoder& fixed, uint32_t length) {
  // Base lengths and extra-bit counts of length codes 257..285; in deflate, code 285 is 258 with
  // no extra bits.
  static constexpr uint16_t kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  unsigned code = 28;
  while (kBase[code] > length) --code;
  fixed.Sym(w, 257 + code);
  w.Put(length - kBase[code], kExtra[code]);
}

void PutDistance(BitWriter& w, uint32_t dist) {
  static constexpr uint16_t kBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  // The highest distance code whose base does not exceed the distance; codes 0..3 carry no extra
  // bits and the others carry code/2 - 1.
  unsigned code = 29;
  while (kBase[code] > dist) --code;
  FixedCoder::Dist(w, code);
  // For distance 40: kBase[10] = 33, so code 10 with value 7 in 4 extra bits.
  w.Put(dist - kBase[code], code < 4 ? 0 : code / 2 - 1);
}

TEST(Inflate, CopiesMatchesOfEveryShortDistanceAndLength) {
  // Every distance 1..40 (the word copies treat 1, 2..7 and 8 and more each
  // their own way) with lengths around each of the copy's word steps, each
  // match behind a fresh literal so no two copies line up alike.
  FixedCoder fixed;
  BitWriter w;
  w.Put(1, 1);
  w.Put(1, 2);
  Bytes expected;
  std::mt19937 rng(29);
  // 64 random literals first, so every distance up to 40 points inside the output.
  for (int i = 0; i < 64; ++i) {
    const auto b = static_cast<uint8_t>(rng());
    fixed.Sym(w, b);
    expected.push_back(b);
  }
  // Lengths just below, at and above multiples of 8, plus 100 and the two longest.
  const uint32_t lengths[] = {3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 39, 40, 41, 47, 48, 49, 100, 257, 258};
  for (uint32_t dist = 1; dist <= 40; ++dist) {
    for (uint32_t length : lengths) {
      // A fresh literal before each match changes the bytes and alignment the copy sees.
      const auto b = static_cast<uint8_t>(rng());
      fixed.Sym(w, b);
      expected.push_back(b);
      PutLength(w, fixed, length);
      PutDistance(w, dist);
      Match(expected, dist, length);
    }
  }
  fixed.Sym(w, 256);
  const Bytes stream = w.Finish();
  // Checks the hand-built stream and expected output against zlib before judging the decoder.
  ASSERT_TRUE(ZlibInflate(stream).out == expected);
  for (size_t outChunk : {size_t{1} << 20, size_t{32768}, size_t{300}, size_t{1}}) {
    SCOPED_TRACE(outChunk);
    // The one-byte case also feeds input a byte at a time; the others get all input at once.
    const Decoded d = Inflate(stream, outChunk == 1 ? 1 : SIZE_MAX, outChunk);
    EXPECT_EQ(d.code, kInflateStreamEnd) << InflateFaultText(d.fault);
    EXPECT_TRUE(d.out == expected);
  }
}

TEST(Inflate, DecodesCodesOfFifteenBitsThroughTheSubTables) {
  // Byte values with halving frequencies give literal codes up to 15 bits, and
  // matches at distances that are mostly short but now and then far give long
  // distance codes: both reach past the root tables.
  std::mt19937 rng(31);
  Bytes data;
  while (data.size() < 400000) {
    // Once 30000 bytes exist, about one step in eight is a match.
    if (rng() % 8 == 0 && data.size() > 30000) {
      // About one match in 64 reaches 20000..31999 back; the rest reach 1..200 back.
      const size_t dist = rng() % 64 == 0 ? 20000 + rng() % 12000 : 1 + rng() % 200;
      const size_t length = 3 + rng() % 40;
      for (size_t i = 0; i < length; ++i) data.push_back(data[data.size() - dist]);
    } else {
      unsigned v = 0;
      while (v < 255 && (rng() & 1) != 0) ++v;
      // 37 is odd, so v * 37 mod 256 maps distinct values of v to distinct bytes.
      data.push_back(static_cast<uint8_t>(v * 37));
    }
  }
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY}) {
    SCOPED_TRACE(strategy);
    const Bytes stream = test::ZlibRawDeflate(data, 9, strategy);
    for (size_t outChunk : {size_t{1} << 20, size_t{4093}}) {
      // Input goes in 64 KiB slices.
      const Decoded d = Inflate(stream, 65536, outChunk);
      EXPECT_EQ(d.code, kInflateStreamEnd) << InflateFaultText(d.fault);
      EXPECT_TRUE(d.out == data);
    }
  }
}

TEST(Inflate, RefusesBadCodesFoundDeepInALongBlock) {
  // The same refusals as for short streams, met after thousands of good
  // symbols, where the fast loop is the one to meet them; what came before the
  // bad code is still handed out, as zlib does.
  FixedCoder fixed;
  struct Case {
    const char* name;
    // Writes the faulty symbols after the good literals.
    void (*bad)(BitWriter&, const FixedCoder&);
    TInflateFault fault;
  };
  const Case cases[] = {
      {"literal/length code 286", [](BitWriter& w, const FixedCoder& f) { f.Sym(w, 286); },
       TInflateFault::InvalidLitLenCode},
      {"literal/length code 287", [](BitWriter& w, const FixedCoder& f) { f.Sym(w, 287); },
       TInflateFault::InvalidLitLenCode},
      {"distance code 31",
       [](BitWriter& w, const FixedCoder& f) {
         // A length of 10, then fixed distance code 31, which deflate does not define.
         PutLength(w, f, 10);
         FixedCoder::Dist(w, 31);
       },
       TInflateFault::InvalidDistCode},
      {"distance past the start",
       [](BitWriter& w, const FixedCoder& f) {
         PutLength(w, f, 258);
         // 29577 encodes as code 29 with 5000 in 13 extra bits, far beyond the 5001 bytes written
         // before it.
         PutDistance(w, 24577 + 5000);
       },
       TInflateFault::DistanceTooFar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    Bytes good;
    std::mt19937 rng(37);
    // 5000 good literals put the bad code deep into the block.
    for (int i = 0; i < 5000; ++i) {
      const auto b = static_cast<uint8_t>('a' + rng() % 26);
      fixed.Sym(w, b);
      good.push_back(b);
    }
    c.bad(w, fixed);
    // Symbols after the fault must not appear in the output.
    for (int i = 0; i < 100; ++i) fixed.Sym(w, 'z');
    fixed.Sym(w, 256);
    const Bytes stream = w.Finish();
    const ZlibResult z = ZlibInflate(stream);
    // zlib sets the expected result for both the error and the output handed out before it.
    ASSERT_EQ(z.code, Z_DATA_ERROR);
    ASSERT_TRUE(z.out == good);
    for (size_t outChunk : {size_t{1} << 20, size_t{1000}}) {
      const Decoded d = Inflate(stream, SIZE_MAX, outChunk);
      EXPECT_EQ(d.code, kInflateDataError);
      EXPECT_EQ(d.fault, c.fault) << InflateFaultText(d.fault);
      EXPECT_TRUE(d.out == good);
    }
  }
}

// --- the component's entry loop ------------------------------------------------------

// Drives the method dispatch (methods 8 and 9) over an in-memory archive.
struct EntryRun {
  TUnZip unzip;
  TMemoryStream32 in;
  TMemoryStream32 out;
  bool ok = false;

  EntryRun() {
    unzip.WriteMethod = TFileAccessMethod::faFile;
    unzip.fArcType = TArcType::atZip;
  }
  // Loads the archive into in, positions it at the entry's data, fills InflateRec and the progress
  // fields, and dispatches on the method; the bytes written to out are returned whether or not it
  // succeeded.
  Bytes Run(const Bytes& archive, size_t dataOffset, int64_t packed, int64_t unpacked, bool deflate64,
            uint16_t bitFlag = 0) {
    // in is emptied before each load, but out is not cleared, so each test uses a fresh EntryRun
    // per call.
    in.SetSize(0);
    in.Write(archive.data(), archive.size());
    in.SetPosition(static_cast<int64_t>(dataOffset));
    TStream32* inPtr = &in;
    TStream32* outPtr = &out;
    unzip.InflateRec = {};
    unzip.InflateRec.BitFlag = bitFlag;
    // Method 9 is Deflate64 and method 8 is deflate.
    unzip.InflateRec.CompressType = deflate64 ? 9 : 8;
    unzip.InflateRec.PackedSize = packed;
    unzip.InflateRec.UnpackedSize = unpacked;
    unzip.InflateRec.TotalArchiveSize = unpacked;
    unzip.fTotalUnpackedSize = unpacked;
    unzip.ProgressPosUnpacked = unpacked;
    unzip.FileProgressPos = 0;
    // The CRC is reset so the register covers this entry alone.
    unzip.Engine.Crc.Reset();
    ok = unzip.DispatchMethod(*inPtr, outPtr) == TDecodeResult::Ok;
    return Bytes(out.Memory(), out.Memory() + out.GetSize());
  }
};

TEST(InflateEntry, IncompressibleEntriesNeedMoreInputThanOutputPerChunk) {
  // Stored blocks: each 32 KiB chunk of output needs a little more than 32 KiB
  // of input, so the chunk's input allowance runs out before its output room.
  const Bytes data = RandomBytes(200000, 5);
  // Random data makes zlib fall back to stored blocks; the assertion confirms the stream grew.
  const Bytes stream = test::ZlibRawDeflate(data, 6);
  ASSERT_GT(stream.size(), data.size());
  EntryRun run;
  const Bytes out = run.Run(stream, 0, static_cast<int64_t>(stream.size()), static_cast<int64_t>(data.size()), false);
  EXPECT_TRUE(run.ok);
  EXPECT_TRUE(out == data);
  // The register is kept inverted; XOR with kCrcMask gives the standard CRC-32 zlib computes.
  EXPECT_EQ(run.unzip.Engine.Crc.Crc32Register ^ kCrcMask, static_cast<uint32_t>(crc32(0, data.data(), 200000)));
}

TEST(InflateEntry, LeavesInputPastTheStreamEndToTheArchive) {
  const Bytes data = MixedData(100000, 9);
  // Four bytes ahead of the stream test a non-zero data offset.
  Bytes archive = {'P', 'K', 1, 2};
  const Bytes stream = test::ZlibRawDeflate(data, 6);
  archive.insert(archive.end(), stream.begin(), stream.end());
  archive.insert(archive.end(), 5000, 0x55);  // what follows the entry's data
  {
    SCOPED_TRACE("the entry loop, whose packed size claims the trailing bytes too");
    EntryRun run;
    // The packed size includes the 5000 trailing bytes, yet the entry must still decode cleanly.
    const Bytes out = run.Run(archive, 4, static_cast<int64_t>(stream.size() + 5000), 100000, false);
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(out == data);
  }
  {
    SCOPED_TRACE("the stream, read past the end: the source stands right after the stream");
    TMemoryStream32 source;
    source.Write(archive.data(), archive.size());
    source.SetPosition(4);
    TUnZip unzip;
    Bytes out(200000);
    {
      TDecompressStream ds(source, -15);
      // Asks for up to 200000 bytes and gets only the stream's 100000.
      EXPECT_EQ(ds.ReadInflate(out.data(), 1 << 20, 200000), 100000);
      EXPECT_TRUE(ds.FZRec.cb.IsEof);
      // The wrapper read everything to the end of the archive, which the EOF flag confirms.
      EXPECT_EQ(ds.FileBytesRead, archive.size() - 4);
    }
    // After ds is destroyed at the end of the inner scope, the source stands just after the
    // deflate stream, although the wrapper read further.
    EXPECT_EQ(source.Position(), static_cast<int64_t>(4 + stream.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  }
}

TEST(InflateEntry, ShortAndEmptyEntries) {
  const Bytes data = MixedData(100000, 13);
  const Bytes stream = test::ZlibRawDeflate(data, 6);
  {
    SCOPED_TRACE("stream ends before the uncompressed size");
    EntryRun run;
    // The declared size of 150000 exceeds the real 100000: the entry fails, but the decoded bytes
    // are still written.
    const Bytes out = run.Run(stream, 0, static_cast<int64_t>(stream.size()), 150000, false);
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(out == data);
  }
  {
    SCOPED_TRACE("archive cut short: nothing after the last full chunk");
    EntryRun run;
    // The archive holds only two thirds of the stream while the packed size claims all of it.
    const Bytes cut(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(stream.size() * 2 / 3));
    const Bytes out = run.Run(cut, 0, static_cast<int64_t>(stream.size()), 100000, false);
    EXPECT_FALSE(run.ok);
    // Output is a whole number of 32 KiB chunks, so the partial chunk at the cut is not written.
    EXPECT_EQ(out.size() % 32768, 0u);
    EXPECT_GT(out.size(), 0u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
  }
  {
    SCOPED_TRACE("empty entry");
    EntryRun run;
    const Bytes out = run.Run(test::ZlibRawDeflate(Bytes{}, 6), 0, 2, 0, false);
    EXPECT_TRUE(out.empty());
  }
  {
    SCOPED_TRACE("bad data ends the entry");
    EntryRun run;
    // NLEN 0 is not the complement of 3.
    const Bytes bad = StoredBlock({1, 2, 3}, 0);
    const Bytes out = run.Run(bad, 0, static_cast<int64_t>(bad.size()), 3, false);
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(out.empty());
    // A refused entry leaves the unpacked progress at zero.
    EXPECT_EQ(run.unzip.ProgressPosUnpacked, 0);
  }
}

// Encrypts byte by byte; keys is a by-value copy, so the caller's keys stay at their start state.
Bytes Encrypt(const Bytes& plain, TSeedKeyRecord keys) {
  Bytes out(plain.size());
  for (size_t i = 0; i < plain.size(); ++i) out[i] = EncryptByte(keys, plain[i]);
  return out;
}

TEST(InflateEntry, DecipheresEachRefillWithTheDataKeys) {
  const Bytes data = WordData(150000, 17);
  for (bool deflate64 : {false, true}) {
    SCOPED_TRACE(deflate64 ? "method 9" : "method 8");
    // Method 8 and 9 streams agree as long as no Deflate64-only code is used.
    const Bytes stream = test::ZlibRawDeflate(data, 6, Z_FIXED);
    TCipherState keys;
    InitKeysFromPassword(keys, "secret");
    EntryRun run;
    // The decoder's working keys start in the same state Encrypt used.
    run.unzip.Engine.Keys.DataWorking = keys.DataWorking;
    run.unzip.EncryptionMethod = TEncryptionMethod::emZip_V2;
    const Bytes sealed = Encrypt(stream, keys.DataWorking);
    // The packed size counts the 12-byte encryption header the password
    // search has already read.
    const Bytes out = run.Run(sealed, 0, static_cast<int64_t>(sealed.size()) + 12, static_cast<int64_t>(data.size()),
                              deflate64, 1);
    EXPECT_TRUE(out == data);
  }
}

class RefusingStream : public TMemoryStream32 {
 public:
  // Reports zero bytes written for every call.
  size_t Write(const void*, size_t) override { return 0; }
};

TEST(InflateEntry, AShortWriteRaisesTheWriteError) {
  const Bytes data = MixedData(40000, 19);
  const Bytes stream = test::ZlibRawDeflate(data, 6);
  EntryRun run;
  std::vector<int32_t> codes;
  // Records every error code passed to the handler.
  run.unzip.OnError = [&](TZipCommon&, const std::string&, const std::string&, const std::string&, int32_t code) {
    codes.push_back(code);
  };
  run.in.Write(stream.data(), stream.size());
  run.in.SetPosition(0);
  RefusingStream refusing;
  TStream32* inPtr = &run.in;
  TStream32* outPtr = &refusing;
  run.unzip.InflateRec.PackedSize = static_cast<int64_t>(stream.size());
  run.unzip.InflateRec.UnpackedSize = 40000;
  // DispatchMethod is expected to throw E_RAISE after reporting the error.
  EXPECT_THROW(run.unzip.DispatchMethod(*inPtr, outPtr), E_RAISE);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), err::kWriteError);
}

TEST(DecompressStream, ReadSeekAndWrite) {
  const Bytes data = MixedData(20000, 23);
  const Bytes stream = test::ZlibRawDeflate(data, 6);
  TMemoryStream32 source;
  source.Write(stream.data(), stream.size());
  source.SetPosition(0);
  TUnZip unzip;
  TDecompressStream ds(source, -15);
  ASSERT_EQ(ds.InitResult(), kInflateOk);
  Bytes out(30000);
  EXPECT_EQ(ds.Read(out.data(), 1000), 1000u);
  // Seeking forward from 1000 by 5000 reaches 6000; the next read must return data from there.
  EXPECT_EQ(ds.Seek(5000, SeekOrigin::Current), 6000);
  EXPECT_EQ(ds.Read(out.data(), 10), 10u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, data.begin() + 6000));
  // After a seek back to 0, a full read returns all of the data from the start.
  EXPECT_EQ(ds.Seek(0, SeekOrigin::Begin), 0);
  // 30000 bytes are requested and only the 20000 that exist come back.
  EXPECT_EQ(ds.Read(out.data(), out.size()), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  // Writing to the decompressing stream returns SIZE_MAX.
  EXPECT_EQ(ds.Write(out.data(), 1), SIZE_MAX);
  // A target of 2^40 makes Seek throw out_of_range.
  EXPECT_THROW(ds.Seek(int64_t{1} << 40, SeekOrigin::Begin), std::out_of_range);

  // With positive window bits on this raw stream, InitResult is expected to report failure.
  TDecompressStream wrapped(source, 15);
  EXPECT_NE(wrapped.InitResult(), kInflateOk);
}

// --- method 9 ----------------------------------------------------------------------------

// Deflate64 streams with length code 285 (16 extra bits) and distance codes 30 and 31.
struct Deflate64Case {
  Bytes stream;
  Bytes expected;
};

Deflate64Case FixedDeflate64() {
  const Bytes history = RandomBytes(50000, 29);
  Deflate64Case c;
  BitWriter w;
  // A non-final stored block of 50000 random bytes gives history for the far distances that
  // follow.
  w.Put(0, 1);
  w.Put(0, 2);
  w.Align();
  w.Put(50000, 16);
  // NLEN is the one's complement of 50000.
  w.Put(static_cast<uint16_t>(~50000u), 16);
  for (uint8_t b : history) w.PutByte(b);
  c.expected = history;
  FixedCoder f;
  // Then a final fixed block.
  w.Put(1, 1);
  w.Put(1, 2);
  f.Sym(w, 285);  // length 3 + 40000
  // In Deflate64, length code 285 means 3 plus 16 extra bits.
  w.Put(40000, 16);
  // Distance code 30 has base 32769 and 14 extra bits.
  FixedCoder::Dist(w, 30);  // 32769 + 1234
  w.Put(1234, 14);
  Match(c.expected, 32769 + 1234, 3 + 40000);
  f.Sym(w, 285);  // length 3 + 65535, the longest
  w.Put(65535, 16);
  FixedCoder::Dist(w, 31);  // 49153 + 16383 = 65536, the farthest
  w.Put(16383, 14);
  Match(c.expected, 65536, 3 + 65535);
  f.Sym(w, 'z');
  f.Sym(w, 285);  // length 3 from distance 1
  w.Put(0, 16);
  // Distance code 0 is distance 1.
  FixedCoder::Dist(w, 0);
  c.expected.push_back('z');
  Match(c.expected, 1, 3);
  f.Sym(w, 256);
  c.stream = w.Finish();
  return c;
}

// A dynamic block that declares all 32 distance codes; method 8 refuses it.
Deflate64Case DynamicDeflate64() {
  Deflate64Case c;
  BitWriter w;
  const Bytes history = RandomBytes(60000, 31);
  w.Put(0, 1);
  w.Put(0, 2);
  w.Align();
  w.Put(60000, 16);
  w.Put(static_cast<uint16_t>(~60000u), 16);
  for (uint8_t b : history) w.PutByte(b);
  c.expected = history;
  Bytes lit(286, 0);
  // Four codes of 2 bits fill the literal/length code exactly.
  lit['a'] = lit['b'] = lit[256] = lit[285] = 2;
  // 32 codes of 5 bits fill the distance code, and the canonical code of distance symbol n is n
  // itself.
  const Bytes dist(32, 5);
  Bytes all = lit;
  all.insert(all.end(), dist.begin(), dist.end());
  // hlit 29 declares 286 literal/length codes and hdist 31 declares 32 distance codes.
  DynamicHeader(w, true, 29, 31, Plain(all));
  const auto lc = CanonicalCodes(lit);
  w.PutCode(lc['a'], 2);
  w.PutCode(lc['b'], 2);
  w.PutCode(lc[285], 2);
  w.Put(0x1234, 16);
  w.PutCode(1, 5);  // distance 2
  c.expected.push_back('a');
  c.expected.push_back('b');
  // Distance 2 after "ab" repeats the pair for 3 + 0x1234 bytes.
  Match(c.expected, 2, 3 + 0x1234);
  w.PutCode(lc[285], 2);
  w.Put(1000, 16);
  // Distance code 31 has base 49153; with 100 in the extra bits the distance is 49253.
  w.PutCode(31, 5);
  w.Put(100, 14);
  Match(c.expected, 49153 + 100, 3 + 1000);
  w.PutCode(lc[285], 2);
  w.Put(7, 16);
  // Code 30 with zero extra bits is distance 32769; 3 + 7 gives length 10.
  w.PutCode(30, 5);
  w.Put(0, 14);
  Match(c.expected, 32769, 10);
  w.PutCode(lc[256], 2);
  c.stream = w.Finish();
  return c;
}

TEST(Inflate64, DecodesLongLengthsAndFarDistancesInFixedAndDynamicBlocks) {
  const Deflate64Case cases[] = {FixedDeflate64(), DynamicDeflate64()};
  for (const Deflate64Case& c : cases) {
    EntryRun run;
    const Bytes out =
        run.Run(c.stream, 0, static_cast<int64_t>(c.stream.size()), static_cast<int64_t>(c.expected.size()), true);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(out.size(), c.expected.size());
    const auto diff = std::mismatch(out.begin(), out.end(), c.expected.begin(), c.expected.end());
    EXPECT_TRUE(out == c.expected) << "first difference at " << (diff.first - out.begin());
  }
  // The dynamic header with 32 distance codes is not deflate.
  const Decoded asDeflate = Inflate(DynamicDeflate64().stream);
  EXPECT_EQ(asDeflate.code, kInflateDataError);
  EXPECT_EQ(asDeflate.fault, TInflateFault::TooManyCodes);
}

TEST(Inflate64, StopsOnBadOrMissingData) {
  const Deflate64Case good = FixedDeflate64();
  struct Case {
    const char* name;
    Bytes stream;
    int64_t packed;  // -1: the stream's size
  };
  // 30000 bytes stop inside the stored history.
  const Bytes cut(good.stream.begin(), good.stream.begin() + 30000);
  const Case cases[] = {
      {"stored length without its complement", StoredBlock({1, 2, 3}, 0x1234), -1},
      {"block type 3", {0x07, 0, 0, 0}, -1},
      {"input ends inside the data", cut, -1},
      {"packed size ends inside the data", good.stream, 30000},
      {"literal/length code 286", [] {
         FixedCoder f;
         BitWriter w;
         w.Put(1, 1);
         w.Put(1, 2);
         f.Sym(w, 286);
         return w.Finish();
       }(),
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryRun run;
    const int64_t packed = c.packed < 0 ? static_cast<int64_t>(c.stream.size()) : c.packed;
    const Bytes out = run.Run(c.stream, 0, packed, static_cast<int64_t>(good.expected.size()), true);
    EXPECT_FALSE(run.ok);
    // In each case less than the full output is written.
    EXPECT_LT(out.size(), good.expected.size());
  }
}

TEST(Inflate64, WritesNoMoreThanTheEntryDeclares) {
  // The stream decodes to about 152 KiB; the entry claims 1000 bytes.
  const Deflate64Case c = FixedDeflate64();
  EntryRun run;
  // The entry declares 1000 bytes: output stops at exactly 1000 and the entry is not reported ok.
  const Bytes out = run.Run(c.stream, 0, static_cast<int64_t>(c.stream.size()), 1000, true);
  EXPECT_FALSE(run.ok);
  ASSERT_EQ(out.size(), 1000u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), c.expected.begin()));
}

// --- the corpus -----------------------------------------------------------------------

std::vector<std::string> ManifestArchivesWith(const std::string& feature) {
  // Scans the manifest line by line with substring searches, with no JSON parsing.
  std::vector<std::string> archives;
  std::ifstream manifest(test::CorpusPath("manifest.jsonl"));
  std::string line;
  const std::string key = "\"archive\": \"";
  while (std::getline(manifest, line)) {
    // Keeps lines that mention the feature in quotes and have a null password.
    if (line.find("\"" + feature + "\"") == std::string::npos) continue;
    if (line.find("\"password\": null") == std::string::npos) continue;
    const size_t at = line.find(key);
    if (at == std::string::npos) continue;
    const size_t begin = at + key.size();
    // The archive name runs from the end of the key to the next quote.
    archives.push_back(line.substr(begin, line.find('"', begin) - begin));
  }
  return archives;
}

TEST(Inflate64, DecodesEveryDeflateEntryOfTheCorpusDeflate64Archives) {
  const auto archives = ManifestArchivesWith("deflate64");
  // The corpus must hold at least five such archives.
  ASSERT_GE(archives.size(), 5u);
  size_t method9 = 0;
  for (const std::string& name : archives) {
    const Bytes zip = test::ReadWholeFile(test::CorpusPath(name));
    ASSERT_FALSE(zip.empty()) << name;
    for (const test::TestEntry& e : test::ListEntries(zip)) {
      const Tzc& zc = e.central.ZC;
      if (zc.CompressType != 8 && zc.CompressType != 9) continue;
      // Encrypted entries are skipped.
      if (zc.BitFlag & 1) continue;
      SCOPED_TRACE(name + ": " + e.name);
      EntryRun run;
      const bool deflate64 = zc.CompressType == 9;
      const Bytes out = run.Run(zip, e.dataOffset, zc.PackedSize, zc.UnpackedSize, deflate64, zc.BitFlag);
      EXPECT_EQ(out.size(), zc.UnpackedSize);
      // Starting from kCrcMask and XORing the result with it gives the standard CRC-32 to compare
      // with the central directory.
      EXPECT_EQ(Crc32Update(kCrcMask, out.data(), out.size()) ^ kCrcMask, zc.CRC32);
      EXPECT_TRUE(run.unzip.Engine.Crc.Matches(zc.CRC32));
      // Counts non-empty Deflate64 entries; at least ten must be decoded.
      if (deflate64 && zc.UnpackedSize > 0) ++method9;
    }
  }
  EXPECT_GE(method9, 10u);
}

}  // namespace
}  // namespace vt
