/*
 * Tests the os layer, which takes backslash-separated engine paths and works on POSIX files,
 * folders, times and temp files. Paths are checked first: SystemPath turns engine form into POSIX
 * names, and FullPath resolves engine paths against the current folder. Later tests make engine
 * paths with Engine and pass them through File, OpenExisting and CreateTruncate. They then check
 * the results against the host file system through stat, Slurp and std::filesystem. Errors are
 * read back through LastError and ErrorText, and SetLastError resets them so each case proves its
 * own failure.
 */
#include "os.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace vt::os {
namespace {

using test::Slurp;
std::string Engine(const std::string& hostPath) { return test::EngineForm(hostPath); }

namespace fs = std::filesystem;


// Packs a DOS date into the high 16 bits and a DOS time into the low 16 bits. For 1980-01-01
// 00:01:00 the date is 0<<9 | 1<<5 | 1 = 0x21 and the time is 1<<5 = 0x20, giving 0x00210020 as
// checked at the end of the round-trip test.
uint32_t DosFromFields(int year, int month, int day, int hour, int minute, int second) {
  // The year field counts from 1980, so 2107 becomes 127. Seconds are stored halved, so an odd
  // second such as 59 drops to 58.
  return static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day) << 16 |
         static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2);
}

TEST(OsPathTest, SystemPathTurnsEngineFormIntoPosixNames) {
  struct Case {
    const char* engine;
    const char* system;
  };
  // The long-path prefix is stripped and its UNC form becomes a leading "//". Backslashes become
  // slashes, names already in POSIX form pass through, and the empty path stays empty.
  const Case cases[] = {
      {"dir\\sub\\file.txt", "dir/sub/file.txt"},
      {"\\abs\\file", "/abs/file"},
      {"\\\\?\\\\abs\\file", "/abs/file"},  // long-path prefix before an absolute name
      {"\\\\?\\rel\\file", "rel/file"},
      {"\\\\?\\UNC\\server\\share\\f", "//server/share/f"},
      {"\\\\server\\share", "//server/share"},
      {"already/posix", "already/posix"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemPath(c.engine), c.system) << c.engine;
}

TEST(OsPathTest, FullPathIsAbsoluteEngineFormWithDotsResolved) {
  const std::string cwd = CurrentDirectory();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd, Engine(fs::current_path().string()));
  EXPECT_EQ(cwd.find('/'), std::string::npos);

  struct Case {
    std::string in;
    std::string out;
  };
  // Relative inputs are joined to cwd, and slash and backslash are both accepted. "." and doubled
  // separators collapse, a ".." at the root stays at the root, and a trailing separator is kept.
  const Case cases[] = {
      {"a\\b\\..\\c.txt", cwd + "\\a\\c.txt"},
      {"a/./b", cwd + "\\a\\b"},
      {"\\x\\.\\y\\", "\\x\\y\\"},
      {"\\..\\z", "\\z"},
      {"\\x\\\\y", "\\x\\y"},
      {"\\\\?\\\\abs\\f", "\\abs\\f"},
  };
  for (const Case& c : cases) EXPECT_EQ(FullPath(c.in), c.out) << c.in;
}

TEST(OsFileTest, CreateWriteSeekReadTruncateThroughEnginePath) {
  test::TempFolder tmp;
  const std::string path = Engine(tmp.File("data.bin"));
  File f(CreateTruncate(path));
  ASSERT_TRUE(f.Valid()) << ErrorText(LastError());

  const std::string text = "hello, engine";
  EXPECT_EQ(Write(f.Get(), text.data(), text.size()), text.size());
  EXPECT_EQ(FileSize(f.Get()), static_cast<int64_t>(text.size()));
  EXPECT_EQ(Seek(f.Get(), 0, SeekOrigin::Current), static_cast<int64_t>(text.size()));
  // The file holds 13 bytes, so 6 back from the end lands on 7. The next call moves 2 forward from
  // there to 9.
  EXPECT_EQ(Seek(f.Get(), -6, SeekOrigin::End), 7);
  EXPECT_EQ(Seek(f.Get(), 2, SeekOrigin::Current), 9);
  EXPECT_EQ(Seek(f.Get(), 0, SeekOrigin::Begin), 0);

  char buf[64] = {};
  EXPECT_EQ(Read(f.Get(), buf, sizeof buf), text.size());
  EXPECT_EQ(std::string(buf, text.size()), text);
  // A read at end of file returns 0 rather than failing.
  EXPECT_EQ(Read(f.Get(), buf, sizeof buf), 0u) << "end of file";

  ASSERT_EQ(Seek(f.Get(), 5, SeekOrigin::Begin), 5);
  ASSERT_TRUE(TruncateHere(f.Get()));
  EXPECT_EQ(FileSize(f.Get()), 5);
  ASSERT_EQ(Seek(f.Get(), 8, SeekOrigin::Begin), 8);
  ASSERT_TRUE(TruncateHere(f.Get())) << "truncation also extends";
  EXPECT_EQ(FileSize(f.Get()), 8);
  ASSERT_TRUE(f.Reset());

  EXPECT_EQ(Slurp(tmp.File("data.bin")), std::string("hello\0\0\0", 8));

  // Creating again empties the existing file.
  File again(CreateTruncate(path));
  ASSERT_TRUE(again.Valid());
  EXPECT_EQ(FileSize(again.Get()), 0);
}

