/*
 * Checks how the unzip component turns a stored entry name into an output path and how it extracts
 * one entry, using the real file system. The path tests feed names to SetFileName and compare
 * FileName, or its refusal, with a path below a fixed folder that is never created. EntryTest
 * fakes what the directory reader leaves behind (headers, sizes and the data at the archive
 * stream's position) and then runs OpenAndExtractFile, doOnBegin or doOnEnd on their own,
 * recording every OnError and OnEnd call. The last test builds a real archive with hostile names
 * and checks that a full Extract run writes nothing outside the extraction folder.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "crc.h"
#include "test_util.h"
#include "unzip.h"
#include "zip_builder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// The engine works with backslash-separated paths, so every forward slash of a host path is turned
// into a backslash before it is handed over.
std::string EngineForm(const fs::path& p) {
  std::string s = p.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// The register starts at kCrcMask and is XORed with it again at the end, which gives the finished
// CRC that the entries' headers store.
uint32_t CrcOf(const std::string& s) {
  return Crc32Update(kCrcMask, reinterpret_cast<const uint8_t*>(s.data()), s.size()) ^ kCrcMask;
}

// 2021-06-15 10:20:30 and 2023-03-04 05:06:08, as DOS date-times.
constexpr uint32_t kDate = (41u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;
// In a DOS date-time the low five bits hold half the seconds, so 4 stands for 08 seconds and 15
// stands for 30 in kDate; the year counts from 1980, so 43 stands for 2023.
constexpr uint32_t kNewerDate = (43u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 4u;

// Holds the four arguments of one OnError call. The defaulted equality lets whole vectors of
// reports be compared with EXPECT_EQ, and operator<< below makes a failure print them readably.
struct Report {
  std::string file, extended, volume;
  int32_t code;
  friend bool operator==(const Report&, const Report&) = default;
};

std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{" << r.code << " \"" << r.file << "\" \"" << r.extended << "\" \"" << r.volume << "\"}";
}

// The component with its extraction folder reachable without creating it.
class Component : public TUnZip {
 public:
  // Writes the protected field directly, so the path tests can use a folder that does not exist.
  void PutExtractDir(const std::string& dir) { fExtractDir = dir; }
};

#ifdef _WIN32
// Drive-rooted on Windows and backslash-rooted elsewhere. Only the path strings are checked, so
// the folder is never created.
const std::string kBase = "C:\\base\\out\\";
#else
const std::string kBase = "\\base\\out\\";
#endif


// ---------------------------------------------------------------------------
// The output path

struct PathCase {
  const char* stored;
  const char* expected;  // below the extraction folder; nullptr: refused
};

// Names each parameterised case by its stored name in the test output.
std::ostream& operator<<(std::ostream& os, const PathCase& c) { return os << "\"" << c.stored << "\""; }

class PathBuilder : public ::testing::TestWithParam<PathCase> {
 protected:
  // Every case starts from a fresh component. A refused name must leave FileName empty and set
  // FileNameRefused; an accepted one must give exactly kBase followed by the expected rest.
  void Check(bool useStoredDirs) {
    const PathCase& c = GetParam();
    Component unzip;
    unzip.PutExtractDir(kBase);
    unzip.UseStoredDirs = useStoredDirs;
    unzip.SetFileName(c.stored);
    if (c.expected == nullptr) {
      EXPECT_EQ(unzip.FileName, "");
      EXPECT_TRUE(unzip.FileNameRefused());
    } else {
      EXPECT_EQ(unzip.FileName, kBase + c.expected);
      EXPECT_FALSE(unzip.FileNameRefused());
    }
  }
};

class WithStoredDirs : public PathBuilder {};
TEST_P(WithStoredDirs, Builds) { Check(true); }

// Forward slashes become backslashes, a trailing separator is kept for folder entries, and dots
// inside or at the start of a single name are left alone.
INSTANTIATE_TEST_SUITE_P(
    Plain, WithStoredDirs,
    ::testing::Values(PathCase{"a.txt", "a.txt"}, PathCase{"dir\\a.txt", "dir\\a.txt"},
                      PathCase{"dir/sub/a.txt", "dir\\sub\\a.txt"}, PathCase{"dir\\sub\\", "dir\\sub\\"},
                      PathCase{".profile", ".profile"}, PathCase{"dir\\.hidden", "dir\\.hidden"},
                      PathCase{"a.b\\c.d", "a.b\\c.d"}));

// A single leading parent segment, or a run of dots, is dropped instead of refused. A first
// segment that starts with a dot loses it when more path follows (".config\a.txt" gives
// "config\a.txt"), while ".profile" on its own stays. "..\" leaves an empty, accepted rest.
INSTANTIATE_TEST_SUITE_P(
    LeadingDots, WithStoredDirs,
    ::testing::Values(PathCase{"..\\a.txt", "a.txt"}, PathCase{"../dir/a.txt", "dir\\a.txt"},
                      PathCase{".config\\a.txt", "config\\a.txt"}, PathCase{"...\\a.txt", "a.txt"},
                      PathCase{".\\a.txt", "a.txt"}, PathCase{"..\\", ""}));

// Leading roots and server prefixes are stripped. Drive prefixes are stripped only on Windows; on
// POSIX they stay as literal characters. A colon inside a name is mangled on Windows, and the
// mangled result is pinned here exactly.
INSTANTIATE_TEST_SUITE_P(
    RootsAndDrives, WithStoredDirs,
    ::testing::Values(PathCase{"\\x.txt", "x.txt"}, PathCase{"/x.txt", "x.txt"},
                      PathCase{"\\dir\\x.txt", "dir\\x.txt"}, PathCase{"/etc/passwd", "etc\\passwd"},
                      PathCase{"//server/share/x", "server\\share\\x"},
                      PathCase{"C:\\x.txt", test::PosixElseWindows("C:\\x.txt", "x.txt")},
                      PathCase{"C:\\dir\\x.txt", test::PosixElseWindows("C:\\dir\\x.txt", "dir\\x.txt")},
                      PathCase{"c:/dir/x.txt", test::PosixElseWindows("c:\\dir\\x.txt", "dir\\x.txt")},
                      PathCase{"C:x.txt", test::PosixElseWindows("C:x.txt", "x.txt")},
                      PathCase{"C:dir\\x.txt", test::PosixElseWindows("C:dir\\x.txt", "dir\\x.txt")},
                      PathCase{"log 12:30.txt", test::PosixElseWindows("log 12:30.txt", "g 12:\\30.txt")},
                      PathCase{"dir\\a:b.txt", test::PosixElseWindows("dir\\a:b.txt", "r\\a:\\b.txt")}));

// Every remaining parent segment is refused, wherever it stands.
INSTANTIATE_TEST_SUITE_P(
    ParentSegments, WithStoredDirs,
    ::testing::Values(PathCase{"..\\..\\x", nullptr}, PathCase{"../../x", nullptr}, PathCase{"a\\..\\..\\x", nullptr},
                      PathCase{"a/../../x", nullptr}, PathCase{"a\\..\\x", nullptr}, PathCase{"a\\b\\..", nullptr},
                      PathCase{"..", nullptr}, PathCase{"\\..\\x", nullptr}, PathCase{"/../x", nullptr},
                      PathCase{"C:\\..\\x", nullptr}, PathCase{"C:..\\x", test::PosixElseWindows("C:..\\x", nullptr)},
                      PathCase{"C:\\a\\..\\..\\x", nullptr},
                      PathCase{"a\\..\\", nullptr}, PathCase{"a\\.. \\x", nullptr}, PathCase{"a\\. .\\x", nullptr}));

// Without stored folders only the last segment is kept: "..\..\x" gives "x" and "dir\sub\" gives
// an empty name. A last segment that is a parent ("a\..") is still refused.
class WithoutStoredDirs : public PathBuilder {};
TEST_P(WithoutStoredDirs, Builds) { Check(false); }

INSTANTIATE_TEST_SUITE_P(Cases, WithoutStoredDirs,
                         ::testing::Values(PathCase{"dir\\sub\\a.txt", "a.txt"}, PathCase{"a.txt", "a.txt"},
                                           PathCase{"..\\..\\x", "x"}, PathCase{"C:\\dir\\x", "x"},
                                           PathCase{"/etc/passwd", "passwd"}, PathCase{"dir\\sub\\", ""},
                                           PathCase{"a\\..", nullptr}));

// Names with odd colons, separators and prefixes may be mangled, but whatever
// is accepted stays below the extraction folder.
TEST(PathBuilderContainment, AcceptedNamesStayBelowTheFolder) {
  // Alternate streams, device and long-path prefixes, doubled separators and runs of dots are all
  // mixed with colons here. The loop does not predict any result; it only checks the containment
  // rules below.
  const char* names[] = {"dir\\file.txt:stream", "ab:\\c", "a:b:c\\d", "::\\x", ":\\x", "C:", "C:\\",
                         "\\\\?\\C:\\x", "\\\\.\\PhysicalDrive0", "\\\\server\\share\\x", "\\\\\\x", "a\\\\b",
                         "C:\\\\x", "..C:\\x", "C:..", ".. ", "...", "a\\...\\b"};
  for (const char* stored : names) {
    Component unzip;
    unzip.PutExtractDir(kBase);
    unzip.SetFileName(stored);
    // A refusal must not leave a partial path behind.
    if (unzip.FileNameRefused()) {
      EXPECT_EQ(unzip.FileName, "") << stored;
      continue;
    }
    ASSERT_EQ(unzip.FileName.compare(0, kBase.size(), kBase), 0) << stored << " -> " << unzip.FileName;
    const std::string rest = unzip.FileName.substr(kBase.size());
    // '?' stands in for an empty rest, so front() is never called on an empty string.
    EXPECT_NE(rest.empty() ? '?' : rest.front(), '\\') << stored << " -> " << unzip.FileName;
    EXPECT_EQ(rest.find("..\\"), std::string::npos) << stored << " -> " << unzip.FileName;
    EXPECT_NE(rest, "..") << stored;
  }
}

// The first call makes the component refuse a name. The second shows that an empty name clears
// that refusal and gives an empty path instead of a refused one.
TEST(PathBuilderEmpty, EmptyNameGivesEmptyPath) {
  Component unzip;
  unzip.PutExtractDir(kBase);
  unzip.SetFileName("..\\..\\x");
  unzip.SetFileName("");
  EXPECT_EQ(unzip.FileName, "");
  EXPECT_FALSE(unzip.FileNameRefused());
}

TEST(PathBuilderEmpty, NoExtractDirMeansTheCurrentFolder) {
  Component unzip;
  unzip.SetFileName("dir\\a.txt");
  std::string cwd = os::CurrentDirectory();
  // The extraction folder always ends in a separator, so one is added when the current directory
  // has none.
  if (cwd.back() != '\\') cwd += '\\';
  EXPECT_EQ(unzip.GetExtractDir(), cwd);
  EXPECT_EQ(unzip.FileName, cwd + "dir\\a.txt");
}

// ---------------------------------------------------------------------------
// One entry against a real folder

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing backslash matches the form FileName is built from, so expected paths are simply
    // dir plus the engine-form rest.
    dir = EngineForm(tmp.Path()) + "\\";
    unzip.PutExtractDir(dir);
    unzip.fArcType = TArcType::atZip;
    // The volume name comes back as the third field of most reports, so the tests can tell which
    // reports carry it.
    unzip.fVolumeName = "vol.zip";
    unzip.OnError = [this](TZipCommon&, const std::string& f, const std::string& e, const std::string& v,
                           int32_t code) { errors.push_back({f, e, v, code}); };
    unzip.OnEnd = [this](TZipCommon&, const std::string& f, bool pass) { ends.emplace_back(f, pass); };
  }

  // The current entry as the directory reader leaves it: a stored entry whose
  // data stands at the archive stream's position.
  void Entry(const std::string& stored, const std::string& data, uint32_t date = kDate) {
    // The stream is emptied and rewound so that the entry's data, and nothing else, stands at
    // position 0, where the extraction starts reading.
    archive.Clear();
    if (!data.empty()) archive.Write(data.data(), data.size());
    archive.SetPosition(0);
    unzip.ActualFileName = stored;
    unzip.LocalZipHeader = {};
    unzip.CentralZipHeader = {};
    unzip.LocalZipHeader.ZC.FileDate = date;
    // Local and central CRC and sizes start equal and consistent with the data. Tests then break
    // one field to steer the case they need.
    unzip.LocalZipHeader.ZC.CRC32 = CrcOf(data);
    unzip.LocalZipHeader.ZC.PackedSize = unzip.LocalZipHeader.ZC.UnpackedSize = static_cast<uint32_t>(data.size());
    unzip.CentralZipHeader.ZC = unzip.LocalZipHeader.ZC;
    unzip.InflateRec = {};
    unzip.InflateRec.PackedSize = unzip.InflateRec.UnpackedSize = static_cast<int64_t>(data.size());
    // The entry's size is added to the totals the same way the directory reader would, so a test
    // can expect ProgressPosUnpacked to return to 0 once the entry is extracted, skipped or
    // refused.
    unzip.fTotalUnpackedSize += static_cast<int64_t>(data.size());
    unzip.ProgressPosUnpacked += static_cast<int64_t>(data.size());
    // Called last, after the headers are filled in, so FileName and any refusal belong to this
    // entry.
    unzip.SetFileName(stored);
  }

  bool Run(uint32_t fileAttr = attr::kArchive) {
    TStream32* in = &archive;
    // A plain archive attribute by default. Tests of folders and restored attributes pass their
    // own value.
    return unzip.OpenAndExtractFile(in, nullptr, {0, fileAttr});
  }

  // Gives native paths below the temporary folder, for the host file system calls; dir holds the
  // engine form of the same folder.
  std::string Path(const std::string& relative) const { return (tmp.Path() / relative).string(); }
  std::string Content(const std::string& relative) const {
    const auto bytes = test::ReadWholeFile(Path(relative));
    return {bytes.begin(), bytes.end()};
  }
  // Creates missing parent folders first, so a test can plant a file at any depth before the entry
  // runs.
  void Put(const std::string& relative, const std::string& content) {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    test::WriteFile(Path(relative), std::vector<uint8_t>(content.begin(), content.end()));
  }

  test::TempFolder tmp;
  std::string dir;
  Component unzip;
  TMemoryStream32 archive;
  std::vector<Report> errors;
  std::vector<std::pair<std::string, bool>> ends;
};

// The output gets the entry's date, Count goes up by one, the progress comes back to 0 and OnEnd
// reports the full output path as passed.
TEST_F(EntryTest, StoredEntryIsWrittenDatedAndChecked) {
  Entry("dir/sub/hello.txt", "hello");
  EXPECT_TRUE(Run());
  EXPECT_EQ(Content("dir/sub/hello.txt"), "hello");
  EXPECT_EQ(os::GetFileDosTime(dir + "dir\\sub\\hello.txt"), kDate);
  EXPECT_EQ(unzip.Count, 1);
  EXPECT_EQ(unzip.ProgressPosUnpacked, 0);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0], std::make_pair(dir + "dir\\sub\\hello.txt", true));
}

// A zero-length entry writes no data and must still create the file and pass the CRC check.
TEST_F(EntryTest, ZeroLengthEntryGivesAnEmptyFileThatPasses) {
  Entry("empty.txt", "");
  EXPECT_TRUE(Run());
  ASSERT_TRUE(fs::exists(Path("empty.txt")));
  EXPECT_EQ(fs::file_size(Path("empty.txt")), 0u);
  EXPECT_TRUE(errors.empty());
}

// When the local header has no CRC, the check takes it from the central record, so the run passes.
TEST_F(EntryTest, EmptyLocalCrcIsTakenFromTheCentralRecord) {
  Entry("a.txt", "abc");
  unzip.LocalZipHeader.ZC.CRC32 = 0;
  EXPECT_TRUE(Run());
  EXPECT_TRUE(errors.empty());

  // Without a central packed size there is nothing to borrow from.
  Entry("b.txt", "abc");
  unzip.LocalZipHeader.ZC.CRC32 = 0;
  // With no central packed size, the central CRC is not borrowed, so the zero local CRC fails the
  // check against the data.
  unzip.CentralZipHeader.ZC.PackedSize = 0;
  EXPECT_FALSE(Run());
  EXPECT_EQ(errors, (std::vector<Report>{{dir + "b.txt", "", "vol.zip", err::kCrcError}}));
}

// A mismatch is reported and ends the entry as failed, but the written file is neither deleted nor
// taken out of Count.
TEST_F(EntryTest, CrcMismatchIsReportedAndTheFileStays) {
  Entry("a.txt", "abc");
  unzip.LocalZipHeader.ZC.CRC32 = unzip.CentralZipHeader.ZC.CRC32 = 0x12345678;
  EXPECT_FALSE(Run());
  EXPECT_EQ(Content("a.txt"), "abc");
  EXPECT_EQ(errors, (std::vector<Report>{{dir + "a.txt", "", "vol.zip", err::kCrcError}}));
  EXPECT_EQ(ends, (std::vector<std::pair<std::string, bool>>{{dir + "a.txt", false}}));
  EXPECT_EQ(unzip.Count, 1);  // a failed check does not take the entry back
}

TEST_F(EntryTest, RefusedNameIsReportedAndNothingIsWritten) {
  // Extracting into tmp/a/b means three parent segments would climb above the temporary folder, so
  // the recursive scan below would find any escaped file.
  const fs::path deep = tmp.Path() / "a" / "b";
  fs::create_directories(deep);
  unzip.PutExtractDir(EngineForm(deep) + "\\");
  int begun = 0;
  unzip.OnBegin = [&](TZipCommon&, const std::string&, int32_t, bool&) { ++begun; };

  Entry("x\\..\\..\\..\\evil.txt", "payload");
  EXPECT_FALSE(Run());
  // A refused name is reported in its stored form, not as a full path, because no output path was
  // ever built for it.
  EXPECT_EQ(errors, (std::vector<Report>{{"x\\..\\..\\..\\evil.txt", "", "vol.zip", 25235}}));
  EXPECT_STREQ(ErrorMessage(25235), "Invalid file name");
  EXPECT_EQ(begun, 0);
  EXPECT_EQ(unzip.Count, 0);
  EXPECT_EQ(unzip.ProgressPosUnpacked, 0);  // counted as done
  EXPECT_TRUE(ends.empty());
  // No regular file may exist anywhere under the temporary folder, not even inside the extraction
  // folder.
  for (const auto& e : fs::recursive_directory_iterator(tmp.Path())) EXPECT_FALSE(e.is_regular_file()) << e.path();

  // The next entry is not affected.
  errors.clear();
  Entry("fine.txt", "ok");
  EXPECT_TRUE(Run());
  EXPECT_EQ(test::ReadWholeFile((deep / "fine.txt").string()).size(), 2u);
}

// Without CreateStoredDirs a folder entry still succeeds but creates nothing.
TEST_F(EntryTest, FolderEntryIsCreatedOnlyWhenAsked) {
  Entry("docs\\empty\\", "");
  EXPECT_TRUE(Run(attr::kDirectory));
  EXPECT_FALSE(fs::exists(Path("docs")));
  EXPECT_EQ(unzip.Count, 0);  // folders are not files

  // With the flag set, the whole stored folder chain is created below the extraction folder.
  unzip.CreateStoredDirs = true;
  Entry("docs\\empty\\", "");
  EXPECT_TRUE(Run(attr::kDirectory));
  EXPECT_TRUE(fs::is_directory(Path("docs/empty")));
  EXPECT_TRUE(errors.empty());
}

// When OnBegin declines, OnSkipFile is called once so the data can be passed over; Run returns
// false, no OnEnd follows and the progress still comes back to 0.
TEST_F(EntryTest, DeclinedEntryIsSkippedAndCountedAsDone) {
  int skipped = 0;
  unzip.OnBegin = [](TZipCommon&, const std::string&, int32_t, bool& extract) { extract = false; };
  unzip.OnSkipFile = [&](TZipCommon&, const TLocal&, const TCentral&, const TUnBaseFileInfo&, TStream32&) {
    ++skipped;
  };
  Entry("a.txt", "abc");
  EXPECT_FALSE(Run());
  EXPECT_EQ(skipped, 1);
  EXPECT_FALSE(fs::exists(Path("a.txt")));
  EXPECT_EQ(unzip.ProgressPosUnpacked, 0);
  EXPECT_TRUE(ends.empty());
}

TEST_F(EntryTest, OutputBlockedByAFolderIsNotCounted) {
  fs::create_directories(Path("a.txt"));
  Entry("a.txt", "abc");
  EXPECT_FALSE(Run());
  const std::string out = dir + "a.txt";
  // The folder in the way is reported first with an empty volume field, then as an open error that
  // carries the volume; the entry is neither counted nor ended.
  EXPECT_EQ(errors, (std::vector<Report>{{out, "", "", err::kFileIsDirectory}, {out, "", "vol.zip", err::kOpenError}}));
  EXPECT_EQ(unzip.Count, 0);
  EXPECT_EQ(unzip.ProgressPosUnpacked, 0);
  EXPECT_TRUE(ends.empty());
}

// A host words its own notice from the system's error code behind a report; the code is
// there only while the report runs, and only for reports the system caused.
TEST_F(EntryTest, ReportsCarryTheSystemErrorBehindThem) {
  std::vector<std::pair<int32_t, uint32_t>> seen;
  unzip.OnError = [&](TZipCommon& component, const std::string&, const std::string&, const std::string&,
                      int32_t code) { seen.emplace_back(code, component.ReportedOsError()); };
  // A plain file named "sub" stands where the entry's folder must go, so opening the output fails
  // with a system error.
  Put("sub", "a file where the entry's folder goes");
  Entry("sub\\a.txt", "abc");
  EXPECT_FALSE(Run());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, err::kOpenError);
#ifdef _WIN32
  EXPECT_NE(seen.back().second, 0u);
#else
  // On POSIX the failing call is expected to set ENOTDIR, because a path component is a file.
  EXPECT_EQ(seen.back().second, static_cast<uint32_t>(ENOTDIR));
#endif
  // The code is only visible while OnError runs and reads 0 once the report has returned.
  EXPECT_EQ(unzip.ReportedOsError(), 0u);

  seen.clear();
  // A report that the component raises itself, such as a CRC error, carries no system code.
  unzip.RaiseErrorStr("x", "", "", err::kCrcError);
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, uint32_t>>{{err::kCrcError, 0u}}));
}

TEST_F(EntryTest, ReadOnlyFileIsNotOverwrittenByDefault) {
#ifndef _WIN32
  // The superuser can write read-only files, so the test would prove nothing when run as root.
  if (geteuid() == 0) GTEST_SKIP() << "read-only files do not stop the superuser";
#endif
  Put("a.txt", "old");
  ASSERT_TRUE(os::SetAttributes(dir + "a.txt", attr::kReadOnly));
  Entry("a.txt", "new");
  EXPECT_FALSE(Run());
  EXPECT_EQ(Content("a.txt"), "old");
  EXPECT_EQ(errors, (std::vector<Report>{{dir + "a.txt", "", "vol.zip", err::kOpenError}}));
  EXPECT_EQ(unzip.Count, 0);
}

TEST_F(EntryTest, ConfirmedOverwriteClearsReadOnlyAndReplaces) {
  Put("a.txt", "old");
  ASSERT_TRUE(os::SetAttributes(dir + "a.txt", attr::kReadOnly));
  // With ConfirmOverwrites the OnFileExists handler is asked once. This handler changes nothing,
  // and the read-only file is then cleared and replaced.
  unzip.ConfirmOverwrites = true;
  int asked = 0;
  unzip.OnFileExists = [&](TZipCommon&, const std::string&, std::string&, TOverwriteMode&) { ++asked; };
  Entry("a.txt", "new");
  EXPECT_TRUE(Run());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Content("a.txt"), "new");
  EXPECT_EQ(os::GetAttributes(dir + "a.txt") & attr::kReadOnly, 0u);
  EXPECT_EQ(unzip.Count, 1);
}

TEST_F(EntryTest, EntryWithoutPasswordWritesNothingAndFails) {
  Entry("secret.txt", "abc");
  unzip.InflateRec.BitFlag = unzip.LocalZipHeader.ZC.BitFlag = flag::kEncrypted;
  // The encrypted entry then fails at once: FileName stays the bare stored name, and both the
  // report and OnEnd use that name.
  unzip.PasswordAttemptFailed = true;  // an earlier entry found none
  EXPECT_FALSE(Run());
  EXPECT_FALSE(fs::exists(Path("secret.txt")));
  EXPECT_EQ(unzip.FileName, "secret.txt");
  EXPECT_EQ(ends, (std::vector<std::pair<std::string, bool>>{{"secret.txt", false}}));
  EXPECT_EQ(errors, (std::vector<Report>{{"secret.txt", "", "vol.zip", err::kCrcError}}));
  EXPECT_EQ(unzip.ProgressPosUnpacked, 0);
}

// The restore flag, the attributes passed to Run and whether the output should end up read-only.
struct AttrCase {
  bool restore;
  uint32_t stored;
  bool readOnly;
};

class EntryAttributes : public EntryTest, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(EntryAttributes, StoredAttributesApplyUnlessPlainArchive) {
  const AttrCase& c = GetParam();
  unzip.RestoreFileAttr = c.restore;
  Entry("a.txt", "abc");
  EXPECT_TRUE(Run(c.stored));
  // Read-only is applied only when restoring is on and the stored value's low word holds the
  // read-only bit.
  EXPECT_EQ((os::GetAttributes(dir + "a.txt") & attr::kReadOnly) != 0, c.readOnly);
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryAttributes,
                         ::testing::Values(AttrCase{true, attr::kReadOnly, true},
                                           AttrCase{true, attr::kReadOnly | attr::kArchive, true},
                                           AttrCase{true, attr::kArchive, false},
                                           AttrCase{false, attr::kReadOnly, false},
                                           // Unix mode in the high word (0100444, r--r--r--) is not ours to apply.
                                           AttrCase{true, 0x81240000u, false}));

TEST_F(EntryTest, NewestListedDateWhenAsked) {
  unzip.DateAttribute = TDateAttribute::daMaxFileDate;
  // The newest date seen in the archive's listing is taken from fMaxAge, so the entry's own older
  // date is replaced.
  unzip.fMaxAge = static_cast<int32_t>(kNewerDate);
  Entry("a.txt", "abc", kDate);
  EXPECT_TRUE(Run());
  EXPECT_EQ(os::GetFileDosTime(dir + "a.txt"), kNewerDate);
}

// By default the entry's own date is kept; daSysDate gives the current time, bracketed by two
// readings of the clock.
TEST(GetDateTime, FollowsTheDateSetting) {
  TUnZip unzip;
  unzip.fMaxAge = static_cast<int32_t>(kNewerDate);
  EXPECT_EQ(unzip.GetDateTime(kDate), kDate);
  unzip.DateAttribute = TDateAttribute::daMaxFileDate;
  EXPECT_EQ(unzip.GetDateTime(kDate), kNewerDate);
  unzip.DateAttribute = TDateAttribute::daSysDate;
  const uint32_t before = os::CurrentDosTime();
  const uint32_t got = unzip.GetDateTime(kDate);
  EXPECT_GE(got, before);
  EXPECT_LE(got, os::CurrentDosTime());
}

// Attributes and date go on through the open handle before the close (the
// fault tests check them on a close that fails for real).
TEST_F(EntryTest, FailedCloseIsReported) {
  unzip.FileName = dir + "a.txt";
  std::unique_ptr<TStream32> out;
  // Opens the output through the component itself, so the stream is the handle-based kind the cast
  // below needs.
  ASSERT_TRUE(unzip.Open_OutFile(out, unzip.FileName, "a.txt"));
  auto* handle = dynamic_cast<THandleStream32*>(out.get());
  ASSERT_NE(handle, nullptr);
  // Closing the handle behind the stream's back makes its own close fail.
  ASSERT_TRUE(os::CloseHandle(handle->Handle()));
  unzip.CloseAndSetDate(out, unzip.FileName, kDate, attr::kReadOnly);
  // CloseAndSetDate releases the stream even when the close fails, and reports that failure as a
  // close error.
  EXPECT_FALSE(out);
  EXPECT_EQ(errors, (std::vector<Report>{{dir + "a.txt", "", "vol.zip", err::kCloseError}}));
}

// A target that the system says is full.
class FullDisk : public TStream32 {
 public:
  // Reads give nothing and seeks report position 0. Only Write matters: it writes nothing and
  // leaves ENOSPC as the last system error.
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t) override {
    os::SetLastError(static_cast<uint32_t>(ENOSPC));
    return 0;
  }
  int64_t Seek(int64_t, SeekOrigin) override { return 0; }
};

TEST_F(EntryTest, EngineFailureDuringDecodingIsShownAndTheEntryEnds) {
  FullDisk disk;
  unzip.WriteMethod = TFileAccessMethod::faUserStream;
  // A user stream target sends the decoded data to the stream above instead of a file, so reports
  // use the stored name.
  unzip.OutputTarget = TUserStreamTarget{&disk};
  std::vector<std::string> shown;
  unzip.Hooks.ShowMessage = [&](const std::string& text) { shown.push_back(text); };
  Entry("a.txt", "abc");
  EXPECT_FALSE(Run());
  // The engine's disk-full failure is shown through the ShowMessage hook and reported, and then
  // the entry's end check fails with a CRC error.
  EXPECT_EQ(shown, std::vector<std::string>{"Disk full"});
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].code, err::kDiskFull);
  EXPECT_EQ(errors[1], (Report{"a.txt", "", "vol.zip", err::kCrcError}));
  EXPECT_EQ(ends, (std::vector<std::pair<std::string, bool>>{{"a.txt", false}}));
}

// An archive stream that breaks in a way the engine does not know.
class BrokenArchive : public TStream32 {
 public:
  // Throws an exception type the engine has no special handling for, to show that it is contained
  // inside OpenAndExtractFile.
  size_t Read(void*, size_t) override { throw std::runtime_error("device gone"); }
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Seek(int64_t, SeekOrigin) override { return 0; }
};

TEST_F(EntryTest, ForeignExceptionEndsTheEntryButNotTheCaller) {
  bool shown = false;
  unzip.Hooks.ShowMessage = [&](const std::string&) { shown = true; };
  Entry("a.txt", "abc");
  BrokenArchive broken;
  TStream32* in = &broken;
  bool result = true;
  EXPECT_NO_THROW(result = unzip.OpenAndExtractFile(in, nullptr, {0, attr::kArchive}));
  EXPECT_FALSE(result);
  // Unlike the disk-full case, a foreign exception shows no message.
  EXPECT_FALSE(shown);
  // Opened, so closed and judged all the same.
  EXPECT_TRUE(fs::exists(Path("a.txt")));
  // The output had already been opened, so it is still closed, dated and ended as failed.
  EXPECT_EQ(os::GetFileDosTime(dir + "a.txt"), kDate);
  EXPECT_EQ(ends, (std::vector<std::pair<std::string, bool>>{{dir + "a.txt", false}}));
}

TEST_F(EntryTest, MemoryTargetGetsAHeaderPerEntry) {
  TDecompMemoryStream memory;
  unzip.WriteMethod = TFileAccessMethod::faMemoryStream;
  unzip.OutputTarget = TMemoryTarget{&memory};
  Entry("dir\\a.txt", "hello");
  EXPECT_TRUE(Run());
  Entry("b.txt", "xy", kNewerDate);
  EXPECT_TRUE(Run());
  ASSERT_EQ(memory.FileCount, 2u);
  EXPECT_EQ(memory.GetFileName(0), "dir\\a.txt");
  // Entries are appended one after another, each with its own header: the second begins at offset
  // 5, the length of "hello", and keeps its own date.
  EXPECT_EQ(memory.GetFileOffset(0), 0);
  EXPECT_EQ(memory.GetFileSize(0), 5);
  EXPECT_EQ(memory.GetFileDate(0), kDate);
  EXPECT_EQ(memory.GetFileName(1), "b.txt");
  EXPECT_EQ(memory.GetFileOffset(1), 5);
  EXPECT_EQ(memory.GetFileDate(1), kNewerDate);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.Memory()), 7), "helloxy");
  EXPECT_FALSE(fs::exists(Path("dir")));
}

// ---------------------------------------------------------------------------
// The begin step

enum class Existing { None, File, Folder };

// The case name, what already stands at the output path, the overwrite mode, OnBegin's answer,
// whether the run is cancelled and whether the entry should begin.
struct BeginCase {
  const char* what;
  Existing existing;
  TOverwriteMode mode;
  bool extractFromHandler;
  bool cancelled;
  bool begins;
};

std::ostream& operator<<(std::ostream& os, const BeginCase& c) { return os << c.what; }

class BeginRules : public EntryTest, public ::testing::WithParamInterface<BeginCase> {};

TEST_P(BeginRules, DecidesAndCounts) {
  const BeginCase& c = GetParam();
  if (c.existing == Existing::File) Put("a.txt", "old");
  if (c.existing == Existing::Folder) fs::create_directories(Path("a.txt"));
  unzip.OverwriteMode = c.mode;
  std::vector<std::pair<std::string, int32_t>> begun;
  unzip.OnBegin = [&](TZipCommon&, const std::string& name, int32_t count, bool& extract) {
    begun.emplace_back(name, count);
    extract = c.extractFromHandler;
  };
  // Count starts at 4, so OnBegin must see 5, the number this entry would get, whether or not it
  // begins.
  unzip.Count = 4;
  Entry("a.txt", "new");
  if (c.cancelled) unzip.SetCancel(true);
  EXPECT_EQ(unzip.doOnBegin(false), c.begins);
  // Count only moves to 5 when the entry actually begins.
  EXPECT_EQ(unzip.Count, c.begins ? 5 : 4);
  // OnBegin is called exactly once with the full path in every case, including a skipped existing
  // file and a cancelled run.
  EXPECT_EQ(begun, (std::vector<std::pair<std::string, int32_t>>{{dir + "a.txt", 5}}));
}

// An existing folder does not count as an existing file, so "skip existing" does not stop that
// entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, BeginRules,
    ::testing::Values(BeginCase{"new file", Existing::None, TOverwriteMode::omSkip, true, false, true},
                      BeginCase{"overwrite", Existing::File, TOverwriteMode::omOverwrite, true, false, true},
                      BeginCase{"skip existing", Existing::File, TOverwriteMode::omSkip, true, false, false},
                      BeginCase{"a folder is no file", Existing::Folder, TOverwriteMode::omSkip, true, false, true},
                      BeginCase{"handler declines", Existing::None, TOverwriteMode::omOverwrite, false, false, false},
                      BeginCase{"cancelled", Existing::None, TOverwriteMode::omOverwrite, true, true, false}));

// A plain overwrite that begins without confirmation leaves the existing read-only attribute in
// place at this stage.
TEST_F(EntryTest, PlainOverwriteLeavesExistingAttributesAlone) {
  Put("a.txt", "old");
  ASSERT_TRUE(os::SetAttributes(dir + "a.txt", attr::kReadOnly));
  Entry("a.txt", "new");
  EXPECT_TRUE(unzip.doOnBegin(false));
  EXPECT_NE(os::GetAttributes(dir + "a.txt") & attr::kReadOnly, 0u);
}

// A folder entry begins even when OnBegin declines. The handler sees Count plus one, but Count
// itself does not change.
TEST_F(EntryTest, FolderEntriesAlwaysBeginAndAreNotCounted) {
  int32_t seen = 0;
  unzip.OnBegin = [&](TZipCommon&, const std::string&, int32_t count, bool& extract) {
    seen = count;
    extract = false;
  };
  unzip.Count = 2;
  Entry("dir\\", "");
  EXPECT_TRUE(unzip.doOnBegin(true));
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(unzip.Count, 2);
}

// OnRenameFile gets newName preset to the current name and may replace it with a path in folders
// that do not exist yet.
TEST_F(EntryTest, RenameMovesTheOutputAndMakesItsFolder) {
  int renames = 0;
  std::string begunWith;
  unzip.OnRenameFile = [&](TZipCommon&, const std::string& name, std::string& newName) {
    ++renames;
    EXPECT_EQ(newName, name);
    newName = dir + "moved\\deeper\\b.txt";
  };
  Entry("a.txt", "abc");
  EXPECT_TRUE(unzip.doOnBegin(false));
  // With no OnBegin assigned, the rename handler is not offered and FileName keeps the stored
  // path.
  EXPECT_EQ(renames, 0);  // only offered together with OnBegin
  EXPECT_EQ(unzip.FileName, dir + "a.txt");

  unzip.OnBegin = [&](TZipCommon&, const std::string& name, int32_t, bool&) { begunWith = name; };
  Entry("a.txt", "abc");
  // With OnBegin assigned, the rename runs before it, its folders are created and the data lands
  // at the new path.
  EXPECT_TRUE(Run());
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(begunWith, dir + "moved\\deeper\\b.txt");
  EXPECT_EQ(Content("moved/deeper/b.txt"), "abc");
  EXPECT_FALSE(fs::exists(Path("a.txt")));
}

// ConfirmOverwrites with no OnFileExists handler reports the missing event, names it in the
// report's second field and switches OverwriteMode to skip.
TEST_F(EntryTest, ConfirmWithoutHandlerReportsAndSkipsFromThenOn) {
  Put("a.txt", "old");
  Put("b.txt", "old");
  unzip.ConfirmOverwrites = true;
  Entry("a.txt", "new");
  EXPECT_FALSE(unzip.doOnBegin(false));
  EXPECT_EQ(unzip.OverwriteMode, TOverwriteMode::omSkip);
  EXPECT_EQ(errors, (std::vector<Report>{{dir + "a.txt", "OnFileExists", "vol.zip", err::kEventNotAssigned}}));

  // Later entries that do not collide are still written.
  Entry("c.txt", "new");
  EXPECT_TRUE(unzip.doOnBegin(false));
  Entry("b.txt", "new");
  EXPECT_FALSE(unzip.doOnBegin(false));
  // Only c.txt began, so Count is 1: a.txt and b.txt collided and were skipped.
  EXPECT_EQ(unzip.Count, 1);
  EXPECT_EQ(Content("a.txt"), "old");
}

// What the OnFileExists handler answers on each call.
struct Answer {
  std::string name;
  TOverwriteMode mode;
};

class FileExistsDialog : public EntryTest {
 protected:
  // Answers are used in order, one per call. Once they run out the last one repeats, because the
  // index is clamped: the third call with two answers gets answers[1].
  void Answers(std::vector<Answer> answers) {
    unzip.ConfirmOverwrites = true;
    unzip.OnFileExists = [this, answers](TZipCommon&, const std::string& name, std::string& newName,
                                         TOverwriteMode& mode) {
      asked.push_back(name);
      EXPECT_EQ(newName, "");
      const Answer& a = answers.at(std::min(asked.size(), answers.size()) - 1);
      newName = a.name;
      mode = a.mode;
    };
  }
  std::vector<std::string> asked;
};

// A bare name is put in the folder of the file that already exists, so the new data goes to dir +
// "b.txt" and a.txt stays.
TEST_F(FileExistsDialog, BareNewNameGoesBesideTheOld) {
  Put("a.txt", "old");
  Answers({{"b.txt", TOverwriteMode::omOverwrite}});
  Entry("a.txt", "new");
  EXPECT_TRUE(Run());
  EXPECT_EQ(Content("a.txt"), "old");
  EXPECT_EQ(Content("b.txt"), "new");
  EXPECT_EQ(asked, std::vector<std::string>{dir + "a.txt"});
}

// The new name b.txt also exists, so the handler is asked again, now with b.txt's full path, and
// its second answer is used.
TEST_F(FileExistsDialog, NameThatAlsoExistsIsAskedAgain) {
  Put("a.txt", "old");
  Put("b.txt", "old");
  Answers({{"b.txt", TOverwriteMode::omOverwrite}, {"c.txt", TOverwriteMode::omOverwrite}});
  Entry("a.txt", "new");
  EXPECT_TRUE(unzip.doOnBegin(false));
  EXPECT_EQ(asked, (std::vector<std::string>{dir + "a.txt", dir + "b.txt"}));
  EXPECT_EQ(unzip.FileName, dir + "c.txt");
}

// A new name that differs from the old only in letter case counts as the same file, so the
// original path is kept and no second question is asked.
TEST_F(FileExistsDialog, SameNameInOtherCaseKeepsTheOriginal) {
  Put("a.txt", "old");
  Answers({{dir + "A.TXT", TOverwriteMode::omOverwrite}});
  Entry("a.txt", "new");
  EXPECT_TRUE(unzip.doOnBegin(false));
  EXPECT_EQ(unzip.FileName, dir + "a.txt");
  EXPECT_EQ(asked.size(), 1u);
}

// Skip together with a new name is taken as writing to that name. The mode turns into overwrite
// and the missing sub folder is created.
TEST_F(FileExistsDialog, SkipWithANewNameStillWrites) {
  Put("a.txt", "old");
  Answers({{dir + "sub\\b.txt", TOverwriteMode::omSkip}});
  Entry("a.txt", "new");
  EXPECT_TRUE(Run());
  EXPECT_EQ(unzip.OverwriteMode, TOverwriteMode::omOverwrite);
  EXPECT_EQ(Content("sub/b.txt"), "new");
}

// Skip with no new name declines the entry without a report and stays as the mode for later
// entries.
TEST_F(FileExistsDialog, PlainSkipDeclinesAndSticks) {
  Put("a.txt", "old");
  Put("b.txt", "old");
  Answers({{"", TOverwriteMode::omSkip}});
  Entry("a.txt", "new");
  EXPECT_FALSE(Run());
  EXPECT_EQ(Content("a.txt"), "old");
  EXPECT_EQ(unzip.OverwriteMode, TOverwriteMode::omSkip);
  EXPECT_EQ(unzip.Count, 0);
  EXPECT_TRUE(errors.empty());
}

// ---------------------------------------------------------------------------
// The end check

struct EndCase {
  // The CRC register value, the stored CRC, whether the run is cancelled, whether output goes to
  // files, the expected verdict and the expected error code.
  const char* what;
  uint32_t reg;
  uint32_t stored;
  bool cancelled;
  bool toFiles;
  bool pass;
  int32_t code;  // 0: nothing reported
};

std::ostream& operator<<(std::ostream& os, const EndCase& c) { return os << c.what; }

class EndCheck : public EntryTest, public ::testing::WithParamInterface<EndCase> {};

// The name in OnEnd and in any report is the full path when writing files, and the stored name for
// a memory target.
TEST_P(EndCheck, VerdictEventAndReport) {
  const EndCase& c = GetParam();
  Entry("dir\\a.txt", "");
  if (!c.toFiles) unzip.WriteMethod = TFileAccessMethod::faMemoryStream;
  if (c.cancelled) unzip.SetCancel(true);
  errors.clear();
  unzip.Engine.Crc.Crc32Register = c.reg;
  EXPECT_EQ(unzip.doOnEnd(32, c.stored), c.pass);
  const std::string name = c.toFiles ? dir + "dir\\a.txt" : "dir\\a.txt";
  EXPECT_EQ(ends, (std::vector<std::pair<std::string, bool>>{{name, c.pass}}));
  if (c.code == 0)
    EXPECT_TRUE(errors.empty());
  else
    EXPECT_EQ(errors, (std::vector<Report>{{name, "", "vol.zip", c.code}}));
}

// 0xC9EF5979 is the bitwise complement of 0x3610A686, so the end check accepts the register both
// finished and unfinished. A value one off fails, a memory target fails with its stored name, and
// cancellation fails a matching CRC as cancelled.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndCheck,
    ::testing::Values(EndCase{"finished register", 0x3610A686u, 0x3610A686u, false, true, true, 0},
                      EndCase{"raw register", 0xC9EF5979u, 0x3610A686u, false, true, true, 0},
                      EndCase{"mismatch", 0x3610A687u, 0x3610A686u, false, true, false, err::kCrcError},
                      EndCase{"stored name off disk", 0x1u, 0x2u, false, false, false, err::kCrcError},
                      EndCase{"cancelled", 0x3610A686u, 0x3610A686u, true, true, false, err::kUserCanceled}));

// ---------------------------------------------------------------------------
// A whole run over hostile names

TEST(EntryRun, HostileNamesAreConfinedOrRefused) {
  test::TempFolder tmp;
  // The output lies three levels below the temporary folder, so the scan of the whole folder below
  // would catch a file written above it.
  const fs::path out = tmp.Path() / "a" / "b" / "out";
  const std::string archive = (tmp.Path() / "hostile.zip").string();
  std::vector<test::BuildEntry> entries;
  for (const char* name : {"first.txt", "../lead.txt", "../../up2.txt", "dir/../../mid.txt", "/abs/root.txt",
                           "C:\\drive.txt", "..\\..\\back.txt", "last.txt"}) {
    test::BuildEntry e;
    e.name = name;
    e.data = "data of " + e.name;
    entries.push_back(e);
  }
  test::WriteFile(archive, test::BuildZip(entries));
  TUnZip unzip;
  std::vector<Report> errors;
  unzip.OnError = [&](TZipCommon&, const std::string& f, const std::string& e, const std::string& v, int32_t code) {
    errors.push_back({f, e, v, code});
  };
  unzip.SetArchiveFile(EngineForm(archive));
  unzip.SetExtractDir(EngineForm(out));
  unzip.FileSpec = {"*.*"};
  // Five entries are written: first, last, lead (its one leading parent segment is dropped),
  // abs/root (the root is dropped) and drive.txt.
  EXPECT_EQ(unzip.Extract(), 5);

  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(tmp.Path()))
    if (e.is_regular_file() && e.path() != archive) written.push_back(fs::relative(e.path(), out).generic_string());
  std::sort(written.begin(), written.end());
  std::vector<std::string> expected{"abs/root.txt", test::PosixElseWindows("C:/drive.txt", "drive.txt"), "first.txt",
                                    "last.txt", "lead.txt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);

  std::vector<std::string> refused;
  for (const Report& r : errors) {
    EXPECT_EQ(r.code, 25235) << r;
    refused.push_back(r.file);
  }
  // The three names that still hold a parent segment after stripping are refused, in archive
  // order, and reported with backslashes even where they were stored with forward slashes.
  EXPECT_EQ(refused, (std::vector<std::string>{"..\\..\\up2.txt", "dir\\..\\..\\mid.txt", "..\\..\\back.txt"}));
}

}  // namespace
}  // namespace vt
