// The decoders at the edges of their input and output.
//
// An entry whose data stops early (a truncated archive, a medium that fails
// under a read) leaves a file on disk as far as it was decoded. That part must
// be a true beginning of the entry: no decoder may write a symbol it could
// read only partly, nor anything made up from the missing input.
//
// The inflater hands out as much as its caller has room for; where the room
// ends must not matter, whatever symbol comes next.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "inflate.h"
#include "reference_codecs.h"
#include "test_util.h"
#include "unzip.h"

namespace vt {
namespace {

struct MethodCase {
  const char* name;
  uint16_t method;
  const char* archive;  // a copy kept in tests/data/corpus
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

const MethodCase kCases[] = {
    {"stored", 0, "legacy/sharpcompress-implode.zip"},  // its JPEG is stored
    {"deflate", 8, "tools/infozip-stdin-stream.zip"},
    {"deflate64", 9, "external/sharpcompress-deflate64.zip"},
    {"bzip2", 12, "tools/infozip-bzip2.zip"},
    {"shrink", 1, "legacy/hwzip-shrink.zip"},
    {"reduce1", 2, "legacy/hwzip-reduce1.zip"},
    {"reduce4", 5, "legacy/hwzip-reduce4.zip"},
    {"implode_4k_2trees", 6, "legacy/hwzip-implode-4k-2trees.zip"},
    {"implode_8k_3trees", 6, "legacy/hwzip-implode-8k-3trees.zip"},
};

// Decodes the first `packed` bytes of an entry's data as the method dispatch
// does, into memory; the entry declares its full size.
std::vector<uint8_t> Decode(const test::TestEntry& entry, const std::vector<uint8_t>& zip, size_t packed) {
  TUnZip unzip;
  TMemoryStream32 out;
  unzip.WriteMethod = TFileAccessMethod::faUserStream;
  unzip.fArcType = TArcType::atZip;
  unzip.OutputTarget = TUserStreamTarget{&out};
  unzip.InflateRec.BitFlag = entry.central.ZC.BitFlag;
  unzip.InflateRec.CompressType = entry.central.ZC.CompressType;
  unzip.InflateRec.PackedSize = static_cast<int64_t>(packed);
  unzip.InflateRec.UnpackedSize = entry.central.ZC.UnpackedSize;
  unzip.InflateRec.TotalArchiveSize = entry.central.ZC.UnpackedSize;
  unzip.ProgressPosUnpacked = entry.central.ZC.UnpackedSize;
  unzip.fTotalUnpackedSize = entry.central.ZC.UnpackedSize;
  TMemoryStream32 in;
  if (packed > 0) in.Write(zip.data() + entry.dataOffset, packed);
  in.SetPosition(0);
  TStream32* outPtr = &out;
  try {
    unzip.DispatchMethod(in, outPtr);
  } catch (const E_RAISE&) {
    // A decoder that finds its data broken ends the entry this way.
  }
  return {out.Memory(), out.Memory() + out.GetSize()};
}

class TruncatedEntry : public ::testing::TestWithParam<MethodCase> {};

TEST_P(TruncatedEntry, WritesOnlyATrueBeginningOfTheEntry) {
  const MethodCase& c = GetParam();
  const std::string path = test::CorpusCopyPath(c.archive);
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  const std::vector<uint8_t> zip = test::ReadWholeFile(path);
  const auto entries = test::ListEntries(zip);
  // The largest entry of the method, so that its data spans many blocks.
  const test::TestEntry* entry = nullptr;
  for (const auto& e : entries)
    if (e.central.ZC.CompressType == c.method && (e.central.ZC.BitFlag & 1) == 0 &&
        (entry == nullptr || e.central.ZC.PackedSize > entry->central.ZC.PackedSize))
      entry = &e;
  ASSERT_NE(entry, nullptr) << "no entry of method " << c.method;
  const size_t packed = entry->central.ZC.PackedSize;
  ASSERT_GT(packed, 64u);

  const std::vector<uint8_t> whole = Decode(*entry, zip, packed);
  ASSERT_EQ(whole.size(), entry->central.ZC.UnpackedSize) << entry->name;

  // Cuts spread over the data (a symbol cut in two is found within a few
  // hundred), and the last few bytes one by one.
  std::vector<size_t> cuts;
  for (size_t i = 1; i < 256; ++i) cuts.push_back(packed * i / 256);
  for (size_t k = 1; k <= 8; ++k) cuts.push_back(packed - k);
  for (const size_t cut : cuts) {
    const std::vector<uint8_t> part = Decode(*entry, zip, cut);
    ASSERT_LE(part.size(), whole.size()) << "cut at " << cut;
    const auto differs = std::mismatch(part.begin(), part.end(), whole.begin());
    EXPECT_TRUE(differs.first == part.end())
        << entry->name << " cut at " << cut << " of " << packed << ": byte " << (differs.first - part.begin())
        << " of " << part.size() << " written differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, TruncatedEntry, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MethodCase>& p) { return std::string(p.param.name); });

// Bytes of halving frequencies ('a' half the time, 'b' a quarter, ...), so
// that the rarer ones get Huffman codes longer than the inflater's
// first-level table, and 0xFF, rarest of all, at every multiple of `every`:
// there the entry loop's 32 KiB pieces end, just before such a literal.
std::vector<uint8_t> SkewedLiterals(size_t n, uint32_t seed, size_t every) {
  std::mt19937 random(seed);
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) {
    const auto r = static_cast<uint32_t>(random()) | 1u << 24;
    data[i] = (i > 0 && i % every == 0) ? 0xFF : static_cast<uint8_t>('a' + std::countr_zero(r));
  }
  return data;
}

// The inflater with all the input at once and the output handed out in pieces.
std::vector<uint8_t> InflateInPieces(const std::vector<uint8_t>& stream, size_t piece) {
  qvx_stream z;
  EXPECT_EQ(QvxInflateInit(z, -15), kInflateOk);
  z.next_in = stream.data();
  z.avail_in = static_cast<int32_t>(stream.size());
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(piece);
  for (;;) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uint32_t>(piece);
    const int code = QvxInflate(z);
    out.insert(out.end(), buffer.data(), buffer.data() + (piece - z.avail_out));
    if (code != kInflateOk) break;
  }
  QvxInflateEnd(z);
  return out;
}

TEST(InflatePieces, WhereTheRoomEndsDoesNotChangeTheOutput) {
  const std::vector<uint8_t> plain = SkewedLiterals(100000, 11, 5000);
  const std::vector<uint8_t> stream = test::ZlibRawDeflate(plain, 9, Z_HUFFMAN_ONLY, 9);
  for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{100}, size_t{4096}})
    EXPECT_TRUE(InflateInPieces(stream, piece) == plain) << "pieces of " << piece;
}

// The same through the entry loop, whose pieces are 32 KiB: a valid entry
// must pass its CRC check whatever its bytes are.
TEST(InflatePieces, EntryLoopDecodesSkewedDataWhole) {
  const std::vector<uint8_t> plain = SkewedLiterals(1 << 20, 5, 32768);
  const std::vector<uint8_t> stream = test::ZlibRawDeflate(plain, 9, Z_HUFFMAN_ONLY, 9);
  TUnZip unzip;
  TMemoryStream32 in;
  TMemoryStream32 out;
  in.Write(stream.data(), stream.size());
  in.SetPosition(0);
  unzip.WriteMethod = TFileAccessMethod::faUserStream;
  unzip.OutputTarget = TUserStreamTarget{&out};
  unzip.InflateRec.CompressType = 8;
  unzip.InflateRec.PackedSize = static_cast<int64_t>(stream.size());
  unzip.InflateRec.UnpackedSize = static_cast<int64_t>(plain.size());
  unzip.InflateRec.TotalArchiveSize = unzip.InflateRec.UnpackedSize;
  unzip.ProgressPosUnpacked = unzip.InflateRec.UnpackedSize;
  unzip.fTotalUnpackedSize = unzip.InflateRec.UnpackedSize;
  TStream32* inPtr = &in;
  TStream32* outPtr = &out;
  EXPECT_EQ(unzip.DispatchMethod(*inPtr, outPtr), TDecodeResult::Ok);
  ASSERT_EQ(out.GetSize(), static_cast<int64_t>(plain.size()));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.Memory()));
}

}  // namespace
}  // namespace vt