TEST(OsFileTest, OpenExistingHonoursAccess) {
  test::TempFolder tmp;
  // A host path with slashes is used directly here, since SystemPath leaves POSIX names unchanged.
  const std::string path = tmp.File("a.txt");
  {
    File f(CreateTruncate(path));
    ASSERT_TRUE(f.Valid());
    ASSERT_EQ(Write(f.Get(), "abc", 3), 3u);
  }
  char c = 0;
  {
    File r(OpenExisting(path, Access::Read, Share::DenyWrite));
    ASSERT_TRUE(r.Valid());
    EXPECT_EQ(Write(r.Get(), "x", 1), 0u) << "read-only handle";
    EXPECT_EQ(Read(r.Get(), &c, 1), 1u);
    EXPECT_EQ(c, 'a');
  }
  {
    // Write access without truncation starts at offset 0, so "X" overwrites the first byte, giving
    // "Xbc".
    File w(OpenExisting(path, Access::Write, Share::None));
    ASSERT_TRUE(w.Valid());
    EXPECT_EQ(Read(w.Get(), &c, 1), 0u) << "a failed read counts as 0 bytes";
    EXPECT_EQ(Write(w.Get(), "X", 1), 1u);
  }
  {
    // The read consumes 'X' and advances to offset 1, so "Y" replaces 'b', leaving "XYc".
    File rw(OpenExisting(path, Access::ReadWrite, Share::DenyNone));
    ASSERT_TRUE(rw.Valid());
    EXPECT_EQ(Read(rw.Get(), &c, 1), 1u);
    EXPECT_EQ(c, 'X');
    EXPECT_EQ(Write(rw.Get(), "Y", 1), 1u);
  }
  EXPECT_EQ(Slurp(path), "XYc");
}

TEST(OsFileTest, OpenAndCreateFailuresLeaveInvalidHandleAndReason) {
  test::TempFolder tmp;
  struct Case {
    const char* what;
    std::string path;
    bool create;
  };
  const Case cases[] = {
      {"missing file", tmp.File("nope.bin"), false},
      {"folder opened as a file", tmp.Path().string(), false},
      {"folder created as a file", tmp.Path().string(), true},
      {"missing parent folder", tmp.File("no/such/dir/f.bin"), true},
  };
  for (const Case& c : cases) {
    // Clearing the error first means a nonzero LastError afterwards must come from this call.
    SetLastError(0);
    const NativeHandle h = c.create ? CreateTruncate(c.path) : OpenExisting(c.path, Access::Read, Share::DenyNone);
    EXPECT_EQ(h, kInvalidHandle) << c.what;
    EXPECT_NE(LastError(), 0u) << c.what;
    EXPECT_FALSE(ErrorText(LastError()).empty()) << c.what;
  }
  // Closing the invalid handle reports failure instead of succeeding silently.
  EXPECT_FALSE(CloseHandle(kInvalidHandle));
}

TEST(OsFileTest, WriteToFullDeviceReportsDiskFull) {
  // On Linux, /dev/full accepts opening for write, but every write to it fails with ENOSPC.
  File f(OpenExisting("/dev/full", Access::Write, Share::DenyNone));
  ASSERT_TRUE(f.Valid());
  const std::vector<uint8_t> block(4096, 0x5A);
  EXPECT_LT(Write(f.Get(), block.data(), block.size()), block.size());
  EXPECT_TRUE(IsDiskFull(LastError())) << ErrorText(LastError());
}

