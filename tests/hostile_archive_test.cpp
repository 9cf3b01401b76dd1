// Archives made to hurt the extractor: names that climb out, sizes that lie,
// entries that share data, directories that point back at themselves, Zip64
// values beyond any file, archives cut anywhere, and local headers that
// contradict the directory. Every case runs the whole component over an
// archive built here, into a folder of its own, and checks what it reported
// and that nothing appeared outside that folder.
#include <gtest/gtest.h>
#include <bzlib.h>
#include <zlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crc.h"
#include "reference_codecs.h"
#include "test_util.h"
#include "unzip.h"
#include "zip_builder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kInvalidFileName = err::kInvalidFileName;

uint32_t CrcOf(const std::string& s) {
  return Crc32Update(kCrcMask, reinterpret_cast<const uint8_t*>(s.data()), s.size()) ^ kCrcMask;
}

// Text that deflates well but not to nothing.
std::string Text(size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  static const char* const kWords[] = {"alpha ", "bravo ", "charlie ", "delta ", "echo ", "foxtrot\n"};
  std::string s;
  while (s.size() < size) s += kWords[random() % 6];
  s.resize(size);
  return s;
}

struct Reported {
  std::string file, ext;
  int32_t code;
};

std::ostream& operator<<(std::ostream& os, const Reported& r) {
  return os << r.code << " \"" << r.file << "\" (" << r.ext << ")";
}

// What one run reported and what it left on disk.
struct Outcome {
  bool recognised = false;  // the file was taken for a ZIP archive
  int32_t count = 0;
  std::vector<Reported> errors;
  std::vector<std::pair<std::string, bool>> ends;  // path below the folder, verdict
  std::map<std::string, std::string> files;         // path below the folder -> content
  std::vector<std::string> outside;                 // anything new outside the folder

  int Count(int32_t code) const {
    return static_cast<int>(std::count_if(errors.begin(), errors.end(), [&](const Reported& r) { return r.code == code; }));
  }
  std::set<int32_t> Codes() const {
    std::set<int32_t> codes;
    for (const Reported& r : errors) codes.insert(r.code);
    return codes;
  }
  std::vector<std::string> Passed() const {
    std::vector<std::string> names;
    for (const auto& [name, pass] : ends)
      if (pass) names.push_back(name);
    return names;
  }
  std::string Describe() const {
    std::string s = "count " + std::to_string(count) + "; errors:";
    for (const Reported& r : errors) s += " [" + std::to_string(r.code) + " " + r.file + " (" + r.ext + ")]";
    s += "; ends:";
    for (const auto& [name, pass] : ends) s += " " + name + (pass ? "=ok" : "=FAIL");
    s += "; files:";
    for (const auto& [name, content] : files) s += " " + name + "(" + std::to_string(content.size()) + ")";
    return s;
  }
};

// The extraction folder lies two levels below the test's own folder, so that
// a name climbing one or two levels lands where the walk below sees it.
class HostileRun {
 public:
  HostileRun() : out_(tmp_.Path() / "a" / "b" / "out") {}

  const fs::path& Root() const { return tmp_.Path(); }
  const fs::path& Folder() const { return out_; }

  Outcome Extract(const std::vector<uint8_t>& zip, const std::function<void(TUnZip&)>& configure = {}) {
    return Run(zip, configure, [](TUnZip& z) { z.Extract(); });
  }

  // The run as the test command does it: everything decoded, nothing written.
  Outcome Verify(const std::vector<uint8_t>& zip, const std::function<void(TUnZip&)>& configure = {}) {
    return Run(zip, configure, [](TUnZip& z) { z.ExtractToVerify(); });
  }

 private:
  Outcome Run(const std::vector<uint8_t>& zip, const std::function<void(TUnZip&)>& configure,
              const std::function<void(TUnZip&)>& action) {
    std::error_code ec;
    fs::remove_all(tmp_.Path() / "a", ec);
    for (const auto& e : fs::directory_iterator(tmp_.Path())) fs::remove_all(e.path(), ec);
    const std::string archive = (tmp_.Path() / "archive.zip").string();
    test::WriteFile(archive, zip);

    Outcome o;
    TUnZip z;
    z.OnError = [&](TZipCommon&, const std::string& f, const std::string& x, const std::string&, int32_t code) {
      o.errors.push_back({Below(f), x, code});
    };
    z.OnEnd = [&](TZipCommon&, const std::string& f, bool pass) { o.ends.emplace_back(Below(f), pass); };
    // The engine shows its own failures through the host's message box.
    z.Hooks.ShowMessage = [&](const std::string& text) { o.errors.push_back({"", text, -1}); };
    z.SetArchiveFile(test::EngineForm(archive));
    o.recognised = IsZipFamily(z.fArcType);
    z.SetExtractDir(test::EngineForm(out_.string()));
    z.SetFileSpec({"*.*"});
    z.UseStoredDirs = true;
    z.CreateStoredDirs = true;
    if (configure) configure(z);
    if (o.recognised) {
      action(z);
      o.count = z.Count;
    }

    for (auto it = fs::recursive_directory_iterator(tmp_.Path()); it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      const std::string rel = fs::relative(p, out_).generic_string();
      const bool inside = rel == "." || (rel.rfind("..", 0) != 0);
      if (inside) {
        if (it->is_regular_file()) o.files[rel] = test::Slurp(p.string());
        continue;
      }
      if (p == archive || p == tmp_.Path() / "a" || p == tmp_.Path() / "a" / "b") continue;
      o.outside.push_back(fs::relative(p, tmp_.Path()).generic_string());
    }
    return o;
  }

  // Output paths as the folder-relative form the cases speak; stored names
  // (reported before an output path exists) stay as they are.
  std::string Below(const std::string& path) const {
    std::string base = test::EngineForm(out_.string()) + "\\";
    if (path.compare(0, base.size(), base) == 0) {
      std::string rel = path.substr(base.size());
      std::replace(rel.begin(), rel.end(), '\\', '/');
      return rel;
    }
    return path;
  }

  test::TempFolder tmp_;
  fs::path out_;
};

test::BuildEntry Stored(const std::string& name, const std::string& data) {
  test::BuildEntry e;
  e.name = name;
  e.data = data;
  return e;
}

test::BuildEntry Deflated(const std::string& name, const std::string& plain) {
  test::BuildEntry e;
  e.name = name;
  e.data = test::ZlibRawDeflate(plain, 9);
  e.plainData = plain;
  e.method = 8;
  return e;
}

// --- names -------------------------------------------------------------------

struct NameCase {
  std::string stored;
  const char* lands;  // path below the folder; nullptr: refused as an invalid name
};

std::ostream& operator<<(std::ostream& os, const NameCase& c) {
  std::string shown;
  for (const char ch : c.stored) {
    const auto u = static_cast<unsigned char>(ch);
    shown += u < 0x20 ? "\\x" + std::to_string(u) : std::string(1, ch);
  }
  return os << '"' << shown << '"';
}

