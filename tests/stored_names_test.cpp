#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "byte_order.h"
#include "crc.h"
#include "test_util.h"
#include "zip_common.h"

namespace vt {
namespace {

using test::Hex;
using test::U8;


uint32_t Crc(std::string_view s) {
  return Crc32Update(kCrcMask, reinterpret_cast<const uint8_t*>(s.data()), s.size()) ^ kCrcMask;
}

void Put(TMemoryStream32& s, std::string_view bytes) { s.Write(bytes.data(), bytes.size()); }

// --- reading ---------------------------------------------------------------------

TEST(StoredNames, LongNameIsKeptWholeAndEverythingAfterItIsFound) {
  std::string name(600, '\0');
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i % 26);
  TMemoryStream32 s;
  Put(s, "LEAD");
  Put(s, name);
  Put(s, Hex("0199070002004145030800"));  // the entry's extra field: AES-256
  Put(s, "DATA");
  s.SetPosition(4);

  TZipCommon z;
  const std::string got = z.ReadStoredName(s, 600);
  EXPECT_EQ(got, name);
  EXPECT_EQ(z.UTF8Name, got);
  EXPECT_EQ(z.StoredNameCrc, Crc(name));
  EXPECT_EQ(s.Position(), 4 + 600);

  z.ReadExtraField(s, 11, false);
  EXPECT_EQ(z.AesHeader.Strength, 3);
  char data[4];
  ASSERT_EQ(s.Read(data, 4), 4u);
  EXPECT_EQ(std::string(data, 4), "DATA");
}

TEST(StoredNames, ReadLengths) {
  struct Case {
    size_t available;  // name bytes the stream still has
    uint16_t len;      // the header's name length
    size_t kept;
  } cases[] = {
      {0, 0, 0}, {9, 9, 9}, {511, 511, 511}, {512, 512, 512}, {65535, 65535, 65535},
      // The stream ends inside the name: what came is kept, the position still
      // moves past the whole name.
      {10, 20, 10}, {0, 5, 0}, {600, 700, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.available << " of " << c.len);
    std::string bytes(c.available, 'x');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    TMemoryStream32 s;
    Put(s, "ab");
    Put(s, bytes);
    s.SetPosition(2);
    TZipCommon z;
    z.UTF8Name = "previous";
    z.StoredNameCrc = 1;
    EXPECT_EQ(z.ReadStoredName(s, c.len), bytes.substr(0, c.kept));
    EXPECT_EQ(z.StoredNameCrc, Crc(bytes));
    EXPECT_EQ(s.Position(), 2 + c.len);
  }
}

TEST(StoredNames, CrcMatchesTheUnicodePathFieldsOfRealArchives) {
  // The CRCs stored in the 0x7075 fields of names/unicode-path-extra.zip and
  // legacy/sharpcompress-implode.zip.
  const std::pair<std::string, uint32_t> cases[] = {
      {"___.txt", 0xacf1fa42u}, {Hex("477281e1652e747874"), 0xb3bf638bu}, {Hex("e2a5e1e22e747874"), 0x9dd3037eu}};
  for (const auto& [name, crc] : cases) {
    TMemoryStream32 s;
    Put(s, name);
    s.SetPosition(0);
    TZipCommon z;
    z.ReadStoredName(s, static_cast<uint16_t>(name.size()));
    EXPECT_EQ(z.StoredNameCrc, crc);
  }
}

// --- decoding --------------------------------------------------------------------

constexpr int kLocal = -1;  // no central record: the local-header path

struct DecodeCase {
  const char* name;
  int host;  // high byte of VersionMadeBy, or kLocal
  TUnicodeFilenames uf;
  bool forceOem;
  uint32_t oem, ansi;
  std::string raw;
  std::string want;
  TArcType arc = TArcType::atZip;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, Decodes) {
  const auto& c = GetParam();
  TZipCommon z;
  z.Engine.Settings.OemCodePage = c.oem;
  z.Engine.Settings.AnsiCodePage = c.ansi;
  TCentral central;
  central.VersionMadeBy = static_cast<uint16_t>(((c.host < 0 ? 0 : c.host) << 8) | 20);
  const std::string got =
      z.DecodeUTF8Str(c.arc, c.host == kLocal ? nullptr : &central, false, c.uf, c.forceOem, c.raw);
  EXPECT_EQ(got, c.want);
}

using UF = TUnicodeFilenames;
constexpr auto ufNone = UF::ufNone;
constexpr auto ufOEM = UF::ufOEM;
constexpr auto ufUTF8 = UF::ufUTF8;

// Raw names and what they must become come from the corpus manifest.
INSTANTIATE_TEST_SUITE_P(
    StoredNames, DecodeTest,
    ::testing::Values(
        // names/msdos-cp437.zip
        DecodeCase{"MsDosCp437", 0, ufNone, false, 437, 1252, Hex("528273756d822e747874"), U8(u8"Résumé.txt")},
        DecodeCase{"MsDosCp437Folder", 0, ufNone, false, 437, 1252, Hex("8f6e67737472946d2f6e618b76652e747874"),
                   U8(u8"Ångström\\naïve.txt")},
        DecodeCase{"MsDosCp437BoxDrawing", 0, ufNone, false, 437, 1252, Hex("626f78c9cdbb2e747874"),
                   U8(u8"box╔═╗.txt")},
        // external/cpython-zip_cp437_header.zip
        DecodeCase{"MsDosCp437Python", 0, ufNone, false, 437, 1252,
                   Hex("66696c656e616d655f776974685f916f862e747874"), U8(u8"filename_with_æoå.txt")},
        // names/msdos-cp866.zip and external/sharpcompress-deflate64.zip need the
        // Russian OEM page; the same bytes under 437 are what a wrong setting shows.
        DecodeCase{"MsDosCp866", 0, ufNone, false, 866, 1251, Hex("84aeaae3aca5ade2eb2f8fa8e1ecacae2e747874"),
                   U8(u8"Документы\\Письмо.txt")},
        DecodeCase{"MsDosCp866Yo", 0, ufNone, false, 866, 1251, Hex("8ee2e7f1e22e747874"), U8(u8"Отчёт.txt")},
        DecodeCase{"MsDosCp866Test", 0, ufNone, false, 866, 1251, Hex("e2a5e1e22e747874"), U8(u8"тест.txt")},
        DecodeCase{"SameBytesUnderCp437", 0, ufNone, false, 437, 1252, Hex("e2a5e1e22e747874"), U8(u8"ΓÑßΓ.txt")},
        // names/msdos-utf8-nobit11.zip: UTF-8 from an MS-DOS host without bit 11.
        DecodeCase{"Utf8FromMsDos", 0, ufNone, false, 437, 1252, Hex("c3966cc3a7c3bc2dc49fc3bcc59f2e747874"),
                   U8(u8"Ölçü-ğüş.txt")},
        DecodeCase{"Utf8FromMsDosFolder", 0, ufNone, false, 866, 1251, Hex("e695b0e68dae2fe69687e4bbb62e747874"),
                   U8(u8"数据\\文件.txt")},
        DecodeCase{"Utf8FromUnix", 3, ufNone, false, 437, 1252, Hex("c3916fc3b16f2f61c3b16f2e747874"),
                   U8(u8"Ñoño\\año.txt")},
        DecodeCase{"Utf8BeatsForcedOem", kLocal, ufOEM, true, 437, 1252, Hex("d094d0bed0b1d180d0bed0b5"),
                   U8(u8"Доброе")},
        // Not UTF-8 from a host other than MS-DOS: the ANSI page, whatever the settings say.
        DecodeCase{"NtfsHostAnsi", 11, ufOEM, true, 437, 1252, "caf\xe9.txt", U8(u8"café.txt")},
        DecodeCase{"UnixHostAnsi1251", 3, ufNone, false, 866, 1251, "\xcf\xf0\xe8\xe2\xe5\xf2.txt",
                   U8(u8"Привет.txt")},
        DecodeCase{"MsDosHostOemDespiteSettings", 0, ufUTF8, false, 437, 1252, "caf\x82.txt", U8(u8"café.txt")},
        // Archive kinds that are not ZIP do not get the host rule.
        DecodeCase{"OtherArchiveKindUsesSettings", 0, ufNone, false, 437, 1252, "caf\x82.txt", U8(u8"caf‚.txt"),
                   TArcType::atRar},
        // The local-header path: the settings decide.
        DecodeCase{"LocalOem", kLocal, ufOEM, false, 437, 1252, "caf\x82.txt", U8(u8"café.txt")},
        DecodeCase{"LocalForcedOem", kLocal, ufNone, true, 437, 1252, "caf\x82.txt", U8(u8"café.txt")},
        DecodeCase{"LocalNone", kLocal, ufNone, false, 437, 1252, "caf\x82.txt", U8(u8"caf‚.txt")},
        DecodeCase{"LocalUtf8SettingFallsToAnsi", kLocal, ufUTF8, true, 437, 1252, "caf\x82.txt", U8(u8"caf‚.txt")},
        // Separators.
        DecodeCase{"ForwardSlashes", 3, ufNone, false, 437, 1252, "dir/sub/file.txt", "dir\\sub\\file.txt"},
        DecodeCase{"ForwardSlashesLocal", kLocal, ufOEM, false, 437, 1252, "dir/", "dir\\"},
        DecodeCase{"BackslashesKept", 0, ufNone, false, 437, 1252, Hex("77696e5c706174685c66696c652e747874"),
                   "win\\path\\file.txt"},
        DecodeCase{"Ascii", 0, ufNone, false, 866, 1251, "EXE/TEST.EXE", "EXE\\TEST.EXE"},
        // Detection needs a byte above ASCII; a plain name still goes through the
        // page, which matters for the few pages that move ASCII characters.
        DecodeCase{"AsciiThroughThePage", 0, ufNone, false, 864, 1256, "100%.txt", U8(u8"100\u066A.txt")},
        DecodeCase{"Empty", 0, ufNone, false, 437, 1252, "", ""},
        // A byte the page has no character for costs that character only.
        DecodeCase{"UnmappedByte", 11, ufNone, false, 437, 1252, "a\x81z.txt", U8(u8"a\uFFFDz.txt")},
        // A page nobody knows gives nothing; the raw bytes stand in, made valid.
        DecodeCase{"UnknownCodePage", 0, ufNone, false, 54321, 1252, "a\xff" "b/c", U8(u8"a\uFFFDb\\c")},
        DecodeCase{"UnknownCodePageValidBytes", kLocal, ufNone, false, 437, 54321, "plain/x", "plain\\x"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(StoredNames, DecodingUsesTheEnginesCodePages) {
  TZipCommon z;
  z.Engine.Settings.OemCodePage = 866;
  const std::string raw = Hex("e2a5e1e22e747874");
  EXPECT_EQ(z.DecodeUTF8Str(TArcType::atZip, nullptr, false, ufOEM, false, raw), U8(u8"тест.txt"));
  z.Engine.Settings.OemCodePage = 437;
  EXPECT_EQ(z.DecodeUTF8Str(TArcType::atZip, nullptr, false, ufOEM, false, raw), U8(u8"ΓÑßΓ.txt"));
}

// --- settings ------------------------------------------------------------------------

TEST(StoredNames, ForcedOemWinsOverUnicodeSetting) {
  using Step = std::function<void(TZipCommon&)>;
  const auto uf = [](UF v) -> Step { return [v](TZipCommon& z) { z.SetUnicodeFilenames(v); }; };
  const auto force = [](bool v) -> Step { return [v](TZipCommon& z) { z.SetForceOemEncoding(v); }; };
  struct Case {
    std::vector<Step> steps;
    UF wantUf;
    bool wantForce;
  } cases[] = {
      {{}, ufNone, false},
      {{uf(ufUTF8)}, ufUTF8, false},
      {{force(true)}, ufOEM, true},
      {{uf(ufUTF8), force(true)}, ufOEM, true},
      {{force(true), uf(ufUTF8)}, ufOEM, true},
      {{force(true), uf(ufNone)}, ufOEM, true},
      // Switching the force off leaves the OEM mode it set until changed.
      {{force(true), force(false)}, ufOEM, false},
      {{force(true), force(false), uf(ufUTF8)}, ufUTF8, false},
      {{uf(ufUTF8), force(false)}, ufUTF8, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    TZipCommon z;
    for (const auto& step : cases[i].steps) step(z);
    EXPECT_EQ(z.UnicodeFilenames(), cases[i].wantUf);
    EXPECT_EQ(z.ForceOemEncoding(), cases[i].wantForce);
  }
}

// --- whole central directories of the corpus -------------------------------------------

struct CorpusCase {
  const char* archive;
  uint32_t oem;
  std::vector<std::string> names;  // as the manifest lists them, '/' separators
};

// Reads every central record of `zip` the way the directory reader does: the
// record, the stored name, the extra area (which may replace the name), then
// the decoding with the record's host.
std::vector<std::string> CentralNames(const std::vector<uint8_t>& zip, uint32_t oem) {
  std::vector<std::string> names;
  size_t endPos = zip.size() - TEnd::kSize;
  while (endPos > 0 && LoadLE32(&zip[endPos]) != sig::kEndK) --endPos;
  TEnd end;
  end.Parse({zip.data() + endPos, TEnd::kSize});
  TMemoryStream32 s;
  s.Write(zip.data(), zip.size());
  s.SetPosition(end.CentralDirOffset);
  TZipCommon z;
  z.Engine.Settings.OemCodePage = oem;
  z.Engine.Settings.AnsiCodePage = 1252;
  uint8_t rec[TCentral::kSize];
  while (s.Read(rec, sizeof rec) == sizeof rec && LoadLE32(rec) == sig::kCentralK) {
    z.CentralZipHeader.Parse(rec);
    z.ReadStoredName(s, z.CentralZipHeader.ZC.FileNameLen);
    z.ReadExtraField(s, z.CentralZipHeader.ZC.ExtraFieldLen, true);
    s.Seek(z.CentralZipHeader.CommentLen, SeekOrigin::Current);
    names.push_back(z.DecodeUTF8Str(TArcType::atZip, &z.CentralZipHeader, false, z.UnicodeFilenames(),
                                    z.ForceOemEncoding(), z.UTF8Name));
  }
  return names;
}

class CorpusNamesTest : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusNamesTest, MatchesTheManifest) {
  const auto& c = GetParam();
  const std::string path = test::CorpusCopyPath(c.archive);
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  std::vector<std::string> want = c.names;
  for (auto& n : want) std::replace(n.begin(), n.end(), '/', '\\');
  EXPECT_EQ(CentralNames(test::ReadWholeFile(path), c.oem), want);
}

INSTANTIATE_TEST_SUITE_P(
    StoredNames, CorpusNamesTest,
    ::testing::Values(
        CorpusCase{"names/msdos-cp437.zip", 437,
                   {U8(u8"Résumé.txt"), U8(u8"Ångström/"), U8(u8"Ångström/naïve.txt"), U8(u8"box╔═╗.txt")}},
        CorpusCase{"names/msdos-cp866.zip", 866,
                   {U8(u8"Отчёт.txt"), U8(u8"Документы/"), U8(u8"Документы/Письмо.txt")}},
        CorpusCase{"names/msdos-utf8-nobit11.zip", 437, {U8(u8"Ölçü-ğüş.txt"), U8(u8"数据/"), U8(u8"数据/文件.txt")}},
        CorpusCase{"names/unicode-path-extra.zip", 437, {U8(u8"Grüße.txt"), U8(u8"日本語.txt")}},
        CorpusCase{"names/msdos-backslash-separators.zip", 437, {"win\\path\\file.txt"}},
        // Two of these fields are stale and must lose to the stored cp437 names.
        CorpusCase{"external/libarchive-7075-utf8-paths.zip", 437,
                   {"File 1.txt", U8(u8"File 2 - ö.txt"), U8(u8"File 3 - ä.txt"), U8(u8"File 4 - å.txt")}},
        CorpusCase{"legacy/sharpcompress-implode.zip", 866, {"EXE/TEST.EXE", "JPG/TEST.JPG", U8(u8"ΓÑßΓ.txt")}},
        CorpusCase{"external/sharpcompress-deflate64.zip", 866,
                   {"Empty/", "exe/", "exe/test.exe", "jpg/", "jpg/test.jpg", U8(u8"тест.txt")}},
        CorpusCase{"tools/7zz-localcp-unicode-extra.zip", 437,
                   {U8(u8"café/"), U8(u8"café/crème brûlée.txt"), U8(u8"Ελληνικά.txt"), U8(u8"Привет мир.txt"),
                    U8(u8"日本語ファイル.txt")}},
        CorpusCase{"tools/set2/infozip-utf8-names.zip", 437,
                   {U8(u8"Ñoño/"), U8(u8"Ñoño/año.txt"), U8(u8"Доброе утро.txt"), U8(u8"한국어.txt"),
                    U8(u8"smörgåsbord.txt")}}),
    [](const auto& p) {
      std::string n = p.param.archive;
      std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return n;
    });

}  // namespace
}  // namespace vt
