/*
 * Tests the ZIP header records and the header list. Signatures are classified by VerSig,
 * IsZipCompatible and IsHeaderEncrypted, including the variant forms that change the byte after
 * 0x4B50. Each record type is serialized to raw bytes and parsed back. Short and real archive
 * bytes are parsed, and TUnBaseHeaderObj is filled and emptied through its Init, AddItem,
 * CLEAR_LIST and DONE calls.
 */
#include <gtest/gtest.h>

#include <array>

#include "records.h"
#include "test_util.h"

namespace vt {
namespace {

struct VerSigCase {
  uint32_t sig;
  THeaderType asked;
  THeaderType expected;
  bool encrypted;
};

class VerSigTest : public ::testing::TestWithParam<VerSigCase> {};

// The cases show 0x4B and 0x4D forms as plain and 0x4C and 0x4E as encrypted for local and central
// records. End records accept the 0x0605 4B/4C and 5B/5C forms. Any signature that does not match
// the asked type yields htNone.
TEST_P(VerSigTest, ClassifiesEveryForm) {
  const auto& c = GetParam();
  bool encrypted = !c.encrypted;  // must be overwritten either way
  EXPECT_EQ(VerSig(c.sig, c.asked, encrypted), c.expected);
  EXPECT_EQ(encrypted, c.encrypted);
}

using HT = THeaderType;
INSTANTIATE_TEST_SUITE_P(
    Signatures, VerSigTest,
    ::testing::Values(VerSigCase{0x04034B50, HT::htLocal, HT::htLocal, false},
                      VerSigCase{0x04034C50, HT::htLocal, HT::htLocal, true},
                      VerSigCase{0x04034D50, HT::htLocal, HT::htLocal, false},
                      VerSigCase{0x04034E50, HT::htLocal, HT::htLocal, true},
                      VerSigCase{0x02014B50, HT::htLocal, HT::htNone, false},
                      VerSigCase{0x02014B50, HT::htCentral, HT::htCentral, false},
                      VerSigCase{0x02014C50, HT::htCentral, HT::htCentral, true},
                      VerSigCase{0x02014E50, HT::htCentral, HT::htCentral, true},
                      VerSigCase{0x06054B50, HT::htEnding, HT::htEnding, false},
                      VerSigCase{0x06054C50, HT::htEnding, HT::htEnding, true},
                      VerSigCase{0x06055B50, HT::htEnding, HT::htEnding, false},
                      VerSigCase{0x06055C50, HT::htEnding, HT::htEnding, true},
                      // End signatures built like the other records' M and N forms are not end records.
                      VerSigCase{0x06054D50, HT::htEnding, HT::htNone, false},
                      VerSigCase{0x06054E50, HT::htEnding, HT::htNone, false},
                      VerSigCase{0x04034B50, HT::htEnding, HT::htNone, false},
                      VerSigCase{0x07064B50, HT::htLocator, HT::htNone, false},
                      VerSigCase{0x00000000, HT::htLocal, HT::htNone, false}));

TEST(Signatures, CompatibleAndEncryptedForms) {
  struct Case {
    uint32_t sig;
    bool compatible, encrypted;
  } cases[] = {
      {0x04034B50, true, false},  {0x04034C50, true, true},   {0x04034D50, false, false},
      {0x04034E50, false, true},  {0x02014B50, true, false},  {0x02014C50, true, true},
      {0x02014D50, false, false}, {0x02014E50, false, true},  {0x06054B50, false, false},
      {0x06054C50, false, true},  {0x06055C50, false, true},  {0x06055B50, false, false},
      {0x08074B50, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.sig);
    EXPECT_EQ(IsZipCompatible(c.sig), c.compatible);
    EXPECT_EQ(IsHeaderEncrypted(c.sig), c.encrypted);
  }
}

TEST(Signatures, HeaderStateIsBlank) {
  // A state holding nothing, or only htSfx, counts as blank; any real record type in it does not.
  EXPECT_TRUE(HeaderStateIsBlank({}));
  EXPECT_TRUE(HeaderStateIsBlank({HT::htSfx}));
  EXPECT_FALSE(HeaderStateIsBlank({HT::htSfx, HT::htLocal}));
  EXPECT_FALSE(HeaderStateIsBlank({HT::htCentral}));
}

TEST(Records, RoundTripEveryRecord) {
  TCentral c;
  c.SignAtr = sig::kCentralK;
  // The high byte 0x0B is the host system, which HostSystem reports after the round trip.
  c.VersionMadeBy = 0x0B14;
  c.MinVerNum = 20;
  // In this aggregate CompressType comes second and ExtraFieldLen last, as the checks after Parse
  // confirm.
  c.ZC = {0x0809, 8, 0x5A6B7C8D, 0xCBF43926, 0xFFFFFFFF, 123456, 11, 36};
  c.CommentLen = 7;
  c.DiskNumberStart = 1;
  c.InternalAttr = 1;
  c.ExternalAttr = 0x81A40020;
  c.RelativeOffsetOfLocalHeader = 0xDEADBEEF;
  uint8_t raw[TCentral::kSize];
  c.Serialize(raw);
  // Offsets of the format, checked on the raw bytes rather than through Parse.
  EXPECT_EQ(LoadLE32(raw + 16), 0xCBF43926u);
  EXPECT_EQ(LoadLE32(raw + 38), 0x81A40020u);
  EXPECT_EQ(LoadLE32(raw + 42), 0xDEADBEEFu);
  TCentral back;
  ASSERT_TRUE(back.Parse(raw));
  EXPECT_EQ(back.HostSystem(), 0x0B);
  EXPECT_EQ(back.ZC.CompressType, 8);
  EXPECT_EQ(back.ZC.ExtraFieldLen, 36);
  EXPECT_EQ(back.RelativeOffsetOfLocalHeader, 0xDEADBEEFu);

  TWZip_END64 e;
  e.SignAtr = sig::kZip64End;
  e.SizeOfCentralDir = 0x123456789ULL;
  e.RelativeOffsetOfCentralHeader = 0xABCDEF012345ULL;
  uint8_t raw64[TWZip_END64::kSize];
  e.Serialize(raw64);
  // In the Zip64 end record the central-directory size sits at byte 40 as a full 64-bit value.
  EXPECT_EQ(LoadLE64(raw64 + 40), 0x123456789ULL);
  TWZip_END64 e2;
  ASSERT_TRUE(e2.Parse(raw64));
  EXPECT_EQ(e2.RelativeOffsetOfCentralHeader, 0xABCDEF012345ULL);

  TEnd end;
  end.ze.SignAtr = sig::kEndK;
  end.ze.SizeOfCentralDir = -2;  // signed on purpose: the field is declared so
  end.CentralDirOffset = 0xFFFFFFF0u;
  uint8_t rawEnd[TEnd::kSize];
  end.Serialize(rawEnd);
  TEnd end2;
  ASSERT_TRUE(end2.Parse(rawEnd));
  EXPECT_EQ(end2.ze.SizeOfCentralDir, -2);
  EXPECT_EQ(end2.CentralDirOffset, 0xFFFFFFF0u);
}

TEST(Records, ShortBufferIsAShortReadNotAnOverrun) {
  // Every prefix of a real local header parses without touching bytes beyond it.
  // Info-ZIP's first local header, whole: the archive is cut in its second one.
  const auto zip = test::ReadWholeFile(test::CorpusCopyPath("damaged/truncated-in-header.zip"));
  ASSERT_GE(zip.size(), TLocal::kSize);
  // Every length from 0 up to one short of kSize must fail. Once 4 bytes are present the signature
  // field is still filled in.
  for (size_t n = 0; n < TLocal::kSize; ++n) {
    std::vector<uint8_t> prefix(zip.begin(), zip.begin() + static_cast<long>(n));
    TLocal local;
    EXPECT_FALSE(local.Parse(prefix)) << n;
    if (n >= 4) {
      EXPECT_EQ(local.SignAtr, sig::kLocalK);
    }
  }
  TLocal whole;
  EXPECT_TRUE(whole.Parse(zip));
  EXPECT_EQ(whole.ZC.FileNameLen, 10);  // "readme.txt"
  TCentral c;
  // An empty buffer fails and leaves SignAtr at its default of 0.
  EXPECT_FALSE(c.Parse({}));
  EXPECT_EQ(c.SignAtr, 0u);
}

TEST(Records, ParsesRealCentralDirectory) {
  const auto zip = test::ReadWholeFile(test::CorpusPath("tools/infozip-deflate.zip"));
  const auto entries = test::ListEntries(zip);
  ASSERT_EQ(entries.size(), 17u);
  EXPECT_EQ(entries[0].name, "readme.txt");
  EXPECT_EQ(entries[0].central.ZC.CompressType, 8);
  EXPECT_EQ(entries[0].central.ZC.UnpackedSize, 9000u);
  EXPECT_EQ(entries[1].name, "emptydir/");
  for (const auto& e : entries) {
    EXPECT_EQ(e.local.SignAtr, sig::kLocalK);
    // Each entry's local header must agree with its central record on the compression method.
    EXPECT_EQ(e.local.ZC.CompressType, e.central.ZC.CompressType) << e.name;
  }
}

TEST(HeaderList, AddItemAndClear) {
  TUnBaseHeaderObj list;
  list.Init();
  // Init sets MemSize to the size of one location record.
  EXPECT_EQ(list.MemSize, sizeof(TUnBaseFileInfo));
  TUnBaseFileInfo info;
  info.OffsetOfLocalHeader = 0x1'0000'0000LL;
  // With no central record only location data is stored. FileCount still counts it, but Header
  // does not grow.
  ASSERT_TRUE(list.AddItem(info, nullptr));  // location record only
  EXPECT_EQ(list.FileCount, 1u);
  EXPECT_TRUE(list.Header.empty());
  TCentral c;
  c.ExternalAttr = 0x20;
  ASSERT_TRUE(list.AddItem(info, &c));
  EXPECT_EQ(list.FileCount, 2u);
  ASSERT_EQ(list.Header.size(), 1u);
  EXPECT_EQ(list.Header[0].ExternalAttr, 0x20u);
  // An offset above 4 GiB survives, so location data is kept in 64 bits.
  EXPECT_EQ(list.FileLocationData(0).OffsetOfLocalHeader, 0x1'0000'0000LL);
  // CLEAR_LIST resets the count and location data, and DONE then empties the header records too.
  list.CLEAR_LIST();
  EXPECT_EQ(list.FileCount, 0u);
  EXPECT_TRUE(list.DataLocation.empty());
  list.DONE();
  EXPECT_TRUE(list.Header.empty());
}

}  // namespace
}  // namespace vt