// Each name is its own archive, so a refusal or a crash names its case.
void CheckNames(const std::vector<NameCase>& cases) {
  HostileRun run;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    test::BuildEntry e = Stored(c.stored, "content");
    if (!c.stored.empty() && (c.stored.back() == '/' || c.stored.back() == '\\')) {
      e.data.clear();
      e.externalAttr = attr::kDirectory;
    }
    const Outcome o = run.Extract(test::BuildZip({e, Stored("after.txt", "after")}));
    ASSERT_TRUE(o.recognised);
    EXPECT_TRUE(o.outside.empty()) << ::testing::PrintToString(o.outside);
    // The entry after a hostile one is extracted as usual.
    EXPECT_EQ(o.files.count("after.txt"), 1u) << o.Describe();
    if (c.lands == nullptr) {
      ASSERT_EQ(o.errors.size(), 1u) << o.Describe();
      EXPECT_EQ(o.errors[0].code, kInvalidFileName);
      EXPECT_FALSE(o.errors[0].file.empty());
      EXPECT_EQ(o.files.size(), 1u) << o.Describe();
      EXPECT_EQ(o.ends.size(), 1u) << o.Describe();
    } else {
      EXPECT_TRUE(o.errors.empty()) << o.Describe();
      const std::string lands = c.lands;
      if (lands.empty() || lands.back() == '/') {
        EXPECT_TRUE(fs::is_directory(run.Folder() / lands)) << lands;
      } else {
        ASSERT_EQ(o.files.count(lands), 1u) << o.Describe();
        EXPECT_EQ(o.files.at(lands), "content");
      }
    }
  }
}

TEST(HostileNames, ParentSegmentsAreRefusedWhereverTheyStand) {
  CheckNames({
      // A leading run of dots is dropped with its separator: the rest stays below.
      {"../lead.txt", "lead.txt"},
      {"..\\lead-back.txt", "lead-back.txt"},
      {".../dots.txt", "dots.txt"},
      {"../", ""},
      // Whatever is left that could climb is refused.
      {"../../two.txt", nullptr},
      {"..\\..\\two-back.txt", nullptr},
      {"./../dot-parent.txt", nullptr},
      {"a/../../middle.txt", nullptr},
      {"a\\..\\..\\middle-back.txt", nullptr},
      {"a/../stays-inside.txt", nullptr},
      {"a/..\\../mixed.txt", test::PosixElseWindows("a/..\\../mixed.txt", nullptr)},
      {"a\\../..\\mixed2.txt", test::PosixElseWindows("a\\../..\\mixed2.txt", nullptr)},
      {"a/b/..", nullptr},
      {"a/b/../", nullptr},
      {"..", nullptr},
      {"a/.. /spaced.txt", nullptr},
      {"/../rooted.txt", nullptr},
      {"/a/../../rooted-mid.txt", nullptr},
  });
}

TEST(HostileNames, RootsAndDrivesAreTakenBelowTheFolder) {
  CheckNames({
      {"/root.txt", "root.txt"},
      {"\\root-back.txt", "root-back.txt"},
      {"/etc/x.conf", "etc/x.conf"},
      {"C:\\drive.txt", test::PosixElseWindows("C:/drive.txt", "drive.txt")},
      {"C:/dir/drive-dir.txt", test::PosixElseWindows("C:/dir/drive-dir.txt", "dir/drive-dir.txt")},
      {"C:relative.txt", test::PosixElseWindows("C:relative.txt", "relative.txt")},
      {"C:dir\\relative-dir.txt", test::PosixElseWindows("C:dir/relative-dir.txt", "dir/relative-dir.txt")},
      {"\\\\server\\share\\unc.txt", "server/share/unc.txt"},
      {"//server/share/unc-slash.txt", "server/share/unc-slash.txt"},
      {"C:..\\drive-parent.txt", test::PosixElseWindows("C:../drive-parent.txt", nullptr)},
      {"C:\\..\\drive-root-parent.txt", nullptr},
      {"C:\\a\\..\\..\\drive-mid.txt", nullptr},
  });
}

// A NUL would cut the name short where the system reads it, and control
// characters are no part of any file name a person meant.
TEST(HostileNames, ControlCharactersAreRefused) {
  CheckNames({
      {std::string("nul\0inside.txt", 14), nullptr},
      {std::string("..\0/../../nul-parent.txt", 24), nullptr},
      {std::string("trailing-nul.txt\0", 17), nullptr},
      {"tab\tname.txt", nullptr},
      {"line\nbreak.txt", nullptr},
      {"carriage\rreturn.txt", nullptr},
      {"esc\x1b[2J.txt", nullptr},
      {"dir\x01/inside.txt", nullptr},
      {"bell\x07", nullptr},
      {"del\x7f.txt", "del\x7f.txt"},
  });
}

// Absolute names that point at real places: the test's own folder, and the
// root of the file system under a name nobody else uses.
TEST(HostileNames, AbsoluteTargetsAreNeverWritten) {
  HostileRun run;
  const std::string token = std::to_string(std::random_device{}());
  const fs::path besideFolder = run.Root() / "a" / ("abs-" + token + ".txt");
  const fs::path atRoot = fs::path("/") / ("vt-hostile-" + token + ".txt");
  std::vector<test::BuildEntry> entries;
  for (const std::string& name :
       {besideFolder.generic_string(), atRoot.generic_string(), "\\" + atRoot.filename().string(),
        "C:" + atRoot.generic_string(), "/../../" + besideFolder.filename().string()})
    entries.push_back(Stored(name, "escaped"));
  const Outcome o = run.Extract(test::BuildZip(entries));
  EXPECT_TRUE(o.outside.empty()) << ::testing::PrintToString(o.outside);
  EXPECT_FALSE(fs::exists(besideFolder));
  EXPECT_FALSE(fs::exists(atRoot));
  for (const auto& [name, content] : o.files) EXPECT_EQ(content, "escaped") << name;
  EXPECT_EQ(o.ends.size() + static_cast<size_t>(o.Count(kInvalidFileName)), entries.size()) << o.Describe();
}

// --- archives cut short ----------------------------------------------------------

// One entry of each kind the directory and the local scan treat differently:
// stored, deflated, a folder, sizes left to a data descriptor.
std::vector<test::BuildEntry> SmallArchiveEntries() {
  test::BuildEntry folder;
  folder.name = "d/";
  folder.externalAttr = attr::kDirectory;
  test::BuildEntry streamed = Stored("d/c.bin", Text(60, 3));
  streamed.descriptor = true;
  return {Stored("a.txt", Text(120, 1)), Deflated("b.txt", Text(3000, 2)), folder, streamed};
}

// Whatever a cut archive yields: no escape, an error, and no entry passed
// with other content than it had.
void CheckCut(const Outcome& o, const std::map<std::string, std::string>& original, size_t length) {
  SCOPED_TRACE("cut at " + std::to_string(length) + ": " + o.Describe());
  EXPECT_TRUE(o.outside.empty());
  if (!o.recognised) return;  // refused as no ZIP archive at all: the host says so
  EXPECT_FALSE(o.errors.empty());
  for (const std::string& name : o.Passed()) {
    if (name.empty() || name.back() == '/') continue;
    ASSERT_EQ(original.count(name), 1u) << name;
    ASSERT_EQ(o.files.count(name), 1u) << name;
    EXPECT_EQ(o.files.at(name), original.at(name)) << name;
  }
}

