// bzip2 blocks decoded at once on a host's threads: whatever the stream, the
// sink must see what the decoding in order writes, the decoder must end with
// the same result, and the input must be left where the decoding in order
// leaves it.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bzip2.h"
#include "bzip2_blocks.h"
#include "parallel_runner.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

// Hands out at most step bytes per read, so the decoder sees its input in pieces. GiveBack rewinds
// pos, so Pos after decoding is where the decoder left the input. data_ is a reference, so the
// bytes must outlive the source.
class MemorySource final : public TByteSource {
 public:
  explicit MemorySource(const Bytes& data, size_t step = 16384) : data_(data), step_(step) {}
  size_t Read(uint8_t* buffer, size_t count) override {
    // Takes the smallest of the request, the step and what is left, so at the end of the data a
    // read returns 0.
    const size_t n = std::min({count, step_, data_.size() - pos_});
    std::copy_n(data_.begin() + static_cast<ptrdiff_t>(pos_), n, buffer);
    pos_ += n;
    return n;
  }
  void GiveBack(size_t count) override { pos_ -= count; }
  size_t Pos() const { return pos_; }

 private:
  const Bytes& data_;
  size_t step_;
  size_t pos_ = 0;
};

// Takes up to `stopAt` bytes, then refuses.
class MemorySink final : public TByteSink {
 public:
  // A write that would pass stopAt is refused whole and none of it is kept; writes counts only
  // accepted calls. The default SIZE_MAX never refuses.
  explicit MemorySink(size_t stopAt = SIZE_MAX) : stopAt_(stopAt) {}
  bool Write(const uint8_t* data, size_t count) override {
    if (out.size() + count > stopAt_) return false;
    out.insert(out.end(), data, data + count);
    ++writes;
    return true;
  }
  Bytes out;
  size_t writes = 0;

 private:
  size_t stopAt_;
};

// Everything a run leaves behind: the result, the output, the input position and the number of
// accepted writes.
struct Outcome {
  TDecodeResult result;
  Bytes out;
  size_t inputLeftAt;
  size_t writes;
};

// Each call builds its own source and sink, so the two runs being compared share no state. An
// empty TParallelism decodes in order.
Outcome Decode(const Bytes& packed, int64_t limit, const TParallelism& parallelism, size_t stopAt = SIZE_MAX,
            size_t step = 16384) {
  MemorySource source(packed, step);
  MemorySink sink(stopAt);
  const TDecodeResult r = Bunzip2(source, sink, limit, parallelism);
  return {r, std::move(sink.out), source.Pos(), sink.writes};
}

// The decoding in order and the blocks at once on `threads` threads agree.
void ExpectSameAsInOrder(const Bytes& packed, int64_t limit, unsigned threads, size_t stopAt = SIZE_MAX) {
  const Outcome inOrder = Decode(packed, limit, {}, stopAt);
  const Outcome atOnce = Decode(packed, limit, MakeParallelism(threads), stopAt);
  EXPECT_EQ(static_cast<int>(atOnce.result), static_cast<int>(inOrder.result));
  EXPECT_EQ(atOnce.out.size(), inOrder.out.size());
  EXPECT_TRUE(atOnce.out == inOrder.out);
  // Only a stream that ended hands input back; after a failure the entry is
  // over and where its reading stopped is of no use to anyone.
  if (inOrder.result == TDecodeResult::Ok) {
    EXPECT_EQ(atOnce.inputLeftAt, inOrder.inputLeftAt);
  }
}

