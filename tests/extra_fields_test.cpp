#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "byte_order.h"
#include "crc.h"
#include "zip_common.h"

namespace vt {
namespace {

using Buf = std::vector<uint8_t>;

Buf Hex(std::string_view hex) {
  Buf out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

Buf Cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Buf Field(uint16_t id, const Buf& data) {
  Buf out(4);
  StoreLE16(out.data(), id);
  StoreLE16(out.data() + 2, static_cast<uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A field header that claims `size` data bytes whatever follows it.
Buf Header(uint16_t id, uint16_t size) {
  Buf out(4);
  StoreLE16(out.data(), id);
  StoreLE16(out.data() + 2, size);
  return out;
}

Buf U64(uint64_t v) {
  Buf out(8);
  StoreLE64(out.data(), v);
  return out;
}

Buf Str(std::string_view s) { return {s.begin(), s.end()}; }

uint32_t Crc(std::string_view s) {
  return Crc32Update(kCrcMask, reinterpret_cast<const uint8_t*>(s.data()), s.size()) ^ kCrcMask;
}

std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

constexpr uint32_t kMarker = 0xFFFFFFFFu;
constexpr size_t kLead = 7;  // bytes in front of the area, so offsets are not accidentally right

// Puts `area` after a few lead bytes and a sentinel after it, runs the reader
// over `len` bytes (the area's size unless told) and checks it stops exactly
// there.
void ReadArea(TZipCommon& z, const Buf& area, bool central, int64_t len = -1) {
  const uint16_t n = static_cast<uint16_t>(len < 0 ? static_cast<int64_t>(area.size()) : len);
  TMemoryStream32 s;
  const Buf lead(kLead, 0xEE);
  s.Write(lead.data(), lead.size());
  s.Write(area.data(), area.size());
  const uint8_t sentinel[4] = {'P', 'K', 3, 4};
  if (len < 0) s.Write(sentinel, sizeof sentinel);
  s.SetPosition(kLead);
  z.ReadExtraField(s, n, central);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(kLead + n));
}

// --- Zip64 -------------------------------------------------------------------

struct Zip64Case {
  const char* name;
  bool central;
  uint32_t unpacked, packed, offset;  // header fields before the area is read
  Buf area;
  uint32_t wantUnpacked, wantPacked, wantOffset;
  uint32_t hiUnpacked, hiPacked, hiOffset;
};

class Zip64Test : public ::testing::TestWithParam<Zip64Case> {};

TEST_P(Zip64Test, ReplacesOnlyMarkedFieldsInOrder) {
  const auto& c = GetParam();
  TZipCommon z;
  if (c.central) {
    z.CentralZipHeader.ZC.UnpackedSize = c.unpacked;
    z.CentralZipHeader.ZC.PackedSize = c.packed;
    z.CentralZipHeader.RelativeOffsetOfLocalHeader = c.offset;
  } else {
    z.LocalZipHeader.ZC.UnpackedSize = c.unpacked;
    z.LocalZipHeader.ZC.PackedSize = c.packed;
  }
  ReadArea(z, c.area, c.central);
  const Tzc& zc = c.central ? z.CentralZipHeader.ZC : z.LocalZipHeader.ZC;
  EXPECT_EQ(zc.UnpackedSize, c.wantUnpacked);
  EXPECT_EQ(zc.PackedSize, c.wantPacked);
  if (c.central) {
    EXPECT_EQ(z.CentralZipHeader.RelativeOffsetOfLocalHeader, c.wantOffset);
  }
  EXPECT_EQ(z.Central64Hdr.HiUnpackedSize, c.hiUnpacked);
  EXPECT_EQ(z.Central64Hdr.HiPackedSize, c.hiPacked);
  EXPECT_EQ(z.Central64Hdr.HiOffsetToLocal, c.hiOffset);
  EXPECT_EQ(z.Central64Hdr.ExtendedFieldHdr.HeadId, extra_id::kZip64);
}

// Areas taken from corpus archives: tools/infozip-zip64-fz.zip (readme.txt,
// after its 0x5455 and 0x7875 fields) and structure/zip64-records.zip (z64-a.txt).
const Buf kInfoZipLocal = Hex(
    "5554090003f04e4766ac4e1e6b75780b000104000000000400000000"
    "010010002823000000000000b50a000000000000");
const Buf kInfoZipCentral = Hex(
    "5554050003f04e476675780b000104000000000400000000"
    "010008002823000000000000");
const Buf kAllThreeCentral = Hex("01001800581b000000000000c0080000000000000000000000000000");

INSTANTIATE_TEST_SUITE_P(
    ExtraFields, Zip64Test,
    ::testing::Values(
        // Local order is uncompressed then compressed; distinct values catch a swap.
        Zip64Case{"LocalBoth", false, kMarker, kMarker, 0, kInfoZipLocal, 0x2328, 0xab5, 0, 0, 0, 0},
        Zip64Case{"CentralUnpackedOnly", true, kMarker, 0xab5, 0, kInfoZipCentral, 0x2328, 0xab5, 0, 0, 0, 0},
        Zip64Case{"CentralAllThree", true, kMarker, kMarker, kMarker, kAllThreeCentral, 0x1b58, 0x8c0, 0, 0, 0, 0},
        // Only the offset is marked: the field's first value belongs to it.
        Zip64Case{"CentralOffsetOnly", true, 10, 20, kMarker, Field(1, U64(0x0000'0001'2345'6789)), 10, 20,
                  0x23456789, 0, 0, 1},
        Zip64Case{"LocalPackedOnly", false, 10, kMarker, 0, Field(1, U64(0x0000'0002'0000'0010)), 10, 0x10, 0, 0,
                  2, 0},
        Zip64Case{"HighWords", true, kMarker, kMarker, kMarker,
                  Field(1, Cat({U64(0x0000'1234'5678'9ABC), U64(0x0000'0001'0000'0000), U64(0x0000'FFFF'FFFF'FFFF)})),
                  0x56789ABC, 0, kMarker, 0x1234, 1, 0xFFFF},
        // All 64 bits are kept, so that an absurd size is reported as the size it claims.
        Zip64Case{"AboveFortyEightBitsKept", false, kMarker, kMarker, 0,
                  Field(1, Cat({U64(0xABCD'1234'5678'9ABC), U64(0xFFFF'0000'0000'0005)})), 0x56789ABC, 5, 0,
                  0xABCD'1234, 0xFFFF'0000, 0},
        // Sizes that fit in 32 bits: nothing is taken from the field even though it has data.
        Zip64Case{"NothingMarked", true, 100, 200, 300, Field(1, Cat({U64(0x5'0000'0001), U64(0x6'0000'0002)})), 100,
                  200, 300, 0, 0, 0},
        // The field ends in the middle of the second value: the first is used, the
        // marker stays in the second so the entry cannot pass for a small one.
        Zip64Case{"CutInsideSecondValue", true, kMarker, kMarker, 0, Field(1, Cat({U64(0x1'0000'0007), Buf(4, 0x11)})),
                  7, kMarker, 0, 1, 0, 0},
        Zip64Case{"EmptyField", false, kMarker, kMarker, 0, Cat({Field(1, {}), Field(0x5555, Buf(1))}), kMarker,
                  kMarker, 0, 0, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// --- the other interpreted fields ----------------------------------------------

TEST(ExtraFields, WinZipAesFieldAfterNtfsField) {
  // tools/7zz-aes256.zip, data/image.bmp: NTFS times, then AE-2, AES-256, deflate.
  TZipCommon z;
  ReadArea(z,
           Hex("0a00200000000000010018000098a69f56a8da0100000000000000000000000000000000"
               "0199070002004145030800"),
           true);
  EXPECT_EQ(z.AesHeader.ExtendedFieldHdr.HeadId, extra_id::kWinZipAes);
  EXPECT_EQ(z.AesHeader.ExtendedFieldHdr.HeadSize, 7);
  EXPECT_EQ(z.AesHeader.VendorVersion, 2);
  EXPECT_EQ(z.AesHeader.VendorID, kAesVendorId);
  EXPECT_EQ(z.AesHeader.Strength, 3);
  EXPECT_EQ(z.AesHeader.CompressType, 8);
  EXPECT_EQ(z.PkAesHeader.ExtendedFieldHdr.HeadId, 0);
}

TEST(ExtraFields, StrongEncryptionFieldFillsBothRecords) {
  // external/libarchive-strong-encryption-data.zip, bar.txt.
  TZipCommon z;
  ReadArea(z,
           Hex("0a002000000000000100180023a0c4ed96b3ce0123a0c4ed96b3ce0123a0c4ed96b3ce01"
               "17000c00020010660001010000000000"),
           true);
  EXPECT_EQ(z.AesHeader.ExtendedFieldHdr.HeadId, extra_id::kStrongEncryption);
  EXPECT_EQ(z.AesHeader.Strength, 0);
  EXPECT_EQ(z.PkAesHeader.ExtendedFieldHdr.HeadId, extra_id::kStrongEncryption);
  EXPECT_EQ(z.PkAesHeader.ExtendedFieldHdr.HeadSize, 12);
  EXPECT_EQ(z.PkAesHeader.Format, 2);
  EXPECT_EQ(z.PkAesHeader.AlgId, 0x6610);
  EXPECT_EQ(z.PkAesHeader.BitLen, 256);
  EXPECT_EQ(z.PkAesHeader.flags, 1);
}

TEST(ExtraFields, OwnHighWordFieldInOrder) {
  TZipCommon z;
  ReadArea(z, Field(extra_id::kHighWords, Hex("0100020003000400")), false);
  EXPECT_EQ(z.Central64Hdr.ExtendedFieldHdr.HeadId, extra_id::kHighWords);
  EXPECT_EQ(z.Central64Hdr.HiPackedSize, 1);
  EXPECT_EQ(z.Central64Hdr.HiUnpackedSize, 2);
  EXPECT_EQ(z.Central64Hdr.HiOffsetToLocal, 3);
  EXPECT_EQ(z.Central64Hdr.MV_HiOffsetToLocal, 4);
}

TEST(ExtraFields, ShortFixedFieldsFillWhatTheyHold) {
  TZipCommon z;
  // An AES field of 5 bytes: version, vendor and strength; no method.
  ReadArea(z, Cat({Field(extra_id::kWinZipAes, Hex("0200414503")), Field(extra_id::kHighWords, Hex("0700"))}), true);
  EXPECT_EQ(z.AesHeader.VendorVersion, 2);
  EXPECT_EQ(z.AesHeader.Strength, 3);
  EXPECT_EQ(z.AesHeader.CompressType, 0);
  EXPECT_EQ(z.Central64Hdr.HiPackedSize, 7);
  EXPECT_EQ(z.Central64Hdr.HiUnpackedSize, 0);
}

TEST(ExtraFields, EveryAreaStartsFromCleanRecords) {
  TZipCommon z;
  ReadArea(z, Cat({Field(extra_id::kWinZipAes, Hex("02004145030800")), Field(extra_id::kHighWords, Hex("0900090009000900")),
                   Field(extra_id::kStrongEncryption, Hex("0200106600010100"))}),
           true);
  ASSERT_EQ(z.Central64Hdr.HiPackedSize, 9);
  // The next header has no fields at all, or only unknown ones.
  for (const Buf& area : {Buf{}, Field(0x000a, Buf(32, 0)), Buf{0x01, 0x00}}) {
    z.AesHeader.Strength = 3;
    z.Central64Hdr.HiPackedSize = 9;
    z.PkAesHeader.BitLen = 256;
    ReadArea(z, area, false);
    EXPECT_EQ(z.AesHeader.ExtendedFieldHdr.HeadId, 0);
    EXPECT_EQ(z.AesHeader.Strength, 0);
    EXPECT_EQ(z.Central64Hdr.ExtendedFieldHdr.HeadId, 0);
    EXPECT_EQ(z.Central64Hdr.HiPackedSize, 0);
    EXPECT_EQ(z.PkAesHeader.ExtendedFieldHdr.HeadId, 0);
    EXPECT_EQ(z.PkAesHeader.BitLen, 0);
  }
}

// --- damaged areas -------------------------------------------------------------

TEST(ExtraFields, OverlongFieldIsSkippedAndItsBodyReadAsFields) {
  // An unknown field claims 0x40 bytes where 11 remain; those 11 are an AES field.
  TZipCommon z;
  ReadArea(z, Cat({Header(0x4242, 0x40), Field(extra_id::kWinZipAes, Hex("02004145030800"))}), true);
  EXPECT_EQ(z.AesHeader.ExtendedFieldHdr.HeadId, extra_id::kWinZipAes);
  EXPECT_EQ(z.AesHeader.Strength, 3);
}

TEST(ExtraFields, OverlongZip64FieldIsNotInterpreted) {
  TZipCommon z;
  z.LocalZipHeader.ZC.UnpackedSize = kMarker;
  z.LocalZipHeader.ZC.PackedSize = kMarker;
  // Claims 16 bytes, holds 12; the value that is there must not be used.
  ReadArea(z, Cat({Header(extra_id::kZip64, 16), U64(0x2'0000'0005), Buf(4, 0)}), false);
  EXPECT_EQ(z.LocalZipHeader.ZC.UnpackedSize, kMarker);
  EXPECT_EQ(z.LocalZipHeader.ZC.PackedSize, kMarker);
  EXPECT_EQ(z.Central64Hdr.HiUnpackedSize, 0);
  EXPECT_EQ(z.Central64Hdr.ExtendedFieldHdr.HeadId, 0);
}

TEST(ExtraFields, FieldEndingExactlyAtTheEndIsRead) {
  TZipCommon z;
  ReadArea(z, Field(extra_id::kWinZipAes, Hex("02004145010800")), true);
  EXPECT_EQ(z.AesHeader.Strength, 1);
}

TEST(ExtraFields, FourTrailingBytesAreNoField) {
  // A header with nothing after it is not examined, even a well-formed one.
  TZipCommon z;
  ReadArea(z, Cat({Field(0x000a, Buf(4, 0)), Field(extra_id::kHighWords, {})}), true);
  EXPECT_EQ(z.Central64Hdr.ExtendedFieldHdr.HeadId, 0);
}

TEST(ExtraFields, AreaCutByTheEndOfTheStream) {
  // The stream holds only part of what the header announced: what came is
  // parsed, and the stream still ends where the area would have.
  TZipCommon z;
  const Buf area = Cat({Field(extra_id::kWinZipAes, Hex("02004145030800")), Header(extra_id::kHighWords, 8), Hex("0500")});
  ReadArea(z, area, true, static_cast<int64_t>(area.size()) + 20);
  EXPECT_EQ(z.AesHeader.Strength, 3);
  EXPECT_EQ(z.Central64Hdr.ExtendedFieldHdr.HeadId, 0);
}

TEST(ExtraFields, TruncatedHeaders) {
  for (const Buf& area : {Hex("01"), Hex("0100"), Hex("010010"), Hex("01001000ff")}) {
    TZipCommon z;
    z.LocalZipHeader.ZC.UnpackedSize = kMarker;
    ReadArea(z, area, false);
    EXPECT_EQ(z.LocalZipHeader.ZC.UnpackedSize, kMarker);
    EXPECT_EQ(z.Central64Hdr.ExtendedFieldHdr.HeadId, 0);
  }
}

// --- Info-ZIP Unicode path -----------------------------------------------------

// Reads a stored name and then its extra area, as the directory reader does.
void ReadNameAndArea(TZipCommon& z, const Buf& name, const Buf& area) {
  TMemoryStream32 s;
  const Buf all = Cat({name, area, Str("PK")});
  s.Write(all.data(), all.size());
  s.SetPosition(0);
  z.ReadStoredName(s, static_cast<uint16_t>(name.size()));
  z.ReadExtraField(s, static_cast<uint16_t>(area.size()), true);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(name.size() + area.size()));
}

struct UnicodePathCase {
  const char* name;
  Buf stored;
  Buf area;
  std::string want;  // UTF8Name afterwards
};

class UnicodePathTest : public ::testing::TestWithParam<UnicodePathCase> {};

TEST_P(UnicodePathTest, UsedOnlyWhenItDescribesTheStoredName) {
  const auto& c = GetParam();
  TZipCommon z;
  ReadNameAndArea(z, c.stored, c.area);
  EXPECT_EQ(z.UTF8Name, c.want);
}

Buf UnicodePathField(uint32_t crc, const std::string& path, uint8_t version = 1) {
  Buf data{version, 0, 0, 0, 0};
  StoreLE32(data.data() + 1, crc);
  return Field(extra_id::kUnicodePath, Cat({data, Str(path)}));
}

INSTANTIATE_TEST_SUITE_P(
    ExtraFields, UnicodePathTest,
    ::testing::Values(
        // legacy/sharpcompress-implode.zip: cp866 name, field with a matching CRC.
        UnicodePathCase{"MatchingCrc", Hex("e2a5e1e22e747874"),
                        Hex("0a002000000000000100180000344cbdd3a5d80100000000000000000000000000000000"
                            "75701100017e03d39dce93c391c39fce932e747874"),
                        U8(u8"ΓÑßΓ.txt")},
        // external/libarchive-7075-utf8-paths.zip, "File 2": the field's CRC is
        // of some earlier name, so the stored name stands.
        UnicodePathCase{"StaleCrc", Hex("46696c652032202d20942e747874"),
                        Hex("0a0020000000000001001800315b58738ef9cf012b4e89748ef9cf012b4e89748ef9cf01"
                            "75701400012ecf0c7146696c652032202d20c3b62e747874"),
                        "File 2 - \x94.txt"},
        UnicodePathCase{"MatchingCrcOtherName", Str("old.txt"), UnicodePathField(Crc("old.txt"), "new"), "new"},
        UnicodePathCase{"StaleCrcOtherName", Str("old.txt"), UnicodePathField(Crc("older.txt"), "new"), "old.txt"},
        UnicodePathCase{"UnknownVersion", Str("a.txt"), UnicodePathField(Crc("a.txt"), "b.txt", 2), "a.txt"},
        UnicodePathCase{"TooShortForItsCrc", Str("a.txt"), Field(extra_id::kUnicodePath, Hex("01aabb")), "a.txt"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ExtraFields, UnicodePathThenAesFieldBothCount) {
  // names/unicode-path-extra.zip, "___.txt", with an AES field after it.
  TZipCommon z;
  ReadNameAndArea(z, Str("___.txt"),
                  Cat({Hex("757012000142faf1ace697a5e69cace8aa9e2e747874"),
                       Field(extra_id::kWinZipAes, Hex("02004145030800"))}));
  EXPECT_EQ(z.UTF8Name, U8(u8"日本語.txt"));
  EXPECT_EQ(z.AesHeader.ExtendedFieldHdr.HeadId, extra_id::kWinZipAes);
  EXPECT_EQ(z.AesHeader.VendorVersion, 2);
  EXPECT_EQ(z.AesHeader.Strength, 3);
  EXPECT_EQ(z.AesHeader.CompressType, 8);
}

TEST(ExtraFields, UnicodePathCrcCoversTheWholeLongName) {
  const std::string stored(600, 'n');
  const std::string unicodePath = U8(u8"ü") + std::string(600, 'u');
  {
    TZipCommon z;
    ReadNameAndArea(z, Str(stored), UnicodePathField(Crc(stored), unicodePath));
    EXPECT_EQ(z.UTF8Name, unicodePath);
  }
  {
    // A CRC of the first 511 bytes alone does not describe the stored name.
    TZipCommon z;
    ReadNameAndArea(z, Str(stored), UnicodePathField(Crc(stored.substr(0, 511)), unicodePath));
    EXPECT_EQ(z.UTF8Name, stored);
  }
}

TEST(ExtraFields, EmptyUnicodePathIsIgnored) {
  TZipCommon z;
  ReadNameAndArea(z, Str("a.txt"), UnicodePathField(Crc("a.txt"), ""));
  EXPECT_EQ(z.UTF8Name, "a.txt");
}

}  // namespace
}  // namespace vt
