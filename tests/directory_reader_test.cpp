// The directory reader: archive kinds, finding the directory (also behind a
// stub), the central and local passes, header-encrypted records and the
// re-reading of an entry before extraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "byte_order.h"
#include "os.h"
#include "test_util.h"
#include "unzip.h"
#include "zip_builder.h"
#include "zip_cipher.h"

namespace vt {
namespace {

using HT = THeaderType;
using test::BuildEntry;
using test::BuildOptions;
using test::BuildZip;

const THeaderTypeState kPlainState{HT::htLocal, HT::htCentral, HT::htEnding};
const THeaderTypeState kZip64State{HT::htLocal, HT::htCentral, HT::htEnding, HT::htLocator, HT::htEnding64};
const THeaderTypeState kLocalOnly{HT::htLocal};

struct Listed {
  std::string name;
  int64_t offset = 0;
  int64_t packed = 0;
  int64_t unpacked = 0;
};

struct Report {
  int32_t code = 0;
  std::string file;
  std::string volume;
};

struct Listing {
  TArcType kind = TArcType::atNA;
  THeaderTypeState state;
  int64_t offsetStart = 0;
  bool central = false;
  uint32_t count = 0;
  std::vector<Listed> entries;
  std::vector<Report> reports;

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
  }
};

std::unique_ptr<TMemoryStream32> MemoryArchive(const std::vector<uint8_t>& bytes) {
  auto s = std::make_unique<TMemoryStream32>();
  if (!bytes.empty()) s->Write(bytes.data(), bytes.size());
  s->SetPosition(0);
  return s;
}

void RecordReports(TUnZip& z, std::vector<Report>& reports) {
  z.OnError = [&reports](TZipCommon&, const std::string& file, const std::string&, const std::string& volume,
                         int32_t code) { reports.push_back({code, file, volume}); };
}

// Runs the pass the classification selected, as a run does, and loads every
// listed entry the way the entry loops do before extracting it.
void ListInto(TUnZip& z, TStream32& s, Listing& out) {
  std::vector<Report> reports;
  RecordReports(z, reports);
  TUnBaseHeaderObj list;
  list.Init();
  z.HeaderList = &list;
  z.Global_inStream = &s;
  z.fListAll = true;
  out.central = !(z.HeaderTypeState == kLocalOnly);
  out.count = out.central ? z.ReadCentralDirectory(s) : z.ScanLocalHeaders(s);
  // Entries read from local headers carry a central record made of them.
  const bool records = list.Header.size() == out.count;
  for (uint32_t i = 0; i < out.count; ++i) {
    z.LoadEntryRecord(s, i, records);
    out.entries.push_back({z.ActualFileName, list.FileLocationData(i).OffsetOfLocalHeader, z.InflateRec.PackedSize,
                           z.InflateRec.UnpackedSize});
  }
  list.DONE();
  z.HeaderList = nullptr;
  z.Global_inStream = nullptr;
  z.OnError = nullptr;
  out.reports.insert(out.reports.end(), reports.begin(), reports.end());
}

// Classifies the stream as assigning an archive does, then lists it.
Listing ReadArchive(TUnZip& z, TStream32& s, const std::string& name = "archive.zip") {
  Listing out;
  z.ArchiveFile = name;
  z.fVolumeName = name;
  z.fArcType = z.GetArcType(s);
  out.kind = z.fArcType;
  out.state = z.HeaderTypeState;
  out.offsetStart = z.fOffsetStart;
  if (IsZipFamily(out.kind)) ListInto(z, s, out);
  return out;
}

Listing ReadBytes(const std::vector<uint8_t>& bytes) {
  TUnZip z;
  auto s = MemoryArchive(bytes);
  return ReadArchive(z, *s);
}

BuildEntry Stored(const std::string& name, const std::string& data) {
  BuildEntry e;
  e.name = name;
  e.data = data;
  return e;
}

std::vector<BuildEntry> ThreeFiles() {
  return {Stored("first.txt", "alpha alpha"), Stored("dir/second.txt", "beta"), Stored("third.bin", "gamma gamma")};
}

// --- real archives ----------------------------------------------------------------------------

struct CorpusCase {
  const char* path;
  TArcType kind;
  THeaderTypeState state;
  bool central;
  size_t count;
  const char* firstName;
  int64_t firstSize;
  const char* lastName;
  int64_t lastSize;
  std::vector<int64_t> offsets;  // of the local headers, when the case is about them
};

TEST(DirectoryReaderCorpus, ListsRealArchives) {
  const CorpusCase cases[] = {
      {"tools/infozip-deflate.zip", TArcType::atZip, kPlainState, true, 17, "readme.txt", 9000, "docs\\manual.txt",
       110000, {}},
      {"tools/infozip-zip64-fz.zip", TArcType::atZip, kZip64State, true, 17, "readme.txt", 9000,
       "docs\\manual.txt", 110000, {}},
      {"structure/zip64-records.zip", TArcType::atZip, kZip64State, true, 4, "z64-a.txt", 7000, "z64-empty.txt", 0,
       {}},
      {"external/go-zip64.zip", TArcType::atZip, kZip64State, true, 1, "README", 36, "README", 36, {}},
      // Behind a stub with offsets that count the stub.
      {"tools/sfx-mz-adjusted.exe", TArcType::atZipExe, kPlainState, true, 3, "readme.txt", 9000,
       "data\\image.bmp", 32454, {6144, 8953, 36795}},
      {"tools/set2/sfx-mz-adjusted.exe", TArcType::atZipExe, kPlainState, true, 3, "ChangeLog", 60000,
       "pictures\\gradient.bmp", 28854, {16384, 28765, 35896}},
      // Offsets that ignore the stub: the directory's real position against
      // its stored offset gives the stub's length, also for a stub shorter
      // than where the shift search would start looking.
      {"tools/set2/sfx-mz-unadjusted.exe", TArcType::atZipExe, kPlainState, true, 3, "ChangeLog", 60000,
       "pictures\\gradient.bmp", 28854, {16384, 28765, 35896}},
      {"tools/sfx-mz-unadjusted.exe", TArcType::atZipExe, kPlainState, true, 3, "readme.txt", 9000,
       "data\\image.bmp", 32454, {6144, 8953, 36795}},
      // Stubs for other systems start with no signature at all.
      {"tools/sfx-elf-adjusted.sfx", TArcType::atZipExe, kPlainState, true, 3, "readme.txt", 9000,
       "data\\image.bmp", 32454, {}},
      {"tools/sfx-elf-unadjusted.sfx", TArcType::atZipExe, kPlainState, true, 3, "readme.txt", 9000,
       "data\\image.bmp", 32454, {}},
      // A comment over 32 KiB hides the end record: the local headers are read.
      {"tools/infozip-comment-40k.zip", TArcType::atZip, kLocalOnly, false, 1, "readme.txt", 9000, "readme.txt",
       9000, {0}},
      {"tools/set2/infozip-comment-52k.zip", TArcType::atZip, kLocalOnly, false, 1, "ChangeLog", 60000, "ChangeLog",
       60000, {0}},
      {"tools/python-comments.zip", TArcType::atZip, kLocalOnly, false, 9, "readme.txt", 9000,
       "nested\\a\\b\\c\\deep.txt", 10, {}},
      // Nothing but an end record, which stands at the window's first byte.
      {"tools/python-empty.zip", TArcType::atZip, kLocalOnly, false, 0, "", 0, "", 0, {}},
      {"tools/bsdtar-empty.zip", TArcType::atZip, kLocalOnly, false, 0, "", 0, "", 0, {}},
      // Written to a pipe: the sizes come from the directory.
      {"tools/infozip-stdin-stream.zip", TArcType::atZip, kZip64State, true, 1, "-", 150000, "-", 150000, {}},
      {"tools/python-streamed-dd.zip", TArcType::atZip, kPlainState, true, 9, "readme.txt", 9000,
       "nested\\a\\b\\c\\deep.txt", 10, {}},
      {"structure/data-descriptors.zip", TArcType::atZip, kPlainState, true, 4, "dd-sig-deflate.txt", 5000,
       "dd-zip64-deflate.txt", 7100, {}},
      {"external/perl-archive-zip-streamed.zip", TArcType::atZip, kPlainState, true, 1, "fred", 3, "fred", 3, {}},
      {"tools/jdk-jar.jar", TArcType::atJar, kPlainState, true, 19, "META-INF\\", 0, "readme.txt", 9000, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = test::CorpusPath(c.path);
    TFileStream32 s(path, kModeReadDenyWrite);
    ASSERT_TRUE(s.Valid());
    TUnZip z;
    const Listing got = ReadArchive(z, s, path);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_TRUE(got.state == c.state);
    EXPECT_EQ(got.central, c.central);
    EXPECT_TRUE(got.reports.empty());
    ASSERT_EQ(got.count, c.count);
    ASSERT_EQ(got.entries.size(), c.count);
    if (c.count == 0) continue;
    EXPECT_EQ(got.entries.front().name, c.firstName);
    EXPECT_EQ(got.entries.front().unpacked, c.firstSize);
    EXPECT_EQ(got.entries.back().name, c.lastName);
    EXPECT_EQ(got.entries.back().unpacked, c.lastSize);
    for (size_t i = 0; i < c.offsets.size() && i < got.entries.size(); ++i)
      EXPECT_EQ(got.entries[i].offset, c.offsets[i]) << "entry " << i;
  }
}

TEST(DirectoryReaderCorpus, RecordsSizeAndDate) {
  const std::string path = test::CorpusCopyPath("tools/infozip-utf8-names.zip");
  TFileStream32 s(path, kModeReadDenyWrite);
  TUnZip z;
  z.ArchiveFile = path;
  z.GetArcType(s);
  EXPECT_EQ(z.fArchiveSize, 890);
  EXPECT_EQ(z.fArchiveDate, os::GetFileDosTime(path));

  // No file behind the stream: the earliest date a listing shows.
  auto m = MemoryArchive(BuildZip(ThreeFiles()));
  z.ArchiveFile.clear();
  z.GetArcType(*m);
  EXPECT_EQ(z.fArchiveDate, kEarliestDosDate);
}

// A real archive behind 20000 bytes whose length its stored offsets leave out:
// the directory's real position against its stored offset gives that length.
TEST(DirectoryReaderCorpus, PrefixLeftOutOfOffsetsIsMeasuredFromTheDirectory) {
  const std::vector<uint8_t> payload = test::ReadWholeFile(test::CorpusCopyPath("tools/infozip-utf8-names.zip"));
  const std::vector<test::TestEntry> stored = test::ListEntries(payload);
  ASSERT_EQ(stored.size(), 5u);
  constexpr int64_t kPrefix = 20000;

  for (const uint8_t fill : {uint8_t{0}, uint8_t{'x'}}) {
    SCOPED_TRACE(static_cast<int>(fill));
    std::vector<uint8_t> bytes(kPrefix, fill);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    auto s = MemoryArchive(bytes);
    TUnZip z;
    if (fill == 0) {
      // Leading zero bytes are skipped when the kind is decided.
      z.fArcType = z.GetArcType(*s);
      EXPECT_EQ(z.fArcType, TArcType::atZip);
    } else {
      // Other leading bytes are a stub of some kind in front of the archive.
      z.fArcType = z.GetArcType(*s);
      EXPECT_EQ(z.fArcType, TArcType::atZipExe);
      z.fOffsetStart = z.GetCentralDirOffset(*s, 0, s->GetSize());
    }
    EXPECT_EQ(z.fOffsetStart, kPrefix + LoadLE32(&payload[payload.size() - TEnd::kSize + 16]));
    EXPECT_TRUE(z.HeaderTypeState == (THeaderTypeState{HT::htLocal, HT::htCentral, HT::htEnding}));
    EXPECT_EQ(z.ZipSFX_OffsetAdjustment, static_cast<uint32_t>(kPrefix));

    // Twice: a second run of the same archive must find the same entries.
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      Listing got;
      ListInto(z, *s, got);
      ASSERT_EQ(got.entries.size(), stored.size());
      EXPECT_TRUE(got.reports.empty());
      for (size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(got.entries[i].offset, kPrefix + stored[i].central.RelativeOffsetOfLocalHeader);
    }
  }
}

// Where central record `index` of a well-formed archive without a comment
// starts (found from the end record, so that a prefix does not matter).
size_t CentralRecordAt(const std::vector<uint8_t>& zip, size_t index) {
  const size_t end = zip.size() - TEnd::kSize;
  size_t pos = end - LoadLE32(&zip[end + 12]);
  for (size_t i = 0; i < index; ++i) {
    TCentral h;
    h.Parse({&zip[pos], TCentral::kSize});
    pos += TCentral::kSize + h.ZC.FileNameLen + h.ZC.ExtraFieldLen + h.CommentLen;
  }
  return pos;
}

// The end record's counts do not decide what is listed, and a directory that
// breaks off at a record that is not a central one has the entries it no
// longer names recovered from their local headers.
TEST(DirectoryReaderCorpus, DirectoryEndsAtFirstNonCentralRecord) {
  const std::vector<uint8_t> payload = test::ReadWholeFile(test::CorpusCopyPath("tools/infozip-utf8-names.zip"));
  const size_t end = payload.size() - TEnd::kSize;
  ASSERT_EQ(LoadLE32(&payload[end]), sig::kEndK);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> patch;
    uint32_t listed;
  } cases[] = {
      {"as written", [](std::vector<uint8_t>&) {}, 5},
      {"counts say four",
       [&](std::vector<uint8_t>& b) {
         StoreLE16(&b[end + 8], 4);
         StoreLE16(&b[end + 10], 4);
       },
       5},
      {"counts say one", [&](std::vector<uint8_t>& b) { StoreLE16(&b[end + 10], 1); }, 5},
      {"third record damaged", [](std::vector<uint8_t>& b) { b[CentralRecordAt(b, 2)] ^= 1; }, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = payload;
    c.patch(bytes);
    EXPECT_EQ(ReadBytes(bytes).count, c.listed);
  }
}

// --- header-encrypted records ---------------------------------------------------------------

// Turns an archive built by BuildZip (stored entries, no descriptors, no
// comment) into its header-encrypted form: each record gets the L or N
// signature, and the bytes after the signature, then its name, are enciphered
// with a fresh copy of the header triple.
void EncipherHeaders(std::vector<uint8_t>& zip, bool nForm, const TSeedKeyRecord& seed) {
  const auto encipher = [&](size_t from, size_t count, TSeedKeyRecord& keys) {
    for (size_t i = 0; i < count; ++i) zip[from + i] = EncryptByte(keys, zip[from + i]);
  };
  size_t pos = 0;
  while (LoadLE32(&zip[pos]) == sig::kLocalK) {
    TLocal h;
    h.Parse({&zip[pos], TLocal::kSize});
    StoreLE32(&zip[pos], nForm ? sig::kLocalN : sig::kLocalL);
    TSeedKeyRecord keys = seed;
    encipher(pos + 4, 26, keys);
    encipher(pos + TLocal::kSize, h.ZC.FileNameLen, keys);
    pos += TLocal::kSize + h.ZC.FileNameLen + h.ZC.ExtraFieldLen + h.ZC.PackedSize;
  }
  const size_t end = zip.size() - TEnd::kSize;
  pos = LoadLE32(&zip[end + 16]);
  while (LoadLE32(&zip[pos]) == sig::kCentralK) {
    TCentral h;
    h.Parse({&zip[pos], TCentral::kSize});
    StoreLE32(&zip[pos], nForm ? sig::kCentralN : sig::kCentralL);
    TSeedKeyRecord keys = seed;
    encipher(pos + 4, 42, keys);
    encipher(pos + TCentral::kSize, h.ZC.FileNameLen, keys);
    pos += TCentral::kSize + h.ZC.FileNameLen + h.ZC.ExtraFieldLen + h.CommentLen;
  }
  StoreLE32(&zip[end], nForm ? sig::kEndN : sig::kEndL);
  TSeedKeyRecord keys = seed;
  encipher(end + 4, 18, keys);
}

TEST(HeaderEncryption, RecordsAreReadWithTheHeaderTriple) {
  const TSeedKeyRecord writer{{0x11111111u, 0x22222222u, 0x33333333u}};
  const TSeedKeyRecord other{{0x11111111u, 0x22222222u, 0x33333334u}};
  const std::vector<std::string> names = {"first.txt", "dir\\second.txt", "third.bin"};
  struct Case {
    bool nForm;
    TSeedKeyRecord reader;
    bool readable;
  } cases[] = {{false, writer, true}, {true, writer, true}, {false, other, false}, {true, other, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.nForm ? "N" : "L") << " form, " << (c.readable ? "same" : "other")
                                    << " triple");
    std::vector<uint8_t> bytes = BuildZip(ThreeFiles());
    EncipherHeaders(bytes, c.nForm, writer);
    TUnZip z;
    z.SeedHeaderKeys.SetKeys(c.reader.Key[0], c.reader.Key[1], c.reader.Key[2]);
    auto s = MemoryArchive(bytes);
    const Listing got = ReadArchive(z, *s);
    if (c.readable) {
      EXPECT_EQ(got.kind, TArcType::atZip);
      EXPECT_TRUE(got.state == kPlainState);
      EXPECT_EQ(got.Names(), names);
      ASSERT_EQ(got.entries.size(), 3u);
      EXPECT_EQ(got.entries[1].unpacked, 4);
      // The loaded entry leaves the stream at its data.
      char data[4];
      ASSERT_EQ(s->Read(data, 4), 4u);
      EXPECT_EQ(std::string(data, 4), "gamm");
    } else {
      // Signatures still pass, but whatever comes out is not the archive.
      for (const auto& e : got.entries) EXPECT_EQ(std::count(names.begin(), names.end(), e.name), 0) << e.name;
    }
  }
}

TEST(HeaderEncryption, DeciphersOnlyTheRecordsBytesAndNeverPastTheBuffer) {
  const TSeedKeyRecord seed{{0x01020304u, 0x05060708u, 0x090A0B0Cu}};
  struct Case {
    HT kind;
    uint32_t signature;
    size_t bufferSize;
    size_t deciphered;
  } cases[] = {
      {HT::htLocal, sig::kLocalL, 30, 26},    {HT::htCentral, sig::kCentralN, 46, 42},
      {HT::htEnding, sig::kEndL, 60, 18},     {HT::htEnding, sig::kEndN, 60, 42},
      {HT::htEnding, sig::kEndN, 22, 18},     {HT::htCentral, sig::kCentralL, 20, 16},
      {HT::htEnding, sig::kEndK, 22, 0},      {HT::htLocal, sig::kLocalN, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.signature << std::dec << " in " << c.bufferSize);
    // Exactly the buffer's size on the heap, so a byte past it is caught.
    std::vector<uint8_t> record(c.bufferSize);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 37 + 1);
    StoreLE32(record.data(), c.signature);
    std::vector<uint8_t> expected = record;
    TSeedKeyRecord keys = seed;
    if (c.deciphered > 0) DecryptBuffer(keys, expected.data() + 4, c.deciphered);

    TUnZip z;
    z.SeedHeaderKeys.SetKeys(seed.Key[0], seed.Key[1], seed.Key[2]);
    z.Engine.Keys.HeaderWorking = TSeedKeyRecord{{1, 2, 3}};  // left over from an earlier record
    z.DecryptHeader(record.data(), record.size(), c.kind);
    EXPECT_EQ(record, expected);
  }
}