// A stream whose blocks end where the pieces of `parts` end (a flush after
// each), as libbzip2 writes it.
Bytes Compress(const std::vector<Bytes>& parts, int level) {
  // A zero-initialised bz_stream leaves bzalloc and bzfree null, so libbzip2 uses its default
  // allocator. Verbosity and work factor are 0.
  bz_stream s{};
  EXPECT_EQ(BZ2_bzCompressInit(&s, level, 0, 0), BZ_OK);
  Bytes out;
  std::vector<char> buf(1 << 16);
  // Loops until the action is done, appending what each call produced. For BZ_RUN it stops once
  // the input is consumed, for BZ_FLUSH on BZ_RUN_OK, and for BZ_FINISH on BZ_STREAM_END.
  const auto drain = [&](int action) {
    for (;;) {
      s.next_out = buf.data();
      s.avail_out = static_cast<unsigned>(buf.size());
      const int r = BZ2_bzCompress(&s, action);
      out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(buf.size() - s.avail_out));
      if (action == BZ_RUN && s.avail_in == 0) return;
      if ((action == BZ_FLUSH && r == BZ_RUN_OK) || (action == BZ_FINISH && r == BZ_STREAM_END)) return;
      EXPECT_TRUE(r == BZ_RUN_OK || r == BZ_FLUSH_OK || r == BZ_FINISH_OK) << r;
      // A negative code is a libbzip2 error, and stopping here keeps the loop from spinning.
      if (r < 0) return;
    }
  };
  for (size_t i = 0; i < parts.size(); ++i) {
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(parts[i].data()));
    s.avail_in = static_cast<unsigned>(parts[i].size());
    drain(BZ_RUN);
    // Every part but the last is flushed, which closes a block there. The last part ends the
    // stream, so block boundaries fall at the part ends.
    drain(i + 1 < parts.size() ? BZ_FLUSH : BZ_FINISH);
  }
  BZ2_bzCompressEnd(&s);
  return out;
}

Bytes Compress(const Bytes& plain, int level) { return Compress(std::vector<Bytes>{plain}, level); }

// A fixed seed makes every run see the same bytes, so a failure can be reproduced.
Bytes RandomData(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// Words are appended until at least n bytes exist, then the last word is cut so the size is
// exactly n.
Bytes TextData(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"block ", "sorting ", "the ", "of ", "Burrows ", "Wheeler ", "\n", "huffman "};
  std::mt19937 gen(seed);
  Bytes out;
  while (out.size() < n)
    for (const char* p = kWords[gen() % 8]; *p != 0; ++p) out.push_back(static_cast<uint8_t>(*p));
  out.resize(n);
  return out;
}

// Scans every bit of the stream for block and end magics at any bit offset.
std::vector<bz::TMark> Marks(const Bytes& packed) {
  std::vector<bz::TMark> marks;
  bz::FindMarks(packed.data(), packed.size(), 0, packed.size() * 8, marks);
  return marks;
}

// Counts every Block mark, a false one inside a block included.
size_t BlockCount(const Bytes& packed) {
  size_t n = 0;
  for (const bz::TMark& m : Marks(packed)) n += m.kind == bz::TMarkKind::Block ? 1 : 0;
  return n;
}

// --- The runner -------------------------------------------------------------------

TEST(ParallelRunner, RunsEveryTaskOnceWhateverTheThreadsAndCount) {
  // Every task index must run exactly once, including when there are no tasks or fewer tasks than
  // threads.
  for (unsigned threads : {2u, 3u, 4u, 8u})
    for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{100}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " tasks");
      const TParallelism p = MakeParallelism(threads);
      ASSERT_TRUE(p.Parallel());
      EXPECT_EQ(p.Workers, threads);
      std::vector<std::atomic<int>> runs(count);
      p.Run(count, [&](size_t i) { runs[i].fetch_add(1); });
      for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    }
}

// With 0 or 1 thread Run stays empty, which tells callers to decode in order.
TEST(ParallelRunner, OneThreadOrNoneMeansInOrder) {
  for (unsigned threads : {0u, 1u}) {
    const TParallelism p = MakeParallelism(threads);
    EXPECT_FALSE(p.Run);
    EXPECT_FALSE(p.Parallel());
  }
}

