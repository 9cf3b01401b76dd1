// What a detailed listing gets from the engine besides names and sizes:
// versions, host, attributes and Unix modes, offsets, extra fields and the
// times they carry, entry comments and the archive comment.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "byte_order.h"
#include "crc.h"
#include "test_util.h"
#include "unzip.h"
#include "zip_builder.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

// What the builder cannot say of a central record: its comment and fields
// it always writes the same.
struct CentralPatch {
  std::string comment{};
  std::optional<uint16_t> versionMadeBy{};
  std::optional<uint16_t> versionNeeded{};
  std::optional<uint16_t> internalAttr{};
};

// Rewrites the directory of a builder archive (made without an archive
// comment) with the patches, record by record, then closes it with
// `archiveComment`. The Zip64 end record and its locator move with the
// directory.
Bytes Finish(const Bytes& zip, const std::vector<CentralPatch>& patches, const std::string& archiveComment = "") {
  // Reading the end record from the last TEnd::kSize bytes works only because the input has no
  // archive comment; a comment would put other bytes there.
  const size_t endAt = zip.size() - TEnd::kSize;
  TEnd end;
  end.Parse({&zip[endAt], TEnd::kSize});
  // The locator, when present, sits right before the end record; the bounds check keeps the
  // subtraction from wrapping on archives too small to hold both Zip64 structures.
  const bool zip64 = endAt >= TWZipLocator::kSize + TWZip_END64::kSize &&
                     LoadLE32(&zip[endAt - TWZipLocator::kSize]) == sig::kZip64Locator;
  // The tail is laid out as directory, Zip64 end record, locator, end record, so the directory
  // ends where the Zip64 end record begins.
  const size_t recordsEnd = zip64 ? endAt - TWZipLocator::kSize - TWZip_END64::kSize : endAt;
  // The start is counted back from the stored directory size, not taken from the stored offset.
  // This keeps the stub case below right, whose stored offsets leave out the 100 prefix bytes.
  const size_t cdStart = recordsEnd - static_cast<uint32_t>(end.ze.SizeOfCentralDir);
  // Everything before the directory is copied unchanged: stub, local headers and data. The new
  // directory therefore starts at cdStart again, and every local header offset stays valid.
  Bytes out(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(cdStart));
  size_t pos = cdStart;
  // i pairs each record with patches[i] in directory order; the loop ends once pos reaches the end
  // of the old directory.
  for (size_t i = 0; pos < recordsEnd; ++i) {
    TCentral c;
    c.Parse({&zip[pos], TCentral::kSize});
    const size_t tail = static_cast<size_t>(c.ZC.FileNameLen) + c.ZC.ExtraFieldLen;
    const Bytes nameAndExtra(zip.begin() + static_cast<std::ptrdiff_t>(pos + TCentral::kSize),
                             zip.begin() + static_cast<std::ptrdiff_t>(pos + TCentral::kSize + tail));
    // Skipping the old comment here is what drops it; only patch.comment is written back.
    pos += TCentral::kSize + tail + c.CommentLen;
    // Records past the end of patches get a default patch, so passing {} clears every comment and
    // keeps every other field.
    const CentralPatch patch = i < patches.size() ? patches[i] : CentralPatch{};
    c.CommentLen = static_cast<uint16_t>(patch.comment.size());
    c.VersionMadeBy = patch.versionMadeBy.value_or(c.VersionMadeBy);
    c.MinVerNum = patch.versionNeeded.value_or(c.MinVerNum);
    c.InternalAttr = patch.internalAttr.value_or(c.InternalAttr);
    // A record is rewritten as its fixed header, then the untouched name and extra bytes, then the
    // new comment, which is the order a central record needs.
    uint8_t raw[TCentral::kSize];
    c.Serialize(raw);
    test::Append(out, raw, sizeof raw);
    test::Append(out, nameAndExtra.data(), nameAndExtra.size());
    test::Append(out, patch.comment.data(), patch.comment.size());
  }
  // The size changes by the net comment change; e.g. replacing an empty comment with "old" makes
  // it 3 bytes larger.
  const size_t cdSize = out.size() - cdStart;
  if (zip64) {
    TWZip_END64 end64;
    end64.Parse({&zip[recordsEnd], TWZip_END64::kSize});
    // Only the size is updated; the offset field is left alone because the directory start did not
    // move.
    end64.SizeOfCentralDir = cdSize;
    TWZipLocator locator;
    locator.Parse({&zip[recordsEnd + TWZip_END64::kSize], TWZipLocator::kSize});
    // Taken before e64 is appended, out.size() is exactly where the rewritten Zip64 end record
    // starts, which has shifted by the same amount as the directory size.
    locator.RelativeOffsetOfCentralHeader = out.size();
    uint8_t e64[TWZip_END64::kSize];
    end64.Serialize(e64);
    test::Append(out, e64, sizeof e64);
    uint8_t loc[TWZipLocator::kSize];
    locator.Serialize(loc);
    test::Append(out, loc, sizeof loc);
  }
  // The cast back to the signed field mirrors the unsigned read above.
  end.ze.SizeOfCentralDir = static_cast<int32_t>(cdSize);
  // The comment bytes must follow the end record directly, since readers find their length in the
  // record and the text right after it.
  end.CommentLen = static_cast<uint16_t>(archiveComment.size());
  uint8_t raw[TEnd::kSize];
  end.Serialize(raw);
  test::Append(out, raw, sizeof raw);
  test::Append(out, archiveComment.data(), archiveComment.size());
  return out;
}