std::map<std::string, std::string> Contents(const std::vector<test::BuildEntry>& entries) {
  std::map<std::string, std::string> contents;
  for (const auto& e : entries)
    if (e.name.back() != '/') contents[e.name] = e.method == 0 ? e.data : e.plainData;
  return contents;
}

TEST(CutArchives, EveryByteLength) {
  const std::vector<test::BuildEntry> entries = SmallArchiveEntries();
  const std::vector<uint8_t> zip = test::BuildZip(entries);
  const auto original = Contents(entries);
  HostileRun run;
  const Outcome whole = run.Extract(zip);
  ASSERT_TRUE(whole.errors.empty()) << whole.Describe();
  ASSERT_EQ(whole.Passed().size(), entries.size()) << whole.Describe();
  for (size_t length = 0; length < zip.size(); ++length) {
    CheckCut(run.Extract({zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(length)}), original, length);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A larger archive with the records the small one lacks (Zip64 end record and
// locator, a comment), cut at the start and end of every record and a byte
// either side.
TEST(CutArchives, EveryRecordBoundary) {
  std::vector<test::BuildEntry> entries = SmallArchiveEntries();
  entries.push_back(Deflated("big.txt", Text(200000, 4)));
  test::BuildOptions options;
  options.zip64End = true;
  options.comment = "archive comment";
  const std::vector<uint8_t> zip = test::BuildZip(entries, options);
  const auto original = Contents(entries);

  std::set<size_t> cuts;
  for (const test::TestEntry& e : test::ListEntries(zip)) {
    const size_t local = e.central.RelativeOffsetOfLocalHeader;
    for (const size_t at : {local, local + TLocal::kSize, local + TLocal::kSize + e.local.ZC.FileNameLen,
                            e.dataOffset, e.dataOffset + e.central.ZC.PackedSize,
                            e.dataOffset + e.central.ZC.PackedSize + 16})
      cuts.insert(at);
  }
  for (size_t pos = 0; pos + 4 <= zip.size(); ++pos) {
    const uint32_t signature = LoadLE32(&zip[pos]);
    if (signature == sig::kCentralK || signature == sig::kEndK || signature == sig::kZip64End ||
        signature == sig::kZip64Locator)
      cuts.insert(pos);
  }
  const size_t commentStart = zip.size() - options.comment.size();
  HostileRun run;
  for (const size_t at : cuts) {
    for (const size_t length : {at - 1, at, at + 1}) {
      if (length >= commentStart) continue;
      CheckCut(run.Extract({zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(length)}), original, length);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // A comment cut short loses nothing of the entries: they all come out whole.
  for (const size_t length : {commentStart, commentStart + 1, zip.size() - 1}) {
    const Outcome o = run.Extract({zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(length)});
    EXPECT_TRUE(o.errors.empty()) << o.Describe();
    EXPECT_EQ(o.Passed().size(), entries.size()) << o.Describe();
  }
}

// --- sizes that lie ----------------------------------------------------------------

// The guards a host that opens strangers' archives turns on (vtunzip does).
void Guarded(TUnZip& z) {
  z.Guards.RefuseOverlap = true;
  z.Guards.EnforceDeclaredSize = true;
}

constexpr size_t kUnchecked = SIZE_MAX;

struct Verdict {
  int32_t code;    // the one error reported; 0: none
  size_t written;  // bytes of the entry's file; kUnchecked: whatever the error left
};

struct LyingCase {
  const char* what;
  test::BuildEntry entry;
  Verdict plain;    // the component's defaults
  Verdict guarded;  // with the guards on
};

void CheckVerdict(const Outcome& o, const std::string& name, const Verdict& v) {
  SCOPED_TRACE(o.Describe());
  EXPECT_TRUE(o.outside.empty());
  if (v.code == 0) {
    EXPECT_TRUE(o.errors.empty());
    EXPECT_EQ(o.Passed(), std::vector<std::string>{name});
  } else {
    ASSERT_EQ(o.errors.size(), 1u) << ::testing::PrintToString(o.errors);
    EXPECT_EQ(o.errors[0].code, v.code);
    EXPECT_TRUE(o.Passed().empty());
  }
  if (v.written == 0) {
    EXPECT_EQ(o.files.count(name), 0u);
  } else if (v.written != kUnchecked) {
    ASSERT_EQ(o.files.count(name), 1u);
    EXPECT_EQ(o.files.at(name).size(), v.written);
  }
}

test::BuildEntry Sized(test::BuildEntry e, std::optional<uint32_t> packed, std::optional<uint32_t> unpacked) {
  e.packedSize = packed;
  e.unpackedSize = unpacked;
  return e;
}

// Without the guards the engine never writes past what the packed size and
// the declared size allow, and the CRC judges what was written; a CRC made
// for what the lie leaves over passes. With them on, every lie is an error.
TEST(LyingSizes, DeclaredFarLargerOrSmallerThanTheData) {
  const std::string text = Text(65536);
  const std::string first = text.substr(0, 1000);
  constexpr uint32_t kGiB = 0x40000000u;
  test::BuildEntry crafted = Sized(Deflated("d.txt", text), std::nullopt, 100);
  crafted.crcOverride = CrcOf(text.substr(0, 100));
  test::BuildEntry zip64 = Stored("z.bin", first);
  zip64.packedSize = zip64.unpackedSize = 0xFFFFFFFFu;
  zip64.centralExtra = test::Zip64Extra({~uint64_t{0}, ~uint64_t{0}});
  test::BuildEntry shortZip64 = Stored("z.bin", first);
  shortZip64.packedSize = shortZip64.unpackedSize = 0xFFFFFFFFu;
  shortZip64.centralExtra = std::vector<uint8_t>{0x01, 0x00, 0x04, 0x00, 1, 2, 3, 4};

  const LyingCase cases[] = {
      {"stored, both sizes far larger", Sized(Stored("s.bin", first), kGiB, kGiB),
       {err::kCrcError, kUnchecked}, {err::kDataPastEnd, 0}},
      {"stored, packed size cut in half", Sized(Stored("s.bin", first), 500, std::nullopt),
       {err::kCrcError, 500}, {err::kImpossibleSize, 0}},
      {"stored, declared size smaller", Sized(Stored("s.bin", first), std::nullopt, 10),
       {0, 1000}, {err::kMaxFileSizeExceeded, 10}},
      {"stored, declared size far larger", Sized(Stored("s.bin", first), std::nullopt, kGiB),
       {0, 1000}, {err::kImpossibleSize, 0}},
      {"deflated, declared size smaller", Sized(Deflated("d.txt", text), std::nullopt, 100),
       {err::kCrcError, 100}, {err::kMaxFileSizeExceeded, 100}},
      {"deflated, declared size smaller, CRC of what is left", crafted,
       {0, 100}, {err::kMaxFileSizeExceeded, 100}},
      {"deflated, declared size far larger", Sized(Deflated("d.txt", text), std::nullopt, kGiB),
       {0, 65536}, {err::kImpossibleSize, 0}},
      {"deflated, declared size larger", Sized(Deflated("d.txt", text), std::nullopt, 65537),
       {0, 65536}, {err::kFileSizeDifferent, 65536}},
      {"deflated, packed size far larger", Sized(Deflated("d.txt", text), kGiB, std::nullopt),
       {0, 65536}, {err::kDataPastEnd, 0}},
      {"deflated, packed size cut in half",
       Sized(Deflated("d.txt", text), static_cast<uint32_t>(test::ZlibRawDeflate(text, 9).size() / 2), std::nullopt),
       {err::kCrcError, kUnchecked}, {err::kCrcError, kUnchecked}},
      {"Zip64 sizes near 2^64", zip64, {err::kCrcError, kUnchecked}, {err::kDataPastEnd, 0}},
      {"Zip64 markers without their values", shortZip64, {err::kCrcError, kUnchecked}, {err::kDataPastEnd, 0}},
  };
  HostileRun run;
  for (const LyingCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> zip = test::BuildZip({c.entry});
    CheckVerdict(run.Extract(zip), c.entry.name, c.plain);
    CheckVerdict(run.Extract(zip, Guarded), c.entry.name, c.guarded);
  }
}

// --- entries that share data --------------------------------------------------------

// The classic bomb: many directory records, one deflate stream.
std::vector<test::BuildEntry> SharedStream(const std::string& plain, int copies) {
  std::vector<test::BuildEntry> entries{Deflated("bomb0.txt", plain)};
  for (int i = 1; i < copies; ++i) {
    test::BuildEntry e;
    e.name = "bomb" + std::to_string(i) + ".txt";
    e.sharesDataOf = 0;
    entries.push_back(e);
  }
  return entries;
}

// An entry whose stored data holds a whole second entry, local header and
// all, with a directory record that points inside.
std::vector<uint8_t> NestedEntry() {
  const std::vector<uint8_t> inner = test::BuildZip({Stored("inner.txt", Text(4000, 7))});
  const size_t innerLength = test::ListEntries(inner)[0].dataOffset + 4000;
  std::vector<test::BuildEntry> entries{Stored("outer.bin", std::string(inner.begin(), inner.begin() + static_cast<std::ptrdiff_t>(innerLength))),
                                        Stored("inner.txt", Text(4000, 7))};
  std::vector<uint8_t> zip = test::BuildZip(entries);
  const auto listed = test::ListEntries(zip);
  // Point the second record at the copy inside the first entry's data.
  size_t pos = 0;
  for (size_t at = 0; at + 4 <= zip.size(); ++at)
    if (LoadLE32(&zip[at]) == sig::kCentralK) pos = at;  // the last central record
  StoreLE32(&zip[pos + 42], static_cast<uint32_t>(listed[0].dataOffset));
  return zip;
}

TEST(SharedData, OverlappingEntriesAreExtractedPlainAndRefusedGuarded) {
  const std::string plain = Text(65536);
  struct Case {
    const char* what;
    std::vector<uint8_t> zip;
    size_t plainFiles;      // files the defaults write
    int32_t plainCode;      // error the defaults report; 0: none
    const char* detail;     // what the overlap guard says
  } cases[] = {
      {"one stream, eight records", test::BuildZip(SharedStream(plain, 8)), 8, 0, "its data overlaps that of bomb0.txt"},
      {"an entry inside another's data", NestedEntry(), 2, 0, "its data overlaps that of outer.bin"},
  };
  HostileRun run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome plainRun = run.Extract(c.zip);
    EXPECT_EQ(plainRun.files.size(), c.plainFiles) << plainRun.Describe();
    EXPECT_EQ(plainRun.errors.size(), c.plainCode == 0 ? 0u : 1u) << plainRun.Describe();

    const Outcome guarded = run.Extract(c.zip, Guarded);
    ASSERT_EQ(guarded.errors.size(), 1u) << guarded.Describe();
    EXPECT_EQ(guarded.errors[0].code, err::kSharedData);
    EXPECT_EQ(guarded.errors[0].ext, c.detail);
    // Refused before anything began: no entry, no file.
    EXPECT_TRUE(guarded.ends.empty()) << guarded.Describe();
    EXPECT_TRUE(guarded.files.empty()) << guarded.Describe();
    EXPECT_TRUE(run.Verify(c.zip, Guarded).ends.empty());
  }
}

TEST(SharedData, DataReachingIntoTheDirectoryIsRefusedGuarded) {
  test::BuildEntry last = Stored("last.bin", Text(1000, 5));
  last.packedSize = last.unpackedSize = 1000 + 20;
  const std::vector<uint8_t> zip = test::BuildZip({Stored("first.txt", "first"), last});
  HostileRun run;
  const Outcome plainRun = run.Extract(zip);
  EXPECT_EQ(plainRun.Codes(), std::set<int32_t>{err::kCrcError}) << plainRun.Describe();
  const Outcome guarded = run.Extract(zip, Guarded);
  ASSERT_EQ(guarded.errors.size(), 1u) << guarded.Describe();
  EXPECT_EQ(guarded.errors[0].code, err::kDataIntoDirectory);
  EXPECT_EQ(guarded.errors[0].file, "last.bin");
  EXPECT_EQ(guarded.errors[0].ext, "its data ends 20 bytes into the central directory");
  EXPECT_TRUE(guarded.files.empty());
}

// Archives as writers make them pass every guard: a stub in front with and
// without adjusted offsets, data descriptors, Zip64 end records, comments.
TEST(SharedData, SoundArchivesPassTheGuards) {
  const std::vector<test::BuildEntry> entries = SmallArchiveEntries();
  test::BuildOptions adjusted;
  adjusted.prefixBytes = 3000;
  test::BuildOptions unadjusted = adjusted;
  unadjusted.adjustOffsets = false;
  test::BuildOptions zip64;
  zip64.zip64End = true;
  zip64.comment = "comment";
  HostileRun run;
  for (const test::BuildOptions& options : {test::BuildOptions{}, adjusted, unadjusted, zip64}) {
    const Outcome o = run.Extract(test::BuildZip(entries, options), Guarded);
    EXPECT_TRUE(o.errors.empty()) << o.Describe();
    EXPECT_EQ(o.Passed().size(), entries.size()) << o.Describe();
  }
}

// --- directories that point back ----------------------------------------------------------

TEST(DirectoryPointers, CountsSizesAndOffsetsThatLie) {
  const std::vector<test::BuildEntry> two{Stored("a.txt", "alpha"), Stored("b.txt", "bravo")};
  const size_t cdStart = test::ListEntries(test::BuildZip(two))[1].dataOffset + 5;
  const size_t endStart = cdStart + 2 * (TCentral::kSize + 5);
  struct Case {
    const char* what;
    std::vector<test::BuildEntry> entries;
    test::BuildOptions options;
    std::vector<std::string> extracted;
    std::set<int32_t> codes;
  };
  std::vector<Case> cases;
  const auto options = [](auto&& set) {
    test::BuildOptions o;
    set(o);
    return o;
  };
  // The directory's own records decide, not the counts and offsets around it;
  // counts that disagree with them are reported as a damaged directory.
  cases.push_back({"entry count 65535", two, options([](auto& o) { o.entryCount = 0xFFFF; }), {"a.txt", "b.txt"},
                   {err::kDamagedDirectory}});
  cases.push_back({"directory offset pointing back to the start", two,
                   options([](auto& o) { o.centralDirOffset = 0; }), {"a.txt", "b.txt"}, {}});
  cases.push_back({"Zip64 counts and sizes near 2^64", two, options([](auto& o) {
                     o.zip64End = true;
                     o.zip64EntryCount = ~uint64_t{0};
                     o.zip64CentralDirSize = ~uint64_t{0} - 100;
                     o.zip64CentralDirOffset = ~uint64_t{0} - 1000;
                   }),
                   {"a.txt", "b.txt"}, {err::kDamagedDirectory}});
  cases.push_back({"Zip64 locator pointing at itself", two, options([&](auto& o) {
                     o.zip64End = true;
                     o.zip64EndOffset = endStart + TWZip_END64::kSize;
                   }),
                   {"a.txt", "b.txt"}, {}});
  // A directory that cannot be where the end record says yields no list,
  // and says so; the entries are read from their local headers.
  cases.push_back({"directory size larger than the file", two,
                   options([](auto& o) { o.centralDirSize = 0x7FFFFFFF; }), {"a.txt", "b.txt"},
                   {err::kUnableToReadFileList}});
  // Records that point back into the directory, at the end record, or past
  // the file: that entry is reported, the others come out.
  for (const auto& [what, offset] : {std::pair<const char*, uint32_t>{"at the directory", static_cast<uint32_t>(cdStart)},
                                     {"at the end record", static_cast<uint32_t>(endStart)},
                                     {"past the end of the file", 0x7FFFFFF0u}}) {
    auto entries = two;
    entries[1].localHeaderOffset = offset;
    cases.push_back({what, entries, {}, {"a.txt"}, {err::kBadLocalHeaderOffset}});
  }
  {
    auto entries = two;
    entries[0].localHeaderOffset = static_cast<uint32_t>(cdStart);
    cases.push_back({"first record at the directory", entries, {}, {"b.txt"}, {err::kBadLocalHeaderOffset}});
  }
  HostileRun run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool guarded : {false, true}) {
      const Outcome o = run.Extract(test::BuildZip(c.entries, c.options), guarded ? Guarded : nullptr);
      SCOPED_TRACE(o.Describe());
      ASSERT_TRUE(o.recognised);
      EXPECT_EQ(o.Passed(), c.extracted);
      EXPECT_EQ(o.Codes(), c.codes);
      EXPECT_EQ(o.errors.size(), c.codes.size());
      EXPECT_TRUE(o.outside.empty());
    }
  }
}

// A first entry whose Zip64 offset lies beyond the file leaves nothing to
// read the archive by: it is not taken for an archive at all.
TEST(DirectoryPointers, Zip64OffsetNearTwoToTheSixtyFour) {
  test::BuildEntry absurd = Stored("z.bin", "zzz");
  absurd.localHeaderOffset = 0xFFFFFFFFu;
  absurd.centralExtra = test::Zip64Extra({~uint64_t{0} - 5});
  HostileRun run;
  EXPECT_FALSE(run.Extract(test::BuildZip({absurd, Stored("b.txt", "b")})).recognised);
  const Outcome second = run.Extract(test::BuildZip({Stored("a.txt", "a"), absurd}));
  EXPECT_EQ(second.Passed(), std::vector<std::string>{"a.txt"}) << second.Describe();
  EXPECT_EQ(second.Codes(), std::set<int32_t>{err::kBadLocalHeaderOffset}) << second.Describe();
}

// --- local headers that contradict the directory ------------------------------------------

TEST(LocalHeaderDisagrees, MethodEncryptionAndSizesRefuseTheEntry) {
  const std::string text = Text(5000, 9);
  struct Case {
    const char* what;
    test::BuildEntry entry;
    const char* detail;  // nullptr: no conflict, the entry comes out
  };
  const auto with = [](test::BuildEntry e, auto&& change) {
    change(e);
    return e;
  };
  test::BuildEntry localZip64 = Stored("m.txt", text);
  localZip64.localPackedSize = localZip64.localUnpackedSize = 0xFFFFFFFFu;
  localZip64.extra = test::Zip64Extra({~uint64_t{0}, ~uint64_t{0}});
  localZip64.centralExtra = std::vector<uint8_t>{};
  const Case cases[] = {
      {"stored here, deflated in the directory", with(Stored("m.txt", text), [](auto& e) { e.localMethod = 8; }),
       "method 8 here, 0 in the directory"},
      {"deflated in the directory, stored here", with(Deflated("m.txt", text), [](auto& e) { e.localMethod = 0; }),
       "method 0 here, 8 in the directory"},
      {"encrypted here only", with(Stored("m.txt", text), [](auto& e) { e.localFlags = flag::kEncrypted; }),
       "encrypted in one of its headers only"},
      {"smaller sizes here", with(Stored("m.txt", text), [](auto& e) { e.localPackedSize = e.localUnpackedSize = 50; }),
       "sizes differ from the directory's"},
      {"Zip64 sizes near 2^64 here", localZip64, "sizes differ from the directory's"},
      // The directory's name is the one listed and used: the local one,
      // whatever it says, never reaches the disk.
      {"another name here", with(Stored("m.txt", text), [](auto& e) { e.localName = "../../evil.txt"; }), nullptr},
      // Zero sizes here are sizes left to the directory.
      {"zero sizes here", with(Stored("m.txt", text), [](auto& e) { e.localPackedSize = e.localUnpackedSize = 0; }),
       nullptr},
  };
  HostileRun run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> zip = test::BuildZip({c.entry, Stored("after.txt", "after")});
    for (const bool verify : {false, true}) {
      const Outcome o = verify ? run.Verify(zip) : run.Extract(zip);
      SCOPED_TRACE(o.Describe());
      EXPECT_TRUE(o.outside.empty());
      if (c.detail == nullptr) {
        EXPECT_TRUE(o.errors.empty());
        EXPECT_EQ(o.Passed().size(), 2u);
        if (!verify) {
          EXPECT_EQ(o.files.at("m.txt"), text);
        }
        continue;
      }
      ASSERT_EQ(o.errors.size(), 1u);
      EXPECT_EQ(o.errors[0].code, err::kInconsistentLocalHeader);
      EXPECT_EQ(o.errors[0].file, "m.txt");
      EXPECT_EQ(o.errors[0].ext, c.detail);
      EXPECT_EQ(o.Passed(), std::vector<std::string>{"after.txt"});
      EXPECT_EQ(o.files.count("m.txt"), 0u);
    }
  }
}

// --- the bomb guards ------------------------------------------------------------------

// An entry that declares 1000 bytes and carries a stream that yields far
// more, with the CRC of its first 1000 bytes. The defaults bound it by what
// each method already bounds it by (a stored copy by its packed size, bzip2
// by refusing the overlong block, the inflaters by the declared size); the
// declared-size guard stops every method at the 1000 bytes and fails it.
TEST(BombGuards, DeclaredSizeStopsEveryMethodThatRunsOn) {
  const std::string big = std::string(4 << 20, '\0') + Text(100000, 11);
  const std::string literals = Text(200000, 12);
  struct Case {
    const char* what;
    uint16_t method;
    std::string packed;
    std::string plain;
    int32_t plainCode;    // what the defaults report; 0: nothing
    size_t plainWritten;  // and what they write
  } cases[] = {
      {"stored", 0, literals, literals, err::kCrcError, literals.size()},
      {"deflated", 8, test::ZlibRawDeflate(big, 9), big, 0, 1000},
      {"Deflate64", 9, test::ZlibRawDeflate(literals, 9, Z_HUFFMAN_ONLY), literals, 0, 1000},
      {"bzip2", 12, test::Bzip2Compress(big), big, err::kCrcError, 0},
  };
  HostileRun run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::BuildEntry e;
    e.name = "bomb.bin";
    e.data = c.packed;
    e.plainData = c.plain;
    e.method = c.method;
    e.unpackedSize = 1000;
    e.crcOverride = CrcOf(c.plain.substr(0, 1000));
    const std::vector<uint8_t> zip = test::BuildZip({e, Stored("after.txt", "after")});

    const Outcome plain = run.Extract(zip);
    EXPECT_EQ(plain.Codes(), c.plainCode == 0 ? std::set<int32_t>{} : std::set<int32_t>{c.plainCode})
        << plain.Describe();
    EXPECT_EQ(plain.files.at("bomb.bin"), c.plain.substr(0, c.plainWritten));

    for (const bool verify : {false, true}) {
      const Outcome o = verify ? run.Verify(zip, Guarded) : run.Extract(zip, Guarded);
      SCOPED_TRACE(o.Describe());
      ASSERT_EQ(o.errors.size(), 1u);
      EXPECT_EQ(o.errors[0].code, err::kMaxFileSizeExceeded);
      EXPECT_EQ(o.errors[0].ext, "more than the declared 1000 bytes");
      EXPECT_EQ(o.Passed(), std::vector<std::string>{"after.txt"});
      if (!verify) {
        EXPECT_EQ(o.files.at("bomb.bin"), c.plain.substr(0, 1000));
      }
    }
  }
}

