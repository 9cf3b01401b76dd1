// Whole extraction runs meeting the failures a real machine has: the disk
// filling up in the middle of an entry, a folder that refuses new files, a
// write or a close that fails, the archive's medium failing under a read.
// They are made by the OS layer's fault seam (os/fault_injection.h), which
// only this test binary's copy of the engine has; vtunzip meets a real full
// device, /dev/full.
//
// What every case holds the run to: the failure is reported with its own
// code, nothing that failed is reported as a success (OnEnd, the count the
// run returns), every entry reported as a success is on disk whole, and a
// file whose writing failed stays on disk as far as it was written.
#include "fault_injection.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "os.h"
#include "reference_codecs.h"
#include "test_util.h"
#include "unzip.h"
#include "zip_builder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using os::fault::Call;
using os::fault::Request;
using os::fault::Verdict;

// The file a descriptor stands for, as the system names it.
std::string PathOf(os::NativeHandle h) {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/fd/" + std::to_string(h), ec);
  return ec ? std::string() : p.string();
}

// Says where two contents part, rather than printing files of many kilobytes.
::testing::AssertionResult IsPrefix(const std::string& part, const std::string& whole) {
  if (part.size() > whole.size())
    return ::testing::AssertionFailure() << part.size() << " bytes, more than " << whole.size();
  const auto at = std::mismatch(part.begin(), part.end(), whole.begin());
  if (at.first == part.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "differs at byte " << (at.first - part.begin()) << " of " << part.size();
}

std::string Canonical(const fs::path& p) {
  std::error_code ec;
  const fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.string() : c.string();
}

// Bytes that do not shrink much, so that the compressed entries stay large
// enough to be interrupted in their middle.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Every fourth byte repeats, so Deflate has something to do.
    s[i] = (i % 4 == 3) ? s[i - 1] : static_cast<char>(x >> 24);
  }
  return s;
}

// An archive of three files, the middle one large, stored or deflated.
std::vector<uint8_t> ThreeFiles(uint16_t method) {
  const std::string big = Noise(300000, 7);
  test::BuildEntry middle{.name = "data/big.bin", .data = big};
  if (method == 8) {
    middle.data = test::ZlibRawDeflate(big);
    middle.plainData = big;
    middle.method = 8;
  }
  return test::BuildZip(
      {{.name = "first.txt", .data = Noise(5000, 1)}, middle, {.name = "data/last.txt", .data = Noise(3000, 2)}});
}

// Where the archive of a case comes from: made here, or taken from the
// corpus. Each case interrupts the largest entry of its method, so that the
// method's own decoder meets the failure.
struct ArchiveSource {
  const char* name;
  uint16_t method;
  const char* corpusPath;  // a copy kept in tests/data/corpus; made here when null
};

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Parameters print as their names (not as raw bytes, padding included).
void PrintTo(const ArchiveSource& c, std::ostream* os) { *os << c.name; }

const ArchiveSource kArchives[] = {
    {"stored", 0, nullptr},
    {"deflate", 8, nullptr},
    {"deflate64", 9, "external/sharpcompress-deflate64.zip"},
    {"bzip2", 12, "tools/infozip-bzip2.zip"},
    {"shrink", 1, "legacy/hwzip-shrink.zip"},
    {"reduce4", 5, "legacy/hwzip-reduce4.zip"},
    {"implode", 6, "legacy/hwzip-implode-8k-3trees.zip"},
};

// What the OS layer was asked to do during a run, per output file.
struct WriteLog {
  std::vector<std::string> order;       // output files, in the order of their first write
  std::map<std::string, size_t> asked;  // bytes each file was asked to take
  std::map<std::string, size_t> moved;  // bytes that went out
  std::set<std::string> failed;         // files with a failed write

  void Note(const std::string& path, size_t count, size_t went, bool failure) {
    if (asked.find(path) == asked.end()) order.push_back(path);
    asked[path] += count;
    moved[path] += went;
    if (failure) failed.insert(path);
  }
};

class FaultRun : public ::testing::Test {
 protected:
  void SetUp() override {
    root = Canonical(folder.Path());
    zip.OnError = [this](TZipCommon&, const std::string& file, const std::string& ext, const std::string&,
                         int32_t code) {
      errors.push_back({file, ext, code});
    };
    zip.OnEnd = [this](TZipCommon&, const std::string& name, bool pass) {
      ends.emplace_back(os::SystemPath(name), pass);
    };
    zip.Hooks.ShowMessage = [this](const std::string& text) { shown.push_back(text); };
  }

