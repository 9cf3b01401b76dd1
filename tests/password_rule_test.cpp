// One password rule: whichever way a password reaches the component (its
// Password, its Passwords list, the OnGetPassword event) the same byte forms
// are tried in the same order, and the text is what is remembered.
//
// The archives under data/passwords were made on Linux with LC_ALL=C.UTF-8 and
// PW=kToolPassword, over a.txt and b.txt holding kFirst and kSecond:
//   zip -X -P "$PW" infozip-traditional.zip a.txt b.txt
//   bsdtar --format zip --options zip:encryption=traditional --passphrase "$PW" -cf bsdtar-traditional.zip a.txt b.txt
//   bsdtar --format zip --options zip:encryption=aes256 --passphrase "$PW" -cf bsdtar-aes256.zip a.txt b.txt
// No tool here writes an archive from a DOS or Windows host; those are built
// with the test builder, the password given in the code page's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"
#include "unzip.h"
#include "zip_builder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::Hex;
using test::U8;

const std::string kFirst = "first entry, opened by the password\n";
const std::string kSecond = "second entry, opened by the remembered password\n";

constexpr uint16_t kUtf8Flag = 0x0800;

// --- the forms themselves ------------------------------------------------------

struct FormsCase {
  const char* what;
  std::string password;
  uint16_t bitFlag;
  int host;
  uint32_t oem, ansi;
  std::vector<std::pair<uint32_t, std::string>> expected;  // code page, bytes
};

TEST(PasswordForms, FollowTheEntrysHostAndFlag) {
  const std::string privet = U8(u8"Пароль");
  const std::string grosse = U8(u8"Grüße-Ω");
  const std::string asGivenOnly = "as given only";
  const std::vector<FormsCase> cases = {
      {"MS-DOS host: OEM, then ANSI", privet, 0, 0, 866, 1251,
       {{kPasswordAsGiven, privet}, {866, Hex("8fa0e0aeabec")}, {1251, Hex("cfe0f0eeebfc")}}},
      {"a character the page lacks becomes '?'", grosse, 0, 0, 437, 1252,
       {{kPasswordAsGiven, grosse}, {437, Hex("477281e1652dea")}, {1252, Hex("4772fcdf652d3f")}}},
      {"NTFS as Info-ZIP numbers it", privet, 0, 11, 866, 1251,
       {{kPasswordAsGiven, privet}, {866, Hex("8fa0e0aeabec")}, {1251, Hex("cfe0f0eeebfc")}}},
      {"NTFS as PKWARE numbers it", privet, 0, 10, 866, 1251,
       {{kPasswordAsGiven, privet}, {866, Hex("8fa0e0aeabec")}, {1251, Hex("cfe0f0eeebfc")}}},
      {"VFAT", privet, 0, 14, 866, 1251,
       {{kPasswordAsGiven, privet}, {866, Hex("8fa0e0aeabec")}, {1251, Hex("cfe0f0eeebfc")}}},
      {"OS/2 HPFS", privet, 0, 6, 866, 1251,
       {{kPasswordAsGiven, privet}, {866, Hex("8fa0e0aeabec")}, {1251, Hex("cfe0f0eeebfc")}}},
      {"no central record to name the host", privet, 0, kHostUnknown, 866, 1251,
       {{kPasswordAsGiven, privet}, {866, Hex("8fa0e0aeabec")}, {1251, Hex("cfe0f0eeebfc")}}},
      {"the entry declares UTF-8", privet, kUtf8Flag | 0x0009, 0, 866, 1251, {{kPasswordAsGiven, privet}}},
      {"Unix host", privet, 0, 3, 866, 1251, {{kPasswordAsGiven, privet}}},
      {"macOS host", privet, 0, 19, 866, 1251, {{kPasswordAsGiven, privet}}},
      {"ASCII has one form", "S3cret pw", 0, 0, 866, 1251, {{kPasswordAsGiven, "S3cret pw"}}},
      {"bytes that are not UTF-8 are the form", Hex("cfe0f0"), 0, 0, 866, 1251,
       {{kPasswordAsGiven, Hex("cfe0f0")}}},
      {"two pages that agree give one form", privet, 0, 0, 866, 866,
       {{kPasswordAsGiven, privet}, {866, Hex("8fa0e0aeabec")}}},
      {"a page that is UTF-8 adds nothing", privet, 0, 0, 65001, 1251,
       {{kPasswordAsGiven, privet}, {1251, Hex("cfe0f0eeebfc")}}},
      {"an unknown page adds nothing", privet, 0, 0, 99999, 1251,
       {{kPasswordAsGiven, privet}, {1251, Hex("cfe0f0eeebfc")}}},
      {"no password, no form", "", 0, 0, 866, 1251, {}},
  };
  for (const FormsCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<uint32_t, std::string>> got;
    for (const TPasswordForm& f : TraditionalPasswordForms(c.password, c.bitFlag, c.host, c.oem, c.ansi))
      got.emplace_back(f.CodePage, f.Bytes);
    EXPECT_EQ(got, c.expected);
  }
}