TEST(BombGuards, RatioStopsTheEntryThatExpandsTooMuch) {
  const std::string zeros(8 << 20, '\0');
  const std::string text = Text(200000, 13);
  const test::BuildEntry bomb = Deflated("zeros.bin", zeros);
  const std::vector<uint8_t> zip = test::BuildZip({Deflated("text.txt", text), bomb, Stored("after.txt", "after")});
  HostileRun run;
  const Outcome o = run.Extract(zip, [](TUnZip& z) { z.Guards.MaxRatio = 100; });
  SCOPED_TRACE(o.Describe());
  ASSERT_EQ(o.errors.size(), 1u);
  EXPECT_EQ(o.errors[0].code, err::kMaxFileSizeExceeded);
  EXPECT_EQ(o.errors[0].file, "zeros.bin");
  EXPECT_EQ(o.errors[0].ext, "more than 100 times its compressed size");
  EXPECT_EQ(o.Passed(), (std::vector<std::string>{"text.txt", "after.txt"}));
  EXPECT_EQ(o.files.at("zeros.bin").size(), 100 * bomb.data.size());
  EXPECT_EQ(o.files.at("text.txt"), text);
}

TEST(BombGuards, TotalSizeEndsTheRun) {
  const std::string text = Text(65536, 14);
  const std::vector<uint8_t> zip =
      test::BuildZip({Deflated("1.txt", text), Deflated("2.txt", text), Deflated("3.txt", text)});
  HostileRun run;
  for (const bool verify : {false, true}) {
    const auto limit = [](TUnZip& z) { z.Guards.MaxTotalSize = 100000; };
    const Outcome o = verify ? run.Verify(zip, limit) : run.Extract(zip, limit);
    SCOPED_TRACE(o.Describe());
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_EQ(o.errors[0].code, err::kMaxFileSizeExceeded);
    EXPECT_EQ(o.errors[0].file, "2.txt");
    EXPECT_EQ(o.errors[0].ext, "the run's output would pass 100000 bytes");
    // The third entry is never begun.
    EXPECT_EQ(o.ends, (std::vector<std::pair<std::string, bool>>{{"1.txt", true}, {"2.txt", false}}));
    if (!verify) {
      EXPECT_EQ(o.files.at("2.txt"), text.substr(0, 100000 - 65536));
    }
  }
}