  std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "archive.zip") {
    const std::string path = (fs::path(root) / name).string();
    test::WriteFile(path, bytes);
    return path;
  }

  // Extracts every entry into `out`, replacing what is there.
  int32_t Extract(const std::string& archive, const fs::path& out) {
    errors.clear();
    ends.clear();
    shown.clear();
    zip.SetArchiveFile(test::EngineForm(archive));
    zip.SetExtractDir(test::EngineForm(out.string()));
    zip.SetFileSpec({"*.*"});
    zip.OverwriteMode = TOverwriteMode::omOverwrite;
    return zip.Extract();
  }

  // A run without faults: the reference for what the files hold, and the log
  // of which writes make up which file.
  WriteLog CleanRun(const std::string& archive, const fs::path& out, int32_t* count = nullptr) {
    WriteLog log;
    os::fault::ScopedInjector observe([&log](const Request& r) {
      if (r.call == Call::Write) log.Note(PathOf(r.handle), r.count, r.count, false);
      return Verdict{};
    });
    const int32_t n = Extract(archive, out);
    if (count != nullptr) *count = n;
    EXPECT_TRUE(errors.empty()) << "the clean run reported " << errors.size() << " errors, first code "
                                << (errors.empty() ? 0 : errors[0].code);
    return log;
  }

  // The stored name of the largest entry with the case's method.
  std::string VictimEntry(const std::string& archive, uint16_t method) {
    zip.SetArchiveFile(test::EngineForm(archive));
    std::string best;
    bool found = false;
    uint64_t size = 0;
    for (const TEntryInfo& e : zip.ListEntries()) {
      if (e.Method == method && !e.IsFolder && (!found || e.UnpackedSize > size)) {
        best = e.Name;
        size = e.UnpackedSize;
        found = true;
      }
    }
    for (char& c : best)
      if (c == '\\') c = '/';
    return best;
  }

  // A case's archive extracted once without faults into `reference`, and the
  // entry a fault is aimed at (the largest of the case's method) with the
  // paths of its file in both runs.
  struct Scene {
    std::string archive;
    fs::path reference;
    fs::path out;
    WriteLog clean;
    int32_t cleanCount = 0;
    std::string entry;
    std::string victimRef;
    std::string victim;
  };

  // Nothing when the archive is missing.
  std::optional<Scene> SceneFor(const ArchiveSource& source) {
    const auto archive = ArchiveFor(source);
    if (!archive) return std::nullopt;
    Scene s;
    s.archive = *archive;
    s.reference = fs::path(root) / "reference";
    s.out = fs::path(root) / "out";
    s.clean = CleanRun(s.archive, s.reference, &s.cleanCount);
    s.entry = VictimEntry(s.archive, source.method);
    s.victimRef = (s.reference / s.entry).string();
    s.victim = (s.out / s.entry).string();
    return s;
  }

  // The archive of a case, or nothing when its copy is missing.
  std::optional<std::string> ArchiveFor(const ArchiveSource& source) {
    if (source.corpusPath == nullptr) return Write(ThreeFiles(source.method));
    const std::string path = test::CorpusCopyPath(source.corpusPath);
    if (!fs::exists(path)) return std::nullopt;
    return path;
  }

  int Reports(int32_t code) const {
    return static_cast<int>(
        std::count_if(errors.begin(), errors.end(), [code](const Error& e) { return e.code == code; }));
  }
  std::string CodesSeen() const {
    std::string s;
    for (const auto& e : errors) s += std::to_string(e.code) + " " + e.file + " | ";
    return s;
  }
  int Passes() const {
    return static_cast<int>(std::count_if(ends.begin(), ends.end(), [](const auto& e) { return e.second; }));
  }
  std::optional<bool> EndOf(const std::string& path) const {
    std::optional<bool> verdict;
    for (const auto& [name, pass] : ends)
      if (name == path) verdict = pass;
    return verdict;
  }

  // Every entry reported as a success is on disk exactly as the clean run made it.
  void ExpectPassesAreWhole(const fs::path& out, const fs::path& reference) const {
    for (const auto& [name, pass] : ends) {
      if (!pass || name.empty() || name.back() == '/') continue;
      const fs::path relative = fs::path(name).lexically_relative(out);
      ASSERT_FALSE(relative.empty()) << name;
      EXPECT_TRUE(test::Slurp(name) == test::Slurp((reference / relative).string())) << name;
    }
  }

  // A file whose writing failed holds the first `bytes` bytes of the real one.
  static void ExpectPartial(const std::string& path, const std::string& reference, size_t bytes) {
    ASSERT_TRUE(fs::exists(path)) << path;
    const std::string got = test::Slurp(path);
    const std::string whole = test::Slurp(reference);
    EXPECT_EQ(got.size(), bytes) << path;
    EXPECT_TRUE(IsPrefix(got, whole)) << path;
  }

  struct Error {
    std::string file, ext;
    int32_t code;
  };

  test::TempFolder folder;
  std::string root;
  TUnZip zip;
  std::vector<Error> errors;
  std::vector<std::pair<std::string, bool>> ends;
  std::vector<std::string> shown;
};

