// Stored names as they reach the disk: a colon is an ordinary character on
// POSIX, a backslash separates folders only where the entry's writer meant it
// to, and no name is cut short, however long. Every case extracts a whole
// archive built here into a folder of its own and compares everything in that
// folder afterwards, so a name that lands anywhere else shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "byte_order.h"
#include "crc.h"
#include "os.h"
#include "records.h"
#include "test_util.h"
#include "unzip.h"
#include "zip_builder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kMsDos = 0;
constexpr uint8_t kUnix = 3;
constexpr uint8_t kNtfs = 11;
constexpr uint8_t kVfat = 14;
constexpr uint8_t kMacOs = 19;

// Path below the extraction folder ('/' between folders) -> content; folders
// end in '/' and have no content.
using Tree = std::map<std::string, std::string>;

std::string ContentOf(const std::string& name) { return "entry " + name; }

test::BuildEntry Entry(const std::string& name, uint8_t host) {
  test::BuildEntry e;
  e.name = name;
  e.data = ContentOf(name);
  e.host = host;
  e.externalAttr = host == kUnix ? (0100644u << 16) : 0x20u;
  return e;
}

// An Info-ZIP Unicode path field (0x7075) that names `path` for the stored
// name `stored` (its CRC matches, so it is believed).
std::vector<uint8_t> UnicodePathField(const std::string& stored, const std::string& path) {
  std::vector<uint8_t> field(9 + path.size());
  StoreLE16(field.data(), extra_id::kUnicodePath);
  StoreLE16(field.data() + 2, static_cast<uint16_t>(5 + path.size()));
  field[4] = 1;
  StoreLE32(field.data() + 5,
            Crc32Update(kCrcMask, reinterpret_cast<const uint8_t*>(stored.data()), stored.size()) ^ kCrcMask);
  std::copy(path.begin(), path.end(), field.begin() + 9);
  return field;
}

// The local headers and data alone, as an archive cut before its directory
// leaves them: no central record, so no host system for any name.
std::vector<uint8_t> LocalHeadersOnly(std::vector<uint8_t> zip) {
  zip.resize(LoadLE32(&zip[zip.size() - TEnd::kSize + 16]));
  return zip;
}

// What a file tree holding `files` looks like, the folders on their way included.
Tree WithFolders(const Tree& files) {
  Tree tree = files;
  for (const auto& [path, content] : files)
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      tree.emplace(path.substr(0, slash + 1), "");
  return tree;
}

// Extracts `zip` with stored folders into a fresh folder and returns all that
// is in it afterwards.
Tree ExtractAll(const std::vector<uint8_t>& zip, const std::function<void(TUnZip&)>& configure = {}) {
  test::TempFolder tmp;
  const std::string archive = tmp.File("names.zip");
  const fs::path out = tmp.Path() / "out";
  fs::create_directories(out);
  test::WriteFile(archive, zip);

  TUnZip z;
  z.SetArchiveFile(test::EngineForm(archive));
  z.SetExtractDir(test::EngineForm(out.string()));
  z.SetFileSpec({"*.*"});
  z.UseStoredDirs = true;
  z.CreateStoredDirs = true;
  if (configure) configure(z);
  z.Extract();

  Tree tree;
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
    const std::string below = fs::relative(it->path(), out).generic_string();
    if (it->is_directory())
      tree.emplace(below + "/", "");
    else
      tree.emplace(below, test::Slurp(it->path().string()));
  }
  return tree;
}

// ---------------------------------------------------------------------------
// Colons and backslashes

struct NameCase {
  const char* label;
  std::string stored;
  uint8_t host;
  // Where the entry lands below the extraction folder, '/' between folders
  // (a '\' is a character of the name); empty: nowhere, the name is refused.
  std::string expected;
  std::string unicodePath{};  // non-empty: a matching 0x7075 field with this path
  bool localOnly = false;
};

std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.label; }

class StoredNameOnDisk : public ::testing::TestWithParam<NameCase> {};

TEST_P(StoredNameOnDisk, LandsWhereExpected) {
  const NameCase& c = GetParam();
  test::BuildEntry e = Entry(c.stored, c.host);
  if (!c.unicodePath.empty()) e.extra = UnicodePathField(c.stored, c.unicodePath);
  std::vector<uint8_t> zip = test::BuildZip({e});
  if (c.localOnly) zip = LocalHeadersOnly(std::move(zip));

  const Tree want = c.expected.empty() ? Tree{} : WithFolders({{c.expected, ContentOf(c.stored)}});
  EXPECT_EQ(ExtractAll(zip), want);
}