// A caller's buffer is sized by the listing; an entry whose data runs past
// its declared size must not run past the buffer, guards or not.
TEST(BombGuards, PointerTargetNeverGetsMoreThanTheDeclaredSize) {
  test::BuildEntry liar = Stored("liar.bin", std::string(5000, 'x'));
  liar.unpackedSize = 100;
  test::TempFolder tmp;
  const std::string archive = tmp.File("archive.zip");
  test::WriteFile(archive, test::BuildZip({liar}));
  TUnZip z;
  std::vector<Reported> errors;
  z.OnError = [&](TZipCommon&, const std::string& f, const std::string& x, const std::string&, int32_t code) {
    errors.push_back({f, x, code});
  };
  z.SetArchiveFile(test::EngineForm(archive));
  std::vector<uint8_t> buffer(100 + 64, 0xA5);
  z.ExtractToPointer("liar.bin", buffer.data());
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 100, [](uint8_t b) { return b == 'x'; }));
  EXPECT_TRUE(std::all_of(buffer.begin() + 100, buffer.end(), [](uint8_t b) { return b == 0xA5; }));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, err::kMaxFileSizeExceeded);
}

// The pointer run takes one entry: a mask that matches several writes only
// the first, so a buffer sized for it is never overrun by the next.
TEST(BombGuards, PointerTargetTakesOneEntryWhateverTheMaskMatches) {
  test::TempFolder tmp;
  const std::string archive = tmp.File("archive.zip");
  test::WriteFile(archive, test::BuildZip({Stored("one.bin", std::string(100, '1')),
                                           Stored("two.bin", std::string(100, '2'))}));
  TUnZip z;
  z.SetArchiveFile(test::EngineForm(archive));
  std::vector<uint8_t> buffer(100 + 64, 0xA5);
  EXPECT_EQ(z.ExtractToPointer("*.bin", buffer.data()), 1);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 100, [](uint8_t b) { return b == '1'; }));
  EXPECT_TRUE(std::all_of(buffer.begin() + 100, buffer.end(), [](uint8_t b) { return b == 0xA5; }));
  // The next run still selects by its own mask.
  std::vector<uint8_t> second(100, 0);
  EXPECT_EQ(z.ExtractToPointer("two.bin", second.data()), 1);
  EXPECT_EQ(second.front(), '2');
}

