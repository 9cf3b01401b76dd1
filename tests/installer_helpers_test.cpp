// The rules inside the setup program's system helpers: version names, process-name
// matching, path cutting, folder chains, the special-folder table, destination folders.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AdditionalFunctionsRules.h"

namespace {

TEST(WindowsVersionName, FollowsTheTable) {
  struct Case {
    unsigned major, minor, platform;
    const char* name;
  };
  const std::vector<Case> cases = {
      {4, 0, rules::kPlatformWin9x, "Windows 95"},
      {4, 0, rules::kPlatformNT, "Windows NT 4.0"},
      {4, 0, 0, ""},  // Win32s: neither 4.0 row
      {4, 10, rules::kPlatformWin9x, "Windows 98"},
      {4, 10, rules::kPlatformNT, "Windows 98"},
      {4, 90, rules::kPlatformWin9x, "Windows Me"},
      {3, 51, rules::kPlatformNT, "Windows NT 3.51"},
      {5, 0, rules::kPlatformNT, "Windows 2000"},
      {5, 1, rules::kPlatformNT, "Windows XP"},
      {5, 2, rules::kPlatformNT, ""},
      {6, 0, rules::kPlatformNT, "Windows Vista"},
      {6, 1, rules::kPlatformNT, "Windows 7"},
      {6, 2, rules::kPlatformNT, "Windows 8"},
      {6, 3, rules::kPlatformNT, "Windows 8.1"},
      {6, 4, rules::kPlatformNT, ""},
      {10, 0, rules::kPlatformNT, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules::WindowsVersionName(c.major, c.minor, c.platform), c.name)
        << c.major << "." << c.minor << " platform " << c.platform;
  }
}

TEST(ExeNameMatches, ByFileNameOrWholeNameIgnoringCaseOfAtoZ) {
  struct Case {
    const char* snapshot;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"KS_Pagelume.exe", true},
      {"ks_pagelume.EXE", true},
      {"C:\\Program Files\\Kestrova\\KS_Pagelume.exe", true},
      {"D:KS_Pagelume.exe", true},  // the colon also ends a folder part
      {"\\\\server\\share\\ks_PAGELUME.exe", true},
      {"KS_Pagelume.exe.bak", false},
      {"XKS_Pagelume.exe", false},
      {"KS_Pagelume", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(rules::ExeNameMatches(c.snapshot, "KS_Pagelume.exe"), c.matches) << c.snapshot;
  // Letters beyond a to z compare exactly as they are.
  EXPECT_FALSE(rules::ExeNameMatches("ärger.exe", "ÄRGER.EXE"));
  EXPECT_TRUE(rules::ExeNameMatches("ärger.exe", "äRGER.EXE"));
  // A wanted name with a path matches a whole snapshot name only.
  EXPECT_TRUE(rules::ExeNameMatches("c:\\a\\x.exe", "C:\\A\\X.EXE"));
  EXPECT_FALSE(rules::ExeNameMatches("x.exe", "C:\\A\\X.EXE"));
}

TEST(FolderChain, CreatesFromTheRootDown) {
  using Chain = std::vector<std::string>;
  EXPECT_EQ(rules::FolderChain("C:\\A\\B\\C"), (Chain{"C:\\", "C:\\A\\", "C:\\A\\B\\", "C:\\A\\B\\C\\"}));
  EXPECT_EQ(rules::FolderChain("C:\\A\\B\\C\\"), (Chain{"C:\\", "C:\\A\\", "C:\\A\\B\\", "C:\\A\\B\\C\\"}));
  EXPECT_EQ(rules::FolderChain("Kestrova"), (Chain{"Kestrova\\"}));
  EXPECT_EQ(rules::FolderChain("\\\\srv\\share\\d"),
            (Chain{"\\", "\\\\", "\\\\srv\\", "\\\\srv\\share\\", "\\\\srv\\share\\d\\"}));
  EXPECT_TRUE(rules::FolderChain("").empty());
  EXPECT_TRUE(rules::FolderChain("\\").empty());
}

TEST(NextPathComponent, CutsOneComponentOffTheFront) {
  struct Case {
    const char* path;
    const char* component;
    const char* rest;
  };
  const std::vector<Case> cases = {
      {"C:\\A\\B", "C:", "A\\B"},
      {"A\\B", "A", "B"},
      {"B", "B", ""},
      {"", "", ""},
      {"\\\\server\\share\\dir", "\\\\server\\share", "dir"},
      {"\\\\server\\share", "\\\\server\\share", ""},
      {"\\\\server", "\\\\server", ""},
      {"C:\\", "C:", ""},
  };
  for (const Case& c : cases) {
    std::string remaining = c.path;
    EXPECT_EQ(rules::NextPathComponent(remaining), c.component) << c.path;
    EXPECT_EQ(remaining, c.rest) << c.path;
  }
}

TEST(LongPathForm, AsksForEachPrefixAndKeepsWhatItCannotFind) {
  // What the disk holds: the long names of some prefixes.
  const std::map<std::string, std::string> disk = {
      {"C:\\PROGRA~1", "Program Files"},
      {"C:\\Program Files\\KESTRO~1", "Kestrova"},
      {"C:\\Users", "Users"},
      {"\\\\srv\\share\\DOCUME~1", "Documents"},
  };
  std::vector<std::string> asked;
  auto lookup = [&](const std::string& path) {
    asked.push_back(path);
    const auto found = disk.find(path);
    return found != disk.end() ? found->second : std::string(rules::LastComponent(path));
  };
  EXPECT_EQ(rules::LongPathForm("C:\\PROGRA~1\\X", lookup), "C:\\Program Files\\X");
  EXPECT_EQ(asked, (std::vector<std::string>{"C:\\PROGRA~1", "C:\\Program Files\\X"}));
  EXPECT_EQ(rules::LongPathForm("C:\\PROGRA~1\\KESTRO~1\\", lookup), "C:\\Program Files\\Kestrova");
  EXPECT_EQ(rules::LongPathForm("\\\\srv\\share\\DOCUME~1", lookup), "\\\\srv\\share\\Documents");
  // One component still goes through the loop once and gets its backslash.
  EXPECT_EQ(rules::LongPathForm("C:", lookup), "C:\\");
  EXPECT_EQ(rules::LongPathForm("C:\\Users\\", lookup), "C:\\Users");
}

TEST(PathText, TrimAndTrailingBackslash) {
  EXPECT_EQ(rules::TrimSpacesAndControls(" \t C:\\Temp\\\r\n"), "C:\\Temp\\");
  EXPECT_EQ(rules::TrimSpacesAndControls("C:\\Мои файлы\\"), "C:\\Мои файлы\\");
  EXPECT_EQ(rules::TrimSpacesAndControls("   "), "");
  EXPECT_EQ(rules::IncludeTrailingBackslash("C:\\Temp"), "C:\\Temp\\");
  EXPECT_EQ(rules::IncludeTrailingBackslash("C:\\Temp\\"), "C:\\Temp\\");
  EXPECT_EQ(rules::IncludeTrailingBackslash(""), "\\");
  EXPECT_EQ(rules::ExcludeTrailingBackslash("C:\\Temp\\"), "C:\\Temp");
  EXPECT_EQ(rules::LastComponent("C:\\a\\b"), "b");
  EXPECT_EQ(rules::LastComponent("C:\\"), "");
}

TEST(SpecialFolderCsidl, AllThirtyFourKinds) {
  const std::vector<int> expected = {5,  35, 26, 38, 46, 36, 0,  2,  6,  7,  8,  9,  11, 16, 20, 21, 22,
                                     23, 24, 25, 27, 53, 54, 55, 13, 39, 14, 42, 43, 44, 56, 37, 41};
  for (std::size_t kind = 0; kind < expected.size(); ++kind) {
    const auto csidl = rules::SpecialFolderCsidl(static_cast<std::uint8_t>(kind));
    ASSERT_TRUE(csidl) << "kind " << kind;
    EXPECT_EQ(*csidl, expected[kind]) << "kind " << kind;
  }
  // Kind 33 is the temporary folder, which is not a shell folder; nothing beyond it.
  EXPECT_EQ(rules::kTempFolderKind, 33);
  EXPECT_FALSE(rules::SpecialFolderCsidl(33));
  EXPECT_FALSE(rules::SpecialFolderCsidl(34));
  EXPECT_FALSE(rules::SpecialFolderCsidl(255));
}

TEST(Destination, DefaultAndBrowsedFolders) {
  using D = rules::TDestination;
  const std::string name = "Kestrova Van Torel";
  EXPECT_EQ(rules::DefaultDestination("C:\\Program Files\\", name),
            (D{"C:\\Program Files\\Kestrova\\Kestrova Van Torel\\", "C:\\Program Files\\Kestrova\\"}));
  struct Case {
    const char* chosen;
    D expected;
  };
  const std::vector<Case> cases = {
      {"D:\\Apps", {"D:\\Apps\\Kestrova Van Torel\\", "D:\\Apps\\"}},
      {"D:\\", {"D:\\Kestrova Van Torel\\", "D:\\"}},
      {"D:\\A", {"D:\\A\\Kestrova Van Torel\\", "D:\\A\\"}},  // four characters: an ordinary folder
      {"\\\\srv\\share", {"\\\\srv\\share\\Kestrova Van Torel\\", "\\\\srv\\share\\"}},
  };
  for (const Case& c : cases) EXPECT_EQ(rules::BrowsedDestination(c.chosen, name), c.expected) << c.chosen;
  // The installation folder is always the extraction root, the product name and a backslash.
  for (const Case& c : cases) EXPECT_EQ(c.expected.InstallationFolder, c.expected.ExtractionRoot + name + "\\");
}

}  // namespace