std::string Mirror(const std::string& path, const fs::path& from, const fs::path& to) {
  return (to / fs::path(path).lexically_relative(from)).string();
}

// ---------------------------------------------------------------------------
// The disk fills up in the middle of an entry

class DiskFull : public FaultRun, public ::testing::WithParamInterface<ArchiveSource> {};

TEST_P(DiskFull, EntryFailsWithDiskFullAndKeepsWhatWasWritten) {
  const auto scene = SceneFor(GetParam());
  ASSERT_TRUE(scene) << "archive missing";
  const Scene& s = *scene;
  ASSERT_FALSE(s.entry.empty());
  ASSERT_TRUE(s.clean.asked.count(s.victimRef));
  ASSERT_GE(s.clean.asked.at(s.victimRef), 2u);

  // Room for everything written before the entry's file and half of it.
  size_t room = s.clean.asked.at(s.victimRef) / 2;
  for (const auto& path : s.clean.order) {
    if (path == s.victimRef) break;
    room += s.clean.asked.at(path);
  }
  WriteLog log;
  int32_t count = -1;
  {
    os::fault::ScopedInjector disk([&](const Request& r) {
      if (r.call != Call::Write) return Verdict{};
      const size_t fits = std::min(room, r.count);
      room -= fits;
      log.Note(PathOf(r.handle), r.count, fits, fits < r.count);
      return fits < r.count ? Verdict{ENOSPC, fits} : Verdict{};
    });
    count = Extract(s.archive, s.out);
  }

  // Reported as a full disk (archive first, the output file as the detail),
  // and shown to a person even without an error handler.
  ASSERT_GE(Reports(err::kDiskFull), 1);
  const auto firstFull =
      std::find_if(errors.begin(), errors.end(), [](const Error& e) { return e.code == err::kDiskFull; });
  EXPECT_EQ(os::SystemPath(firstFull->ext), s.victim);
  EXPECT_EQ(os::SystemPath(firstFull->file), s.archive);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Disk full"), shown.end());

  // Nothing that met the full disk passes; what passes is whole.
  ASSERT_TRUE(log.failed.count(s.victim));
  for (const auto& path : log.failed) EXPECT_EQ(EndOf(path), std::optional<bool>(false)) << path;
  ExpectPassesAreWhole(s.out, s.reference);
  EXPECT_LE(count, Passes());
  EXPECT_LT(count, s.cleanCount);

  // Every file the full disk cut short stays as far as it was written.
  for (const auto& path : log.failed) ExpectPartial(path, Mirror(path, s.out, s.reference), log.moved.at(path));
  EXPECT_EQ(log.moved.at(s.victim), s.clean.asked.at(s.victimRef) / 2);
}

INSTANTIATE_TEST_SUITE_P(Methods, DiskFull, ::testing::ValuesIn(kArchives), CaseName<ArchiveSource>);

// ---------------------------------------------------------------------------
// A write that fails for another reason than room (an I/O error)

class WriteFails : public FaultRun, public ::testing::WithParamInterface<ArchiveSource> {};