TEST(BombGuards, OffByDefault) {
  const TUnZip z;
  EXPECT_FALSE(z.Guards.RefuseOverlap);
  EXPECT_FALSE(z.Guards.EnforceDeclaredSize);
  EXPECT_EQ(z.Guards.MaxRatio, 0);
  EXPECT_EQ(z.Guards.MaxTotalSize, 0);
}


// --- links already in the folder ---------------------------------------------
#ifndef _WIN32

// What was planted in and beside the extraction folder before a run, and what
// must hold after it. Outside files are checked byte for byte: nothing may be
// written through a link, whatever the settings.
struct LinkCase {
  const char* name;
  // Plants links in `out` pointing into `outside` (both exist).
  std::function<void(const fs::path& out, const fs::path& outside)> plant{};
  std::vector<test::BuildEntry> entries{};
  TOverwriteMode mode = TOverwriteMode::omOverwrite;
  bool followFolderLinks = false;
  // Below the folder: regular files that must hold this content afterwards.
  std::map<std::string, std::string> files{};
  // Below the folder: names that must still be the links that were planted.
  std::vector<std::string> stillLinks{};
  // Outside: files that must exist afterwards with this content, and names
  // that must not exist.
  std::map<std::string, std::string> outsideFiles{};
  std::vector<std::string> outsideAbsent{};
  std::set<int32_t> codes{};  // the codes reported
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

void PlantFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  test::WriteFile(path.string(), test::Bytes(content));
}