// Task 5 throws before lowering running, so running ends at exactly 1 only if every other started
// task finished before Run returned. finished stays below 64 because task 5 never counts.
TEST(ParallelRunner, ATaskThatThrowsIsRethrownOnTheCallerOnceAllAreBack) {
  const TParallelism p = MakeParallelism(4);
  std::atomic<int> running{0};
  std::atomic<int> finished{0};
  EXPECT_THROW(p.Run(64,
                     [&](size_t i) {
                       running.fetch_add(1);
                       if (i == 5) throw std::runtime_error("task 5");
                       finished.fetch_add(1);
                       running.fetch_sub(1);
                     }),
               std::runtime_error);
  // Nothing is still going when Run has returned, however it returned.
  EXPECT_EQ(running.load(), 1);
  EXPECT_LT(finished.load(), 64);
}

// --- Pieces of the stream -----------------------------------------------------------

TEST(Bzip2Blocks, MarkersAreFoundAtEveryBitOffset) {
  // The writer appends after the 20 zero bytes, so the block magic starts at bit 160 + shift. The
  // end magic follows after 48 magic bits and 7 more: 160 + shift + 55.
  for (unsigned shift = 0; shift < 8; ++shift) {
    SCOPED_TRACE(shift);
    Bytes data(20, 0);
    bz::TBitWriter w(data);
    w.Put(0, shift);
    w.Put(bz::kBlockMagic >> 16, 32);
    w.Put(bz::kBlockMagic & 0xFFFF, 16);
    w.Put(0x5A, 7);
    w.Put(bz::kEndMagic >> 16, 32);
    w.Put(bz::kEndMagic & 0xFFFF, 16);
    w.Finish();
    const std::vector<bz::TMark> marks = Marks(data);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].bit, 160u + shift);
    EXPECT_TRUE(marks[0].kind == bz::TMarkKind::Block);
    EXPECT_EQ(marks[1].bit, 160u + shift + 55);
    EXPECT_TRUE(marks[1].kind == bz::TMarkKind::End);
    // A search that starts past a marker, or stops before it, leaves it out.
    std::vector<bz::TMark> some;
    // Starting one bit past the block magic skips it, and stopping at the end marker's first bit
    // leaves that marker out too.
    bz::FindMarks(data.data(), data.size(), 161 + shift, 160 + shift + 55, some);
    EXPECT_TRUE(some.empty());
  }
}

// Bits from..to of src must reappear in order right after the lead bits, whatever the alignment of
// either side; with to == from nothing is copied.
TEST(Bzip2Blocks, BitCopiesLandOnAByteBoundary) {
  const Bytes src = RandomData(64, 3);
  for (uint64_t from : {0u, 3u, 8u, 13u})
    for (uint64_t to : {from, from + 5, from + 64, from + 301}) {
      for (unsigned lead = 0; lead < 8; ++lead) {
        Bytes out;
        bz::TBitWriter w(out);
        w.Put(0x55, lead);
        w.Copy(src.data(), from, to);
        w.Finish();
        for (uint64_t b = from; b < to; ++b)
          ASSERT_EQ(bz::PeekBits(out.data(), lead + (b - from), 1), bz::PeekBits(src.data(), b, 1))
              << from << " " << to << " " << lead << " " << b;
      }
    }
}

// The tail forged from the running register makes the final, complemented CRC any target, the edge
// values 0 and all ones included.
TEST(Bzip2Blocks, AForgedTailGivesAnyCrc) {
  for (uint32_t target : {0u, 1u, 0x31415926u, 0xFFFFFFFFu, 0x80000000u}) {
    Bytes data = RandomData(37, target);
    const uint32_t reg = bz::BlockCrcUpdate(0xFFFFFFFFu, data.data(), data.size());
    const auto tail = bz::ForgeCrcTail(reg, target);
    data.insert(data.end(), tail.begin(), tail.end());
    EXPECT_EQ(~bz::BlockCrcUpdate(0xFFFFFFFFu, data.data(), data.size()), target);
  }
}

// --- Whole streams ---------------------------------------------------------------

