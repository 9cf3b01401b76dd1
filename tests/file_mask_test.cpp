/*
 * Tests the wildcard matcher MatchesMask, the case-folding name comparison SameFileName, and how
 * TUnZip picks entries through MatchesFileSpec and IsExcluded. Parameterised tables feed rows of
 * name, mask and expected result to a single assertion each. Fixture tests set FileSpec,
 * ExcludeSpec, RecurseDirs or CaseSensitiveMasks on a fresh TUnZip before asking whether a name is
 * selected. The checks also cover two side effects of selection: a dotless mask is written back
 * into FileSpec with a trailing dot, and excluded names are reported through OnExcludeFile.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "unzip.h"

namespace vt {
namespace {

// One table row: the name tested, the mask applied to it, and whether MatchesMask must accept it.
struct MaskCase {
  const char* name;
  const char* mask;
  bool matches;
};

// Holds no state of its own; it exists so TEST_P can receive MaskCase rows from the instantiations
// below.
class MatchesMaskTable : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MatchesMaskTable, Matches) {
  const MaskCase& c = GetParam();
  // Both strings go into the failure message, because this one assertion runs for every row of
  // three tables.
  EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << "name \"" << c.name << "\" mask \"" << c.mask << "\"";
}

// A '*' matches any run, including an empty one, while '?' needs exactly one character. For
// example, "*ab" accepts "abcab" because the star takes "abc", but it rejects "abcac". An empty
// mask matches no non-empty name.
INSTANTIATE_TEST_SUITE_P(
    Wildcards, MatchesMaskTable,
    ::testing::Values(MaskCase{"readme.txt", "*.txt", true}, MaskCase{"readme.txt", "*.doc", false},
                      MaskCase{"README", "*.*", false},  // the dot is literal; selection retries with one
                      MaskCase{"a\\b\\c.txt", "*.txt", true},  // '*' runs across folders
                      MaskCase{"a\\b\\c.txt", "a\\*", true}, MaskCase{"abc", "a?c", true},
                      MaskCase{"ac", "a?c", false}, MaskCase{"abbc", "a?c", false}, MaskCase{"", "*", true},
                      MaskCase{"", "?", false}, MaskCase{"abc", "", false}, MaskCase{"abc", "abc*", true},
                      MaskCase{"abcab", "*ab", true}, MaskCase{"abcac", "*ab", false},
                      MaskCase{"aXbYc", "a*b*c", true}, MaskCase{"aXbY", "a*b*c", false}));

// A set matches one character, given as a list or as ranges, and a leading '!' negates it. "a[b"
// has no closing bracket, so it matches only the literal three characters, not "ab".
INSTANTIATE_TEST_SUITE_P(
    Sets, MatchesMaskTable,
    ::testing::Values(MaskCase{"x1.txt", "x[0-9].txt", true}, MaskCase{"xa.txt", "x[0-9].txt", false},
                      MaskCase{"xa.txt", "x[!0-9].txt", true}, MaskCase{"x5.txt", "x[!0-9].txt", false},
                      MaskCase{"b", "[abc]", true}, MaskCase{"d", "[abc]", false},
                      MaskCase{"B", "[a-c]", true},  // ranges ignore case too
                      MaskCase{"q", "[a-cx-z]", false}, MaskCase{"y", "[a-cx-z]", true},
                      MaskCase{"a[b", "a[b", true},  // an unclosed bracket is an ordinary character
                      MaskCase{"ab", "a[b", false}));

INSTANTIATE_TEST_SUITE_P(
    CaseFolding, MatchesMaskTable,
    ::testing::Values(MaskCase{"ReadMe.TXT", "readme.txt", true},
                      MaskCase{"ФАЙЛ.txt", "файл.*", true},       // Cyrillic
                      MaskCase{"Ёлка", "ёлка", true},             // Cyrillic outside the main block
                      MaskCase{"ДОК", "д?к", true},               // '?' is one letter, not one byte
                      MaskCase{"ÄÖÜ.txt", "äöü.txt", true},       // Latin-1
                      MaskCase{"ŁÓDŹ", "łódź", true},             // Latin Extended-A
                      MaskCase{"ΣΟΦΊΑ", "σοφία", true},           // Greek with accent
                      MaskCase{"файл", "фаил", false},            // different letters stay different
                      MaskCase{"日本", "??", true}, MaskCase{"日本", "?", false},
                      MaskCase{"\xff", "?", true},                // a stray byte is one character
                      MaskCase{"\xff", "\xfe", false}));

// The name has 4000 'a' characters. With no 'b' present, a matcher that tries every split of the
// 4000 a's among the 41 stars never finishes. One time limit covers both calls.
TEST(MatchesMask, HostileMaskStaysFast) {
  // Naive backtracking takes exponential time on this shape.
  const std::string name(4000, 'a');
  std::string mask;
  // Builds the mask "*a*a…*a*b": forty "*a" pairs, and then "*b" is added on the next line.
  for (int i = 0; i < 40; ++i) mask += "*a";
  mask += "*b";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(MatchesMask(name, mask));
  // Once a 'b' is appended, the forty literal a's take forty of the name's a's, the stars absorb
  // the rest, and the final 'b' matches the last character.
  EXPECT_TRUE(MatchesMask(name + "b", mask));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The two names must be equal apart from letter case: a trailing space is not ignored, and '*' is
// compared as an ordinary character.
TEST(SameFileName, FoldsCaseOnly) {
  EXPECT_TRUE(SameFileName("C:\\Dir\\Файл.TXT", "c:\\dir\\файл.txt"));
  EXPECT_FALSE(SameFileName("a.txt", "a.txt "));
  EXPECT_FALSE(SameFileName("a*", "ab"));  // no wildcards here
}

// ---------------------------------------------------------------------------
// Selection by the component's masks

class Selection : public ::testing::Test {
 protected:
  // MatchesFileSpec can also rewrite FileSpec and call OnExcludeFile, and the tests below check
  // both effects.
  bool Selects(const std::string& name) { return unzip.MatchesFileSpec(name); }
  TUnZip unzip;
  // Names passed to OnExcludeFile, in the order they were reported.
  std::vector<std::string> excluded;

  void SetUp() override {
    // The lambda captures the fixture by pointer, so excluded is filled during each Selects call.
    unzip.OnExcludeFile = [this](TZipCommon&, const std::string& FileName) { excluded.push_back(FileName); };
  }
};

// An unset list, a list holding only empty masks, and an empty name are each rejected.
TEST_F(Selection, EmptyListOrNameSelectsNothing) {
  EXPECT_FALSE(Selects("a.txt"));
  unzip.FileSpec = {"", ""};
  EXPECT_FALSE(Selects("a.txt"));
  unzip.FileSpec = {"*"};
  EXPECT_FALSE(Selects(""));
}

TEST_F(Selection, StarDotStarAlsoTakesNamesWithoutExtension) {
  unzip.FileSpec = {"*.*"};
  EXPECT_TRUE(Selects("dir\\file.txt"));
  EXPECT_TRUE(Selects("README"));
  EXPECT_TRUE(Selects("dir\\sub\\"));  // folder entries too
  // "*.*" already contains a dot, so it is stored back unchanged.
  EXPECT_EQ(unzip.FileSpec, std::vector<std::string>{"*.*"});
}

TEST_F(Selection, MaskWithoutDotIsStoredBackWithOne) {
  unzip.FileSpec = {"*.txt", "readme"};
  EXPECT_FALSE(Selects("notes.doc"));
  // The dotless mask "readme" is rewritten in place as "readme."; "*.txt" is left as it is.
  EXPECT_EQ(unzip.FileSpec, (std::vector<std::string>{"*.txt", "readme."}));
  // The dotted mask still selects the plain name, in any folder and any case.
  EXPECT_TRUE(Selects("docs\\README"));
  EXPECT_TRUE(Selects("Readme"));
  // "readme." must end at its dot, so a name with an extension after it fails.
  EXPECT_FALSE(Selects("readme.md"));
  EXPECT_EQ(unzip.FileSpec, (std::vector<std::string>{"*.txt", "readme."}));
}

struct SpecCase {
  bool recurse;
  const char* mask;
  const char* name;
  bool selected;
};

class SelectionTable : public ::testing::TestWithParam<SpecCase> {};

// Each row builds its own TUnZip, so a FileSpec rewritten by one row cannot affect the next.
TEST_P(SelectionTable, FolderMasksAndRecursion) {
  const SpecCase& c = GetParam();
  TUnZip unzip;
  unzip.RecurseDirs = c.recurse;
  unzip.FileSpec = {c.mask};
  EXPECT_EQ(unzip.MatchesFileSpec(c.name), c.selected)
      << (c.recurse ? "recursive" : "flat") << " mask \"" << c.mask << "\" name \"" << c.name << "\"";
}

// With recursion, a mask without a folder sees only the file part. That is why "dir.txt\\b.doc"
// fails "*.txt": only "b.doc" is tested.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionTable,
    ::testing::Values(
        // With recursion a mask without folder looks at the file part at any depth.
        SpecCase{true, "*.txt", "a.TXT", true}, SpecCase{true, "*.txt", "dir\\sub\\b.txt", true},
        SpecCase{true, "b.txt", "dir\\sub\\B.TXT", true}, SpecCase{true, "*.txt", "dir.txt\\b.doc", false},
        // ... and a mask with a folder is matched against the whole name.
        SpecCase{true, "dir\\*.txt", "dir\\b.txt", true}, SpecCase{true, "dir\\*.txt", "dir\\sub\\b.txt", true},
        SpecCase{true, "dir\\*.txt", "other\\b.txt", false},
        // Without recursion the folders must be the same.
        SpecCase{false, "*.txt", "a.txt", true}, SpecCase{false, "*.txt", "dir\\b.txt", false},
        SpecCase{false, "dir\\*.txt", "DIR\\b.txt", true}, SpecCase{false, "dir\\*.txt", "dir\\sub\\b.txt", false},
        SpecCase{false, "dir\\sub\\", "dir\\sub\\", true}));

// With CaseSensitiveMasks every comparison keeps case: the whole name, the
// file part, the folder part of a mask, the dotted retry and exclusions.
TEST_F(Selection, CaseSensitiveMasksKeepCaseEverywhere) {
  struct Case {
    std::vector<std::string> masks;
    std::vector<std::string> excludes;
    const char* name;
    bool insensitive;
    bool sensitive;
  };
  // In the last two rows the exclusion catches the name only when case is folded. With case kept,
  // "*.BAK" misses "old.bak", so the file is selected.
  const Case cases[] = {
      {{"dir\\Read.me"}, {}, "dir\\Read.me", true, true},
      {{"dir\\read.me"}, {}, "dir\\Read.me", true, false},
      {{"*.TXT"}, {}, "a\\b.txt", true, false},
      {{"*.TXT"}, {}, "a\\B.TXT", true, true},
      {{"DIR\\*.txt"}, {}, "dir\\b.txt", true, false},
      {{"README"}, {}, "docs\\readme", true, false},
      {{"README"}, {}, "docs\\README", true, true},
      {{"Ä*"}, {}, "äpfel.txt", true, false},
      {{"*.*"}, {"*.BAK"}, "old.bak", false, true},
      {{"*.*"}, {"Tmp\\*"}, "a\\tmp\\x.txt", false, true},
  };
  for (const Case& c : cases) {
    // Every row runs twice, once per CaseSensitiveMasks value, each time on a new TUnZip.
    for (const bool sensitive : {false, true}) {
      TUnZip zip;
      zip.CaseSensitiveMasks = sensitive;
      zip.FileSpec = c.masks;
      zip.ExcludeSpec = c.excludes;
      EXPECT_EQ(zip.MatchesFileSpec(c.name), sensitive ? c.sensitive : c.insensitive)
          << (sensitive ? "case-sensitive" : "case-insensitive") << " mask \"" << c.masks.front() << "\" name \""
          << c.name << "\"";
    }
  }
  // A third argument of true keeps case in the free functions; without it, case is folded.
  EXPECT_TRUE(MatchesMask("Ab", "Ab", true));
  EXPECT_FALSE(MatchesMask("Ab", "ab", true));
  EXPECT_FALSE(SameFileName("Ab", "ab", true));
  EXPECT_TRUE(SameFileName("Ab", "ab"));
}

// "keep.bak" is named exactly in FileSpec, yet "*.bak" still excludes it. Only the two excluded
// names reach the callback, in the order tested.
TEST_F(Selection, ExclusionsBeatEveryMask) {
  unzip.FileSpec = {"keep.bak", "*.*"};
  unzip.ExcludeSpec = {"*.bak"};
  EXPECT_FALSE(Selects("keep.bak"));  // even a mask naming it exactly
  EXPECT_FALSE(Selects("dir\\old.BAK"));
  EXPECT_TRUE(Selects("dir\\new.txt"));
  EXPECT_EQ(excluded, (std::vector<std::string>{"keep.bak", "dir\\old.BAK"}));
}

struct ExcludeCase {
  const char* exclusion;
  const char* name;
  bool excluded;
};

class ExclusionTable : public ::testing::TestWithParam<ExcludeCase> {};

TEST_P(ExclusionTable, FolderExclusions) {
  const ExcludeCase& c = GetParam();
  TUnZip unzip;
  unzip.FileSpec = {"*.*"};
  unzip.ExcludeSpec = {c.exclusion};
  // Each excluded name must be reported exactly once, and a name that is kept must not be reported
  // at all.
  int reported = 0;
  unzip.OnExcludeFile = [&](TZipCommon&, const std::string&) { ++reported; };
  EXPECT_EQ(unzip.MatchesFileSpec(c.name), !c.excluded) << "exclusion \"" << c.exclusion << "\" name \"" << c.name
                                                         << "\"";
  EXPECT_EQ(reported, c.excluded ? 1 : 0);
}

// A mask folder matches whole folder names at any depth. "tmp\\*" catches "a\\TMP\\b\\x.txt" but
// not "mytmp\\x.txt". "a\\tmp\\*" catches "z\\a\\tmp\\x.txt" because that folder ends with
// "a\\tmp".
INSTANTIATE_TEST_SUITE_P(
    Cases, ExclusionTable,
    ::testing::Values(ExcludeCase{"tmp\\*", "a\\tmp\\x.txt", true}, ExcludeCase{"tmp\\*", "tmp\\x.txt", true},
                      ExcludeCase{"tmp\\*", "a\\TMP\\b\\x.txt", true},  // anywhere below, any case
                      ExcludeCase{"tmp\\*", "mytmp\\x.txt", false},     // whole folder names only
                      ExcludeCase{"tmp\\*", "tmp2\\x.txt", false}, ExcludeCase{"tmp\\*", "tmp.txt", false},
                      ExcludeCase{"tmp\\*.log", "tmp\\x.log", true},
                      ExcludeCase{"tmp\\*.log", "tmp\\x.txt", false},
                      ExcludeCase{"a\\tmp\\*", "b\\tmp\\x.txt", false},
                      ExcludeCase{"a\\tmp\\*", "z\\a\\tmp\\x.txt", true}));

// With the directory attribute, a folder match alone is enough, even though "data" does not fit
// "*.tmp". A plain file must match the file part as well.
TEST(IsExcluded, FolderEntriesNeedOnlyTheFolder) {
  TUnZip unzip;
  const std::vector<std::string> list = {"cache\\*.tmp"};
  EXPECT_TRUE(unzip.IsExcluded(list, true, "app\\cache\\", attr::kDirectory, "data"));
  EXPECT_FALSE(unzip.IsExcluded(list, true, "app\\cache\\", 0, "data"));
  EXPECT_TRUE(unzip.IsExcluded(list, true, "app\\cache\\", 0, "x.TMP"));
}

// Without recursion, "app\\cache\\more\\" fails because it does not end with "cache\\". With
// recursion, the deeper folder is caught.
TEST(IsExcluded, WithoutRecursionTheFolderMustEndWithTheMaskFolder) {
  TUnZip unzip;
  const std::vector<std::string> list = {"cache\\*"};
  EXPECT_TRUE(unzip.IsExcluded(list, false, "app\\cache\\", attr::kDirectory, "app\\cache\\"));
  EXPECT_FALSE(unzip.IsExcluded(list, false, "app\\cache\\more\\", attr::kDirectory, "app\\cache\\more\\"));
  EXPECT_TRUE(unzip.IsExcluded(list, true, "app\\cache\\more\\", attr::kDirectory, "x"));
}

// A leading backslash does not pin the mask to the top level: "a\\top\\" is still caught. "atop\\"
// is not, because folder names must match whole.
TEST(IsExcluded, RootedMaskFolderIsTakenAsWritten) {
  TUnZip unzip;
  const std::vector<std::string> list = {"\\top\\*"};
  EXPECT_TRUE(unzip.IsExcluded(list, true, "top\\", 0, "x"));
  EXPECT_TRUE(unzip.IsExcluded(list, true, "a\\top\\", 0, "x"));
  EXPECT_FALSE(unzip.IsExcluded(list, true, "atop\\", 0, "x"));
}

}  // namespace
}  // namespace vt