TEST_P(WriteFails, OnlyThatEntryFailsOnceAndTheRunGoesOn) {
  const auto scene = SceneFor(GetParam());
  ASSERT_TRUE(scene) << "archive missing";
  const Scene& s = *scene;
  ASSERT_FALSE(s.entry.empty());
  ASSERT_TRUE(s.clean.asked.count(s.victimRef));
  const size_t good = s.clean.asked.at(s.victimRef) / 2;

  WriteLog log;
  int32_t count = -1;
  {
    size_t left = good;
    os::fault::ScopedInjector medium([&](const Request& r) {
      if (r.call != Call::Write) return Verdict{};
      const std::string path = PathOf(r.handle);
      if (path != s.victim) return Verdict{};
      const size_t fits = std::min(left, r.count);
      left -= fits;
      log.Note(path, r.count, fits, fits < r.count);
      return fits < r.count ? Verdict{EIO, fits} : Verdict{};
    });
    count = Extract(s.archive, s.out);
  }

  // One report of the failed write for the entry, no full disk, and the entry
  // fails its check; every other entry is extracted whole.
  ASSERT_EQ(Reports(err::kWriteError), 1);
  const auto writeError =
      std::find_if(errors.begin(), errors.end(), [](const Error& e) { return e.code == err::kWriteError; });
  EXPECT_EQ(os::SystemPath(writeError->file), s.victim);
  EXPECT_EQ(Reports(err::kDiskFull), 0);
  EXPECT_EQ(EndOf(s.victim), std::optional<bool>(false));
  EXPECT_EQ(Passes(), static_cast<int>(ends.size()) - 1);
  ExpectPassesAreWhole(s.out, s.reference);
  EXPECT_EQ(count, s.cleanCount - 1);
  ExpectPartial(s.victim, s.victimRef, good);
}

INSTANTIATE_TEST_SUITE_P(Methods, WriteFails, ::testing::ValuesIn(kArchives), CaseName<ArchiveSource>);

// ---------------------------------------------------------------------------
// The archive's medium fails under a read inside an entry's data

class ReadFails : public FaultRun, public ::testing::WithParamInterface<ArchiveSource> {};