// --- entries passed over --------------------------------------------------------------------

std::vector<uint8_t> Field(std::initializer_list<uint8_t> bytes) { return bytes; }

TEST(CentralPass, UnsupportedEncryptionIsReportedAndPassedOver) {
  struct Case {
    const char* what;
    std::vector<uint8_t> extra;
  } cases[] = {
      {"strong encryption field", Field({0x17, 0x00, 0x08, 0x00, 2, 0, 0x0E, 0x66, 0, 1, 1, 0})},
      {"AES vendor version 3", Field({0x01, 0x99, 0x07, 0x00, 3, 0, 'A', 'E', 1, 8, 0})},
      {"AES strength 4", Field({0x01, 0x99, 0x07, 0x00, 2, 0, 'A', 'E', 4, 8, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BuildEntry odd = Stored("odd.bin", "0123456789");
    odd.password = "pw";
    odd.extra = c.extra;
    const std::vector<uint8_t> bytes = BuildZip({Stored("a.txt", "a"), odd, Stored("b.txt", "b")});
    const Listing got = ReadBytes(bytes);
    EXPECT_EQ(got.Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
    ASSERT_EQ(got.reports.size(), 1u);
    EXPECT_EQ(got.reports[0].code, err::kUnsupportedEncryption);
    EXPECT_EQ(got.reports[0].file, "odd.bin");
    EXPECT_EQ(got.reports[0].volume, "archive.zip");
  }
}

std::vector<uint8_t> WithLocalOffset(std::vector<uint8_t> zip, size_t entry, uint32_t offset) {
  StoreLE32(&zip[CentralRecordAt(zip, entry) + 42], offset);
  return zip;
}

TEST(CentralPass, LocalHeaderNotWhereTheDirectorySays) {
  struct Case {
    const char* what;
    size_t prefix;
    size_t badEntry;
    std::vector<std::string> listed;
    std::vector<std::string> reported;
  } cases[] = {
      // Offsets that leave out 20000 bytes: the directory's position corrects
      // them, and an entry that is wrong even then is reported.
      {"behind a prefix", 20000, 1, {"first.txt", "third.bin"}, {"dir\\second.txt"}},
      // No shift to be found: the bad entry is reported and the pass goes on.
      {"no prefix", 0, 1, {"first.txt", "third.bin"}, {"dir\\second.txt"}},
      {"no prefix, first entry", 0, 0, {"dir\\second.txt", "third.bin"}, {"first.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BuildOptions options;
    options.prefixBytes = c.prefix;
    options.adjustOffsets = false;
    const std::vector<uint8_t> bytes = WithLocalOffset(BuildZip(ThreeFiles(), options), c.badEntry, 7);
    TUnZip z;
    auto s = MemoryArchive(bytes);
    Listing got;
    z.fArcType = TArcType::atZip;
    z.fVolumeName = "archive.zip";
    z.fOffsetStart = z.GetCentralDirOffset(*s, 0, s->GetSize());
    ASSERT_TRUE(z.HeaderTypeState.Contains(HT::htCentral));
    ListInto(z, *s, got);
    EXPECT_EQ(got.Names(), c.listed);
    std::vector<std::string> reported;
    for (const auto& r : got.reports) {
      EXPECT_EQ(r.code, err::kBadLocalHeaderOffset);
      EXPECT_EQ(r.volume, "archive.zip");
      reported.push_back(r.file);
    }
    EXPECT_EQ(reported, c.reported);
  }
}

TEST(CentralPass, CancelEndsThePassKeepingWhatWasListed) {
  BuildEntry odd = Stored("odd.bin", "x");
  odd.password = "pw";
  odd.extra = Field({0x17, 0x00, 0x08, 0x00, 2, 0, 0x0E, 0x66, 0, 1, 1, 0});
  auto s = MemoryArchive(BuildZip({Stored("a.txt", "a"), odd, Stored("b.txt", "b")}));
  TUnZip z;
  z.fArcType = z.GetArcType(*s);
  TUnBaseHeaderObj list;
  list.Init();
  z.HeaderList = &list;
  z.fListAll = true;
  z.OnError = [](TZipCommon& sender, const std::string&, const std::string&, const std::string&, int32_t code) {
    if (code == err::kUnsupportedEncryption) sender.SetCancel(true);
  };
  EXPECT_EQ(z.ReadCentralDirectory(*s), 1u);
  list.DONE();
  z.HeaderList = nullptr;
}

// --- totals ---------------------------------------------------------------------------------

TEST(CentralPass, TotalsLeaveOutEncryptionHeaders) {
  struct Case {
    const char* what;
    bool encrypted;
    std::vector<uint8_t> extra;
    int64_t headerBytes;  // what the total leaves out of the directory's packed size
  } cases[] = {
      {"plain", false, {}, 0},
      {"traditional", true, {}, 12},
      {"AES-128", true, Field({0x01, 0x99, 0x07, 0x00, 2, 0, 'A', 'E', 1, 0, 0}), 10},
      {"AES-192", true, Field({0x01, 0x99, 0x07, 0x00, 1, 0, 'A', 'E', 2, 0, 0}), 14},
      {"AES-256", true, Field({0x01, 0x99, 0x07, 0x00, 2, 0, 'A', 'E', 3, 0, 0}), 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BuildEntry e = Stored("e.bin", std::string(100, 'e'));
    e.extra = c.extra;
    if (c.encrypted) e.password = "pw";
    e.dosDateTime = 0x5A216000;
    BuildEntry older = Stored("older.txt", "older");
    older.dosDateTime = 0x3A216000;
    auto s = MemoryArchive(BuildZip({older, e}));
    TUnZip z;
    const Listing got = ReadArchive(z, *s);
    ASSERT_EQ(got.count, 2u);
    const int64_t packed = 5 + 100 + (c.encrypted ? 12 : 0);
    EXPECT_EQ(z.fTotalPackedSize, packed - c.headerBytes);
    EXPECT_EQ(z.fTotalUnpackedSize, 105);
    EXPECT_EQ(z.fMaxAge, 0x5A216000);
  }
}

// --- the local-header pass ------------------------------------------------------------------

// Local headers only, as a truncated archive or one whose end record is out of
// reach leaves them.
std::vector<uint8_t> LocalsOnly(const std::vector<BuildEntry>& entries) {
  std::vector<uint8_t> zip = BuildZip(entries);
  zip.resize(LoadLE32(&zip[zip.size() - TEnd::kSize + 16]));
  return zip;
}

TEST(LocalPass, CorruptHeaderHandlerDecides) {
  struct Case {
    bool handler;
    bool leaveCancel;
    size_t listed;
  } cases[] = {{false, false, 3}, {true, true, 0}, {true, false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.handler << c.leaveCancel);
    auto s = MemoryArchive(LocalsOnly(ThreeFiles()));
    TUnZip z;
    bool called = false;
    THeaderTypeState seen;
    if (c.handler) {
      z.OnCorruptZipHeader = [&](TZipCommon&, THeaderTypeState state, bool& cancel) {
        called = true;
        seen = state;
        EXPECT_TRUE(cancel);
        if (!c.leaveCancel) cancel = false;
      };
    }
    const Listing got = ReadArchive(z, *s);
    EXPECT_TRUE(got.state == kLocalOnly);
    EXPECT_EQ(got.count, c.listed);
    EXPECT_EQ(called, c.handler);
    if (c.handler) {
      EXPECT_TRUE(seen == kLocalOnly);
    }
  }
}

TEST(LocalPass, SpanningMarkerInFrontIsSkipped) {
  std::vector<uint8_t> bytes = {0x50, 0x4B, 0x07, 0x08};
  const std::vector<uint8_t> locals = LocalsOnly(ThreeFiles());
  bytes.insert(bytes.end(), locals.begin(), locals.end());
  const Listing got = ReadBytes(bytes);
  EXPECT_EQ(got.kind, TArcType::atZipMV);
  EXPECT_TRUE(got.state == kLocalOnly);
  EXPECT_EQ(got.Names(), (std::vector<std::string>{"first.txt", "dir\\second.txt", "third.bin"}));
  ASSERT_EQ(got.entries.size(), 3u);
  EXPECT_EQ(got.entries[0].offset, 4);
}

// An archive cut inside a local header lists what came before it and says
// that the rest is missing; so does one that ends after its last entry, where
// the directory should stand.
TEST(LocalPass, HeaderCutShortIsReported) {
  const std::vector<uint8_t> locals = LocalsOnly(ThreeFiles());
  for (const size_t cut : {size_t{4}, size_t{17}, size_t{29}}) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> bytes = locals;
    const std::vector<uint8_t> header = {0x50, 0x4B, 0x03, 0x04, 10, 0, 0, 0, 0, 0, 0x5C, 0x64, 0xB1, 0x58,
                                         0,    0,    0,    0,    0,  0, 0, 0, 0, 0, 0,    0,    0,    0, 4};
    bytes.insert(bytes.end(), header.begin(), header.begin() + static_cast<std::ptrdiff_t>(cut));
    const Listing got = ReadBytes(bytes);
    EXPECT_EQ(got.Names(), (std::vector<std::string>{"first.txt", "dir\\second.txt", "third.bin"}));
    ASSERT_EQ(got.reports.size(), 1u);
    EXPECT_EQ(got.reports[0].code, 25176);
  }
  const Listing noDirectory = ReadBytes(locals);
  EXPECT_EQ(noDirectory.Names(), (std::vector<std::string>{"first.txt", "dir\\second.txt", "third.bin"}));
  ASSERT_EQ(noDirectory.reports.size(), 1u);
  EXPECT_EQ(noDirectory.reports[0].code, 25176);

  const std::string path = test::CorpusCopyPath("damaged/truncated-in-header.zip");
  TFileStream32 s(path, kModeReadDenyWrite);
  TUnZip z;
  const Listing real = ReadArchive(z, s, path);
  EXPECT_EQ(real.Names(), std::vector<std::string>{"readme.txt"});
  ASSERT_EQ(real.reports.size(), 1u);
  EXPECT_EQ(real.reports[0].code, 25176);
}

// --- loading an entry -----------------------------------------------------------------------

TEST(LoadEntryRecord, SizesLeftToADescriptorComeFromTheDirectory) {
  BuildEntry streamed = Stored("streamed.txt", "streamed content");
  streamed.descriptor = true;
  const std::vector<uint8_t> bytes = BuildZip({streamed, Stored("after.txt", "after")});
  auto s = MemoryArchive(bytes);

  // Central path: the directory's sizes, and the stream at the data.
  TUnZip z;
  const Listing central = ReadArchive(z, *s);
  ASSERT_TRUE(central.central);
  ASSERT_EQ(central.entries.size(), 2u);
  EXPECT_EQ(central.entries[0].packed, 16);
  EXPECT_EQ(central.entries[0].unpacked, 16);
  TUnBaseHeaderObj list;
  list.Init();
  z.HeaderList = &list;
  z.fListAll = true;
  ASSERT_EQ(z.ReadCentralDirectory(*s), 2u);
  z.LoadEntryRecord(*s, 0, true);
  EXPECT_EQ(z.InflateRec.BitFlag, flag::kDataDescriptor);
  EXPECT_EQ(z.InflateRec.CompressType, 0u);
  char data[8];
  ASSERT_EQ(s->Read(data, 8), 8u);
  EXPECT_EQ(std::string(data, 8), "streamed");
  list.DONE();
  z.HeaderList = nullptr;

  // Local path: the data descriptor has them (listed with sizes 0 the entry
  // would come out empty and pass its check). A descriptor that is not there
  // is in DamagedDirectory.EntryWithoutItsDescriptorIsNotGuessed.
  TUnZip local;
  local.fArcType = TArcType::atZip;
  local.HeaderTypeState = kLocalOnly;
  local.fOffsetStart = 0;
  Listing got;
  ListInto(local, *s, got);
  ASSERT_EQ(got.entries.size(), 2u);
  EXPECT_EQ(got.entries[0].packed, 16);
  EXPECT_EQ(got.entries[0].unpacked, 16);
  EXPECT_TRUE(got.reports.empty());
}

// --- archives inside executables ------------------------------------------------------------

// A DOS stub of `size` bytes; `imageEnd` sets the header's page counts.
std::vector<uint8_t> DosStub(size_t size, int64_t imageEnd = 0, bool decoy = true) {
  std::vector<uint8_t> stub(size, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  if (imageEnd > 0) {
    StoreLE16(&stub[2], static_cast<uint16_t>(imageEnd % 512));
    StoreLE16(&stub[4], static_cast<uint16_t>(imageEnd / 512 + 1));
  }
  // Something that looks like a local header early in the stub; an archive
  // found there lists nothing.
  if (decoy && size >= 2004) StoreLE32(&stub[2000], sig::kLocalK);
  return stub;
}

// A PE stub whose string table block 1 holds `strings` (index = string id).
std::vector<uint8_t> PeStub(size_t size, const std::vector<std::u16string>& strings) {
  std::vector<uint8_t> pe = DosStub(size);
  const size_t nt = 0x40;
  StoreLE32(&pe[0x3C], static_cast<uint32_t>(nt));
  StoreLE32(&pe[nt], 0x00004550);
  StoreLE16(&pe[nt + 4], 0x14C);
  StoreLE16(&pe[nt + 6], 1);      // one section
  StoreLE16(&pe[nt + 20], 224);   // optional header of a 32-bit image
  const size_t opt = nt + 24;
  StoreLE16(&pe[opt], 0x10B);
  StoreLE32(&pe[opt + 92], 16);   // data directories
  constexpr uint32_t kRva = 0x3000;
  constexpr size_t kRaw = 0x200;
  StoreLE32(&pe[opt + 96 + 16], kRva);
  const size_t section = opt + 224;
  std::memcpy(&pe[section], ".rsrc", 5);
  StoreLE32(&pe[section + 8], 0x400);
  StoreLE32(&pe[section + 12], kRva);
  StoreLE32(&pe[section + 16], 0x400);
  StoreLE32(&pe[section + 20], static_cast<uint32_t>(kRaw));

  const auto dir = [&](size_t at, uint32_t id, uint32_t target) {
    StoreLE16(&pe[kRaw + at + 14], 1);
    StoreLE32(&pe[kRaw + at + 16], id);
    StoreLE32(&pe[kRaw + at + 20], target);
  };
  dir(0x00, 6, 0x80000018);      // string tables
  dir(0x18, 1, 0x80000030);      // block 1: ids 0..15
  dir(0x30, 0x409, 0x48);        // one language, a leaf
  StoreLE32(&pe[kRaw + 0x48], kRva + 0x58);
  size_t pos = kRaw + 0x58;
  for (size_t id = 0; id < 16; ++id) {
    const std::u16string text = id < strings.size() ? strings[id] : u"";
    StoreLE16(&pe[pos], static_cast<uint16_t>(text.size()));
    pos += 2;
    for (char16_t ch : text) {
      StoreLE16(&pe[pos], static_cast<uint16_t>(ch));
      pos += 2;
    }
  }
  StoreLE32(&pe[kRaw + 0x4C], static_cast<uint32_t>(pos - (kRaw + 0x58)));
  return pe;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SelfExtractor, ProbesFindTheArchiveInOrder) {
  const std::vector<uint8_t> locals = LocalsOnly(ThreeFiles());
  std::vector<uint8_t> markedLocals = {0x50, 0x4B, 0x07, 0x08};
  markedLocals.insert(markedLocals.end(), locals.begin(), locals.end());
  const std::vector<uint8_t> decoyFollower = [] {
    std::vector<uint8_t> stub = DosStub(3000);
    StoreLE32(&stub[2004], 0x003D0B74);
    return stub;
  }();

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    TArcType kind;
    int64_t offsetStart;
    size_t listed;
  } cases[] = {
      {"known stub size", Concat(DosStub(7612), locals), TArcType::atZipExe, 7612, 3},
      {"second known stub size", Concat(DosStub(25661), locals), TArcType::atZipExe, 25661, 3},
      {"offset in string 1", Concat(PeStub(9000, {u"", u"9000"}), locals), TArcType::atZipExe, 9000, 3},
      {"offset in string 7", Concat(PeStub(9000, {u"", u"x", u"", u"", u"", u"", u"", u"09000"}), locals),
       TArcType::atZipExe, 9000, 3},
      // Only five characters are read: "9000x" is no number, and the byte
      // search then stops at the stub's look-alike.
      {"string not a number", Concat(PeStub(9000, {u"", u"9000xyz"}), locals), TArcType::atZipExe, 2000, 0},
      {"offset beyond the file", Concat(PeStub(9000, {u"", u"99999"}), locals), TArcType::atZipExe, 2000, 0},
      {"marker at the declared image end", Concat(DosStub(4700, 4700), markedLocals), TArcType::atZipExe, 4700, 3},
      // A plain local header at the image end is not taken from there.
      {"local header at the declared image end", Concat(DosStub(4700, 4700), locals), TArcType::atZipExe, 2000, 0},
      {"byte search", Concat(DosStub(3000, 0, false), locals), TArcType::atZipExe, 3000, 3},
      {"byte search skips the stub's own code", Concat(decoyFollower, locals), TArcType::atZipExe, 3000, 3},
      {"nothing inside", DosStub(3000), TArcType::atZipExe, 2000, 0},
      {"no archive at all", DosStub(1400), TArcType::atNA, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Listing got = ReadBytes(c.bytes);
    EXPECT_EQ(got.kind, c.kind);
    if (c.kind == TArcType::atNA) continue;
    EXPECT_EQ(got.offsetStart, c.offsetStart);
    EXPECT_EQ(got.count, c.listed);
  }
}

TEST(SelfExtractor, ArchiveWithDirectoryBehindAStub) {
  BuildOptions options;
  options.prefixBytes = 5000;
  std::vector<uint8_t> bytes = BuildZip(ThreeFiles(), options);
  std::copy_n(DosStub(5000).begin(), 5000, bytes.begin());
  const Listing got = ReadBytes(bytes);
  EXPECT_EQ(got.kind, TArcType::atZipExe);
  EXPECT_TRUE(got.state == kPlainState);
  EXPECT_EQ(got.Names(), (std::vector<std::string>{"first.txt", "dir\\second.txt", "third.bin"}));
  EXPECT_EQ(got.entries.front().offset, 5000);
}

// A script or program put in front of a Zip64 archive whose offsets were not
// adjusted: neither the locator nor the directory counts the stub, and the
// end record holds markers. The Zip64 end record's real position, against the
// directory offset it stores, gives the stub's length.
TEST(SelfExtractor, StubInFrontOfZip64ArchiveWithUnadjustedOffsets) {
  const std::string script = "#!/bin/sh\n# self-extracting archive\nexec unzip -o \"$0\"\nexit 0\n";
  std::vector<uint8_t> built = [] {
    BuildOptions options;
    options.zip64End = true;
    options.centralDirOffset = 0xFFFFFFFFu;
    return BuildZip(ThreeFiles(), options);
  }();
  struct Case {
    const char* what;
    std::vector<uint8_t> archive;
    std::vector<uint8_t> stub;
    TArcType kind;
  };
  const std::vector<uint8_t> fz = test::ReadWholeFile(test::CorpusPath("tools/infozip-zip64-fz.zip"));
  const std::vector<uint8_t> records = test::ReadWholeFile(test::CorpusPath("structure/zip64-records.zip"));
  const std::vector<uint8_t> scriptStub(script.begin(), script.end());
  const Case cases[] = {
      {"zip -fz behind a script", fz, scriptStub, TArcType::atZipExe},
      {"Zip64 records behind a script", records, scriptStub, TArcType::atZipExe},
      {"built, markers in the end record, behind a script", built, scriptStub, TArcType::atZipExe},
      {"zip -fz behind a DOS program", fz, DosStub(3000, 0, false), TArcType::atZipExe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Listing plain = ReadBytes(c.archive);
    ASSERT_FALSE(plain.entries.empty());
    std::vector<uint8_t> bytes = c.stub;
    bytes.insert(bytes.end(), c.archive.begin(), c.archive.end());
    const Listing got = ReadBytes(bytes);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_TRUE(got.reports.empty());
    ASSERT_EQ(got.entries.size(), plain.entries.size());
    for (size_t i = 0; i < got.entries.size(); ++i) {
      EXPECT_EQ(got.entries[i].name, plain.entries[i].name);
      EXPECT_EQ(got.entries[i].offset, static_cast<int64_t>(c.stub.size()) + plain.entries[i].offset) << "entry " << i;
    }

    // And the whole archive tests as clean through the component as it does
    // without the stub.
    test::TempFolder folder;
    const auto verify = [&](const std::vector<uint8_t>& archive, TArcType& kind, std::vector<Report>& reports) {
      const std::string path = folder.File("archive" + std::to_string(archive.size()));
      test::WriteFile(path, archive);
      TUnZip z;
      RecordReports(z, reports);
      z.SetArchiveFile(path);
      z.SetFileSpec({"*"});
      kind = z.fArcType;
      return z.ExtractToVerify();
    };
    TArcType plainKind{}, stubKind{};
    std::vector<Report> plainReports, stubReports;
    const int32_t plainCount = verify(c.archive, plainKind, plainReports);
    EXPECT_GT(plainCount, 0);
    EXPECT_EQ(verify(bytes, stubKind, stubReports), plainCount);
    EXPECT_EQ(stubKind, c.kind);
    EXPECT_TRUE(plainReports.empty());
    EXPECT_TRUE(stubReports.empty());
  }
}

// --- kinds ----------------------------------------------------------------------------------

TEST(ArchiveKind, FirstSignatureDecides) {
  const std::vector<uint8_t> zip = BuildZip(ThreeFiles());
  const auto withHead = [&](uint32_t signature) {
    std::vector<uint8_t> b = zip;
    StoreLE32(b.data(), signature);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    TArcType kind;
  } cases[] = {
      {"19 bytes", std::vector<uint8_t>(zip.begin(), zip.begin() + 19), TArcType::atNA},
      {"plain", zip, TArcType::atZip},
      {"M form", withHead(sig::kLocalM), TArcType::atZip},
      {"central header first", withHead(sig::kCentralK), TArcType::atZipMV},
      {"spanning marker first", withHead(sig::kSpanMarker), TArcType::atZipMV},
      {"not ours: G4", withHead(0x34474B50), TArcType::atNA},
      {"not ours: CI", withHead(0x49434B50), TArcType::atNA},
      // Bytes that are no signature, but a complete directory at the end: an
      // archive behind a stub of some other system.
      {"something else, directory intact", withHead(0x04034B51), TArcType::atZipExe},
      {"something else, no directory", std::vector<uint8_t>(200, 'x'), TArcType::atNA},
      {"zeros only", std::vector<uint8_t>(100, 0), TArcType::atNA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TUnZip z;
    auto s = MemoryArchive(c.bytes);
    z.ArchiveFile = "archive.zip";
    EXPECT_EQ(z.GetArcType(*s), c.kind);
  }

  TUnZip z;
  auto s = MemoryArchive(zip);
  z.ArchiveFile = "C:\\Some.Folder\\Library.JAR";
  EXPECT_EQ(z.GetArcType(*s), TArcType::atJar);
  z.ArchiveFile = "C:\\lib.jar\\archive";
  EXPECT_EQ(z.GetArcType(*s), TArcType::atZip);
}

TEST(ArchiveKind, EndRecordWithoutDirectoryOrLocalHeaders) {
  // An end record whose directory is nowhere and no local header in reach.
  std::vector<uint8_t> bytes(200, 'x');
  bytes[0] = 'P';
  bytes[1] = 'K';
  bytes[2] = 9;
  bytes[3] = 9;
  TEnd end;
  end.ze.SignAtr = sig::kEndK;
  end.ze.SizeOfCentralDir = 50;
  uint8_t raw[TEnd::kSize];
  end.Serialize(raw);
  bytes.insert(bytes.end(), raw, raw + sizeof raw);
  TUnZip z;
  auto s = MemoryArchive(bytes);
  EXPECT_EQ(z.GetArcType(*s), TArcType::atUnsupported);
  EXPECT_EQ(z.GetCentralDirOffset(*s, 0, s->GetSize()), -1);
}

TEST(ArchiveKind, FirstEntryOffsetBeyondTheFile) {
  std::vector<uint8_t> bytes = WithLocalOffset(BuildZip(ThreeFiles()), 0, 0x7FFFFFFF);
  TUnZip z;
  auto s = MemoryArchive(bytes);
  EXPECT_EQ(z.GetArcType(*s), TArcType::atUnsupported);
}

// --- elapsed time ---------------------------------------------------------------------------

TEST(LocalPass, TimeSpentInThePassIsNotMeasured) {
  for (const bool measured : {true, false}) {
    SCOPED_TRACE(measured);
    auto s = MemoryArchive(LocalsOnly(ThreeFiles()));
    TUnZip z;
    z.fArcType = z.GetArcType(*s);
    uint32_t clock = 1000;
    z.ZipTimer.Ticks = [&clock] { return clock; };
    if (measured) z.OnElapsedTime = [](TZipCommon&, float) {};
    // Five seconds pass while the pass runs.
    z.OnCorruptZipHeader = [&clock](TZipCommon&, THeaderTypeState, bool& cancel) {
      clock += 5000;
      cancel = false;
    };
    z.ZipTimer.Start();
    TUnBaseHeaderObj list;
    list.Init();
    z.HeaderList = &list;
    z.fListAll = true;
    EXPECT_EQ(z.ScanLocalHeaders(*s), 3u);
    clock += 1000;
    z.ZipTimer.Stop();
    EXPECT_FLOAT_EQ(z.ZipTimer.ElapsedTime, measured ? 1.0f : 6.0f);
    list.DONE();
    z.HeaderList = nullptr;
  }
}

}  // namespace
}  // namespace vt
