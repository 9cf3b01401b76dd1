// vtunzip's detailed listings: `l -v` for a person, `l --json` for a script.
// Both show every entry field the engine lists (vt::TEntryInfo) and the
// archive's own: name, size, comment and totals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "unzip.h"

namespace vtunzip {

// A comment for a terminal: line ends kept (CR LF as LF), every line after
// the first led by `indent`, control characters (C1 too) and bytes that are
// no UTF-8 as '?', empty lines at the end left out.
std::string CommentLines(std::string_view text, std::string_view indent);

// An entry's name as listings show it: "/" between folders, a folder with
// its "/" at the end. Control characters are still in it.
std::string ShownName(const vt::TEntryInfo& entry);

// Declared sizes are any 64-bit value a header holds: a sum that would pass
// 2^64 - 1 stops there and says so.
struct Totals {
  uint64_t size = 0;
  uint64_t packed = 0;
  uint64_t folders = 0;
  bool sizeOverflow = false;
  bool packedOverflow = false;
  bool Overflow() const { return sizeOverflow || packedOverflow; }
};
Totals Sum(const std::vector<vt::TEntryInfo>& entries);

struct ArchiveListing {
  std::string shownName;   // the archive as the user typed it ("-" for standard input)
  std::string comment;     // the archive comment, UTF-8 (engine's ArchiveComment)
  int64_t archiveSize = 0; // bytes of the archive file
  bool volumeSet = false;  // a split or spanned set: entries carry volume numbers
  std::vector<vt::TEntryInfo> entries;
};

// `l -v`: a block of "Field: value" lines per entry, a blank line between entries, the
// archive's own block (name, size, comment, entries, totals) first. Control characters in
// names and comments shown as '?'. Ends with a newline.
std::string VerboseListing(const ArchiveListing& listing);

// `l --json`: one JSON document, pretty-printed with two-space indent, ending with a newline.
// Field names are stable: a script may rely on every one below being present (null where
// the archive has no value for it). Numbers are exact JSON integers, also for 64-bit sizes;
// strings are UTF-8 (bytes that are not become U+FFFD), control characters escaped.
//
// The document (an object):
//   archive               string   the archive as typed ("-" for standard input)
//   archive_size          number   bytes of the archive file
//   volume_set            bool     a split or spanned set: entries carry volume numbers
//   comment               string   the archive comment ("" when none)
//   entries               array    one object per entry, in the directory's order (below)
//   totals                object   over all entries:
//     entries             number   how many
//     files               number   of them files
//     folders             number   of them folders
//     size                number   sum of the uncompressed sizes
//     packed_size         number   sum of the compressed sizes
//     overflow            bool     a sum passed 2^64 - 1: that sum then reads 18446744073709551615
//
// Each entry:
//   name                  string   the stored name, "/" between folders
//   is_folder             bool     a folder entry
//   size                  number   uncompressed size as declared
//   packed_size           number   compressed size as declared (encryption header included)
//   method                number   compression method as stored (99 for WinZip AES)
//   data_method           number   the method the data is packed with (for 99: the one the AES field names)
//   method_name           string   name of data_method: "stored", "deflate", "bzip2", ... "method N" when unknown
//   level                 string   Deflate and Deflate64 only, from flag bits 1-2: "normal", "maximum",
//                                  "fast" or "superfast"; null for other methods
//   flags                 number   the general-purpose bit flag
//   crc32                 string   CRC-32 as 8 lowercase hex digits
//   encrypted             bool     the data is encrypted (flag bit 0)
//   encryption            string   "none", "ZipCrypto", "AES-128", "AES-192", "AES-256", "PK-AES-128", ...
//                                  "unsupported"
//   version_made_by       number   as stored (host in the high byte, version x 10 in the low); null when recovered
//   host                  string   the host system that wrote the entry ("MS-DOS", "Unix", "Windows NTFS", ...;
//                                  "host N" when unknown); null when recovered
//   version_needed        number   version needed to extract, x 10 (the low byte as stored; some
//                                  writers fill the high byte with their host)
//   external_attributes   number   all 32 bits as stored
//   internal_attributes   number   as stored (bit 0: text)
//   unix_mode             string   "-rwxr-xr-x" style, from the high 16 bits of external_attributes,
//                                  for an entry made on a Unix host (or OS X); null otherwise
//   unix_permissions      string   the same bits in octal ("0755", "4755" with setuid); null otherwise
//   dos_attributes        string   letters of the DOS attribute bits set (low byte of
//                                  external_attributes), in the order R H S D A; "" when none
//   local_header_offset   number   where the entry's local header stands in its file
//   data_offset           number   where its data starts in that file; null when no local header is there
//   volume                number   the volume holding the local header (1 for name.z01, the last for
//                                  name.zip) in a set; 0 in an archive of one file
//   modified              string   the DOS date and time as stored, "YYYY-MM-DDTHH:MM:SS", local time
//   mtime                 string   the modification time of an extra field, UTC, "YYYY-MM-DDTHH:MM:SSZ";
//                                  null when no such field carries one
//   mtime_source          string   which field: "NTFS" (0x000a) or "extended timestamp" (0x5455); null
//   comment               string   the entry comment ("" when none)
//   recovered             bool     listed from its local header: no central record names it (a damaged
//                                  directory, or one the end-record search did not reach)
//   extra_fields          array    the extra fields of the central record (of the local header when
//                                  recovered), in stored order, each
//                                  {"id": "0x5455", "name": "extended timestamp", "size": 9}:
//                                  id as "0x" and 4 lowercase hex digits, name null for an unknown id,
//                                  size the bytes of data after the field's 4-byte header
//   extra_trailing_bytes  number   bytes after the last whole field that form none (a damaged area); 0 normally
std::string JsonListing(const ArchiveListing& listing);

// Names for the listings (also used by the tests).
// The host system of a version-made-by byte ("MS-DOS", "Unix", ...; "host N" when unknown).
std::string HostName(uint8_t host);
// The name of an extra field's id, or "" when it is none this program knows.
std::string ExtraFieldName(uint16_t id);
// "-rwxr-xr-x" for a Unix st_mode (file type letter first).
std::string UnixModeString(uint32_t mode);

}  // namespace vtunzip
