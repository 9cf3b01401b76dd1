// vtunzip's detailed listings as text: the JSON document a script parses and
// the "Field: value" blocks a person reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "listing.h"
#include "os.h"

namespace vtunzip {
namespace {

// Builds a deflate entry that the tests then alter field by field. VersionMadeBy 20 has a zero
// high byte, so the host reads as MS-DOS (0), as the volume-set verbose test expects. DataOffset
// assumes the 30-byte fixed local header, then the name, and no extra field: "a" gives 31.
vt::TEntryInfo File(const std::string& name, uint64_t size = 10, uint64_t packed = 5) {
  vt::TEntryInfo e;
  e.Name = name;
  e.UnpackedSize = size;
  e.PackedSize = packed;
  e.Method = e.DataMethod = 8;
  e.BitFlag = 0x0002;  // maximum compression
  e.FileDate = 0x5A216000;  // 2025-01-01 12:00:00
  e.CRC32 = 0x0badcafe;
  e.Attributes = 0x20;
  e.VersionMadeBy = 20;
  e.VersionNeeded = 20;
  e.LocalHeaderOffset = 0;
  e.DataOffset = 30 + name.size();
  return e;
}

// Wraps a single entry in a listing named a.zip of 1234 bytes, which the verbose header block
// expects as "Archive: a.zip" and "Archive size: 1234 bytes".
ArchiveListing One(const vt::TEntryInfo& e) {
  ArchiveListing l;
  l.shownName = "a.zip";
  l.archiveSize = 1234;
  l.entries = {e};
  return l;
}

// A substring test, so one line or field can be checked without fixing the rest of the document.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct EscapeCase {
  const char* what;
  std::string name;  // engine form
  std::string json;  // the literal expected in the document
};

TEST(VtunzipListing, JsonStringsAreEscapedAndValidUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";  // U+FFFD
  const std::vector<EscapeCase> cases = {
      {"quotes", "say \"hi\".txt", R"("say \"hi\".txt")"},
      {"folders become slashes", "dir\\sub\\f.txt", R"("dir/sub/f.txt")"},
#ifndef _WIN32
      {"a backslash that is part of the name", std::string("a") + vt::os::kLiteralBackslash + "b", R"("a\\b")"},
#endif
      {"control characters", "tab\there\nnew\x01\x1F\x7F", R"("tab\there\nnew\u0001\u001f\u007f")"},
      {"C1 controls", "\xC2\x9B" "31m", R"("\u009b31m")"},
      {"other escapes", "\b\f\r", R"("\b\f\r")"},
      {"UTF-8 kept", "\xC3\xA9t\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80",
       "\"\xC3\xA9t\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\""},
      {"invalid bytes become U+FFFD", "a\xFF" "b\xC3", "\"a" + fffd + "b" + fffd + "\""},
      // Each byte of an overlong form or an encoded surrogate is one.
      {"overlong and surrogate forms", "\xC0\xAF\xED\xA0\x80", "\"" + fffd + fffd + fffd + fffd + fffd + "\""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected literal is matched between "name": and a trailing comma, so it must be the
    // field's whole value and not just a prefix of it.
    const std::string json = JsonListing(One(File(c.name)));
    EXPECT_TRUE(Has(json, "\"name\": " + c.json + ",")) << json;
  }
}

TEST(VtunzipListing, JsonCommentsAreEscapedToo) {
  ArchiveListing l = One(File("a"));
  l.comment = "line 1\r\nline \"2\"\x1B[0m";
  l.entries[0].Comment = "back\\slash";
  const std::string json = JsonListing(l);
  EXPECT_TRUE(Has(json, R"(  "comment": "line 1\r\nline \"2\"\u001b[0m",)")) << json;
  EXPECT_TRUE(Has(json, R"("comment": "back\\slash",)")) << json;
}

// The archive size 2^62+1 must print as 4611686018427387905. The size total passes 2^64−1 once
// "one" is added to UINT64_MAX, so both totals show the limit and overflow is true. The files and
// folders counts follow IsFolder.
TEST(VtunzipListing, JsonSizesAreExactAndTotalsMarkOverflow) {
  ArchiveListing l;
  l.shownName = "-";
  l.archiveSize = (int64_t{1} << 62) + 1;
  l.entries = {File("big", UINT64_MAX, UINT64_MAX - 1), File("one", 1, 1), File("dir\\")};
  l.entries[2].IsFolder = true;
  const std::string json = JsonListing(l);
  EXPECT_TRUE(Has(json, "\"archive_size\": 4611686018427387905,")) << json;
  EXPECT_TRUE(Has(json, "\"size\": 18446744073709551615,")) << json;
  EXPECT_TRUE(Has(json, "\"packed_size\": 18446744073709551614,")) << json;
  const std::string totals = json.substr(json.find("\"totals\""));
  EXPECT_EQ(totals,
            "\"totals\": {\n"
            "    \"entries\": 3,\n"
            "    \"files\": 2,\n"
            "    \"folders\": 1,\n"
            "    \"size\": 18446744073709551615,\n"
            "    \"packed_size\": 18446744073709551615,\n"
            "    \"overflow\": true\n"
            "  }\n"
            "}\n");

  // Sums that fit are exact, past what a double holds.
  l.entries = {File("a", (uint64_t{1} << 62) + 1, 3), File("b", (uint64_t{1} << 62) + 2, 4)};
  // (2^62+1)+(2^62+2) = 2^63+3 = 9223372036854775811, which needs more than a double's 53-bit
  // mantissa, so the sums must stay integers.
  const std::string fits = JsonListing(l);
  EXPECT_TRUE(Has(fits, "\"size\": 9223372036854775811,\n")) << fits;
  EXPECT_TRUE(Has(fits, "\"overflow\": false\n")) << fits;
}

// The whole document for one entry: field names, order, indentation and
// the values' types are what scripts rely on.
TEST(VtunzipListing, JsonDocumentOfOneUnixEntry) {
  // VersionMadeBy 0x031E has host byte 3 (Unix) and prints raw as 798. Attributes 0104755<<16 =
  // 35309*65536 = 2314010624. The offsets start at 2^32, past any 32-bit field. ModTime 1700000000
  // lists as 2023-11-14T22:13:20Z, labeled by field 0x5455. The unknown extra 0x1234 gets a null
  // name.
  vt::TEntryInfo e = File("bin\\run.sh", 100, 60);
  e.VersionMadeBy = 0x031E;
  e.Attributes = (0104755u << 16);
  e.UnixMode = 0104755;
  e.LocalHeaderOffset = 4294967296;
  e.DataOffset = 4294967296 + 40;
  e.ModTimeField = 0x5455;
  e.ModTime = 1700000000;
  e.Comment = "entry";
  e.ExtraFields = {{0x5455, 5}, {0x7875, 11}, {0x1234, 2}};
  e.ExtraTrailing = 3;
  ArchiveListing l = One(e);
  l.comment = "archive";
  EXPECT_EQ(JsonListing(l),
            "{\n"
            "  \"archive\": \"a.zip\",\n"
            "  \"archive_size\": 1234,\n"
            "  \"volume_set\": false,\n"
            "  \"comment\": \"archive\",\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"name\": \"bin/run.sh\",\n"
            "      \"is_folder\": false,\n"
            "      \"size\": 100,\n"
            "      \"packed_size\": 60,\n"
            "      \"method\": 8,\n"
            "      \"data_method\": 8,\n"
            "      \"method_name\": \"deflate\",\n"
            "      \"level\": \"maximum\",\n"
            "      \"flags\": 2,\n"
            "      \"crc32\": \"0badcafe\",\n"
            "      \"encrypted\": false,\n"
            "      \"encryption\": \"none\",\n"
            "      \"version_made_by\": 798,\n"
            "      \"host\": \"Unix\",\n"
            "      \"version_needed\": 20,\n"
            "      \"external_attributes\": 2314010624,\n"
            "      \"internal_attributes\": 0,\n"
            "      \"unix_mode\": \"-rwsr-xr-x\",\n"
            "      \"unix_permissions\": \"4755\",\n"
            "      \"dos_attributes\": \"\",\n"
            "      \"local_header_offset\": 4294967296,\n"
            "      \"data_offset\": 4294967336,\n"
            "      \"volume\": 0,\n"
            "      \"modified\": \"2025-01-01T12:00:00\",\n"
            "      \"mtime\": \"2023-11-14T22:13:20Z\",\n"
            "      \"mtime_source\": \"extended timestamp\",\n"
            "      \"comment\": \"entry\",\n"
            "      \"recovered\": false,\n"
            "      \"extra_fields\": [\n"
            "        {\"id\": \"0x5455\", \"name\": \"extended timestamp\", \"size\": 5},\n"
            "        {\"id\": \"0x7875\", \"name\": \"Info-ZIP Unix (new UID/GID)\", \"size\": 11},\n"
            "        {\"id\": \"0x1234\", \"name\": null, \"size\": 2}\n"
            "      ],\n"
            "      \"extra_trailing_bytes\": 3\n"
            "    }\n"
            "  ],\n"
            "  \"totals\": {\n"
            "    \"entries\": 1,\n"
            "    \"files\": 1,\n"
            "    \"folders\": 0,\n"
            "    \"size\": 100,\n"
            "    \"packed_size\": 60,\n"
            "    \"overflow\": false\n"
            "  }\n"
            "}\n");
}

// A stored method, VersionMadeBy 0, no ModTimeField and DataOffset 0 each have no value, so their
// fields print null rather than zero or empty. A listing with no entries still prints an empty
// array.
TEST(VtunzipListing, JsonNullsWhereTheArchiveHasNoValue) {
  vt::TEntryInfo e = File("stored.bin");
  e.Method = e.DataMethod = 0;
  e.BitFlag = 0;
  e.Recovered = true;
  e.VersionMadeBy = 0;
  e.DataOffset = 0;
  ArchiveListing empty;
  empty.shownName = "e.zip";
  const std::string none = JsonListing(empty);
  EXPECT_TRUE(Has(none, "\"entries\": [],\n")) << none;
  const std::string json = JsonListing(One(e));
  for (const char* field : {"level", "version_made_by", "host", "unix_mode", "unix_permissions", "data_offset", "mtime",
                            "mtime_source"})
    EXPECT_TRUE(Has(json, std::string("\"") + field + "\": null,")) << field;
  EXPECT_TRUE(Has(json, "\"recovered\": true,")) << json;
  EXPECT_TRUE(Has(json, "\"extra_fields\": [],")) << json;
}

struct LevelCase {
  uint16_t method;
  uint16_t flags;
  const char* level;  // nullptr: null
};

// Only methods 8 and 9 read a level, from flag bits 1 and 2: 0 normal, 2 maximum, 4 fast, 6
// superfast. Flag 7 adds bit 0 and still reads as 6. Stored (0) and method 12 give null even with
// those bits set.
TEST(VtunzipListing, JsonLevelFromFlagBitsForDeflateOnly) {
  const std::vector<LevelCase> cases = {{8, 0, "normal"},  {8, 2, "maximum"}, {8, 4, "fast"}, {8, 6, "superfast"},
                                        {9, 7, "superfast"}, {0, 2, nullptr},   {12, 6, nullptr}};
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + "/" + std::to_string(c.flags));
    vt::TEntryInfo e = File("f");
    e.Method = e.DataMethod = c.method;
    e.BitFlag = c.flags;
    const std::string expected = c.level ? std::string("\"") + c.level + "\"" : "null";
    EXPECT_TRUE(Has(JsonListing(One(e)), "\"level\": " + expected + ",\n"));
  }
}

// ESC in the name and BEL in the comment each show as '?'. Attributes 0100755<<16 is 0x81ed0000.
// Ratio is (100−60)/100 = 40%. The NTFS time keeps its nine fractional digits. The comment's CR LF
// and LF break lines, later lines are indented two spaces, and the final newline adds no empty
// line.
TEST(VtunzipListing, VerboseUnixEntry) {
  vt::TEntryInfo e = File("bin\\run\x1B.sh", 100, 60);
  e.VersionMadeBy = 0x031E;
  e.Attributes = (0100755u << 16);
  e.UnixMode = 0100755;
  e.LocalHeaderOffset = 77;
  e.DataOffset = 120;
  e.ModTimeField = 0x000A;
  e.ModTime = 1609459201;
  e.ModTimeNanos = 234567800;
  e.Comment = "two\r\nlines\n";
  e.ExtraFields = {{0x000A, 32}};
  ArchiveListing l = One(e);
  l.comment = "bell\x07";
  const std::string text = VerboseListing(l);
  // The first blank line ends the archive's block; everything after it is the one entry's block.
  EXPECT_EQ(text.substr(0, text.find("\n\n") + 2),
            "Archive: a.zip\n"
            "Archive size: 1234 bytes\n"
            "Comment: bell?\n"
            "Entries: 1 entry (1 file, 0 folders)\n"
            "Total size: 100 bytes\n"
            "Total packed size: 60 bytes\n"
            "Total ratio: 40%\n"
            "\n");
  EXPECT_EQ(text.substr(text.find("\n\n") + 2),
            "Name: bin/run?.sh\n"
            "Type: file\n"
            "Size: 100 bytes\n"
            "Packed size: 60 bytes\n"
            "Ratio: 40%\n"
            "Method: deflate (8), maximum\n"
            "Flags: 0x0002 (maximum compression)\n"
            "CRC-32: 0badcafe\n"
            "Encryption: none\n"
            "Version made by: 3.0 (30)\n"
            "Host: Unix (3)\n"
            "Version needed: 2.0 (20)\n"
            "External attributes: 0x81ed0000\n"
            "Internal attributes: 0x0000\n"
            "Unix mode: -rwxr-xr-x (0755)\n"
            "DOS attributes: none (0x00)\n"
            "Local header offset: 77\n"
            "Data offset: 120\n"
            "Modified: 2025-01-01 12:00:00 (as stored)\n"
            "Modified (NTFS): 2021-01-01 00:00:01.234567800 UTC\n"
            "Comment: two\n"
            "  lines\n"
            "Extra fields: 1\n"
            "Extra field: 0x000a NTFS, 32 bytes\n");
}

// The DOS side of the listing: flag bit 0 reads as encrypted and emZip_V2 as ZipCrypto. Attributes
// 0x27 read RHSA and 0x10 reads D, and internal attribute 1 reads text. A volume number appears
// for a set. Trailing extra bytes are reported as damage. A recovered folder with DataOffset 0
// says where it was listed from and that its data offset is unknown.
TEST(VtunzipListing, VerboseDosEntriesOfAVolumeSet) {
  vt::TEntryInfo ro = File("READ.ME", 0, 0);
  ro.Method = ro.DataMethod = 0;
  ro.BitFlag = 0x0001;
  ro.Encryption = vt::TEncryptionMethod::emZip_V2;
  ro.Attributes = 0x27;
  ro.InternalAttributes = 1;
  ro.Volume = 2;
  ro.ExtraFields = {{0x5455, 5}};
  ro.ExtraTrailing = 3;
  vt::TEntryInfo dir = File("DOCS\\", 0, 0);
  dir.IsFolder = true;
  dir.Attributes = 0x10;
  dir.Recovered = true;
  dir.DataOffset = 0;
  ArchiveListing l;
  l.shownName = "set.zip";
  l.archiveSize = 10;
  l.volumeSet = true;
  l.entries = {ro, dir};
  const std::string text = VerboseListing(l);
  for (const char* line :
       {"Volume set: yes, entries carry their volume numbers\n", "Comment: (none)\n",
        "Entries: 2 entries (1 file, 1 folder)\n", "Name: READ.ME\n", "Method: stored (0)\n",
        "Flags: 0x0001 (encrypted)\n", "Encryption: ZipCrypto\n", "Host: MS-DOS (0)\n", "Internal attributes: 0x0001 (text)\n",
        "DOS attributes: RHSA (0x27)\n", "Volume: 2\n", "Extra field: 0x5455 extended timestamp, 5 bytes\n",
        "Extra field damage: 3 bytes at the end form no field\n", "Name: DOCS/\n", "Type: folder\n",
        "Listed from: its local header (no central record names it)\n", "DOS attributes: D (0x10)\n",
        "Data offset: unknown (no local header there)\n", "Extra fields: none\n"})
    EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
  // The host is MS-DOS, so no Unix mode line is printed.
  EXPECT_FALSE(Has(text, "Unix mode")) << text;
  // One blank line between blocks, and the text ends with its last line.
  EXPECT_EQ(text.back(), '\n');
  // Blocks are separated by exactly one blank line, and there is none after the last block.
  EXPECT_FALSE(Has(text, "\n\n\n"));
  EXPECT_NE(text.substr(text.size() - 2), "\n\n");
}

// The size sum UINT64_MAX+1 wraps, so it prints with '>' at the limit. The packed sum 1+1 fits and
// stays exact. The ratio is dropped because one of its inputs is no longer a number.
TEST(VtunzipListing, VerboseTotalsOverflow) {
  ArchiveListing l;
  l.shownName = "x.zip";
  l.entries = {File("a", UINT64_MAX, 1), File("b", 1, 1)};
  const std::string text = VerboseListing(l);
  EXPECT_TRUE(Has(text, "Total size: >18446744073709551615 bytes\n")) << text;
  // Only the sum that passed the limit is marked.
  EXPECT_TRUE(Has(text, "Total packed size: 2 bytes\n")) << text;
  EXPECT_FALSE(Has(text, "Total ratio")) << text;
}

struct ModeCase {
  uint32_t mode;
  const char* text;
};

// The type letter comes from the bits above 07777: 010 '-', 004 'd', 012 'l', 001 'p', 014 's',
// 002 'c', 006 'b', and none at all also gives '-'. Setuid, setgid and sticky show lowercase over
// an execute bit and uppercase without one, as in 0101644 "T" and 0004000 "S".
TEST(VtunzipListing, UnixModeLetters) {
  const std::vector<ModeCase> cases = {{0100644, "-rw-r--r--"}, {0040755, "drwxr-xr-x"}, {0120777, "lrwxrwxrwx"},
                                       {0106754, "-rwsr-sr--"}, {0101644, "-rw-r--r-T"}, {0041777, "drwxrwxrwt"},
                                       {0004000, "---S------"}, {0010600, "prw-------"}, {0140755, "srwxr-xr-x"},
                                       {0020660, "crw-rw----"}, {0060660, "brw-rw----"}};
  for (const ModeCase& c : cases) EXPECT_EQ(UnixModeString(c.mode), c.text) << std::oct << c.mode;
}

// Unknown hosts fall back to "host N". Unknown extra IDs give an empty name, which the JSON
// listing prints as null.
TEST(VtunzipListing, Names) {
  EXPECT_EQ(HostName(0), "MS-DOS");
  EXPECT_EQ(HostName(3), "Unix");
  EXPECT_EQ(HostName(10), "Windows NTFS");
  EXPECT_EQ(HostName(19), "OS X");
  EXPECT_EQ(HostName(200), "host 200");
  EXPECT_EQ(ExtraFieldName(0x0001), "Zip64");
  EXPECT_EQ(ExtraFieldName(0x000A), "NTFS");
  EXPECT_EQ(ExtraFieldName(0x5855), "Info-ZIP Unix (original)");
  EXPECT_EQ(ExtraFieldName(0x7855), "Info-ZIP Unix (UID/GID)");
  EXPECT_EQ(ExtraFieldName(0x7075), "Unicode path");
  EXPECT_EQ(ExtraFieldName(0x6375), "Unicode comment");
  EXPECT_EQ(ExtraFieldName(0x9901), "WinZip AES");
  EXPECT_EQ(ExtraFieldName(0x0017), "strong encryption");
  EXPECT_EQ(ExtraFieldName(0x4242), "");
}

}  // namespace
}  // namespace vtunzip