// --- routes x archives ------------------------------------------------------------

enum class Route { Property, List, Event };

const char* RouteName(Route r) {
  switch (r) {
    case Route::Property: return "Password";
    case Route::List: return "Passwords";
    case Route::Event: return "OnGetPassword";
  }
  return "?";
}

struct ArchiveCase {
  const char* what;
  std::string password;  // the text a user types (UTF-8)
  uint32_t oem = 437, ansi = 1252;
  std::string fixture{};  // under data/passwords; else built from `entries`
  std::vector<test::BuildEntry> entries{};
};

std::vector<test::BuildEntry> TwoEntries(const std::string& bytes, uint8_t host, uint16_t localFlags = 0) {
  std::vector<test::BuildEntry> entries = {{.name = "a.txt", .data = kFirst, .password = bytes, .host = host},
                                           {.name = "b.txt", .data = kSecond, .password = bytes, .host = host}};
  if (localFlags != 0)
    for (auto& e : entries) e.localFlags = static_cast<uint16_t>(flag::kEncrypted | localFlags);
  return entries;
}

const std::string kToolPassword = U8(u8"Пароль-Ωμέγα");

std::vector<ArchiveCase> OpeningArchives() {
  return {
      {"Info-ZIP zip, traditional", kToolPassword, 437, 1252, "infozip-traditional.zip"},
      {"bsdtar, traditional", kToolPassword, 437, 1252, "bsdtar-traditional.zip"},
      {"bsdtar, AES-256", kToolPassword, 437, 1252, "bsdtar-aes256.zip"},
      {"MS-DOS host, CP866", U8(u8"Пароль"), 866, 1251, "", TwoEntries(Hex("8fa0e0aeabec"), 0)},
      {"MS-DOS host, CP437", U8(u8"Grüße-Ω"), 437, 1252, "", TwoEntries(Hex("477281e1652dea"), 0)},
      {"MS-DOS host, ANSI 1252", U8(u8"Grüße"), 437, 1252, "", TwoEntries(Hex("4772fcdf65"), 0)},
      {"NTFS host, ANSI 1251", U8(u8"Пароль"), 866, 1251, "", TwoEntries(Hex("cfe0f0eeebfc"), 11)},
      {"MS-DOS host, UTF-8 bytes", U8(u8"Пароль"), 866, 1251, "", TwoEntries(U8(u8"Пароль"), 0)},
      {"UTF-8 flag, UTF-8 bytes", U8(u8"Пароль"), 866, 1251, "", TwoEntries(U8(u8"Пароль"), 0, kUtf8Flag)},
  };
}

// One component over one archive, wired to record what it reports.
class PasswordRun {
 public:
  PasswordRun() {
    zip.OnError = [this](TZipCommon&, const std::string&, const std::string&, const std::string&, int32_t code) {
      errors.push_back(code);
    };
    zip.SetExtractDir(Out().string());
    zip.SetFileSpec({"*.*"});
  }