// Host 0 is the MS-DOS host of the cases below and 3 the Unix host; the method and other fields
// stay at the builder's defaults.
test::BuildEntry Stored(const std::string& name, const std::string& data, uint8_t host = 0, uint32_t attr = 0x20) {
  test::BuildEntry e;
  e.name = name;
  e.data = data;
  e.host = host;
  e.externalAttr = attr;
  return e;
}

// Lays out an extra field as a little-endian 16-bit id, a 16-bit data length, then the data; e.g.
// a 7-byte payload gives 11 bytes whose length word reads 7.
Bytes Field(uint16_t id, const Bytes& data) {
  Bytes out(4);
  StoreLE16(out.data(), id);
  StoreLE16(out.data() + 2, static_cast<uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Joins parts in order, so a test can put well-formed fields next to deliberately broken bytes in
// one extra area.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An extended-timestamp field as a central record carries it: flags, then
// the modification time when bit 0 says so.
Bytes ExtendedTimestamp(int32_t mtime) {
  // Five bytes: flag byte 1 with bit 0 set, then the 32-bit time. A negative time such as -86400
  // is stored as its two's complement 0xFFFEAE80, which a reader must take as signed to give back
  // -86400.
  Bytes data(5);
  data[0] = 1;
  StoreLE32(data.data() + 1, static_cast<uint32_t>(mtime));
  return Field(0x5455, data);
}

// An NTFS field: reserved, then the times attribute (mtime, atime, ctime).
Bytes NtfsTimes(uint64_t mtime) {
  // Four reserved zero bytes, then tag 1 with size 24 and three 8-byte times. The times differ by
  // one tick, so a reader that took atime or ctime instead of mtime would show in the expected
  // values.
  Bytes data(4 + 4 + 24);
  StoreLE16(data.data() + 4, 1);
  StoreLE16(data.data() + 6, 24);
  StoreLE64(data.data() + 8, mtime);
  StoreLE64(data.data() + 16, mtime + 1);
  StoreLE64(data.data() + 24, mtime + 2);
  return Field(0x000A, data);
}

// The field holds version 1, the CRC-32 of the comment bytes as stored in the record, then the
// UTF-8 text; staleCrc flips the lowest CRC bit so it no longer matches.
Bytes UnicodeComment(const std::string& stored, const std::string& utf8, bool staleCrc = false) {
  Bytes data(5);
  data[0] = 1;
  uint32_t crc = Crc32Update(kCrcMask, reinterpret_cast<const uint8_t*>(stored.data()), stored.size()) ^ kCrcMask;
  if (staleCrc) crc ^= 1;
  StoreLE32(data.data() + 1, crc);
  data.insert(data.end(), utf8.begin(), utf8.end());
  return Field(0x6375, data);
}

// The Unix mode bits as the high word of the external attributes.
constexpr uint32_t UnixAttr(uint32_t mode, uint32_t dos = 0) { return (mode << 16) | dos; }

struct Listed {
  std::vector<TEntryInfo> entries;
  std::string archiveComment;
};

// The engine opens archives by path, so the bytes go to a temporary file first. 437 and 1252 are
// the pages every case uses except the Cyrillic ones.
Listed List(const Bytes& zip, uint32_t oem = 437, uint32_t ansi = 1252) {
  test::TempFolder tmp;
  const std::string path = tmp.File("listed.zip");
  test::WriteFile(path, zip);
  TUnZip z;
  // Code pages are set before SetArchiveFile because the archive comment is already read there, as
  // ArchiveCommentIsForgotten shows.
  z.Engine.Settings.OemCodePage = oem;
  z.Engine.Settings.AnsiCodePage = ansi;
  z.SetArchiveFile(test::EngineForm(path));
  return {z.ListEntries(), z.ArchiveComment};
}

// Reduces each extra field to its id and declared size, so expectations need not spell out
// payloads.
std::vector<std::pair<uint16_t, uint16_t>> Fields(const TEntryInfo& e) {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (const auto& f : e.ExtraFields) out.emplace_back(f.Id, f.Size);
  return out;
}

// Each case carries its own code pages, defaulting to the same values List uses.
struct FieldCase {
  const char* what;
  Bytes zip;
  std::function<void(const std::vector<TEntryInfo>&)> check;
  uint32_t oem = 437;
  uint32_t ansi = 1252;
};

// All cases are built first and checked in one loop at the end.
TEST(ListingFields, EachFieldAsStored) {
  std::vector<FieldCase> cases;

  // Only the first record is patched: 0x031E keeps host 3 in the high byte with version 30 in the
  // low one, while the others show the builder's own 0x0314 and 20. The folder pairs its mode with
  // DOS bit 0x10, and "plain" has attribute 0, so it has no high word.
  cases.push_back({"Unix host: versions, mode of a file, a folder and a link",
                   Finish(test::BuildZip({Stored("run.sh", "#!/bin/sh\n", 3, UnixAttr(0100755)),
                                          Stored("dir/", "", 3, UnixAttr(0040750, 0x10)),
                                          Stored("link", "run.sh", 3, UnixAttr(0120777)),
                                          Stored("plain", "x", 3, 0)}),
                          {{.versionMadeBy = 0x031E, .versionNeeded = 10}}),
                   [](const std::vector<TEntryInfo>& e) {
                     ASSERT_EQ(e.size(), 4u);
                     EXPECT_EQ(e[0].VersionMadeBy, 0x031E);
                     EXPECT_EQ(e[0].VersionNeeded, 10);
                     EXPECT_EQ(e[0].UnixMode, 0100755);
                     EXPECT_EQ(e[0].Attributes, UnixAttr(0100755));
                     EXPECT_FALSE(e[0].Recovered);
                     EXPECT_EQ(e[1].UnixMode, 0040750);
                     EXPECT_TRUE(e[1].IsFolder);
                     EXPECT_EQ(e[2].UnixMode, 0120777);
                     EXPECT_EQ(e[1].VersionMadeBy, 0x0314);
                     EXPECT_EQ(e[1].VersionNeeded, 20);
                     // A Unix host that stored no mode has none to show.
                     EXPECT_EQ(e[3].UnixMode, -1);
                   }});

  // hi.txt carries 0x81ED in its high word, the same as run.sh's mode, yet hosts 0 and 10 both
  // give UnixMode -1, so the mode follows the host and not the bits. The patch 0x0A3F keeps host
  // 10 in the high byte.
  cases.push_back({"MS-DOS and NTFS hosts: DOS attributes, no Unix mode even with a high word",
                   Finish(test::BuildZip({Stored("ro.txt", "r", 0, 0x27), Stored("hi.txt", "h", 0, 0x81ED0021),
                                          Stored("nt.txt", "n", 10, 0x20)}),
                          {{.internalAttr = 1}, {}, {.versionMadeBy = 0x0A3F}}),
                   [](const std::vector<TEntryInfo>& e) {
                     ASSERT_EQ(e.size(), 3u);
                     EXPECT_EQ(e[0].Attributes, 0x27u);
                     EXPECT_EQ(e[0].UnixMode, -1);
                     EXPECT_EQ(e[0].InternalAttributes, 1);
                     EXPECT_EQ(e[0].VersionMadeBy, 20);
                     EXPECT_EQ(e[1].Attributes, 0x81ED0021u);
                     EXPECT_EQ(e[1].UnixMode, -1);
                     EXPECT_EQ(e[1].InternalAttributes, 0);
                     EXPECT_EQ(e[2].VersionMadeBy, 0x0A3F);
                     EXPECT_EQ(e[2].UnixMode, -1);
                   }});

  {
    // The second entry's offset only in its record's Zip64 field; the local
    // header of "a.txt" takes 30 + 5 + 5 bytes.
    test::BuildEntry second = Stored("b.txt", "world");
    // 0xFFFFFFFF in the record's offset sends the reader to the Zip64 field, whose 8-byte value 40
    // is a.txt's header 30 + name 5 + data 5.
    second.localHeaderOffset = 0xFFFFFFFFu;
    second.centralExtra = test::Zip64Extra({40});
    test::BuildOptions options;
    // Gives the archive a Zip64 end record and locator, so Finish takes its Zip64 branch.
    options.zip64End = true;
    cases.push_back({"Zip64 offset and the data offset behind it",
                     Finish(test::BuildZip({Stored("a.txt", "hello"), second}, options), {}),
                     [](const std::vector<TEntryInfo>& e) {
                       ASSERT_EQ(e.size(), 2u);
                       EXPECT_EQ(e[0].LocalHeaderOffset, 0u);
                       // Data offsets trace as 0 + 30 + 5 = 35 for a.txt and 40 + 30 + 5 = 75 for
                       // b.txt, neither with a local extra field.
                       EXPECT_EQ(e[0].DataOffset, 35u);
                       EXPECT_EQ(e[1].LocalHeaderOffset, 40u);
                       EXPECT_EQ(e[1].DataOffset, 75u);
                       EXPECT_EQ(Fields(e[1]), (std::vector<std::pair<uint16_t, uint16_t>>{{0x0001, 8}}));
                       EXPECT_EQ(e[1].ExtraTrailing, 0);
                     }});
  }
  {
    // A stub in front whose length the stored offsets leave out: the
    // listing shows where the headers really are.
    test::BuildOptions options;
    options.prefixBytes = 100;
    // The stored offsets stay 0 and 40 while the headers sit at 100 and 140, so the listing must
    // add the stub length it finds.
    options.adjustOffsets = false;
    test::BuildEntry deep = Stored("long-name.txt", "data");
    // A local extra of 4 + 5 = 9 bytes, after the 13-character name, puts the data at 140 + 30 +
    // 13 + 9 = 192.
    deep.extra = ExtendedTimestamp(0);
    cases.push_back({"offsets behind a stub",
                     Finish(test::BuildZip({Stored("a.txt", "hello"), deep}, options), {}),
                     [](const std::vector<TEntryInfo>& e) {
                       ASSERT_EQ(e.size(), 2u);
                       EXPECT_EQ(e[0].LocalHeaderOffset, 100u);
                       EXPECT_EQ(e[1].LocalHeaderOffset, 140u);
                       EXPECT_EQ(e[1].DataOffset, 140u + 30 + 13 + 9);
                     }});
  }

  // Hosts 0 and 3 both give back the UTF-8 text byte for byte, and the empty third comment stays
  // empty.
  cases.push_back(
      {"comments in UTF-8 stay whatever the host",
       Finish(test::BuildZip({Stored("a", "1", 0), Stored("b", "2", 3), Stored("c", "3", 3)}),
              {{.comment = test::U8(u8"héllo ✓")}, {.comment = test::U8(u8"日本語")}, {.comment = ""}}),
       [](const std::vector<TEntryInfo>& e) {
         ASSERT_EQ(e.size(), 3u);
         EXPECT_EQ(e[0].Comment, test::U8(u8"héllo ✓"));
         EXPECT_EQ(e[1].Comment, test::U8(u8"日本語"));
         EXPECT_EQ(e[2].Comment, "");
       }});

  // The first and third records have host 0 and are read with the OEM page; the second has host 10
  // and uses the ANSI page. Tab, CR and LF pass through unchanged.
  cases.push_back({"comments in a code page: OEM for MS-DOS, ANSI for other hosts, controls kept",
                   Finish(test::BuildZip({Stored("a", "1", 0), Stored("b", "2", 10), Stored("c", "3", 0)}),
                          {{.comment = "\x82t\x82"}, {.comment = "caf\xE9"}, {.comment = "tab\there\r\nnext"}}),
                   [](const std::vector<TEntryInfo>& e) {
                     ASSERT_EQ(e.size(), 3u);
                     EXPECT_EQ(e[0].Comment, test::U8(u8"été"));
                     EXPECT_EQ(e[1].Comment, test::U8(u8"café"));
                     EXPECT_EQ(e[2].Comment, "tab\there\r\nnext");
                   }});

  // Passes 866 and 1251 as the case's OEM and ANSI pages, so its bytes are read with a page other
  // than the 437 default.
  cases.push_back({"an MS-DOS comment in Cyrillic OEM",
                   Finish(test::BuildZip({Stored("a", "1", 0)}), {{.comment = "\x8F\xE0\xA8\xA2\xA5\xE2"}}),
                   [](const std::vector<TEntryInfo>& e) {
                     ASSERT_EQ(e.size(), 1u);
                     EXPECT_EQ(e[0].Comment, test::U8(u8"Привет"));
                   },
                   866, 1251});

  {
    test::BuildEntry fresh = Stored("fresh", "1");
    // The CRC is taken over "?", the comment Finish stores for this record, so the field's text
    // replaces it.
    fresh.centralExtra = UnicodeComment("?", test::U8(u8"naïve"));
    test::BuildEntry stale = Stored("stale", "2");
    // The CRC is over "old", the stored comment, but flipped, so the field is ignored and the
    // stored comment stays.
    stale.centralExtra = UnicodeComment("old", test::U8(u8"ignored"), true);
    cases.push_back({"the Unicode comment field while its CRC matches the stored comment",
                     Finish(test::BuildZip({fresh, stale}), {{.comment = "?"}, {.comment = "old"}}),
                     [](const std::vector<TEntryInfo>& e) {
                       ASSERT_EQ(e.size(), 2u);
                       EXPECT_EQ(e[0].Comment, test::U8(u8"naïve"));
                       EXPECT_EQ(e[1].Comment, "old");
                       // The Unicode comment field still appears in the extra field list after its
                       // text is used.
                       EXPECT_EQ(Fields(e[0]).at(0).first, 0x6375);
                     }});
  }

  {
    test::BuildEntry timed = Stored("timed", "1", 3, UnixAttr(0100644));
    // Unix time 1700000000 is 2023-11-14 22:13:20 UTC.
    timed.centralExtra = Cat({ExtendedTimestamp(1700000000), Field(0x7875, Bytes(11, 0))});
    test::BuildEntry both = Stored("both", "2", 10);
    // 2021-01-01 00:00:00 UTC and 1.2345678 seconds, as Windows counts it:
    // the NTFS time wins over the extended timestamp before it.
    const uint64_t ticks = (uint64_t{1609459200} + 11644473600u) * 10000000u + 12345678u;
    both.centralExtra = Cat({ExtendedTimestamp(5), NtfsTimes(ticks)});
    test::BuildEntry before = Stored("before1970", "3", 3);
    // A time before 1970, stored in 32 unsigned bits, must come back as -86400.
    before.centralExtra = ExtendedTimestamp(-86400);
    test::BuildEntry noTime = Stored("no-time", "4", 3);
    // Flags that say the field holds no modification time.
    noTime.centralExtra = Field(0x5455, {2, 1, 2, 3, 4});
    cases.push_back({"modification times of extended-timestamp and NTFS fields",
                     Finish(test::BuildZip({timed, both, before, noTime}), {}),
                     [](const std::vector<TEntryInfo>& e) {
                       ASSERT_EQ(e.size(), 4u);
                       EXPECT_EQ(e[0].ModTimeField, 0x5455);
                       EXPECT_EQ(e[0].ModTime, 1700000000);
                       EXPECT_EQ(e[0].ModTimeNanos, 0u);
                       EXPECT_EQ(Fields(e[0]), (std::vector<std::pair<uint16_t, uint16_t>>{{0x5455, 5}, {0x7875, 11}}));
                       EXPECT_EQ(e[1].ModTimeField, 0x000A);
                       EXPECT_EQ(e[1].ModTime, 1609459201);
                       EXPECT_EQ(e[1].ModTimeNanos, 234567800u);
                       EXPECT_EQ(e[2].ModTime, -86400);
                       EXPECT_EQ(e[3].ModTimeField, 0);
                     }});
  }

  {
    test::BuildEntry overclaim = Stored("overclaim", "1");
    // A whole field, then a header claiming 50 bytes where 6 are left.
    overclaim.centralExtra = Cat({ExtendedTimestamp(7), Field(0x9999, {}), {0x55, 0x58, 50, 0}, Bytes(6, 0xAB)});
    test::BuildEntry stub = Stored("stub", "2");
    // The two bytes after the 12-byte field are too few for a field header and count as an
    // ExtraTrailing of 2.
    stub.centralExtra = Cat({Field(0x000D, Bytes(12, 0)), {0x01, 0x00}});
    test::BuildEntry local = Stored("local-only-extra", "3");
    local.extra = Field(0x7855, Bytes(4, 0));
    // Clearing the central area leaves this field only in the local header.
    local.centralExtra = Bytes{};
    cases.push_back({"extra fields by id and size, damaged areas counted, never overread",
                     Finish(test::BuildZip({overclaim, stub, local}), {}),
                     [](const std::vector<TEntryInfo>& e) {
                       ASSERT_EQ(e.size(), 3u);
                       EXPECT_EQ(Fields(e[0]), (std::vector<std::pair<uint16_t, uint16_t>>{{0x5455, 5}, {0x9999, 0}}));
                       EXPECT_EQ(e[0].ExtraTrailing, 10);
                       EXPECT_EQ(e[0].ModTime, 7);
                       EXPECT_EQ(Fields(e[1]), (std::vector<std::pair<uint16_t, uint16_t>>{{0x000D, 12}}));
                       EXPECT_EQ(e[1].ExtraTrailing, 2);
                       // The central record's area is the one listed.
                       EXPECT_TRUE(e[2].ExtraFields.empty());
                       EXPECT_EQ(e[2].ExtraTrailing, 0);
                     }});
  }

  {
    // Only local headers: no record vouches for a host or attributes.
    test::BuildEntry withExtra = Stored("a.txt", "hello", 3, UnixAttr(0100644));
    withExtra.extra = ExtendedTimestamp(1234);
    const Bytes whole = test::BuildZip({withExtra, Stored("b.txt", "x")});
    // Keeps only the two local entries: 30 + 5 + 9 + 5 = 49 bytes for a.txt, then 30 + 5 + 1 for
    // b.txt. With no directory or end record, the engine has to scan local headers.
    const Bytes locals(whole.begin(), whole.begin() + 30 + 5 + 9 + 5 + 30 + 5 + 1);
    cases.push_back({"entries listed from their local headers", locals, [](const std::vector<TEntryInfo>& e) {
                       ASSERT_EQ(e.size(), 2u);
                       // Values come only from the local header: version needed 20 is there, but
                       // version made by and attributes read 0 and the Unix mode -1, despite the
                       // mode the builder was given.
                       EXPECT_TRUE(e[0].Recovered);
                       EXPECT_EQ(e[0].VersionMadeBy, 0);
                       EXPECT_EQ(e[0].VersionNeeded, 20);
                       EXPECT_EQ(e[0].UnixMode, -1);
                       EXPECT_EQ(e[0].Attributes, 0u);
                       EXPECT_EQ(Fields(e[0]), (std::vector<std::pair<uint16_t, uint16_t>>{{0x5455, 5}}));
                       EXPECT_EQ(e[0].ModTime, 1234);
                       // b.txt's header begins at 49 and its data at 49 + 30 + 5 = 84.
                       EXPECT_EQ(e[1].LocalHeaderOffset, 49u);
                       EXPECT_EQ(e[1].DataOffset, 84u);
                       EXPECT_TRUE(e[1].Comment.empty());
                     }});
  }

  {
    // WinZip AES: method 99 in the headers, the data's own in the AES field.
    test::BuildEntry aes = Stored("aes.bin", "zz");
    aes.method = 99;
    aes.plainData = "zz";
    // The last two bytes of the field hold 8, the method the test expects as DataMethod while
    // Method stays 99.
    aes.extra = Field(0x9901, {2, 0, 'A', 'E', 3, 8, 0});
    cases.push_back({"the method behind a WinZip AES entry", Finish(test::BuildZip({aes, Stored("s", "1")}), {}),
                     [](const std::vector<TEntryInfo>& e) {
                       ASSERT_EQ(e.size(), 2u);
                       EXPECT_EQ(e[0].Method, 99);
                       EXPECT_EQ(e[0].DataMethod, 8);
                       EXPECT_EQ(Fields(e[0]), (std::vector<std::pair<uint16_t, uint16_t>>{{0x9901, 7}}));
                       // An entry without the AES field lists its own method, 0, as DataMethod.
                       EXPECT_EQ(e[1].DataMethod, 0);
                     }});
  }

  for (const FieldCase& c : cases) {
    // SCOPED_TRACE adds the case's name to every failure message from its check.
    SCOPED_TRACE(c.what);
    c.check(List(c.zip, c.oem, c.ansi).entries);
  }
}

struct CommentCase {
  const char* what;
  Bytes zip;
  std::string expected;
  uint32_t oem = 437;
};

// Each archive has one entry, checked alongside its comment, so a long or cut-short comment is
// seen not to hide the directory.
TEST(ListingFields, ArchiveComment) {
  const Bytes plain = test::BuildZip({Stored("a.txt", "hello")});
  std::vector<CommentCase> cases;
  cases.push_back({"none", Finish(plain, {}), ""});
  cases.push_back({"plain text", Finish(plain, {}, "Release 1.0"), "Release 1.0"});
  // CR, LF, ESC with its sequence, and BEL all come back byte for byte.
  cases.push_back({"control characters kept for the host to show",
                   Finish(plain, {}, "line 1\r\nline 2\x1B[31m\x07"), "line 1\r\nline 2\x1B[31m\x07"});
  cases.push_back({"UTF-8", Finish(plain, {}, test::U8(u8"Grüße ✓")), test::U8(u8"Grüße ✓")});
  cases.push_back({"the OEM code page", Finish(plain, {}, "\x82t\x82"), test::U8(u8"été")});
  cases.push_back({"Cyrillic OEM", Finish(plain, {}, "\x8F\xE0\xA8\xA2\xA5\xE2"), test::U8(u8"Привет"), 866});
  // Here Finish moves the Zip64 end record and locator, then appends the comment after the classic
  // end record.
  cases.push_back({"with a Zip64 end record", Finish(test::BuildZip({Stored("a", "1")}, {.zip64End = true}), {}, "z64"),
                   "z64"});
  // 65535 is the largest length the 16-bit comment length holds, so the end record starts 65535
  // bytes before the file's end.
  const std::string longest(65535, 'L');
  cases.push_back({"the longest a comment can be, out of the directory search's reach", Finish(plain, {}, longest),
                   longest});
  // 40003 bytes ending in "end", so a read that stopped early would fail the comparison.
  const std::string beyond = std::string(40000, 'x') + "end";
  cases.push_back({"40 KiB", Finish(plain, {}, beyond), beyond});
  {
    // The end record claims more comment than the file has left.
    Bytes cut = Finish(plain, {}, "0123456789");
    // Ten bytes are claimed; removing the last four leaves "012345", which is all the listing can
    // return.
    cut.resize(cut.size() - 4);
    cases.push_back({"cut short with the file", cut, "012345"});
  }
  for (const CommentCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Listed listed = List(c.zip, c.oem);
    EXPECT_EQ(listed.archiveComment, c.expected);
    EXPECT_EQ(listed.entries.size(), 1u);
  }
}

// A comment belongs to the archive it was read from: the next archive, or
// none, leaves nothing of it behind.
TEST(ListingFields, ArchiveCommentIsForgotten) {
  test::TempFolder tmp;
  const std::string commented = tmp.File("commented.zip");
  const std::string bare = tmp.File("bare.zip");
  test::WriteFile(commented, Finish(test::BuildZip({Stored("a", "1")}), {}, "first"));
  test::WriteFile(bare, test::BuildZip({Stored("b", "2")}));
  TUnZip z;
  z.SetArchiveFile(test::EngineForm(commented));
  EXPECT_EQ(z.ArchiveComment, "first");
  z.SetArchiveFile(test::EngineForm(bare));
  EXPECT_EQ(z.ArchiveComment, "");
  // Loading the commented archive again first means the failed open of a missing file must clear a
  // comment that was really there; ForgetArchive below is checked the same way.
  z.SetArchiveFile(test::EngineForm(commented));
  z.SetArchiveFile(test::EngineForm(tmp.File("missing.zip")));
  EXPECT_EQ(z.ArchiveComment, "");
  z.SetArchiveFile(test::EngineForm(commented));
  z.ForgetArchive();
  EXPECT_EQ(z.ArchiveComment, "");
}

}  // namespace
}  // namespace vt