TEST_P(ReadFails, EntryOverTheBadSpotFailsAndTheOthersAreWhole) {
  const auto scene = SceneFor(GetParam());
  ASSERT_TRUE(scene) << "archive missing";
  const Scene& s = *scene;
  ASSERT_FALSE(s.entry.empty());

  // A bad spot of 512 bytes in the middle of the entry's data.
  const auto records = test::ListEntries(test::ReadWholeFile(s.archive));
  const auto record =
      std::find_if(records.begin(), records.end(), [&](const test::TestEntry& e) { return e.name == s.entry; });
  ASSERT_NE(record, records.end()) << s.entry;
  const int64_t bad = static_cast<int64_t>(record->dataOffset + record->central.ZC.PackedSize / 2);

  int32_t count = -1;
  {
    os::fault::ScopedInjector medium([&](const Request& r) {
      if (r.call != Call::Read) return Verdict{};
      const int64_t at = os::Seek(r.handle, 0, SeekOrigin::Current);
      const int64_t end = at + static_cast<int64_t>(r.count);
      if (end <= bad || at >= bad + 512) return Verdict{};
      return Verdict{EIO, static_cast<size_t>(std::max<int64_t>(bad - at, 0))};
    });
    count = Extract(s.archive, s.out);
  }

  // The entry is reported as a read error, by its output path, does not pass
  // and is not counted; the rest of the archive is extracted whole.
  ASSERT_EQ(Reports(err::kReadError), 1) << CodesSeen();
  const auto readError =
      std::find_if(errors.begin(), errors.end(), [](const Error& e) { return e.code == err::kReadError; });
  EXPECT_EQ(os::SystemPath(readError->file), s.victim);
  EXPECT_EQ(EndOf(s.victim), std::optional<bool>(false));
  EXPECT_EQ(Passes(), static_cast<int>(ends.size()) - 1);
  ExpectPassesAreWhole(s.out, s.reference);
  EXPECT_EQ(count, s.cleanCount - 1);
  // What was written of it is a true beginning of the file.
  if (fs::exists(s.victim)) {
    const std::string got = test::Slurp(s.victim);
    EXPECT_LT(got.size(), fs::file_size(s.victimRef));
    EXPECT_TRUE(IsPrefix(got, test::Slurp(s.victimRef))) << s.victim;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, ReadFails, ::testing::ValuesIn(kArchives), CaseName<ArchiveSource>);

// The directory cannot be read but the local records can: whatever the run
// makes of that, nothing it reports as extracted may be wrong.
TEST_F(FaultRun, ReadErrorInTheCentralDirectoryLeavesNothingWrong) {
  const std::vector<uint8_t> bytes = ThreeFiles(8);
  const std::string archive = Write(bytes);
  const fs::path reference = fs::path(root) / "reference";
  const fs::path out = fs::path(root) / "out";
  CleanRun(archive, reference);
  // The end record (the last 22 bytes) still reads, so the archive is recognised.
  const auto entries = test::ListEntries(bytes);
  ASSERT_EQ(entries.size(), 3u);
  const int64_t directory = static_cast<int64_t>(entries.back().dataOffset + entries.back().central.ZC.PackedSize);
  const int64_t endRecord = static_cast<int64_t>(bytes.size()) - 22;
  os::fault::ScopedInjector medium([&](const Request& r) {
    if (r.call != Call::Read) return Verdict{};
    const int64_t at = os::Seek(r.handle, 0, SeekOrigin::Current);
    const int64_t end = at + static_cast<int64_t>(r.count);
    if (end <= directory || at >= endRecord) return Verdict{};
    return Verdict{EIO, static_cast<size_t>(std::max<int64_t>(directory - at, 0))};
  });
  const int32_t count = Extract(archive, out);
  EXPECT_LE(count, Passes());
  ExpectPassesAreWhole(out, reference);
  for (const auto& [name, pass] : ends)
    if (!pass) {
      EXPECT_FALSE(errors.empty()) << name;
    }
}

// The OS layer's read: the end of a file leaves no error behind, a failure
// leaves the system's reason, whatever error an earlier call left.
TEST_F(FaultRun, ReadTellsTheEndOfTheFileFromAFailure) {
  const std::string path = Write({'a', 'b', 'c'}, "three.bin");
  os::File file(os::OpenExisting(test::EngineForm(path), os::Access::Read, os::Share::DenyNone));
  ASSERT_TRUE(file.Valid());
  uint8_t buffer[8];
  os::SetLastError(ENOSPC);
  EXPECT_EQ(os::Read(file.Get(), buffer, sizeof buffer), 3u);
  EXPECT_EQ(os::LastError(), 0u);
  os::SetLastError(ENOSPC);
  EXPECT_EQ(os::Read(file.Get(), buffer, sizeof buffer), 0u);
  EXPECT_EQ(os::LastError(), 0u);

  os::fault::ScopedInjector medium([](const Request& r) { return r.call == Call::Read ? Verdict{EIO, 0} : Verdict{}; });
  EXPECT_EQ(os::Read(file.Get(), buffer, sizeof buffer), 0u);
  EXPECT_EQ(os::LastError(), static_cast<uint32_t>(EIO));
}

// The archive stream alone: a block read that a bad spot cuts short must not
// make the rest of the file unreadable, and the failure must be kept for the
// entry loop to report.
TEST_F(FaultRun, CachedArchiveStreamGetsPastABadSpotAndKeepsTheFailure) {
  std::vector<uint8_t> bytes(40000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const std::string path = Write(bytes, "plain.bin");
  constexpr int64_t kBad = 20000;
  constexpr int64_t kBadEnd = kBad + 512;
  os::fault::ScopedInjector medium([](const Request& r) {
    if (r.call != Call::Read) return Verdict{};
    const int64_t at = os::Seek(r.handle, 0, SeekOrigin::Current);
    if (at + static_cast<int64_t>(r.count) <= kBad || at >= kBadEnd) return Verdict{};
    return Verdict{EIO, static_cast<size_t>(std::max<int64_t>(kBad - at, 0))};
  });
  TCachedFileStream32 stream(test::EngineForm(path), kModeReadDenyWrite);
  ASSERT_TRUE(stream.Valid());

  // Small reads up to the bad spot come whole; the one at it comes empty.
  std::vector<uint8_t> got(1000);
  for (int64_t at = 0; at < kBad; at += 1000) {
    ASSERT_EQ(stream.Read(got.data(), got.size()), got.size()) << at;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + at)) << at;
  }
  EXPECT_EQ(stream.ReadFailure, 0u);
  EXPECT_EQ(stream.Read(got.data(), got.size()), 0u);
  EXPECT_EQ(stream.ReadFailure, static_cast<uint32_t>(EIO));

  // Past it, within the same cached block and beyond, the file reads again.
  stream.ReadFailure = 0;
  for (const int64_t at : {kBadEnd, kBadEnd + 3000, int64_t{39000}}) {
    stream.SetPosition(at);
    ASSERT_EQ(stream.Read(got.data(), got.size()), got.size()) << at;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + at)) << at;
  }
  // The end of the file is no failure.
  EXPECT_EQ(stream.Read(got.data(), got.size()), 0u);
  EXPECT_EQ(stream.ReadFailure, 0u);
}