TEST(Bzip2Parallel, MultiBlockStreamsDecodeAsInOrder) {
  struct Case {
    const char* what;
    Bytes plain;
    int level;
  };
  const std::vector<Case> cases = {
      {"random, level 1", RandomData(700000, 1), 1},
      {"text, level 1", TextData(1500000, 2), 1},
      {"random, level 9", RandomData(3000000, 3), 9},
      {"text, level 9", TextData(6000000, 4), 9},
  };
  for (const Case& c : cases) {
    const Bytes packed = Compress(c.plain, c.level);
    ASSERT_GE(BlockCount(packed), 3u) << c.what;
    for (unsigned threads : {2u, 3u, 4u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
      // The limit is the plain size. The input must end exactly at the stream's last byte, with
      // nothing handed back.
      const Outcome o = Decode(packed, static_cast<int64_t>(c.plain.size()), MakeParallelism(threads));
      EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(TDecodeResult::Ok));
      EXPECT_TRUE(o.out == c.plain);
      EXPECT_EQ(o.inputLeftAt, packed.size());
      ExpectSameAsInOrder(packed, static_cast<int64_t>(c.plain.size()), threads);
    }
  }
}

TEST(Bzip2Parallel, ConcatenatedStreamsAndTrailingBytesAreLeftAsInOrder) {
  // After the first stream comes either a second whole stream or six stray bytes. Both decodings
  // stop at the first stream's end and give the rest back.
  const Bytes first = Compress(TextData(1200000, 5), 1);
  const Bytes second = Compress(RandomData(500000, 6), 1);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  Bytes trailing = first;
  for (uint8_t b : {uint8_t{'P'}, uint8_t{'K'}, uint8_t{7}, uint8_t{8}, uint8_t{0}, uint8_t{0}}) trailing.push_back(b);
  for (const Bytes* packed : {&both, &trailing}) {
    const Outcome inOrder = Decode(*packed, 1 << 30, {});
    const Outcome atOnce = Decode(*packed, 1 << 30, MakeParallelism(3));
    EXPECT_EQ(static_cast<int>(atOnce.result), static_cast<int>(inOrder.result));
    EXPECT_TRUE(atOnce.out == inOrder.out);
    // Whatever follows the first stream is handed back for its reader.
    EXPECT_EQ(atOnce.inputLeftAt, first.size());
    EXPECT_EQ(inOrder.inputLeftAt, first.size());
  }
}

// A block whose header holds the block magic: its CRC ends with the magic's
// first ten bits, the randomised bit and the start pointer take the next 25,
// and the bytes in use the 13 after. The start pointer is the rank of the
// block's first rotation: one pivot byte with exactly that many smaller bytes
// after it, and no others equal to it.
Bytes BlockWithMagicInItsHeader() {
  // Every rotation that starts with a low byte (all below 0x80) sorts before the pivot's, and
  // every one that starts with a high byte sorts after. The first rotation's rank is therefore the
  // count of low bytes, kOrigPtr.
  constexpr uint32_t kOrigPtr = 706866;
  constexpr uint8_t kPivot = 0x80;
  // Ranges 0, 3, 4, 6, 8, 9 and 12 of sixteen bytes in use, none of 1, 2, 5,
  // 7, 10 and 11; 13 to 15 past the magic, free.
  const uint8_t low[] = {0x01, 0x31, 0x42, 0x63, 0x04, 0x35, 0x46, 0x67};
  const uint8_t high[] = {0x91, 0xC2, 0xD3, 0x94, 0xC5, 0xE6, 0x97, 0xF8};
  Bytes block{kPivot};
  // The index moves by 5 or 6 mod 8 from one byte to the next, never 0, so no two neighbours are
  // equal; the high run below moves by 3 or 4.
  for (uint32_t i = 0; i < kOrigPtr; ++i) block.push_back(low[(i * 5 + i / 8) % 8]);
  for (uint32_t i = 0; i < 150000; ++i) block.push_back(high[(i * 3 + i / 8) % 8]);
  // The CRC's low ten bits: vary the last bytes, all above the pivot, until
  // they come out.
  Bytes above;
  // 0x90–0x9F and 0xC0–0xFF make 80 bytes, matching the % 80 below. Leaving out 0xA0–0xBF keeps
  // ranges 10 and 11 unused, and staying above the pivot keeps its rank.
  for (uint32_t b = 0x90; b <= 0xFF; ++b)
    if (b < 0xA0 || b >= 0xC0) above.push_back(static_cast<uint8_t>(b));
  // The CRC of everything but the last three bytes is taken once, so each try only adds a 3-byte
  // tail.
  const uint32_t reg = bz::BlockCrcUpdate(0xFFFFFFFFu, block.data(), block.size() - 3);
  for (uint32_t v = 0;; ++v) {
    const uint8_t tail[3] = {above[v % 80], above[(v / 80) % 80], above[(v / 6400) % 80]};
    // 0x3FF keeps the CRC's low ten bits, the ones the header needs. The search gives up after
    // about 100000 tails.
    if ((~bz::BlockCrcUpdate(reg, tail, 3) & 0x3FFu) == 0xC5u) {
      std::copy_n(tail, 3, block.end() - 3);
      break;
    }
    if (v > 100000) {
      ADD_FAILURE() << "no tail gives the CRC";
      break;
    }
  }
  return block;
}