#ifndef _WIN32
// What unzip makes of each of these names on the same system (it drops a
// leading ".." where this engine refuses the name).
INSTANTIATE_TEST_SUITE_P(
    Posix, StoredNameOnDisk,
    ::testing::Values(
        // A colon is a character of the name, wherever it stands.
        NameCase{"ColonInFileName", "log 12:30.txt", kUnix, "log 12:30.txt"},
        NameCase{"ColonInFileNameBelowFolder", "dir/a:b.txt", kUnix, "dir/a:b.txt"},
        NameCase{"ColonInFolderName", "12:30/log.txt", kUnix, "12:30/log.txt"},
        NameCase{"SeveralColons", "a:b:c/d:e.txt", kNtfs, "a:b:c/d:e.txt"},
        NameCase{"DriveLetterIsAFolderName", "C:/dir/x.txt", kMsDos, "C:/dir/x.txt"},
        NameCase{"DriveLetterWithoutRoot", "C:relative.txt", kMsDos, "C:relative.txt"},
        NameCase{"DriveLetterWithBackslashes", "C:\\dos\\drive.txt", kMsDos, "C:/dos/drive.txt"},
        NameCase{"ColonBeforeDosSeparator", "12:30\\log.txt", kMsDos, "12:30/log.txt"},
        // An MS-DOS writer separates with '\' when it uses no '/'.
        NameCase{"DosBackslashes", "dos\\sub\\file.txt", kMsDos, "dos/sub/file.txt"},
        NameCase{"DosLeadingBackslashIsARoot", "\\lead.txt", kMsDos, "lead.txt"},
        NameCase{"DosBackslashStillClimbs", "..\\..\\up.txt", kMsDos, ""},
        // A name with both came from a writer that separates with '/'.
        NameCase{"DosMixedKeepsBackslash", "mixed\\part/file.txt", kMsDos, "mixed\\part/file.txt"},
        NameCase{"DosMixedDotsAreNoParent", "a/..\\../mixed.txt", kMsDos, "a/..\\../mixed.txt"},
        // Every other host's '\' is part of the name.
        NameCase{"UnixBackslash", "a\\b.txt", kUnix, "a\\b.txt"},
        NameCase{"UnixBackslashBelowFolder", "unix/dir\\name.txt", kUnix, "unix/dir\\name.txt"},
        NameCase{"UnixLeadingBackslash", "\\lead.txt", kUnix, "\\lead.txt"},
        NameCase{"UnixTrailingBackslash", "trail\\", kUnix, "trail\\"},
        NameCase{"UnixBackslashDotsAreNoParent", "..\\..\\up.txt", kUnix, "..\\..\\up.txt"},
        NameCase{"NtfsBackslash", "ntfs\\file.txt", kNtfs, "ntfs\\file.txt"},
        NameCase{"VfatBackslash", "vfat\\file.txt", kVfat, "vfat\\file.txt"},
        NameCase{"MacOsBackslash", "osx\\file.txt", kMacOs, "osx\\file.txt"},
        // The Unicode path field's name is the one the rule looks at.
        NameCase{"DosUnicodePath", "a\\b.txt", kMsDos, "\xC3\xBC/b.txt", "\xC3\xBC\\b.txt"},
        NameCase{"DosUnicodePathWithSlash", "a\\b.txt", kMsDos, "\xC3\xBC/b\\c.txt", "\xC3\xBC/b\\c.txt"},
        NameCase{"UnixUnicodePath", "a\\b.txt", kUnix, "\xC3\xBC\\b.txt", "\xC3\xBC\\b.txt"},
        // Without its central record no host vouches for a '\'.
        NameCase{"LocalHeaderBackslash", "loc\\al.txt", kMsDos, "loc\\al.txt", {}, true},
        NameCase{"LocalHeaderSlash", "loc/al.txt", kMsDos, "loc/al.txt", {}, true},
        NameCase{"LocalHeaderColon", "log 12:30.txt", kMsDos, "log 12:30.txt", {}, true}),
    [](const ::testing::TestParamInfo<NameCase>& param) { return std::string(param.param.label); });

