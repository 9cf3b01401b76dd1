/*
 * Exercises the stream classes through their public behaviour: plain, cached and borrowed-handle
 * file streams, growable memory streams, the chunked CopyFrom, the entry lists kept by
 * decompression targets, temporary-file targets, a volume opener and a stream that spans a set of
 * volumes. Files are made with the os helpers and named to the streams in engine form, then
 * checked back through host paths, so each test shows both the stream's view and what reached
 * disk. ProbeMemoryStream records every Write count and shows the capacity, which lets the
 * CopyFrom and growth tests check chunking and rounding. Progress is followed through a shared
 * int64 counter and a callback; cancellation is followed through a bool that the caller owns.
 */
#include "streams.h"
#include "volume_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "test_util.h"

namespace vt {
namespace {

using test::Slurp;
// Converts a host path into the form the streams take; the create-mode test relies on that form
// starting with a single backslash.
std::string Engine(const std::string& hostPath) { return test::EngineForm(hostPath); }

namespace fs = std::filesystem;


// Creates or truncates the file and writes all of content in one call; an ASSERT failing here
// returns only from this helper, and the calling test goes on.
void WriteFile(const std::string& path, const std::string& content) {
  os::File f(os::CreateTruncate(path));
  ASSERT_TRUE(f.Valid());
  ASSERT_EQ(os::Write(f.Get(), content.data(), content.size()), content.size());
}

// Bytes that do not repeat over short spans, so a misplaced block shows up as a mismatch: v[1] is
// 7, and v[251] is (1757 + 1) mod 256 = 222 rather than the 221 that i * 7 alone would give.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

// A memory stream that shows its capacity and remembers how it was written to.
class ProbeMemoryStream : public TMemoryStream32 {
 public:
  // Exposes the protected fCapacity so tests can check how the buffer grows.
  size_t Capacity() const { return fCapacity; }
  // Records the requested Count before delegating, so writes lists every call, including ones the
  // base class refuses.
  size_t Write(const void* Buffer, size_t Count) override {
    writes.push_back(Count);
    return TMemoryStream32::Write(Buffer, Count);
  }
  // One entry per Write call, in call order; the CopyFrom tests compare it with the chunk sizes
  // they expect.
  std::vector<size_t> writes;
};

// Copies exactly GetSize bytes from the buffer; for an empty stream Memory() is null and the range
// is empty.
std::vector<uint8_t> Contents(TMemoryStream32& m) {
  const uint8_t* p = m.Memory();
  return {p, p + m.GetSize()};
}

// ---- file streams ------------------------------------------------------------

TEST(FileStreamTest, CreateModePrefixesAllButDoubleBackslashNames) {
  test::TempFolder tmp;
  const std::string plain = Engine(tmp.File("plain.bin"));        // starts with a single backslash
  const std::string twoSlashes = "\\" + Engine(tmp.File("unc.bin"));  // "\\tmp\..." names the same place
  const std::string prefixed = "\\\\?\\" + Engine(tmp.File("pre.bin"));
  struct Case {
    std::string name;
    std::string opened;
    bool valid;
  };
  // Each row gives the name passed in, the name the stream reports having opened, and whether the
  // open succeeded; every name is prefixed with "\\?\" except one that already begins with two
  // backslashes and is long enough to be a network name.
  const Case cases[] = {
      {plain, "\\\\?\\" + plain, true},
      {twoSlashes, twoSlashes, true},
      {prefixed, prefixed, true},
      {"\\\\", "\\\\?\\\\\\", false},  // too short to be a network name; "/" is no file
  };
  for (const Case& c : cases) {
    TFileStream32 f(c.name, kModeCreate);
    EXPECT_EQ(f.OpenedName(), c.opened) << c.name;
    EXPECT_EQ(f.Valid(), c.valid) << c.name;
  }
  // The host-side checks show that the prefixed and the double-backslash forms reached the same
  // files as the plain names.
  EXPECT_TRUE(fs::exists(tmp.File("plain.bin")));
  EXPECT_TRUE(fs::exists(tmp.File("unc.bin")));
  EXPECT_TRUE(fs::exists(tmp.File("pre.bin")));
}

// Create mode empties an existing file; any other mode reports OpenedName exactly as it was given,
// with no prefix added.
TEST(FileStreamTest, CreateModeTruncatesAndOtherModesKeepTheNameAsGiven) {
  test::TempFolder tmp;
  const std::string path = tmp.File("a.bin");
  WriteFile(path, "old contents");
  {
    TFileStream32 f(path, kModeCreate);
    ASSERT_TRUE(f.Valid());
    EXPECT_EQ(f.GetSize(), 0);
    // Writing inside the block lets the stream be destroyed before the file is opened again for
    // reading.
    f.WriteBuffer("new", 3);
  }
  TFileStream32 r(path, kModeReadDenyWrite);
  EXPECT_EQ(r.OpenedName(), path);
  EXPECT_EQ(r.GetSize(), 3);
}

TEST(FileStreamTest, OpenModesDecodeAccessAndRejectUnknownCodes) {
  test::TempFolder tmp;
  const std::string path = tmp.File("m.bin");
  struct Case {
    uint16_t mode;
    bool valid, canRead, canWrite;
  };
  // The low nibble selects access (0 read, 1 write, 2 read and write) and the next nibble selects
  // sharing; an unknown code in either nibble gives an invalid stream on which reads and writes
  // both fail.
  const Case cases[] = {
      {0x00, true, true, false},  {0x20, true, true, false},  {0x40, true, true, false},
      {0x01, true, false, true},  {0x31, true, false, true},  {0x02, true, true, true},
      {0x12, true, true, true},   {0x03, false, false, false},  // access code 3 does not exist
      {0x50, false, false, false},                              // nor does sharing code 5
  };
  // The file is rewritten on every pass because the write cases put a 'Z' into it; the rewind lets
  // the write land at offset 0 whether or not the read moved the position.
  for (const Case& c : cases) {
    WriteFile(path, "abcd");
    TFileStream32 f(path, c.mode);
    EXPECT_EQ(f.Valid(), c.valid) << std::hex << c.mode;
    char ch = 0;
    EXPECT_EQ(f.Read(&ch, 1) == 1, c.canRead) << std::hex << c.mode;
    f.SetPosition(0);
    EXPECT_EQ(f.Write("Z", 1) == 1, c.canWrite) << std::hex << c.mode;
  }
}

// Opening a missing file throws nothing; every plain call then fails quietly with 0 or -1, and
// only ReadBuffer, which needs every byte, throws.
TEST(FileStreamTest, FailedOpenRaisesNothingAndReadsNothing) {
  test::TempFolder tmp;
  TFileStream32 f(tmp.File("missing.bin"), kModeReadDenyWrite);
  EXPECT_FALSE(f.Valid());
  EXPECT_EQ(f.Handle(), os::kInvalidHandle);
  char buf[4];
  EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
  EXPECT_EQ(f.Write(buf, sizeof buf), 0u);
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_EQ(f.Seek(0, SeekOrigin::Begin), -1);
  EXPECT_THROW(f.ReadBuffer(buf, sizeof buf), EReadError);
}

// Seek returns the new position: 3 back from the end of 10 bytes is 7, and then 2 back from there
// is 5.
TEST(FileStreamTest, SeekSizeAndTruncate) {
  test::TempFolder tmp;
  const std::string path = tmp.File("s.bin");
  TFileStream32 f(path, kModeCreate);
  ASSERT_TRUE(f.Valid());
  f.WriteBuffer("0123456789", 10);
  EXPECT_EQ(f.GetSize(), 10);
  EXPECT_EQ(f.Position(), 10);
  EXPECT_EQ(f.Seek(-3, SeekOrigin::End), 7);
  EXPECT_EQ(f.Seek(-2, SeekOrigin::Current), 5);
  f.SetPosition(1);
  char two[2];
  f.ReadBuffer(two, 2);
  EXPECT_EQ(std::string(two, 2), "12");

  f.SetSize(4);
  EXPECT_EQ(f.GetSize(), 4);
  EXPECT_EQ(f.Position(), 4) << "the truncation point becomes the position";
  f.SetSize(6);
  EXPECT_EQ(f.GetSize(), 6);
  // Growing the file from 4 to 6 bytes fills the new bytes with zeros.
  EXPECT_EQ(Slurp(path), std::string("0123\0\0", 6));
}

// Truncating through a handle opened for reading fails; the failure arrives as an EOSError
// carrying a non-zero system code, and the file keeps its bytes.
TEST(FileStreamTest, FailedTruncationRaisesOsError) {
  test::TempFolder tmp;
  const std::string path = tmp.File("ro.bin");
  WriteFile(path, "abc");
  TFileStream32 r(path, kModeReadDenyWrite);
  ASSERT_TRUE(r.Valid());
  try {
    r.SetSize(1);
    FAIL() << "truncating a read-only handle succeeded";
  } catch (const EOSError& e) {
    EXPECT_NE(e.Code, 0u);
  }
  EXPECT_EQ(Slurp(path), "abc");
}

// ReadBuffer and WriteBuffer throw when fewer than Count bytes move: 3 bytes are there but 8 are
// asked for, and nothing can be written to a read-only handle; a zero Count never throws.
TEST(FileStreamTest, WholeBufferTransfersRaiseOnShortCounts) {
  test::TempFolder tmp;
  const std::string path = tmp.File("short.bin");
  WriteFile(path, "abc");
  TFileStream32 r(path, kModeReadDenyWrite);
  char buf[8];
  EXPECT_THROW(r.ReadBuffer(buf, 8), EReadError);
  EXPECT_THROW(r.WriteBuffer("x", 1), EWriteError);
  EXPECT_NO_THROW(r.ReadBuffer(buf, 0));
  EXPECT_NO_THROW(r.WriteBuffer(buf, 0));
}

// /dev/full accepts opens but refuses every write with a disk-full error; mode 0x01 opens it for
// writing only. Write reports 0 rather than a partial count, and the system error code tells the
// cause.
TEST(FileStreamTest, FullDiskSurfacesThroughWrite) {
  TFileStream32 full("/dev/full", 0x01);
  ASSERT_TRUE(full.Valid());
  const std::vector<uint8_t> block(1000, 1);
  EXPECT_EQ(full.Write(block.data(), block.size()), 0u);
  EXPECT_TRUE(os::IsDiskFull(os::LastError()));
  EXPECT_THROW(full.WriteBuffer(block.data(), block.size()), EWriteError);
}

// ---- cached file streams -----------------------------------------------------

TEST(CachedFileStreamTest, ReadsAndSeeksLikeThePlainFileStream) {
  test::TempFolder tmp;
  const std::string path = tmp.File("cached.bin");
  // Five whole blocks plus 1234 bytes, so the last block is only partly filled and reads across
  // its end get clipped.
  const std::vector<uint8_t> data = Pattern(5 * TCachedFileStream32::kBlockSize + 1234);
  WriteFile(path, std::string(data.begin(), data.end()));
  TFileStream32 plain(path, kModeReadDenyWrite);
  TCachedFileStream32 cached(path, kModeReadDenyWrite);
  ASSERT_TRUE(plain.Valid());
  ASSERT_TRUE(cached.Valid());

  // Small and large reads at scattered places, across block boundaries, at
  // and past the end, with both seek origins a reader uses.
  uint32_t seed = 12345;
  // A fixed linear congruential generator, so every run visits the same places and a failure can
  // be reproduced.
  const auto next = [&seed](uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  const auto size = static_cast<int64_t>(data.size());
  std::vector<uint8_t> a(3 * TCachedFileStream32::kBlockSize), b(a.size());
  for (int i = 0; i < 2000; ++i) {
    const uint32_t pick = next(10);
    int64_t at = 0;
    // Six in ten rounds seek to an absolute place up to 100 bytes past the end, three in ten move
    // by up to 2000 bytes either way (and may fall before the start, which both streams must
    // refuse alike), and the rest read on from where the last read stopped.
    if (pick < 6) {
      at = static_cast<int64_t>(next(static_cast<uint32_t>(size + 100)));
      EXPECT_EQ(cached.Seek(at, SeekOrigin::Begin), plain.Seek(at, SeekOrigin::Begin));
    } else if (pick < 9) {
      const int64_t delta = static_cast<int64_t>(next(4000)) - 2000;
      EXPECT_EQ(cached.Seek(delta, SeekOrigin::Current), plain.Seek(delta, SeekOrigin::Current)) << i;
    }
    // One read in four asks for up to three blocks; the others ask for fewer than 200 bytes, and a
    // count of 0 can occur.
    const size_t count = next(4) == 0 ? next(static_cast<uint32_t>(a.size())) : next(200);
    const size_t got = cached.Read(a.data(), count);
    // ASSERT stops at the first divergence, because every later comparison would inherit it.
    ASSERT_EQ(got, plain.Read(b.data(), count)) << "read " << i;
    ASSERT_EQ(std::memcmp(a.data(), b.data(), got), 0) << "read " << i;
    ASSERT_EQ(cached.Position(), plain.Position()) << "read " << i;
  }
  EXPECT_EQ(cached.GetSize(), size);
  EXPECT_EQ(cached.Seek(-10, SeekOrigin::End), size - 10);
  char tail[16];
  EXPECT_EQ(cached.Read(tail, sizeof tail), 10u);
  EXPECT_EQ(cached.Read(tail, sizeof tail), 0u);
}

// The cached stream refuses any place before the start, and any place whose sum would overflow, by
// returning -1 without moving; in these cases 4 - 5, 10 - 11 and 4 + max all fall outside.
TEST(CachedFileStreamTest, RefusedSeeksKeepThePosition) {
  test::TempFolder tmp;
  const std::string path = tmp.File("c.bin");
  WriteFile(path, "0123456789");
  TCachedFileStream32 f(path, kModeReadDenyWrite);
  ASSERT_TRUE(f.Valid());
  EXPECT_EQ(f.Seek(4, SeekOrigin::Begin), 4);
  EXPECT_EQ(f.Seek(-1, SeekOrigin::Begin), -1);
  EXPECT_EQ(f.Seek(-5, SeekOrigin::Current), -1);
  EXPECT_EQ(f.Seek(-11, SeekOrigin::End), -1);
  EXPECT_EQ(f.Position(), 4);
  EXPECT_EQ(f.Seek(std::numeric_limits<int64_t>::max(), SeekOrigin::Current), -1);
  EXPECT_EQ(f.Position(), 4);
  char c = 0;
  EXPECT_EQ(f.Read(&c, 1), 1u);
  EXPECT_EQ(c, '4');
  EXPECT_EQ(f.Seek(100, SeekOrigin::Begin), 100) << "past the end is a position, as for the file";
  EXPECT_EQ(f.Read(&c, 1), 0u);
}

// Read-write mode: the first read loads the file, writes then go to both the cache and the file,
// and SetSize truncates both and moves the position to the new end.
TEST(CachedFileStreamTest, WritesAndResizesGoThroughAndAreReadBack) {
  test::TempFolder tmp;
  const std::string path = tmp.File("rw.bin");
  WriteFile(path, "abcdefghij");
  TCachedFileStream32 f(path, kModeReadWrite);
  ASSERT_TRUE(f.Valid());
  char buf[10];
  EXPECT_EQ(f.Read(buf, 3), 3u);  // the whole file is now kept
  EXPECT_EQ(f.Write("XY", 2), 2u);
  EXPECT_EQ(f.Position(), 5);
  f.SetPosition(0);
  ASSERT_EQ(f.Read(buf, 10), 10u);
  EXPECT_EQ(std::string(buf, 10), "abcXYfghij");
  f.SetSize(4);
  EXPECT_EQ(f.Position(), 4);
  EXPECT_EQ(f.GetSize(), 4);
  f.SetPosition(0);
  EXPECT_EQ(f.Read(buf, 10), 4u);
  EXPECT_EQ(std::string(buf, 4), "abcX");
  EXPECT_EQ(Slurp(path), "abcX");
}

// The counter drops by the count asked for on each read that returns data: 100 - 8 - 8 = 84. The
// empty third read neither lowers it nor calls the callback.
TEST(CachedFileStreamTest, ReportsReadsAsTheHandleStreamDoes) {
  test::TempFolder tmp;
  const std::string path = tmp.File("p.bin");
  WriteFile(path, "0123456789");
  TCachedFileStream32 f(path, kModeReadDenyWrite);
  int64_t remaining = 100;
  int calls = 0;
  f.pProgressPosition = &remaining;
  f.TmpFileProgressProc = [&](TStream32&) { ++calls; };
  char buf[8];
  EXPECT_EQ(f.Read(buf, 8), 8u);
  EXPECT_EQ(f.Read(buf, 8), 2u);
  EXPECT_EQ(f.Read(buf, 8), 0u);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(remaining, 84) << "lowered by what was asked for";
}

// A missing file gives an invalid cached stream that refuses reads, seeks and writes without
// throwing.
TEST(CachedFileStreamTest, MissingFileGivesAnInvalidStream) {
  test::TempFolder tmp;
  TCachedFileStream32 f(tmp.File("missing.bin"), kModeReadDenyWrite);
  EXPECT_FALSE(f.Valid());
  char buf[4];
  EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
  EXPECT_EQ(f.Seek(0, SeekOrigin::Begin), -1);
  EXPECT_EQ(f.Write("x", 1), 0u);
}

// ---- handle streams ----------------------------------------------------------

TEST(HandleStreamTest, BorrowsTheHandle) {
  // The stream wraps a handle that owner keeps; destroying the stream leaves the handle open, so
  // owner can still write and the file ends at 3 + 3 = 6 bytes.
  test::TempFolder tmp;
  os::File owner(os::CreateTruncate(tmp.File("h.bin")));
  ASSERT_TRUE(owner.Valid());
  {
    THandleStream32 s(owner.Get());
    EXPECT_EQ(s.Handle(), owner.Get());
    // A fresh handle stream has no cancel flag and no progress callback.
    EXPECT_EQ(s.CancelCallBackPtr, nullptr);
    EXPECT_FALSE(s.fProgressCallBackProc);
    s.WriteBuffer("abc", 3);
  }
  EXPECT_EQ(os::Write(owner.Get(), "def", 3), 3u) << "the stream closed a handle it did not own";
  EXPECT_EQ(os::FileSize(owner.Get()), 6);
}

// Same counting rule as the cached stream: 1000 - 4 = 996, then 996 - 64 = 932 even though only 6
// bytes came; the sender passed to the callback is the stream itself.
TEST(HandleStreamTest, ReadLowersTheProgressCounterByTheRequestedCount) {
  test::TempFolder tmp;
  const std::string path = tmp.File("p.bin");
  WriteFile(path, "0123456789");
  os::File owner(os::OpenExisting(path, os::Access::Read, os::Share::DenyNone));
  THandleStream32 s(owner.Get());
  int64_t remaining = 1000;
  int calls = 0;
  s.pProgressPosition = &remaining;
  s.TmpFileProgressProc = [&](TStream32& sender) {
    EXPECT_EQ(&sender, &s);
    ++calls;
  };
  char buf[64];
  EXPECT_EQ(s.Read(buf, 4), 4u);
  EXPECT_EQ(remaining, 996);
  EXPECT_EQ(s.Read(buf, 64), 6u);
  EXPECT_EQ(remaining, 932) << "the request, not what came, is counted";
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(s.Read(buf, 64), 0u);
  EXPECT_EQ(remaining, 932) << "nothing read, nothing reported";
  EXPECT_EQ(calls, 2);
}

// ---- memory streams ----------------------------------------------------------

TEST(MemoryStreamTest, CapacityGrowsInEightKilobyteSteps) {
  // Capacity is the total size rounded up to a multiple of 8192: 8000 + 192 = 8192 fits exactly,
  // while 8000 + 193 = 8193 needs 16384.
  struct Case {
    std::vector<size_t> writes;
    size_t capacity;
  };
  const Case cases[] = {
      {{1}, 8192},
      {{8192}, 8192},
      {{8193}, 16384},
      {{8000, 192}, 8192},
      {{8000, 193}, 16384},
      {{100, 100, 100}, 8192},
  };
  for (const Case& c : cases) {
    ProbeMemoryStream m;
    size_t total = 0;
    for (size_t n : c.writes) {
      const std::vector<uint8_t> data(n, 0xAB);
      EXPECT_EQ(m.Write(data.data(), n), n);
      total += n;
    }
    EXPECT_EQ(m.Capacity(), c.capacity) << c.writes.size() << " writes, " << total << " bytes";
    EXPECT_EQ(m.GetSize(), static_cast<int64_t>(total));
    EXPECT_EQ(m.Position(), static_cast<int64_t>(total));
  }
}

// SetSize rounds capacity up to 8192 steps, except when the size asked for equals the current
// size, which trims capacity to exactly that size; 20000 rounds to three steps, 24576. A size of 0
// frees the buffer.
TEST(MemoryStreamTest, SetSizeRoundsCapacityExceptForAnExactFit) {
  ProbeMemoryStream m;
  m.SetSize(100);
  EXPECT_EQ(m.Capacity(), 8192u);
  EXPECT_EQ(Contents(m), std::vector<uint8_t>(100, 0)) << "new bytes read as zero";
  m.SetSize(100);
  EXPECT_EQ(m.Capacity(), 100u) << "asking for the current size trims the slack";
  m.SetSize(0);
  EXPECT_EQ(m.Capacity(), 0u);
  EXPECT_EQ(m.Memory(), nullptr);
  m.SetSize(20000);
  EXPECT_EQ(m.Capacity(), 24576u);
  m.Clear();
  EXPECT_EQ(m.Capacity(), 0u);
  EXPECT_EQ(m.GetSize(), 0);
  EXPECT_EQ(m.Position(), 0);
}

// Shrinking below the position moves the position to the new end (10 to 5); a position at or
// inside the new end stays where it is.
TEST(MemoryStreamTest, SetSizeMovesAPositionBeyondTheEnd) {
  TMemoryStream32 m;
  m.WriteBuffer("0123456789", 10);
  m.SetSize(5);
  EXPECT_EQ(m.Position(), 5);
  m.SetPosition(2);
  m.SetSize(8);
  EXPECT_EQ(m.Position(), 2) << "a position inside stays";
  m.SetSize(2);
  EXPECT_EQ(m.Position(), 2);
  EXPECT_EQ(Contents(m), (std::vector<uint8_t>{'0', '1'}));
}

// A read clips at the end and moves the position only by what it returned; a position past the end
// is kept and gives 0 bytes.
TEST(MemoryStreamTest, ReadsClipAtTheEnd) {
  TMemoryStream32 m;
  m.WriteBuffer("0123456789", 10);
  m.SetPosition(6);
  char buf[100] = {};
  EXPECT_EQ(m.Read(buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(m.Position(), 10);
  EXPECT_EQ(m.Read(buf, sizeof buf), 0u);
  m.SetPosition(50);
  EXPECT_EQ(m.Read(buf, sizeof buf), 0u);
  EXPECT_EQ(m.Position(), 50);
  m.SetPosition(3);
  EXPECT_EQ(m.Read(buf, 0), 0u);
  EXPECT_EQ(m.Position(), 3);
}

// Every row starts from position 4: Current +3 gives 7 and Current -4 gives 0. Unlike the cached
// stream, the memory stream accepts results before the start (-5 and 10 - 12 = -2) and makes them
// its position.
TEST(MemoryStreamTest, SeekOrigins) {
  TMemoryStream32 m;
  m.WriteBuffer("0123456789", 10);
  struct Case {
    SeekOrigin origin;
    int64_t offset, expected;
  };
  const Case cases[] = {
      {SeekOrigin::Begin, 3, 3},  {SeekOrigin::Current, 3, 7},  {SeekOrigin::Current, -4, 0},
      {SeekOrigin::End, -2, 8},   {SeekOrigin::End, 5, 15},     {SeekOrigin::Begin, -5, -5},
      {SeekOrigin::End, -12, -2},
  };
  for (const Case& c : cases) {
    m.SetPosition(4);
    EXPECT_EQ(m.Seek(c.offset, c.origin), c.expected) << static_cast<int>(c.origin) << " " << c.offset;
    EXPECT_EQ(m.Position(), c.expected);
  }
  m.SetPosition(4);
  // Only a sum that would overflow int64 is refused, and the position then stays at 4.
  EXPECT_EQ(m.Seek(std::numeric_limits<int64_t>::max(), SeekOrigin::Current), -1) << "would overflow";
  EXPECT_EQ(m.Position(), 4);
}

// With a negative position, reads and writes move nothing and leave both size and position
// unchanged.
TEST(MemoryStreamTest, NegativePositionsReadAndWriteNothing) {
  TMemoryStream32 m;
  m.WriteBuffer("abc", 3);
  m.SetPosition(-1);
  char c = 0;
  EXPECT_EQ(m.Read(&c, 1), 0u);
  EXPECT_EQ(m.Write("x", 1), 0u);
  EXPECT_EQ(m.GetSize(), 3);
  EXPECT_EQ(m.Position(), -1);
}

// A write past the end fills the gap with zeros (bytes 2 to 4); a later write inside the data
// overwrites in place without changing the size.
TEST(MemoryStreamTest, WritingPastTheEndLeavesAZeroGap) {
  TMemoryStream32 m;
  m.WriteBuffer("ab", 2);
  m.SetPosition(5);
  m.WriteBuffer("z", 1);
  EXPECT_EQ(Contents(m), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 'z'}));
  m.SetPosition(1);
  m.WriteBuffer("XY", 2);
  EXPECT_EQ(Contents(m), (std::vector<uint8_t>{'a', 'X', 'Y', 0, 0, 'z'}));
  EXPECT_EQ(m.Position(), 3);
}

// Both a huge SetSize and a write whose end would exceed int64 raise EStreamError with this exact
// message, and the three bytes already held survive; a negative size is refused too.
TEST(MemoryStreamTest, UnaffordableGrowthRaisesTheStreamError) {
  TMemoryStream32 m;
  m.WriteBuffer("abc", 3);
  const char* expected = "Out of memory while expanding memory stream";
  try {
    m.SetSize(std::numeric_limits<int64_t>::max());
    FAIL() << "no error";
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), expected);
  }
  m.SetPosition(std::numeric_limits<int64_t>::max() - 1);
  try {
    m.Write("xy", 2);
    FAIL() << "no error";
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), expected);
  }
  EXPECT_EQ(Contents(m), (std::vector<uint8_t>{'a', 'b', 'c'})) << "the stream is left as it was";
  EXPECT_THROW(m.SetSize(-1), EStreamError);
}