TEST(OsFileTest, CompleteWriteClearsAStaleError) {
  test::TempFolder tmp;
  File f(CreateTruncate(tmp.File("ok.bin")));
  ASSERT_TRUE(f.Valid());
  // The stale disk-full code is planted by hand, so the check after Write shows that a complete
  // write resets the error to 0.
  SetLastError(ENOSPC);
  ASSERT_TRUE(IsDiskFull(LastError()));
  EXPECT_EQ(Write(f.Get(), "data", 4), 4u);
  EXPECT_FALSE(IsDiskFull(LastError()));
  EXPECT_EQ(LastError(), 0u);
}

TEST(OsFileTest, DiskFullCodes) {
  EXPECT_TRUE(IsDiskFull(ENOSPC));
  EXPECT_TRUE(IsDiskFull(EDQUOT));
  EXPECT_FALSE(IsDiskFull(0));
  EXPECT_FALSE(IsDiskFull(EACCES));
  EXPECT_FALSE(IsDiskFull(112));  // the Windows code means nothing here
}

TEST(OsFileSystemTest, FoldersAndFilesAreToldApartAndRemoved) {
  test::TempFolder tmp;
  const std::string dir = Engine(tmp.File("sub"));
  const std::string nested = dir + "\\inner";
  const std::string file = dir + "\\f.txt";

  // CreateDirectory makes only the last component, so a path with two missing levels fails.
  EXPECT_FALSE(CreateDirectory(dir + "\\x\\y")) << "one level only";
  ASSERT_TRUE(CreateDirectory(dir));
  EXPECT_FALSE(CreateDirectory(dir)) << "already there";
  ASSERT_TRUE(CreateDirectory(nested));
  { File f(CreateTruncate(file)); }

  EXPECT_TRUE(DirectoryExists(dir));
  EXPECT_FALSE(FileExists(dir));
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(DirectoryExists(file));

  EXPECT_FALSE(DeleteFile(nested)) << "folders are not files";
  EXPECT_FALSE(RemoveDirectory(dir)) << "not empty";
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(DeleteFile(file));
  EXPECT_TRUE(RemoveDirectory(nested));
  EXPECT_TRUE(RemoveDirectory(dir));
  EXPECT_FALSE(DirectoryExists(dir));
  EXPECT_FALSE(FileExists(file));
}

