// An entry whose data stops early (a truncated archive, a medium that fails
// under a read) leaves a file on disk as far as it was decoded. That part must
// be a true beginning of the entry: no decoder may write a symbol it could
// read only partly, nor anything made up from the missing input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"
#include "unzip.h"

namespace vt {
namespace {

struct MethodCase {
  const char* name;
  uint16_t method;
  const char* archive;  // in the corpus
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

const MethodCase kCases[] = {
    {"stored", 0, "tools/infozip-store.zip"},
    {"deflate", 8, "tools/infozip-deflate.zip"},
    {"deflate64", 9, "tools/7zz-deflate64.zip"},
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
  unzip.fUserStream = &out;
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
  const std::string path = test::CorpusPath(c.archive);
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus archive missing";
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

}  // namespace
}  // namespace vt