// SaveToFile writes the whole contents; LoadFromFile and LoadFromStream replace the contents with
// the whole source.
TEST(MemoryStreamTest, LoadAndSaveThroughFilesAndStreams) {
  test::TempFolder tmp;
  const std::vector<uint8_t> data = Pattern(20000);
  TMemoryStream32 a;
  a.WriteBuffer(data.data(), data.size());
  a.SaveToFile(tmp.File("saved.bin"));
  EXPECT_EQ(test::ReadWholeFile(tmp.File("saved.bin")), data);

  TMemoryStream32 b;
  b.LoadFromFile(tmp.File("saved.bin"));
  EXPECT_EQ(Contents(b), data);

  TMemoryStream32 c;
  a.SetPosition(123);  // loading starts from the source's beginning regardless
  c.LoadFromStream(a);
  EXPECT_EQ(Contents(c), data);

  TMemoryStream32 d;
  d.WriteBuffer("xyz", 3);
  // SaveToStream writes at the target's current position, which is 3 after its own write, so d
  // ends at 3 + 20000 bytes.
  c.SaveToStream(d);
  EXPECT_EQ(d.GetSize(), 3 + 20000);

  TMemoryStream32 e;
  // A missing source file and a target inside a missing folder both raise EFOpenError.
  EXPECT_THROW(e.LoadFromFile(tmp.File("missing.bin")), EFOpenError);
  EXPECT_THROW(e.SaveToFile(tmp.File("no/such/dir/x.bin")), EFOpenError);
}