TEST(OsFileSystemTest, AttributesMapReadOnlyAndFolder) {
  test::TempFolder tmp;
  const std::string file = tmp.File("attr.txt");
  { File f(CreateTruncate(file)); }

  // 0x01 is the read-only bit and 0x10 the folder bit, so a fresh writable file has neither.
  EXPECT_EQ(GetAttributes(file) & 0x11u, 0u);
  EXPECT_EQ(GetAttributes(tmp.Path().string()) & 0x10u, 0x10u);
  EXPECT_EQ(GetAttributes(tmp.File("missing")), UINT32_MAX);
  EXPECT_FALSE(SetAttributes(tmp.File("missing"), 0x01));

  ASSERT_TRUE(SetAttributes(file, 0x21));  // read-only + archive
  EXPECT_EQ(GetAttributes(file) & 0x01u, 0x01u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // 0222 covers the owner, group and other write bits, so none may survive the read-only
  // attribute.
  EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only takes every write bit";

  ASSERT_TRUE(SetAttributes(file, 0x20));
  EXPECT_EQ(GetAttributes(file) & 0x01u, 0u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Clearing read-only gives the owner write bit back.
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST(OsTimeTest, DosTimesRoundTripAndLandOnLocalTime) {
  test::TempFolder tmp;
  const std::string file = Engine(tmp.File("t.bin"));
  { File f(CreateTruncate(file)); }

  struct Case {
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {1980, 1, 1, 0, 1, 0},  // the earliest date a listed entry reports
      {2000, 2, 29, 23, 59, 58},
      {2024, 7, 15, 12, 34, 56},
      {2107, 12, 31, 10, 0, 2},
  };
  for (const Case& c : cases) {
    const uint32_t dos = DosFromFields(c.year, c.month, c.day, c.hour, c.minute, c.second);
    // SetFileDosTime reads the value as local time and sets the modification time. The checks
    // below go through localtime_r and expect the same fields and the access time set to match.
    ASSERT_TRUE(SetFileDosTime(file, dos)) << c.year;
    EXPECT_EQ(GetFileDosTime(file), dos) << c.year;

    struct stat st {};
    ASSERT_EQ(::stat(SystemPath(file).c_str(), &st), 0);
    std::tm tm{};
    ASSERT_NE(localtime_r(&st.st_mtime, &tm), nullptr);
    EXPECT_EQ(tm.tm_year + 1900, c.year);
    EXPECT_EQ(tm.tm_mon + 1, c.month);
    EXPECT_EQ(tm.tm_mday, c.day);
    EXPECT_EQ(tm.tm_hour, c.hour);
    EXPECT_EQ(tm.tm_min, c.minute);
    EXPECT_EQ(tm.tm_sec, c.second);
    EXPECT_EQ(st.st_atime, st.st_mtime) << "access time follows";
  }
  EXPECT_EQ(0x00210020u, DosFromFields(1980, 1, 1, 0, 1, 0));
}

TEST(OsTimeTest, InvalidDosTimesAndMissingFilesAreRefused) {
  test::TempFolder tmp;
  const std::string file = tmp.File("t.bin");
  { File f(CreateTruncate(file)); }
  const uint32_t bad[] = {
      0,                                      // month 0, day 0
      DosFromFields(2001, 13, 1, 0, 0, 0),    // month 13
      DosFromFields(2001, 1, 0, 0, 0, 0),     // day 0
      DosFromFields(2001, 1, 1, 24, 0, 0),    // hour 24
      DosFromFields(2001, 1, 1, 0, 60, 0),    // minute 60
      DosFromFields(2001, 1, 1, 0, 0, 0) | 30u,  // seconds field 30 = 60 s
  };
  for (uint32_t dos : bad) EXPECT_FALSE(SetFileDosTime(file, dos)) << std::hex << dos;
  EXPECT_FALSE(SetFileDosTime(tmp.File("missing"), DosFromFields(2001, 1, 1, 0, 0, 0)));
  // A missing file yields 0 instead of a packed time.
  EXPECT_EQ(GetFileDosTime(tmp.File("missing")), 0u);
}

TEST(OsTimeTest, CurrentDosTimeIsNowInLocalTime) {
  auto dosNow = [] {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return DosFromFields(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  };
  const uint32_t before = dosNow();
  // The packed fields run from year down to seconds, so a plain integer comparison orders the
  // times. The two local samples taken around the call bound it.
  const uint32_t now = CurrentDosTime();
  const uint32_t after = dosNow();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(OsTimeTest, TickCountAdvancesInMilliseconds) {
  const uint32_t t0 = TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const uint32_t elapsed = TickCount() - t0;  // wraps like the system counter
  EXPECT_GE(elapsed, 25u);
  // The upper bound leaves room for a slow scheduler while still catching a counter in seconds or
  // microseconds.
  EXPECT_LT(elapsed, 5000u);
}

TEST(OsTempTest, TempDirectoryIsAnExistingFolderWithTrailingBackslash) {
  const std::string dir = TempDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '\\');
  EXPECT_EQ(dir.find('/'), std::string::npos);
  EXPECT_TRUE(DirectoryExists(dir));
}

TEST(OsTempTest, UniqueTempFilesAreCreatedWithPrefixAndHexName) {
  test::TempFolder tmp;
  const std::string dir = Engine(tmp.Path().string());
  // The name is the prefix cut to three characters, then one to four uppercase hex digits, then
  // ".tmp".
  const std::regex shape(R"(qvx[0-9A-F]{1,4}\.tmp)");
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    const std::string name = CreateUniqueTempFile(dir, "qvxlong");  // only three characters count
    ASSERT_FALSE(name.empty()) << ErrorText(LastError());
    const std::string leaf = name.substr(name.find_last_of('\\') + 1);
    EXPECT_TRUE(std::regex_match(leaf, shape)) << leaf;
    // The returned name is the full engine path inside the given folder, and the file already
    // exists with size 0.
    EXPECT_EQ(name.substr(0, dir.size()), dir);
    EXPECT_TRUE(FileExists(name));
    EXPECT_EQ(fs::file_size(SystemPath(name)), 0u);
    for (const std::string& earlier : names) EXPECT_NE(name, earlier);
    names.push_back(name);
  }
  // A short prefix is used as it is.
  const std::string shortName = CreateUniqueTempFile(dir + "\\", "z");
  EXPECT_TRUE(std::regex_match(shortName.substr(shortName.find_last_of('\\') + 1), std::regex(R"(z[0-9A-F]{1,4}\.tmp)")))
      << shortName;
  // A folder that does not exist yields an empty name.
  EXPECT_EQ(CreateUniqueTempFile(dir + "\\missing", "qvx"), "");
}

}  // namespace
}  // namespace vt::os