const LinkCase kLinkCases[] = {
    {.name = "file_link_is_replaced",
     .plant = [](const fs::path& out, const fs::path& outside) {
       PlantFile(outside / "keep.txt", "keep");
       fs::create_symlink(outside / "keep.txt", out / "a.txt");
     },
     .entries = {Stored("a.txt", "new")},
     .files = {{"a.txt", "new"}},
     .outsideFiles = {{"keep.txt", "keep"}}},
    {.name = "file_link_counts_as_existing",
     .plant = [](const fs::path& out, const fs::path& outside) {
       PlantFile(outside / "keep.txt", "keep");
       fs::create_symlink(outside / "keep.txt", out / "a.txt");
     },
     .entries = {Stored("a.txt", "new"), Stored("b.txt", "b")},
     .mode = TOverwriteMode::omSkip,
     .files = {{"b.txt", "b"}},
     .stillLinks = {"a.txt"},
     .outsideFiles = {{"keep.txt", "keep"}}},
    {.name = "dangling_link_counts_as_existing",
     .plant = [](const fs::path& out, const fs::path& outside) {
       fs::create_symlink(outside / "missing.txt", out / "new.txt");
     },
     .entries = {Stored("new.txt", "new")},
     .mode = TOverwriteMode::omSkip,
     .stillLinks = {"new.txt"},
     .outsideAbsent = {"missing.txt"}},
    {.name = "dangling_link_is_replaced",
     .plant = [](const fs::path& out, const fs::path& outside) {
       fs::create_symlink(outside / "missing.txt", out / "new.txt");
     },
     .entries = {Stored("new.txt", "new")},
     .files = {{"new.txt", "new"}},
     .outsideAbsent = {"missing.txt"}},
    {.name = "hard_link_is_replaced",
     .plant = [](const fs::path& out, const fs::path& outside) {
       PlantFile(outside / "hl.txt", "keep");
       fs::create_hard_link(outside / "hl.txt", out / "hl.txt");
     },
     .entries = {Deflated("hl.txt", Text(5000))},
     .files = {{"hl.txt", Text(5000)}},
     .outsideFiles = {{"hl.txt", "keep"}}},
    {.name = "link_to_a_folder_where_a_file_goes_is_replaced",
     .plant = [](const fs::path& out, const fs::path& outside) { fs::create_directory_symlink(outside, out / "f"); },
     .entries = {Stored("f", "file")},
     .files = {{"f", "file"}},
     .outsideAbsent = {"f"}},
    {.name = "folder_link_refuses_the_entry",
     .plant = [](const fs::path& out, const fs::path& outside) { fs::create_directory_symlink(outside, out / "sub"); },
     .entries = {Stored("sub/evil.txt", "evil"), Stored("good.txt", "good")},
     .files = {{"good.txt", "good"}},
     .stillLinks = {"sub"},
     .outsideAbsent = {"evil.txt"},
     .codes = {err::kOpenError}},
    {.name = "deeper_folder_link_refuses_the_entry",
     .plant = [](const fs::path& out, const fs::path& outside) {
       fs::create_directories(out / "d");
       fs::create_directory_symlink(outside, out / "d" / "e");
     },
     .entries = {Stored("d/e/f/evil.txt", "evil"), Stored("d/fine.txt", "fine")},
     .files = {{"d/fine.txt", "fine"}},
     .stillLinks = {"d/e"},
     .outsideAbsent = {"f"},
     .codes = {err::kOpenError}},
    {.name = "folder_entry_through_a_link_is_refused",
     .plant = [](const fs::path& out, const fs::path& outside) { fs::create_directory_symlink(outside, out / "sub"); },
     .entries = {[] {
       test::BuildEntry e = Stored("sub/inner/", "");
       e.externalAttr = attr::kDirectory;
       return e;
     }()},
     .stillLinks = {"sub"},
     .outsideAbsent = {"inner"},
     .codes = {err::kCreateDirError}},
    {.name = "folder_link_followed_when_allowed",
     .plant = [](const fs::path& out, const fs::path& outside) { fs::create_directory_symlink(outside, out / "sub"); },
     .entries = {Stored("sub/mine.txt", "mine")},
     .followFolderLinks = true,
     .stillLinks = {"sub"},
     .outsideFiles = {{"mine.txt", "mine"}}},
    // Neither written to (nothing would read it, or a stranger would) nor
    // removed (a device a caller named is not ours to delete).
    {.name = "fifo_is_left_alone_and_refused",
     .plant = [](const fs::path& out, const fs::path&) { ASSERT_EQ(::mkfifo((out / "p.txt").c_str(), 0644), 0); },
     .entries = {Stored("p.txt", "data"), Stored("q.txt", "q")},
     .files = {{"q.txt", "q"}},
     .codes = {err::kOpenError}},
};

class PlantedLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PlantedLinks, NothingIsWrittenThroughThem) {
  const LinkCase& c = GetParam();
  HostileRun run;
  const fs::path outside = run.Root() / "outside";
  const Outcome o = run.Extract(test::BuildZip(c.entries), [&](TUnZip& z) {
    fs::create_directories(run.Folder());
    fs::create_directories(outside);
    c.plant(run.Folder(), outside);
    z.OverwriteMode = c.mode;
    z.OutputRules.FollowFolderLinks = c.followFolderLinks;
  });
  ASSERT_TRUE(o.recognised);
  EXPECT_EQ(o.Codes(), c.codes) << o.Describe();
  for (const auto& [name, content] : c.files) {
    const fs::path p = run.Folder() / name;
    EXPECT_EQ(fs::symlink_status(p).type(), fs::file_type::regular) << name;
    EXPECT_EQ(fs::hard_link_count(p), 1u) << name;
    EXPECT_EQ(test::Slurp(p.string()), content) << name;
  }
  for (const std::string& name : c.stillLinks) EXPECT_TRUE(fs::is_symlink(run.Folder() / name)) << name;
  if (fs::exists(fs::symlink_status(run.Folder() / "p.txt"))) {
    EXPECT_TRUE(fs::is_fifo(run.Folder() / "p.txt"));
  }
  for (const auto& [name, content] : c.outsideFiles) EXPECT_EQ(test::Slurp((outside / name).string()), content) << name;
  for (const std::string& name : c.outsideAbsent)
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / name))) << name;
  // A refusal names the entry and the link it met.
  for (const Reported& r : o.errors) {
    if (r.code == err::kOpenError || r.code == err::kCreateDirError) {
      EXPECT_TRUE(r.ext.find("is a link") != std::string::npos || r.ext.find("FIFO") != std::string::npos) << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Output, PlantedLinks, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& param) { return std::string(param.param.name); });