TEST(Bzip2Parallel, AMagicInsideABlockIsDecodedAsInOrder) {
  const Bytes tricky = BlockWithMagicInItsHeader();
  const Bytes before = RandomData(600000, 8);
  const Bytes after = TextData(1000000, 9);
  for (const std::vector<Bytes>& parts : {std::vector<Bytes>{before, tricky, after}, {tricky, after},
                                          std::vector<Bytes>{before, after, tricky}}) {
    const Bytes packed = Compress(parts, 9);
    // The false marker stands where the second block's CRC has 22 bits to go.
    size_t blockStarts = 0, falseOnes = 0;
    const std::vector<bz::TMark> marks = Marks(packed);
    for (size_t i = 0; i < marks.size(); ++i)
      if (marks[i].kind == bz::TMarkKind::Block) {
        ++blockStarts;
        // A Block mark 70 bits after the previous one can only lie inside that block's header;
        // exactly one such mark must be found.
        if (i > 0 && marks[i].bit == marks[i - 1].bit + 48 + 22) ++falseOnes;
      }
    ASSERT_EQ(falseOnes, 1u);
    ASSERT_GE(blockStarts, 4u);
    Bytes plain;
    for (const Bytes& p : parts) plain.insert(plain.end(), p.begin(), p.end());
    for (unsigned threads : {2u, 4u}) {
      SCOPED_TRACE(threads);
      const Outcome o = Decode(packed, static_cast<int64_t>(plain.size()), MakeParallelism(threads));
      EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(TDecodeResult::Ok));
      EXPECT_TRUE(o.out == plain);
      ExpectSameAsInOrder(packed, static_cast<int64_t>(plain.size()), threads);
    }
  }
}