  void Open(const ArchiveCase& c) {
    std::string path;
    if (!c.fixture.empty()) {
      path = std::string(VT_TEST_DATA_DIR) + "/passwords/" + c.fixture;
    } else {
      path = folder.File("built.zip");
      test::WriteFile(path, test::BuildZip(c.entries));
    }
    Open(path, c.oem, c.ansi);
  }
  void Open(const std::string& path, uint32_t oem, uint32_t ansi) {
    zip.SetArchiveFile(path);
    ASSERT_FALSE(zip.ArchiveFile.empty()) << path;
    zip.Engine.Settings.OemCodePage = oem;
    zip.Engine.Settings.AnsiCodePage = ansi;
  }

  // Gives the password by `route`; the event counts how often it is asked.
  void Give(Route route, const std::string& password) {
    switch (route) {
      case Route::Property: zip.SetPassword(password); break;
      case Route::List: zip.SetPasswords({"not this one", password}); break;
      case Route::Event:
        zip.OnGetPassword = [this, password](TZipCommon&, const std::string&, std::string& pw, TSeedKeyRecord&,
                                             TSeedKeyRecord&, bool&) {
          ++asked;
          pw = password;
        };
        break;
    }
  }

  fs::path Out() const { return folder.Path() / "out"; }
  std::string Extracted(const std::string& name) const {
    const fs::path p = Out() / name;
    return fs::exists(p) ? test::Slurp(p.string()) : std::string("<missing>");
  }

  test::TempFolder folder;
  TUnZip zip;
  std::vector<int32_t> errors;
  int asked = 0;
};

TEST(PasswordRule, EveryRouteOpensEveryArchive) {
  for (const ArchiveCase& c : OpeningArchives()) {
    for (Route route : {Route::Property, Route::List, Route::Event}) {
      SCOPED_TRACE(std::string(c.what) + " by " + RouteName(route));
      PasswordRun run;
      run.Open(c);
      run.Give(route, c.password);
      EXPECT_EQ(run.zip.Extract(), 2);
      EXPECT_EQ(run.Extracted("a.txt"), kFirst);
      EXPECT_EQ(run.Extracted("b.txt"), kSecond);
      EXPECT_EQ(run.errors, std::vector<int32_t>{});
      // The second entry is opened by what the first left behind: the text.
      EXPECT_EQ(run.zip.Password(), c.password);
      if (route == Route::Event) {
        EXPECT_EQ(run.asked, 1);
        EXPECT_EQ(run.zip.Passwords, std::vector<std::string>{c.password});
      }
    }
  }
}

TEST(PasswordRule, FormsTheEntryRulesOutAreNotTried) {
  const std::vector<ArchiveCase> cases = {
      {"UTF-8 flag, CP866 bytes", U8(u8"Пароль"), 866, 1251, "", TwoEntries(Hex("8fa0e0aeabec"), 0, kUtf8Flag)},
      {"Unix host, CP866 bytes", U8(u8"Пароль"), 866, 1251, "", TwoEntries(Hex("8fa0e0aeabec"), 3)},
  };
  for (const ArchiveCase& c : cases) {
    for (Route route : {Route::Property, Route::List, Route::Event}) {
      SCOPED_TRACE(std::string(c.what) + " by " + RouteName(route));
      PasswordRun run;
      run.Open(c);
      run.Give(route, c.password);
      run.zip.Extract();
      EXPECT_FALSE(fs::exists(run.Out() / "a.txt"));
      EXPECT_FALSE(fs::exists(run.Out() / "b.txt"));
      EXPECT_NE(run.errors, std::vector<int32_t>{});
    }
  }
}