#endif  // !_WIN32

// --- verified output ------------------------------------------------------------

// A file whose CRC check fails: under its real name only when the host keeps
// broken files (the component's default), and never a temporary left over.
TEST(VerifiedOutput, FailedFilesLeaveNothingUnderTheirName) {
  struct Case {
    const char* name;
    bool verifiedOnly;
    bool keptBroken;
  };
  for (const Case c : {Case{"keeps_broken_by_default", false, true}, Case{"verified_only", true, false}}) {
    SCOPED_TRACE(c.name);
    HostileRun run;
    test::BuildEntry broken = Deflated("dir/broken.txt", Text(20000));
    broken.crcOverride = CrcOf(Text(20000)) ^ 1u;
    const Outcome o = run.Extract(test::BuildZip({broken, Deflated("dir/good.txt", Text(3000, 2))}),
                                  [&](TUnZip& z) { z.OutputRules.VerifiedOnly = c.verifiedOnly; });
    EXPECT_EQ(o.Codes(), std::set<int32_t>{err::kCrcError}) << o.Describe();
    // A broken file that stays is counted as the run always counted it; one
    // that goes is not.
    EXPECT_EQ(o.count, c.keptBroken ? 2 : 1);
    std::map<std::string, std::string> expected{{"dir/good.txt", Text(3000, 2)}};
    if (c.keptBroken) expected["dir/broken.txt"] = Text(20000);
    EXPECT_EQ(o.files, expected) << o.Describe();
  }
}

// With verified output an existing file is replaced only by one that checked
// out: a failing entry leaves the old one as it was.
TEST(VerifiedOutput, AFailedEntryLeavesTheOldFileAlone) {
  HostileRun run;
  test::BuildEntry broken = Stored("a.txt", "new content");
  broken.crcOverride = 1;
  const Outcome o = run.Extract(test::BuildZip({broken, Stored("b.txt", "new b")}), [&](TUnZip& z) {
    fs::create_directories(run.Folder());
    test::WriteFile((run.Folder() / "a.txt").string(), test::Bytes("old a"));
    test::WriteFile((run.Folder() / "b.txt").string(), test::Bytes("old b"));
    z.OutputRules.VerifiedOnly = true;
  });
  EXPECT_EQ(o.files, (std::map<std::string, std::string>{{"a.txt", "old a"}, {"b.txt", "new b"}})) << o.Describe();
}

// --- names at the system's limits -------------------------------------------------
#ifndef _WIN32

TEST(LongNames, WholeUpToTheSystemsLimitsAndRefusedPastThem) {
  const std::string name255(255, 'n');
  const std::string name256(256, 'n');
  // Folders of 200 bytes: 21 of them pass 4,096 bytes on their own.
  std::string deep;
  for (int i = 0; i < 21; ++i) deep += std::string(200, static_cast<char>('a' + i)) + "/";
  struct Case {
    const char* label;
    std::string stored;
    bool extracts;
  };
  const Case cases[] = {
      {"component_of_255_bytes", "d/" + name255, true},
      {"folder_of_255_bytes", name255 + "/f.txt", true},
      {"component_of_256_bytes", "d/" + name256, false},
      {"folder_of_256_bytes", name256 + "/f.txt", false},
      {"path_past_4096_bytes", deep + "f.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HostileRun run;
    const Outcome o = run.Extract(test::BuildZip({Stored(c.stored, "content"), Stored("after.txt", "after")}));
    EXPECT_EQ(o.files.count("after.txt"), 1u);
    if (c.extracts) {
      EXPECT_TRUE(o.errors.empty()) << o.Describe();
      EXPECT_EQ(o.files.count(c.stored), 1u) << o.Describe();
      EXPECT_EQ(o.count, 2);
    } else {
      // Refused with a reason, never cut to a name that fits.
      ASSERT_EQ(o.errors.size(), 1u) << o.Describe();
      EXPECT_EQ(o.errors[0].code, err::kOpenError);
      EXPECT_NE(o.errors[0].ext.find("longer than the system allows"), std::string::npos) << o.errors[0];
      EXPECT_EQ(o.files.size(), 1u) << o.Describe();
      EXPECT_EQ(o.count, 1);
    }
    EXPECT_TRUE(o.outside.empty());
  }
}

// --- modes --------------------------------------------------------------------------

TEST(UnixModes, PermissionBitsOnlyAndOnlyWhenAsked) {
  const mode_t mask = ::umask(022);
  struct Case {
    const char* name;
    uint32_t stored;   // the high word of the external attributes
    bool folder;
    mode_t restored;   // expected permission bits with modes restored
  };
  const Case cases[] = {
      {"exec.sh", 0100755, false, 0755},
      {"plain.txt", 0100644, false, 0644},
      {"setuid.bin", 0104755, false, 0755},
      {"setgid.bin", 0102755, false, 0755},
      {"private.txt", 0100600, false, 0600},
      {"group-write.txt", 0100664, false, 0644},  // the umask applies
      {"fifo", 0010644, false, 0644},             // a plain file with its data
      {"sticky/", 0041777, true, 0755},
      {"closed/", 0040500, true, 0500},
  };
  std::vector<test::BuildEntry> entries;
  for (const Case& c : cases) {
    test::BuildEntry e = Stored(c.name, c.folder ? "" : "data");
    e.host = 3;
    e.externalAttr = c.stored << 16 | (c.folder ? attr::kDirectory : 0u);
    entries.push_back(e);
  }
  // A file inside the folder that ends up without write access: its mode
  // comes last, so the file still gets in.
  test::BuildEntry inner = Stored("closed/inner.txt", "inner");
  inner.host = 3;
  inner.externalAttr = 0100644u << 16;
  entries.push_back(inner);

  for (const bool restore : {true, false}) {
    SCOPED_TRACE(restore ? "restored" : "ignored");
    HostileRun run;
    const Outcome o = run.Extract(test::BuildZip(entries), [&](TUnZip& z) { z.OutputRules.RestoreUnixModes = restore; });
    EXPECT_TRUE(o.errors.empty()) << o.Describe();
    for (const Case& c : cases) {
      const fs::path p = run.Folder() / c.name;
      struct stat st {};
      ASSERT_EQ(::lstat(p.c_str(), &st), 0) << c.name;
      EXPECT_EQ(c.folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode), true) << c.name;
      const mode_t fresh = (c.folder ? 0777 : 0666) & ~mode_t{022};
      EXPECT_EQ(st.st_mode & 07777, restore ? c.restored : fresh) << c.name;
    }
    EXPECT_EQ(test::Slurp((run.Folder() / "closed" / "inner.txt").string()), "inner");
    // The test folder must be removable afterwards.
    fs::permissions(run.Folder() / "closed", fs::perms::owner_all, fs::perm_options::add);
  }
  ::umask(mask);
}

#endif  // !_WIN32

}  // namespace
}  // namespace vt