TEST(Bzip2Parallel, DamageGivesTheResultAndOutputOfTheDecodingInOrder) {
  const Bytes plain = TextData(5000000, 10);
  const Bytes packed = Compress(plain, 5);
  ASSERT_GE(BlockCount(packed), 6u);
  const std::vector<bz::TMark> marks = Marks(packed);
  struct Damage {
    std::string what;
    Bytes data;
  };
  std::vector<Damage> cases;
  // Each damaged copy differs from the stream in one byte, XORed with the mask.
  const auto flipped = [&](size_t at, uint8_t mask) {
    Bytes d = packed;
    d[at] ^= mask;
    return d;
  };
  cases.push_back({"a byte of the first block", flipped(packed.size() / 20, 0x10)});
  cases.push_back({"a byte in the middle", flipped(packed.size() / 2, 0x55)});
  // A mark's bit / 8 is the byte where the 48-bit magic starts, so 8 bytes on lands in the CRC
  // that follows it; + 2 below stays inside the magic.
  cases.push_back({"the third block's CRC", flipped(static_cast<size_t>(marks[2].bit / 8 + 8), 0x01)});
  cases.push_back({"the fourth block's magic", flipped(static_cast<size_t>(marks[3].bit / 8 + 2), 0x80)});
  cases.push_back({"the stream's CRC", flipped(packed.size() - 2, 0x04)});
  cases.push_back({"the end marker", flipped(packed.size() - 6, 0x20)});
  // Byte 3 is the level digit after the "BZh" signature.
  cases.push_back({"the level digit", flipped(3, 0x07)});
  cases.push_back({"the signature", flipped(0, 0x01)});
  // Cuts range from inside the 4-byte header, through a block start, to one byte short of the end.
  for (size_t cut : {size_t{3}, size_t{100}, packed.size() / 3, static_cast<size_t>(marks[4].bit / 8),
                     packed.size() - 9, packed.size() - 1})
    cases.push_back({"cut at " + std::to_string(cut), Bytes(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(cut))});
  Bytes zeroed = packed;
  std::fill(zeroed.begin() + static_cast<ptrdiff_t>(packed.size() / 3),
            zeroed.begin() + static_cast<ptrdiff_t>(packed.size() / 3 + 5000), 0);
  cases.push_back({"a run of zeros", zeroed});
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSameAsInOrder(c.data, static_cast<int64_t>(plain.size()), 3);
  }
}

TEST(Bzip2Parallel, OutputLimitsAndStoppingSinksAsInOrder) {
  const Bytes plain = RandomData(2500000, 11);
  const Bytes packed = Compress(plain, 3);
  const auto size = static_cast<int64_t>(plain.size());
  // Limits around 0, around 300000 and around the full size, checking that the output stops at the
  // same byte either way.
  for (int64_t limit : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{16384}, int64_t{300000}, int64_t{300001},
                        size / 2, size - 16385, size - 1, size, size + 1}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    ExpectSameAsInOrder(packed, limit, 2);
  }
  // A sink that stops at 0 refuses the very first write.
  for (size_t stopAt : {size_t{0}, size_t{20000}, plain.size() - 5}) {
    SCOPED_TRACE("sink stops at " + std::to_string(stopAt));
    ExpectSameAsInOrder(packed, size, 4, stopAt);
  }
}

TEST(Bzip2Parallel, TheSinkGetsTheSameChunks) {
  const Bytes plain = TextData(3000000, 12);
  const Bytes packed = Compress(plain, 2);
  const Outcome inOrder = Decode(packed, static_cast<int64_t>(plain.size()), {});
  const Outcome atOnce = Decode(packed, static_cast<int64_t>(plain.size()), MakeParallelism(2));
  // Equal accepted-write counts mean the parallel decoder hands the sink the same chunking, not
  // just the same bytes.
  EXPECT_EQ(atOnce.writes, inOrder.writes);
}

TEST(Bzip2Parallel, SmallStreamsAndOddReadsStillDecode) {
  // A block or two and the empty stream go the way of the decoding in
  // order; reads of a few bytes at a time leave the cutting unchanged.
  for (size_t n : {size_t{0}, size_t{10}, size_t{150000}, size_t{250000}}) {
    const Bytes plain = RandomData(n, 13);
    const Bytes packed = Compress(plain, 1);
    SCOPED_TRACE(n);
    ExpectSameAsInOrder(packed, static_cast<int64_t>(n), 2);
  }
  const Bytes plain = RandomData(900000, 14);
  const Bytes packed = Compress(plain, 1);
  // Reads of 777 bytes put block boundaries at odd spots in each read, and the output must still
  // be whole.
  const Outcome o = Decode(packed, static_cast<int64_t>(plain.size()), MakeParallelism(2), SIZE_MAX, 777);
  EXPECT_EQ(static_cast<int>(o.result), static_cast<int>(TDecodeResult::Ok));
  EXPECT_TRUE(o.out == plain);
}

}  // namespace
}  // namespace vt