// A password that opened a code-page archive through the event is remembered
// as text: the list holds it as typed, and the same component then opens an
// archive made with its UTF-8 bytes without asking again.
TEST(PasswordRule, TheRememberedPasswordIsTheText) {
  const std::string password = U8(u8"Пароль");
  PasswordRun run;
  run.Open({"", password, 866, 1251, "", TwoEntries(Hex("8fa0e0aeabec"), 0)});
  run.Give(Route::Event, password);
  ASSERT_EQ(run.zip.Extract(), 2);
  ASSERT_EQ(run.asked, 1);
  EXPECT_EQ(run.zip.Passwords, std::vector<std::string>{password});

  fs::remove_all(run.Out());
  const std::string utf8Path = run.folder.File("utf8.zip");
  test::WriteFile(utf8Path, test::BuildZip(TwoEntries(password, 3)));
  run.Open(utf8Path, 866, 1251);
  EXPECT_EQ(run.zip.Extract(), 2);
  EXPECT_EQ(run.asked, 1);
  EXPECT_EQ(run.Extracted("b.txt"), kSecond);
  EXPECT_EQ(run.errors, std::vector<int32_t>{});
}

// The 11 bytes in front of the check byte, varied by `seed`.
uint8_t HeaderByte(uint32_t seed, int i) {
  return static_cast<uint8_t>((seed >> (i % 4 * 8)) ^ static_cast<uint32_t>(i));
}

// Enciphers an encryption header made from `seed` and `check`, then `plain`,
// under `password`, into `out`.
void Encipher(uint8_t* out, const std::string& password, uint32_t seed, uint8_t check, const std::string& plain) {
  TCipherState s;
  InitKeysFromPassword(s, password);
  for (int i = 0; i < 11; ++i) out[i] = EncryptByte(s.DataWorking, HeaderByte(seed, i));
  out[11] = EncryptByte(s.DataWorking, check);
  for (size_t i = 0; i < plain.size(); ++i) out[12 + i] = EncryptByte(s.DataWorking, static_cast<uint8_t>(plain[i]));
}

// In an archive made in a code page, once that form opened an entry the next
// entries try it first: another form that passes some entry's one-byte check
// by chance (once in 256) is not taken for the password.
TEST(PasswordRule, TheFormThatOpenedAnEntryIsTriedFirst) {
  const std::string password = U8(u8"Пароль");
  const std::string cp866 = Hex("8fa0e0aeabec");
  const std::string trap = "third entry, whose check byte the UTF-8 form passes by chance\n";
  const uint32_t crc =
      Crc32Update(kCrcMask, reinterpret_cast<const uint8_t*>(trap.data()), trap.size()) ^ kCrcMask;
  const auto check = static_cast<uint8_t>(crc >> 24);
  // An encryption header, enciphered with the CP866 form, that the UTF-8
  // form passes.
  uint32_t seed = 0;
  for (;; ++seed) {
    ASSERT_LT(seed, 100000u);
    uint8_t header[24] = {};
    Encipher(header + 12, cp866, seed, check, "");
    TCipherState probe;
    if (TestEncryptionHeader(probe, header, 0, crc, password, 0)) break;
  }
  std::vector<test::BuildEntry> entries = TwoEntries(cp866, 0);
  entries.push_back({.name = "c.txt", .data = trap, .password = cp866, .host = 0});
  std::vector<uint8_t> bytes = test::BuildZip(entries);
  Encipher(bytes.data() + test::ListEntries(bytes).at(2).dataOffset, cp866, seed, check, trap);

  for (Route route : {Route::Property, Route::List, Route::Event}) {
    SCOPED_TRACE(RouteName(route));
    PasswordRun run;
    const std::string path = run.folder.File("trap.zip");
    test::WriteFile(path, bytes);
    run.Open(path, 866, 1251);
    run.Give(route, password);
    EXPECT_EQ(run.zip.Extract(), 3);
    EXPECT_EQ(run.Extracted("c.txt"), trap);
    EXPECT_EQ(run.errors, std::vector<int32_t>{});
  }
}

}  // namespace
}  // namespace vt