// ---------------------------------------------------------------------------
// Folders that refuse new files (tests run as root, so modes cannot do it)

struct RefusalCase {
  const char* name;
  const char* refused;  // output paths containing this are refused with EACCES
  int32_t expectedCount;
  std::vector<std::string> extracted;
  std::vector<std::string> missing;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase kRefusals[] = {
    {"file_in_locked_folder",
     "/locked/",
     3,
     {"ok.txt", "after.txt", "open/c.txt"},
     {"locked/a.txt", "locked/sub/b.txt"}},
    {"one_file", "/open/c.txt", 4, {"ok.txt", "after.txt", "locked/a.txt", "locked/sub/b.txt"}, {"open/c.txt"}},
};

class CreateRefused : public FaultRun, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CreateRefused, RefusedFilesAreReportedAndTheRestExtracted) {
  const RefusalCase& c = GetParam();
  const std::string archive = Write(test::BuildZip({{.name = "ok.txt", .data = "ok"},
                                                    {.name = "locked/a.txt", .data = "alpha"},
                                                    {.name = "locked/sub/b.txt", .data = "bravo"},
                                                    {.name = "after.txt", .data = "after"},
                                                    {.name = "open/c.txt", .data = "charlie"}}));
  const fs::path out = fs::path(root) / "out";
  std::vector<std::string> refused;
  os::fault::ScopedInjector acl([&](const Request& r) {
    if ((r.call == Call::Create || r.call == Call::CreateDirectory) && r.path.find(c.refused) != std::string::npos) {
      if (r.call == Call::Create) refused.push_back(r.path);
      return Verdict{EACCES, 0};
    }
    return Verdict{};
  });
  EXPECT_EQ(Extract(archive, out), c.expectedCount);
  for (const auto& name : c.extracted) EXPECT_TRUE(fs::is_regular_file(out / name)) << name;
  for (const auto& name : c.missing) {
    EXPECT_FALSE(fs::exists(out / name)) << name;
    // Reported as a file that could not be opened for writing, by its path,
    // and never as a success.
    const std::string path = (out / name).string();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const Error& e) {
      return e.code == err::kOpenError && os::SystemPath(e.file) == path;
    })) << name;
    EXPECT_NE(EndOf(path), std::optional<bool>(true)) << name;
  }
  EXPECT_EQ(Reports(err::kOpenError), static_cast<int>(c.missing.size()));
  EXPECT_EQ(static_cast<int>(errors.size()), static_cast<int>(c.missing.size()));
  EXPECT_FALSE(refused.empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, CreateRefused, ::testing::ValuesIn(kRefusals), CaseName<RefusalCase>);

// The whole extraction folder refuses files: the run asks the host for another
// folder (OnLimitedUser) before it writes anything.
struct LockedFolderCase {
  const char* name;
  int handler;  // 0 none, 1 cancels, 2 offers a folder that works
  int32_t expectedCode;
  int32_t expectedCount;
};

void PrintTo(const LockedFolderCase& c, std::ostream* os) { *os << c.name; }

const LockedFolderCase kLockedFolders[] = {
    {"no_handler", 0, err::kEventNotAssigned, 0},
    {"handler_cancels", 1, err::kAccessPermissions, 0},
    {"handler_offers_another_folder", 2, 0, 1},
};

class LockedFolder : public FaultRun, public ::testing::WithParamInterface<LockedFolderCase> {};