// The engine form the decoder hands on, which masks and the output path both
// work on: a '\' that is a character travels as os::kLiteralBackslash.
TEST(StoredNameDecoding, BackslashBecomesALiteralWhereItIsACharacter) {
  constexpr int kNoCentral = -1;
  const std::string lb = os::kLiteralBackslash;
  const std::string sjisHyo = "\x95\x5C";          // U+8868 in code page 932: 0x5C is its second byte
  const std::string hyo = "\xE8\xA1\xA8";           // the same character in UTF-8
  struct Case {
    int host;
    uint32_t codePage;  // OEM and ANSI alike
    std::string raw;
    std::string want;
  } cases[] = {
      {kMsDos, 437, "a\\b.txt", "a\\b.txt"},
      {kMsDos, 437, "a\\b/c.txt", "a" + lb + "b\\c.txt"},
      {kUnix, 437, "a\\b.txt", "a" + lb + "b.txt"},
      {kNtfs, 437, "x/y\\z", "x\\y" + lb + "z"},
      {kNoCentral, 437, "a\\b", "a" + lb + "b"},
      {kUnix, 437, "log 12:30.txt", "log 12:30.txt"},
      // Decided on the decoded name: half a character is no backslash.
      {kMsDos, 932, sjisHyo + "\\" + sjisHyo + ".txt", hyo + "\\" + hyo + ".txt"},
      {kUnix, 932, sjisHyo + ".txt", hyo + ".txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.host << " " << c.raw);
    TZipCommon z;
    z.Engine.Settings.OemCodePage = c.codePage;
    z.Engine.Settings.AnsiCodePage = c.codePage;
    TCentral central;
    central.VersionMadeBy = static_cast<uint16_t>(((c.host < 0 ? 0 : c.host) << 8) | 20);
    const TCentral* header = c.host == kNoCentral ? nullptr : &central;
    EXPECT_EQ(z.DecodeUTF8Str(TArcType::atZip, header, false, TUnicodeFilenames::ufNone, false, c.raw), c.want);
  }
}

// The same stored name is two different paths for two hosts; masks see the
// engine's form of each, where a literal backslash is one character and no
// separator.
TEST(StoredNameMasks, LiteralBackslashIsOneCharacterOfTheFileName) {
  const std::vector<uint8_t> zip = test::BuildZip({Entry("a\\b.txt", kUnix), Entry("a\\b.txt", kMsDos)});
  const std::string literal = std::string("a") + os::kLiteralBackslash + "b.txt";
  const Tree unixOne{{"a\\b.txt", ContentOf("a\\b.txt")}};
  const Tree dosOne = WithFolders({{"a/b.txt", ContentOf("a\\b.txt")}});
  Tree both = unixOne;
  both.insert(dosOne.begin(), dosOne.end());
  struct Case {
    const char* label;
    std::vector<std::string> masks;
    std::vector<std::string> exclude;
    Tree want;
  } cases[] = {
      {"every name", {"*.*"}, {}, both},
      {"'?' takes the backslash", {"a?b.txt"}, {}, unixOne},
      {"the literal name itself", {literal}, {}, unixOne},
      {"the folder a", {"a\\*.*"}, {}, dosOne},
      {"excluded with '?'", {"*.*"}, {"a?b.txt"}, dosOne},
      {"excluded by its literal name", {"*.*"}, {literal}, dosOne},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ExtractAll(zip,
                         [&](TUnZip& z) {
                           z.SetFileSpec(c.masks);
                           z.SetExcludeSpec(c.exclude);
                         }),
              c.want);
  }
}
#else
// Windows separates at every backslash, whoever wrote it.
INSTANTIATE_TEST_SUITE_P(
    Windows, StoredNameOnDisk,
    ::testing::Values(NameCase{"DosBackslashes", "dos\\sub\\file.txt", kMsDos, "dos/sub/file.txt"},
                      NameCase{"UnixBackslash", "a\\b.txt", kUnix, "a/b.txt"},
                      NameCase{"NtfsBackslash", "ntfs\\file.txt", kNtfs, "ntfs/file.txt"},
                      NameCase{"LocalHeaderBackslash", "loc\\al.txt", kMsDos, "loc/al.txt", {}, true}),
    [](const ::testing::TestParamInfo<NameCase>& param) { return std::string(param.param.label); });
#endif

// ---------------------------------------------------------------------------
// Long names

// Two 600-byte paths whose first 520 bytes are the same: each component stays
// within what a file system takes, the whole only beyond the old 511-byte cut.
std::vector<std::string> TwoLongPaths() {
  const std::string common = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(118, 'f');
  std::vector<std::string> paths;
  for (const char tail : {'1', '2'}) {
    std::string path = common + std::string(600 - common.size() - 4, tail) + ".txt";
    paths.push_back(path);
  }
  return paths;
}

TEST(StoredNameLength, PathsDifferingPastByte511StayTwoFiles) {
  const std::vector<std::string> paths = TwoLongPaths();
  ASSERT_EQ(paths[0].size(), 600u);
  ASSERT_EQ(paths[0].compare(0, 520, paths[1], 0, 520), 0);
  const Tree want = WithFolders({{paths[0], ContentOf(paths[0])}, {paths[1], ContentOf(paths[1])}});
  struct Case {
    const char* label;
    std::function<test::BuildEntry(const std::string&)> make;
  } cases[] = {
      {"stored names", [](const std::string& path) { return Entry(path, kUnix); }},
      // The field carries the long path for a short stored name.
      {"Unicode path fields",
       [](const std::string& path) {
         const std::string stored = path.substr(path.size() - 5);  // "1.txt", "2.txt"
         test::BuildEntry e = Entry(stored, kUnix);
         e.data = ContentOf(path);
         e.extra = UnicodePathField(stored, path);
         return e;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ExtractAll(test::BuildZip({c.make(paths[0]), c.make(paths[1])})), want);
  }
}

// 255 bytes is as long as a name gets on the usual file systems; UTF-8
// characters count by their bytes.
TEST(StoredNameLength, ComponentOf255BytesExtracts) {
  std::string component;
  for (int i = 0; i < 100; ++i) component += "\xD0\xB6";  // U+0436, two bytes
  component += std::string(55, 'n');
  ASSERT_EQ(component.size(), 255u);
  for (const std::string& path : {component, "dir/" + component, component + "/" + component}) {
    SCOPED_TRACE(path.size());
    EXPECT_EQ(ExtractAll(test::BuildZip({Entry(path, kUnix)})), WithFolders({{path, ContentOf(path)}}));
  }
}

}  // namespace
}  // namespace vt