// ---- CopyFrom ----------------------------------------------------------------

TEST(CopyFromTest, CopiesInChunksPumpingAndReportingEach) {
  // Each row lists the write sizes CopyFrom must make: whole kCopyChunk pieces and then the
  // remainder. A total that is an exact multiple adds no empty trailing write, and each chunk gets
  // one message pump and one progress call.
  struct Case {
    size_t total;
    std::vector<size_t> chunks;
  };
  const Case cases[] = {
      {100, {100}},
      {kCopyChunk, {kCopyChunk}},
      {3 * kCopyChunk + 123, {kCopyChunk, kCopyChunk, kCopyChunk, 123}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = Pattern(c.total);
    TMemoryStream32 src;
    src.WriteBuffer(data.data(), data.size());
    src.SetPosition(0);
    ProbeMemoryStream dst;
    int pumps = 0;
    int progress = 0;
    dst.ProcessMessages = [&] { ++pumps; };
    dst.fProgressCallBackProc = [&](TStream32& sender) {
      EXPECT_EQ(&sender, &dst);
      ++progress;
    };
    EXPECT_EQ(dst.CopyFrom(src, static_cast<int64_t>(c.total)), static_cast<int64_t>(c.total));
    EXPECT_EQ(dst.writes, c.chunks) << c.total;
    EXPECT_EQ(pumps, static_cast<int>(c.chunks.size()));
    EXPECT_EQ(progress, static_cast<int>(c.chunks.size()));
    EXPECT_EQ(Contents(dst), data);
    // With no cancel flag given, the copy uses one of its own and must not leave pCancel pointing
    // at it once the copy returns.
    EXPECT_EQ(dst.pCancel, nullptr) << "no pointer to the copy's own flag survives it";
  }
}

// Pumps 1 and 2 each precede a chunk; pump 3 sets the flag, and the flag is seen before chunk 3 is
// read, so both streams stop at 2 chunks.
TEST(CopyFromTest, CancelFlagSetDuringAPumpStopsBeforeTheNextChunk) {
  const std::vector<uint8_t> data = Pattern(4 * kCopyChunk);
  TMemoryStream32 src;
  src.WriteBuffer(data.data(), data.size());
  src.SetPosition(0);
  ProbeMemoryStream dst;
  bool cancel = false;
  int pumps = 0;
  dst.CancelCallBackPtr = &cancel;
  dst.ProcessMessages = [&] {
    if (++pumps == 3) cancel = true;
  };
  EXPECT_EQ(dst.CopyFrom(src, static_cast<int64_t>(data.size())), static_cast<int64_t>(2 * kCopyChunk));
  EXPECT_EQ(dst.writes.size(), 2u);
  EXPECT_EQ(dst.GetSize(), static_cast<int64_t>(2 * kCopyChunk));
  EXPECT_EQ(src.Position(), static_cast<int64_t>(2 * kCopyChunk));
  // With a caller's flag given, pCancel is left pointing at that flag.
  EXPECT_EQ(dst.pCancel, &cancel);

  // Already cancelled: nothing moves.
  ProbeMemoryStream none;
  none.CancelCallBackPtr = &cancel;
  EXPECT_EQ(none.CopyFrom(src, 10), 0);
  EXPECT_TRUE(none.writes.empty());
}

// A Count of 0 rewinds the source and copies all of it, whatever its position was; an empty source
// gives 0 and leaves the target empty.
TEST(CopyFromTest, CountZeroCopiesTheWholeSourceFromItsStart) {
  const std::vector<uint8_t> data = Pattern(kCopyChunk + 5);
  TMemoryStream32 src;
  src.WriteBuffer(data.data(), data.size());  // position left at the end
  TMemoryStream32 dst;
  EXPECT_EQ(dst.CopyFrom(src, 0), static_cast<int64_t>(data.size()));
  EXPECT_EQ(Contents(dst), data);

  TMemoryStream32 empty;
  TMemoryStream32 dst2;
  EXPECT_EQ(dst2.CopyFrom(empty, 0), 0);
  EXPECT_EQ(dst2.GetSize(), 0);
}

// Asking for 10 bytes from a 6-byte source raises EReadError; a target that refuses writes raises
// EWriteError.
TEST(CopyFromTest, ShortSourceRaisesReadErrorAndFullTargetWriteError) {
  TMemoryStream32 src;
  src.WriteBuffer("abcdef", 6);
  src.SetPosition(0);
  TMemoryStream32 dst;
  EXPECT_THROW(dst.CopyFrom(src, 10), EReadError);

  src.SetPosition(0);
  TFileStream32 full("/dev/full", 0x01);
  ASSERT_TRUE(full.Valid());
  EXPECT_THROW(full.CopyFrom(src, 6), EWriteError);
}

// File-to-file copy of two whole chunks plus 77 bytes, with Count 0 standing for the whole input.
TEST(CopyFromTest, FileToFileCopy) {
  test::TempFolder tmp;
  const std::vector<uint8_t> data = Pattern(2 * kCopyChunk + 77);
  {
    TFileStream32 out(tmp.File("in.bin"), kModeCreate);
    out.WriteBuffer(data.data(), data.size());
  }
  TFileStream32 in(tmp.File("in.bin"), kModeReadDenyWrite);
  {
    TFileStream32 out(tmp.File("out.bin"), kModeCreate);
    EXPECT_EQ(out.CopyFrom(in, 0), static_cast<int64_t>(data.size()));
  }
  EXPECT_EQ(test::ReadWholeFile(tmp.File("out.bin")), data);
}

// ---- entry lists -------------------------------------------------------------

TEST(StreamFileListTest, DatesNeverReportBeforeTheEarliest) {
  // A stored date below 0x00210020 is reported as 0x00210020; that value and every higher one pass
  // through unchanged.
  struct Case {
    uint32_t stored, reported;
  };
  const Case cases[] = {
      {0, 0x00210020},
      {0x00210000, 0x00210020},  // 1980-01-01 00:00
      {0x0021001F, 0x00210020},
      {0x00210020, 0x00210020},
      {0x58EF6000, 0x58EF6000},
  };
  TStreamFileList list;
  for (const Case& c : cases) {
    TStreamHeader h;
    h.Date = c.stored;
    list.AddItem(h);
    // FileCount - 1 is the item just added, so each row checks only its own header.
    EXPECT_EQ(list.GetFileDate(list.FileCount - 1), c.reported) << std::hex << c.stored;
  }
}

// AddItem copies the header, so later changes to h do not reach the list; names are cut to 255
// bytes, and an index past the end throws std::out_of_range.
TEST(StreamFileListTest, ItemsAreCopiedCountedAndCleared) {
  TStreamFileList list;
  TStreamHeader h;
  h.Date = 0x58EF6000;
  h.Size = 1234;
  h.Offset = 77;
  h.FileName = "dir\\a.txt";
  list.AddItem(h);
  h.FileName = std::string(300, 'n');
  h.Offset = 1311;
  list.AddItem(h);
  h.FileName = "changed";  // the list holds its own copy

  EXPECT_EQ(list.FileCount, 2u);
  EXPECT_EQ(list.GetFileName(0), "dir\\a.txt");
  EXPECT_EQ(list.GetFileSize(0), 1234);
  EXPECT_EQ(list.GetFileOffset(0), 77);
  EXPECT_EQ(list.GetFileOffset(1), 1311);
  EXPECT_EQ(list.GetFileName(1), std::string(255, 'n')) << "the record holds 255 bytes";
  EXPECT_THROW(list.GetFileSize(2), std::out_of_range);

  list.ClearList();
  EXPECT_EQ(list.FileCount, 0u);
  EXPECT_TRUE(list.FileList.empty());
}

// A 255-byte cut would fall inside the two-byte letter at bytes 254 and 255, so the whole letter
// is dropped and only the 254 'a' bytes remain.
TEST(StreamFileListTest, LongNamesAreNotCutInsideACharacter) {
  TStreamFileList list;
  TStreamHeader h;
  h.FileName = std::string(254, 'a') + "\xD0\xAF" + "tail";  // a two-byte letter straddles byte 255
  list.AddItem(h);
  EXPECT_EQ(list.GetFileName(0), std::string(254, 'a'));
}

// ClearMemory empties both the byte buffer (freeing it) and the entry list.
TEST(DecompMemoryStreamTest, ClearMemoryDropsBytesAndItems) {
  TDecompMemoryStream m;
  m.WriteBuffer("payload", 7);
  TStreamHeader h;
  h.Size = 7;
  m.AddItem(h);
  m.ClearMemory();
  EXPECT_EQ(m.GetSize(), 0);
  EXPECT_EQ(m.Position(), 0);
  EXPECT_EQ(m.FileCount, 0u);
  EXPECT_EQ(m.Memory(), nullptr);
}

// ---- temporary-file targets --------------------------------------------------

bool IsQvxTempName(const std::string& path) {
  // Takes the part after the last slash or backslash; with neither present, npos + 1 wraps to 0
  // and the whole string is used. The name must start with "qvx", end with ".tmp" and hold at
  // least one character between them.
  const std::string leaf = path.substr(path.find_last_of("\\/") + 1);
  return leaf.rfind("qvx", 0) == 0 && leaf.size() > 7 && leaf.substr(leaf.size() - 4) == ".tmp";
}

// TF gives the engine-form name inside the given folder; os::SystemPath turns it back into a host
// path for reading. Destroying the stream deletes the file and leaves the folder empty.
TEST(DecompTempStreamTest, LivesInTheGivenFolderAndIsDeletedWithTheStream) {
  test::TempFolder tmp;
  const std::string dir = Engine(tmp.Path().string());
  std::string name;
  {
    TDecompTempStream t(dir);
    ASSERT_TRUE(t.Valid());
    name = t.TF();
    EXPECT_EQ(name.rfind(dir, 0), 0u) << name;
    EXPECT_TRUE(IsQvxTempName(name)) << name;
    t.WriteBuffer("scratch", 7);
    t.SetPosition(0);
    char buf[7];
    t.ReadBuffer(buf, 7);
    EXPECT_EQ(std::string(buf, 7), "scratch");
    EXPECT_EQ(Slurp(os::SystemPath(name)), "scratch");
  }
  EXPECT_FALSE(os::FileExists(name));
  EXPECT_TRUE(fs::is_empty(tmp.Path()));
}

// A folder that does not exist is created, parents included, before the file is made inside it.
TEST(DecompTempStreamTest, MissingFolderIsCreatedWithItsParents) {
  test::TempFolder tmp;
  const std::string dir = Engine(tmp.File("a/b/c"));
  TDecompTempStream t(dir);
  ASSERT_TRUE(t.Valid());
  EXPECT_TRUE(os::DirectoryExists(dir));
  EXPECT_EQ(t.TF().rfind(dir, 0), 0u) << t.TF();
  EXPECT_TRUE(os::FileExists(t.TF()));
}

// An empty folder name places the file under os::TempDirectory, and the file is deleted with the
// stream.
TEST(DecompTempStreamTest, EmptyFolderMeansTheSystemTemporaryFolder) {
  std::string name;
  {
    TDecompTempStream t("");
    ASSERT_TRUE(t.Valid());
    name = t.TF();
    EXPECT_EQ(name.rfind(os::TempDirectory(), 0), 0u) << name;
    EXPECT_TRUE(IsQvxTempName(name));
  }
  EXPECT_FALSE(os::FileExists(name));
}

// A header left with date 0 reports kEarliestDosDate, as in the date table above.
TEST(DecompTempStreamTest, KeepsItsOwnEntryList) {
  test::TempFolder tmp;
  TDecompTempStream t(tmp.Path().string());
  TStreamHeader h;
  h.FileName = "x.txt";
  t.AddItem(h);
  EXPECT_EQ(t.FileCount, 1u);
  EXPECT_EQ(t.GetFileDate(0), kEarliestDosDate);
}

// ---- volume opener -----------------------------------------------------------

TEST(TempFileStreamTest, OpensReadOnlyAndReportsWhileTheCounterIsPositive) {
  test::TempFolder tmp;
  const std::string path = tmp.File("vol.z01");
  WriteFile(path, "0123456789");
  bool cancel = false;
  int64_t remaining = 6;
  int calls = 0;
  TTempFileStream v(path, kModeReadDenyWrite, &cancel, &remaining, [&](TStream32&) { ++calls; });
  ASSERT_TRUE(v.Valid());
  // The opener keeps the volume's path, never deletes the file, and stores the caller's cancel
  // flag as given.
  EXPECT_EQ(v.TempFileName, path);
  EXPECT_FALSE(v.fAutoDelete);
  EXPECT_EQ(v.CancelCallBackPtr, &cancel);
  EXPECT_EQ(v.Write("x", 1), 0u) << "opened for reading";

  char buf[8];
  EXPECT_EQ(v.Read(buf, 4), 4u);
  EXPECT_EQ(remaining, 2);
  EXPECT_EQ(v.Read(buf, 4), 4u);
  EXPECT_EQ(remaining, -2);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(v.Read(buf, 4), 2u);
  EXPECT_EQ(remaining, -2) << "a spent counter is left alone";
  EXPECT_EQ(calls, 2);
}

// Unlike the other streams, CopyFrom here stops quietly at the source's end yet returns the 100
// bytes asked for; only 5 bytes reach the file. Null cancel flag, counter and callback are all
// accepted.
TEST(TempFileStreamTest, CopyFromStopsAtTheSourceEndButReportsTheRequest) {
  test::TempFolder tmp;
  const std::string path = tmp.File("vol.z02");
  WriteFile(path, "");
  TTempFileStream v(path, kModeReadWrite, nullptr, nullptr, nullptr);
  ASSERT_TRUE(v.Valid());
  TMemoryStream32 src;
  src.WriteBuffer("short", 5);
  src.SetPosition(0);
  EXPECT_EQ(v.CopyFrom(src, 100), 100);
  EXPECT_EQ(v.GetSize(), 5);
  EXPECT_EQ(Slurp(path), "short");
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// Rewinds after filling, so every volume is read from its first byte.
std::unique_ptr<TStream32> MemoryVolume(const std::string& bytes) {
  auto m = std::make_unique<TMemoryStream32>();
  m->WriteBuffer(bytes.data(), bytes.size());
  m->SetPosition(0);
  return m;
}

// A set of three volumes, "abcd" "efg" "hij": reads run on from one volume
// into the next, and a place counted past a volume's end is the same byte
// counted on into the volumes after it.
TEST(VolumeSetStream, ReadsOnAcrossVolumesAndCountsPlacesOn) {
  // The set is built from the index of the last disk, that disk's stream and a callback that
  // supplies any other disk by index; Address packs a disk index and an offset within that disk.
  const std::vector<std::string> volumes = {"abcd", "efg", "hij"};
  std::vector<uint32_t> opened;
  TVolumeSetStream set(2, MemoryVolume(volumes[2]), [&](uint32_t disk) {
    opened.push_back(disk);
    return MemoryVolume(volumes[disk]);
  });
  // The size is the address just past the last volume: disk 2, offset 3.
  EXPECT_EQ(set.GetSize(), TVolumeSetStream::Address(2, 3));

  struct Case {
    int64_t at;
    size_t count;
    std::string expected;
  } cases[] = {
      {TVolumeSetStream::Address(0, 2), 7, "cdefghi"},  // over all three
      {TVolumeSetStream::Address(0, 5), 3, "fgh"},      // past volume 0's end: into volume 1
      {TVolumeSetStream::Address(1, 0), 20, "efghij"},  // to the end of the set
      {TVolumeSetStream::Address(2, 3), 4, ""},         // at the end
  };
  for (const Case& c : cases) {
    set.SetPosition(c.at);
    std::string got(c.count, '\0');
    got.resize(set.Read(got.data(), c.count));
    EXPECT_EQ(got, c.expected) << c.at;
  }
  EXPECT_FALSE(set.Failed());
  // Placed after a read that ran on, the stream counts from the volume it is in.
  set.SetPosition(TVolumeSetStream::Address(0, 3));
  char two[2];
  ASSERT_EQ(set.Read(two, 2), 2u);
  // 'd' is at disk 0, offset 3, and 'e' is at disk 1, offset 0, so after two bytes the position is
  // expressed from disk 1 as offset 1.
  EXPECT_EQ(set.Position(), TVolumeSetStream::Address(1, 1));
}

TEST(VolumeSetStream, AVolumeNotGivenEndsTheRead) {
  // Volume 0 cannot be had; the last one can, again after the stream left it.
  TVolumeSetStream set(1, MemoryVolume("xyz"), [](uint32_t disk) {
    // An empty pointer stands for a volume that cannot be had; disk 1 is supplied again whenever
    // it is asked for.
    return disk == 1 ? MemoryVolume("xyz") : std::unique_ptr<TStream32>();
  });
  set.SetPosition(0);
  char buffer[4];
  EXPECT_EQ(set.Read(buffer, sizeof buffer), 0u);
  // A read that cannot get its volume returns 0 and marks the stream failed; ClearFailed must be
  // called before the next read is expected to work.
  EXPECT_TRUE(set.Failed());
  set.ClearFailed();
  set.SetPosition(TVolumeSetStream::Address(1, 1));
  // Reopened through the callback, disk 1 gives "yz" from offset 1, which is 2 bytes of the 4
  // asked for.
  EXPECT_EQ(set.Read(buffer, sizeof buffer), 2u);
}

}  // namespace
}  // namespace vt