TEST_P(LockedFolder, NothingIsWrittenThere) {
  const LockedFolderCase& c = GetParam();
  const std::string archive = Write(test::BuildZip({{.name = "a.txt", .data = "alpha"}}));
  const fs::path out = fs::path(root) / "out";
  const fs::path other = fs::path(root) / "other";
  fs::create_directories(out);
  fs::create_directories(other);
  const std::string lockedPrefix = out.string() + "/";
  if (c.handler == 1) {
    zip.OnLimitedUser = [](TZipCommon&, const std::string&, std::string&, bool& cancel) { cancel = true; };
  } else if (c.handler == 2) {
    zip.OnLimitedUser = [&](TZipCommon&, const std::string&, std::string& userDir, bool&) {
      userDir = test::EngineForm(other.string());
    };
  }
  os::fault::ScopedInjector acl([&](const Request& r) {
    if ((r.call == Call::Create || r.call == Call::CreateDirectory) && r.path.rfind(lockedPrefix, 0) == 0)
      return Verdict{EACCES, 0};
    return Verdict{};
  });
  EXPECT_EQ(Extract(archive, out), c.expectedCount);
  EXPECT_TRUE(fs::is_empty(out));
  if (c.expectedCode != 0) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, c.expectedCode);
    EXPECT_EQ(Passes(), 0);
  } else {
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(test::Slurp((other / "a.txt").string()), "alpha");
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, LockedFolder, ::testing::ValuesIn(kLockedFolders), CaseName<LockedFolderCase>);

// ---------------------------------------------------------------------------
// A link swapped in between the look at an output name and its open (another
// user racing the run in a shared folder): the file it points at never
// changes, whether the name was free or held a file to be replaced.

struct SwapCase {
  const char* name;
  bool fileThereBefore;
  bool replaced;  // the entry still lands as a new file (else it fails to open)
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

const SwapCase kSwaps[] = {
    {"into_a_free_name", false, false},
    {"over_a_file_being_replaced", true, true},
};

class LinkSwappedIn : public FaultRun, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(LinkSwappedIn, TheLinkIsNeverWrittenThrough) {
  const SwapCase& c = GetParam();
  const std::string archive = Write(test::BuildZip({{.name = "a.txt", .data = "from the archive"},
                                                    {.name = "b.txt", .data = "b"}}));
  const fs::path out = fs::path(root) / "out";
  const fs::path victim = fs::path(root) / "victim.txt";
  test::WriteFile(victim.string(), test::Bytes("untouched"));
  fs::create_directories(out);
  if (c.fileThereBefore) test::WriteFile((out / "a.txt").string(), test::Bytes("old"));
  int swaps = 0;
  os::fault::ScopedInjector race([&](const Request& r) {
    if (r.call == Call::OutputSwap && fs::path(r.path).filename() == "a.txt") {
      ++swaps;
      std::error_code ec;
      fs::remove(r.path, ec);
      fs::create_symlink(victim, r.path);
    }
    return Verdict{};
  });
  const int32_t count = Extract(archive, out);
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(test::Slurp(victim.string()), "untouched");
  EXPECT_EQ(test::Slurp((out / "b.txt").string()), "b");
  if (c.replaced) {
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(fs::symlink_status(out / "a.txt").type(), fs::file_type::regular);
    EXPECT_EQ(test::Slurp((out / "a.txt").string()), "from the archive");
  } else {
    EXPECT_EQ(count, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, err::kOpenError);
  }
}

INSTANTIATE_TEST_SUITE_P(Output, LinkSwappedIn, ::testing::ValuesIn(kSwaps), CaseName<SwapCase>);

// ---------------------------------------------------------------------------
// A close that fails (a network file system reports lost writes there)

TEST_F(FaultRun, FailedCloseFailsTheEntry) {
  const std::string archive = Write(test::BuildZip({{.name = "a.txt", .data = "alpha"},
                                                    {.name = "b.txt", .data = "bravo", .externalAttr = attr::kReadOnly},
                                                    {.name = "c.txt", .data = "charlie"}}));
  const fs::path out = fs::path(root) / "out";
  const std::string victim = (out / "b.txt").string();
  os::fault::ScopedInjector nfs([&](const Request& r) {
    if (r.call == Call::Close && PathOf(r.handle) == victim) return Verdict{EIO, 0};
    return Verdict{};
  });
  EXPECT_EQ(Extract(archive, out), 2);
  ASSERT_EQ(Reports(err::kCloseError), 1);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(os::SystemPath(errors[0].file), victim);
  // OnEnd gives the CRC verdict, and the data was right; the report and the
  // count carry the failure.
  EXPECT_EQ(EndOf(victim), std::optional<bool>(true));
  // Date and attributes went on through the handle before it was closed.
  EXPECT_NE(os::GetAttributes(victim) & attr::kReadOnly, 0u);
  EXPECT_EQ(os::GetFileDosTime(victim), 0x5A216000u);
  EXPECT_EQ(test::Slurp((out / "a.txt").string()), "alpha");
  EXPECT_EQ(test::Slurp((out / "c.txt").string()), "charlie");
}

// ---------------------------------------------------------------------------
// A real full file system: a 64 KiB tmpfs mounted over the extraction folder
// in a mount namespace of the test's own (root only; elsewhere skipped). The
// archive's last entry does not fit.

constexpr const char* kFullMountOptions = "size=64k";

std::vector<uint8_t> FullFilesystemArchive() {
  return test::BuildZip({{.name = "a.txt", .data = "alpha"},
                         {.name = "z.txt", .data = "zulu"},
                         {.name = "full.bin", .data = Noise(100000, 3)}});
}

class FullFilesystem : public FaultRun {
 protected:
  void SetUp() override {
    FaultRun::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    archive = Write(FullFilesystemArchive());
    out = fs::path(root) / "out";
    fs::create_directories(out);
  }
  void TearDown() override {
    if (mounted) ::umount2(out.c_str(), MNT_DETACH);
  }
  std::string archive;
  fs::path out;
  bool mounted = false;
};

TEST_F(FullFilesystem, EngineReportsDiskFullForTheEntryOnly) {
  // This test process alone gets a mount namespace of its own, so the mount
  // is seen by nothing else and goes with the process.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace here";
  if (::mount("vt-full", out.c_str(), "tmpfs", 0, kFullMountOptions) != 0) GTEST_SKIP() << "no tmpfs here";
  mounted = true;
  const int32_t count = Extract(archive, out);
  EXPECT_EQ(Reports(err::kDiskFull), 1);
  EXPECT_EQ(EndOf((out / "full.bin").string()), std::optional<bool>(false));
  EXPECT_EQ(test::Slurp((out / "a.txt").string()), "alpha");
  EXPECT_EQ(test::Slurp((out / "z.txt").string()), "zulu");
  // The engine's rule: a full disk clears the count, and nothing came after.
  EXPECT_EQ(count, 0);
}

#ifdef VT_VTUNZIP
TEST_F(FullFilesystem, VtunzipNamesTheEntryAndExitsWithOne) {
  const fs::path kept = fs::path(root) / "kept";
  const std::string outFile = (fs::path(root) / "stdout.txt").string();
  const std::string errFile = (fs::path(root) / "stderr.txt").string();
  // The mount lives as long as the shell in the new namespace: what the run
  // left is copied out before it ends. The script sits in double quotes of
  // the outer shell, so its own "$" are escaped. One worker: which entries
  // find the disk full depends on which others are being written meanwhile.
  const std::string script = std::string("mount -t tmpfs -o ") + kFullMountOptions + " vt-full '" + out.string() +
                             "' || exit 77; '" + VT_VTUNZIP + "' x --threads 1 -o '" + archive + "' -d '" + out.string() +
                             "' >'" + outFile + "' 2>'" + errFile + "'; rc=\\$?; mkdir '" + kept.string() +
                             "'; cp -a '" + out.string() + "/.' '" + kept.string() + "'; exit \\$rc";
  const std::string command = "unshare -m --propagation private sh -c \"" + script + "\"";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string said = test::Slurp(errFile);
  EXPECT_NE(said.find("full.bin: Disk full"), std::string::npos) << said;
  // The failed entry is full.bin alone, not the archive.
  EXPECT_EQ(said.find("archive.zip: Disk full"), std::string::npos) << said;
  EXPECT_NE(test::Slurp(outFile).find("2 files extracted, 1 failed"), std::string::npos) << test::Slurp(outFile);
  EXPECT_EQ(test::Slurp((kept / "a.txt").string()), "alpha");
  EXPECT_EQ(test::Slurp((kept / "z.txt").string()), "zulu");
  // What did not fit is not left under its name, nor under a temporary one.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kept)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "z.txt"}));
}
#endif

}  // namespace
}  // namespace vt
