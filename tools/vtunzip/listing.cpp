/*
 * Turns the entries of an archive into two listings: a verbose text report of "Field: value"
 * lines, and a JSON document. Both read the same ArchiveListing and vt::TEntryInfo fields and
 * share the field formatters in the anonymous namespace. Any text taken from the archive goes
 * through Utf8Length, so names and comments cannot pass control characters or malformed UTF-8 to a
 * terminal or JSON reader. Sum totals the sizes with saturating addition, and both writers change
 * how they show totals when those sums hit the limit.
 */
#include "listing.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "app.h"
#include "os.h"

namespace vtunzip {
namespace {

// MethodName shows this method number as "aes"; when an entry's Method differs from its
// DataMethod, the verbose listing shows the data method "inside" this outer one.
constexpr uint16_t kAesMethod = 99;
// The two extra field ids that ModTimeSource accepts as the source of a precise modification time.
constexpr uint16_t kNtfsField = 0x000A;
constexpr uint16_t kExtendedTimestamp = 0x5455;

// --- text ----------------------------------------------------------------------------------

// One code point of UTF-8 at s[i]: its length, or 0 when the bytes there are
// no well-formed sequence (overlong, a surrogate, past U+10FFFF, cut short).
size_t Utf8Length(std::string_view s, size_t i, uint32_t& cp) {
  // Casting each char to unsigned char makes bytes above 0x7F compare as 0x80..0xFF whether plain
  // char is signed or not.
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t n = 0;
  uint32_t min = 0;
  // 0xC0 and 0xC1 are left out as lead bytes because they could only start overlong two-byte
  // forms; for longer forms the min check below catches overlong ones, e.g. E0 80 80 decodes to 0,
  // below 0x800, and is rejected.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1Fu;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0Fu;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07u;
    min = 0x10000;
  } else {
    return 0;
  }
  // Requires i < s.size(), so the subtraction cannot wrap; a sequence cut off by the end of the
  // string returns 0 here.
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    // Each continuation byte must have the form 10xxxxxx; its low six bits are shifted in behind
    // the lead bits.
    if ((at(i + k) & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (at(i + k) & 0x3Fu);
  }
  // Catches what the lead byte alone cannot: F4 90 80 80 passes the lead test but decodes past
  // U+10FFFF, and ED A0 80 decodes to a surrogate.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// C0, DEL and C1: what a terminal may take for a command.
bool IsControl(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Text for a terminal: control characters and bytes that are no UTF-8 as '?'.
std::string Printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8Length(s, i, cp);
    // A malformed byte costs one '?' and the scan resumes at the next byte; a well-formed control
    // sequence such as C2 85 (U+0085) becomes a single '?' for all its bytes.
    if (n == 0 || IsControl(cp)) {
      out += '?';
      i += n == 0 ? 1 : n;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

// A JSON string literal: quotes, backslashes and control characters escaped,
// bytes that are no UTF-8 as U+FFFD.
std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8Length(s, i, cp);
    if (n == 0) {
      // One replacement character per malformed byte, so the output stays valid UTF-8 however the
      // input is broken.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (IsControl(cp)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(s, i, n);
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

// Lowercase hex padded with zeros to at least digits places; a longer value is not cut, e.g.
// Hex(0x12345, 4) gives "12345". The buffer fits all 16 digits of a 64-bit value.
std::string Hex(uint64_t v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*" PRIx64, digits, v);
  return buf;
}

// --- fields --------------------------------------------------------------------------------

std::string MethodName(uint16_t method) {
  // Methods 2 to 5 map to "reduced-1" to "reduced-4", 20 and 93 both give "zstd", and any number
  // not listed falls back to "method N".
  switch (method) {
    case 0: return "stored";
    case 1: return "shrunk";
    case 2: case 3: case 4: case 5: return "reduced-" + std::to_string(method - 1);
    case 6: return "imploded";
    case 7: return "tokenized";
    case 8: return "deflate";
    case 9: return "deflate64";
    case 10: return "dcl-implode";
    case 12: return "bzip2";
    case 14: return "lzma";
    case 16: return "ibm-cmpsc";
    case 18: return "ibm-terse";
    case 19: return "ibm-lz77";
    case 20: case 93: return "zstd";
    case 94: return "mp3";
    case 95: return "xz";
    case 96: return "jpeg";
    case 97: return "wavpack";
    case 98: return "ppmd";
    case kAesMethod: return "aes";
    default: return "method " + std::to_string(method);
  }
}

// Deflate's writers record in flag bits 1-2 how hard they tried.
const char* DeflateLevel(uint16_t dataMethod, uint16_t flags) {
  // Only deflate (8) and deflate64 (9) carry a level; bits 1-2 index the table, e.g. flags 0x0002
  // give "maximum" and 0x0006 give "superfast", while clear bits give "normal".
  if (dataMethod != 8 && dataMethod != 9) return nullptr;
  static const char* const kLevels[] = {"normal", "maximum", "fast", "superfast"};
  return kLevels[(flags >> 1) & 3u];
}

// Letters come out in the fixed order R, H, S, D, A; the result is empty when none of these bits
// are set.
std::string DosLetters(uint32_t attributes) {
  std::string out;
  if (attributes & vt::attr::kReadOnly) out += 'R';
  if (attributes & vt::attr::kHidden) out += 'H';
  if (attributes & vt::attr::kSystem) out += 'S';
  if (attributes & vt::attr::kDirectory) out += 'D';
  if (attributes & vt::attr::kArchive) out += 'A';
  return out;
}

// Only the low byte is the version, in tenths, e.g. 20 gives "2.0" and 63 gives "6.3"; the high
// byte is dropped.
std::string Version(uint16_t v) {
  const unsigned low = v & 0xFFu;
  return std::to_string(low / 10) + "." + std::to_string(low % 10);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), any sign.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Shifts the epoch to 0000-03-01 so the leap day falls at the end of each counted year; worked
  // through for z = 0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so d = 1, m =
  // 1 and y = 1970, giving 1970-01-01.
  z += 719468;
  // Floor division by the 146097 days in 400 years, so negative day counts land in the era before
  // rather than rounding toward zero.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March, 0 for March through 11 for February, which is why January and
  // February add one to the year.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// Seconds since 1970 UTC as "YYYY-MM-DD<sep>HH:MM:SS".
std::string UtcTime(int64_t seconds, char sep) {
  // C++ division truncates toward zero, so a negative remainder is moved into the day before, e.g.
  // -1 second gives day -1 and 86399 seconds, i.e. 1969-12-31 23:59:59.
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02u-%02u%c%02u:%02u:%02u", y, m, d, sep,
                static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                static_cast<unsigned>(rest % 60));
  return buf;
}

// The DOS date and time as stored (local time, two-second steps), with seconds.
std::string DosTime(uint32_t dt, char sep) {
  // Date in the high half: years since 1980 in bits 9-15, month in bits 5-8, day in bits 0-4; time
  // in the low half: hour in bits 11-15, minute in bits 5-10, and half the seconds in bits 0-4.
  // For example 0x00210000 gives 1980-01-01 00:00:00.
  const unsigned date = dt >> 16;
  const unsigned time = dt & 0xFFFFu;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u%c%02u:%02u:%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu,
                date & 0x1Fu, sep, time >> 11, (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2);
  return buf;
}

// Returns nullptr for any other field id, and both writers then leave out the precise time.
const char* ModTimeSource(uint16_t field) {
  switch (field) {
    case kNtfsField: return "NTFS";
    case kExtendedTimestamp: return "extended timestamp";
    default: return nullptr;
  }
}

// Only exactly 1 takes the singular, so 0 reads "0 bytes".
std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Returns either "" or " (word, word)" ready to append after the hex value. The level word is
// added only when bits 1-2 are not zero, so the default "normal" is never named.
std::string FlagWords(uint16_t flags, uint16_t dataMethod) {
  std::string words;
  const auto word = [&words](const std::string& w) { words += (words.empty() ? "" : ", ") + w; };
  if (flags & vt::flag::kEncrypted) word("encrypted");
  if (const char* level = DeflateLevel(dataMethod, flags); level != nullptr && (flags & 6u) != 0)
    word(std::string(level) + " compression");
  if (flags & vt::flag::kDataDescriptor) word("data descriptor");
  if (flags & 0x0020u) word("patched data");
  if (flags & vt::flag::kStrongEncryption) word("strong encryption");
  if (flags & vt::flag::kUtf8) word("UTF-8 names");
  if (flags & 0x2000u) word("directory masked");
  return words.empty() ? "" : " (" + words + ")";
}

}  // namespace

// Host bytes 0 to 19 index the table; anything higher is shown as "host N".
std::string HostName(uint8_t host) {
  static const char* const kHosts[] = {
      "MS-DOS", "Amiga", "OpenVMS", "Unix", "VM/CMS", "Atari ST", "OS/2 HPFS", "Macintosh", "Z-System",
      "CP/M", "Windows NTFS", "MVS", "VSE", "Acorn RISC OS", "VFAT", "alternate MVS", "BeOS", "Tandem",
      "OS/400", "OS X"};
  if (host < sizeof kHosts / sizeof kHosts[0]) return kHosts[host];
  return "host " + std::to_string(host);
}

// Returns "" for an id it does not know; the verbose listing then shows no name and the JSON
// listing writes null.
std::string ExtraFieldName(uint16_t id) {
  switch (id) {
    case 0x0001: return "Zip64";
    case 0x0007: return "AV info";
    case 0x0008: return "language encoding";
    case 0x0009: return "OS/2";
    case 0x000A: return "NTFS";
    case 0x000C: return "OpenVMS";
    case 0x000D: return "Unix";
    case 0x000E: return "file stream and fork descriptors";
    case 0x000F: return "patch descriptor";
    case 0x0014: return "PKCS#7 store";
    case 0x0015: return "X.509 certificate ID (file)";
    case 0x0016: return "X.509 certificate ID (directory)";
    case 0x0017: return "strong encryption";
    case 0x0018: return "record management controls";
    case 0x0019: return "PKCS#7 recipient certificate list";
    case 0x0064: return "high words";
    case 0x0065: return "IBM S/390 attributes";
    case 0x0066: return "IBM S/390 attributes (compressed)";
    case 0x07C8: return "Macintosh";
    case 0x2605: case 0x2705: case 0x2805: return "ZipIt Macintosh";
    case 0x334D: return "Info-ZIP Macintosh";
    case 0x4154: return "Tandem";
    case 0x4341: return "Acorn SparkFS";
    case 0x4453: return "Windows NT security descriptor";
    case 0x4690: return "POSZIP 4690";
    case 0x4704: return "VM/CMS";
    case 0x470F: return "MVS";
    case 0x4B46: return "FWKCS MD5";
    case 0x4C41: return "OS/2 access control list";
    case 0x4D49: return "Info-ZIP OpenVMS";
    case 0x4D63: return "Macintosh SmartZip";
    case 0x4F4C: return "Xceed original location";
    case 0x5356: return "AOS/VS access control list";
    case 0x5455: return "extended timestamp";
    case 0x554E: return "Xceed Unicode";
    case 0x5855: return "Info-ZIP Unix (original)";
    case 0x6375: return "Unicode comment";
    case 0x6542: return "BeOS";
    case 0x6854: return "Theos";
    case 0x7075: return "Unicode path";
    case 0x7441: return "AtheOS";
    case 0x756E: return "ASi Unix";
    case 0x7855: return "Info-ZIP Unix (UID/GID)";
    case 0x7875: return "Info-ZIP Unix (new UID/GID)";
    case 0x9901: return "WinZip AES";
    case 0xA11E: return "data stream alignment";
    case 0xA220: return "growth hint";
    case 0xCAFE: return "JAR marker";
    case 0xD935: return "Android alignment";
    case 0xE57A: return "ALZip code page";
    case 0xFD4A: return "SMS/QDOS";
    default: return "";
  }
}

// The file type comes from the 0170000 bits; a regular file and any type not listed keep '-'.
// Permission bit i is tested from 0400 down and, when set, takes the i-th letter of "rwxrwxrwx".
std::string UnixModeString(uint32_t mode) {
  std::string s(10, '-');
  switch (mode & 0170000u) {
    case 0040000u: s[0] = 'd'; break;
    case 0120000u: s[0] = 'l'; break;
    case 0020000u: s[0] = 'c'; break;
    case 0060000u: s[0] = 'b'; break;
    case 0010000u: s[0] = 'p'; break;
    case 0140000u: s[0] = 's'; break;
    default: break;
  }
  static const char kLetters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400u >> i)) s[static_cast<size_t>(i) + 1] = kLetters[i];
  // setuid, setgid and sticky take the execute places: lowercase with execute.
  const auto special = [&s, mode](uint32_t bit, size_t at, char withExec, char without) {
    // For example mode 04755 has 'x' at position 3 and shows 's', while 04644 shows 'S' there.
    if (mode & bit) s[at] = s[at] == 'x' ? withExec : without;
  };
  special(04000u, 3, 's', 'S');
  special(02000u, 6, 's', 'S');
  special(01000u, 9, 't', 'T');
  return s;
}

// Splits on '\n', drops one '\r' before it so CRLF text shows cleanly, passes each line through
// Printable, and starts every line after the first with a newline and the indent so a multi-line
// comment lines up under its field.
std::string CommentLines(std::string_view text, std::string_view indent) {
  std::string out;
  size_t from = 0;
  for (;;) {
    size_t end = text.find('\n', from);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view one = text.substr(from, end - from);
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    if (from != 0) {
      out += '\n';
      out += indent;
    }
    out += Printable(one);
    if (last) break;
    from = end + 1;
  }
  // Empty lines at the end say nothing.
  std::string blank(1, '\n');
  // Removes every trailing "\n"+indent, e.g. "a\r\n\r\n" first builds "a\n  \n  " and ends as "a";
  // a comment made only of line breaks ends as "".
  blank += indent;
  while (out.size() >= blank.size() && out.compare(out.size() - blank.size(), blank.size(), blank) == 0)
    out.resize(out.size() - blank.size());
  return out;
}

// A folder always ends in '/', and a folder with an empty name is shown as "/".
std::string ShownName(const vt::TEntryInfo& e) {
  std::string out = Slashes(e.Name);
  if (e.IsFolder && (out.empty() || out.back() != '/')) out += '/';
  return out;
}

Totals Sum(const std::vector<vt::TEntryInfo>& entries) {
  Totals t;
  // Saturating addition: a sum that would pass UINT64_MAX stays at UINT64_MAX, and its flag stays
  // set for the rest of the loop.
  const auto add = [](uint64_t& total, bool& overflow, uint64_t v) {
    if (v > UINT64_MAX - total) {
      total = UINT64_MAX;
      overflow = true;
    } else {
      total += v;
    }
  };
  for (const vt::TEntryInfo& e : entries) {
    add(t.size, t.sizeOverflow, e.UnpackedSize);
    add(t.packed, t.packedOverflow, e.PackedSize);
    if (e.IsFolder) ++t.folders;
  }
  return t;
}

// A header block for the archive is followed by one block per entry, each preceded by a blank
// line, with every value on a "Field: value" line.
std::string VerboseListing(const ArchiveListing& listing) {
  std::string out;
  const auto line = [&out](const std::string& field, const std::string& value) {
    out += field;
    out += ": ";
    out += value;
    out += '\n';
  };
  const Totals t = Sum(listing.entries);
  const uint64_t count = listing.entries.size();
  line("Archive", Printable(listing.shownName));
  line("Archive size", Count(static_cast<uint64_t>(listing.archiveSize), "byte", "bytes"));
  if (listing.volumeSet) line("Volume set", "yes, entries carry their volume numbers");
  line("Comment", listing.comment.empty() ? "(none)" : CommentLines(listing.comment, "  "));
  // The file count is entries minus folders; folders are counted from the same vector, so it
  // cannot go below zero.
  line("Entries", Count(count, "entry", "entries") + " (" + Count(count - t.folders, "file", "files") + ", " +
                      Count(t.folders, "folder", "folders") + ")");
  // A sum past 2^64 - 1 is shown as more than that.
  line("Total size", (t.sizeOverflow ? ">" : "") + Count(t.size, "byte", "bytes"));
  line("Total packed size", (t.packedOverflow ? ">" : "") + Count(t.packed, "byte", "bytes"));
  // The ratio is left out when Totals reports overflow, because capped sums would give a
  // meaningless ratio.
  if (!t.Overflow()) line("Total ratio", FormatRatio(t.packed, t.size));

  for (const vt::TEntryInfo& e : listing.entries) {
    out += '\n';
    line("Name", Printable(ShownName(e)));
    line("Type", e.IsFolder ? "folder" : "file");
    line("Size", Count(e.UnpackedSize, "byte", "bytes"));
    line("Packed size", Count(e.PackedSize, "byte", "bytes"));
    line("Ratio", FormatRatio(e.PackedSize, e.UnpackedSize));
    std::string method = MethodName(e.DataMethod) + " (" + std::to_string(e.DataMethod) + ")";
    // When the outer method differs from the method of the data, both are shown, e.g. an AES entry
    // reads "deflate (8) inside aes (99)".
    if (e.Method != e.DataMethod) method += " inside " + MethodName(e.Method) + " (" + std::to_string(e.Method) + ")";
    if (const char* level = DeflateLevel(e.DataMethod, e.BitFlag)) method += ", " + std::string(level);
    line("Method", method);
    line("Flags", "0x" + Hex(e.BitFlag, 4) + FlagWords(e.BitFlag, e.DataMethod));
    line("CRC-32", Hex(e.CRC32, 8));
    line("Encryption", EncryptionName(e.Encryption));
    // A recovered entry has no central record, so it has no version made by or host to show.
    if (e.Recovered) {
      line("Listed from", "its local header (no central record names it)");
    } else {
      // The high byte of VersionMadeBy names the host; the low byte is the version formatted by
      // Version.
      const auto host = static_cast<uint8_t>(e.VersionMadeBy >> 8);
      line("Version made by", Version(e.VersionMadeBy) + " (" + std::to_string(e.VersionMadeBy & 0xFFu) + ")");
      line("Host", HostName(host) + " (" + std::to_string(host) + ")");
    }
    line("Version needed", Version(e.VersionNeeded) + " (" + std::to_string(e.VersionNeeded & 0xFFu) + ")");
    line("External attributes", "0x" + Hex(e.Attributes, 8));
    line("Internal attributes",
         "0x" + Hex(e.InternalAttributes, 4) + ((e.InternalAttributes & 1u) != 0 ? " (text)" : ""));
    // A negative UnixMode means the entry has no Unix mode, and the line is left out.
    if (e.UnixMode >= 0) {
      const auto mode = static_cast<uint32_t>(e.UnixMode);
      char octal[16];
      std::snprintf(octal, sizeof octal, "%04o", mode & 07777u);
      line("Unix mode", UnixModeString(mode) + " (" + octal + ")");
    }
    const std::string letters = DosLetters(e.Attributes);
    line("DOS attributes", (letters.empty() ? "none" : letters) + " (0x" + Hex(e.Attributes & 0xFFu, 2) + ")");
    line("Local header offset", std::to_string(e.LocalHeaderOffset));
    // A data offset of 0 stands for unknown, not for the start of the file.
    line("Data offset", e.DataOffset != 0 ? std::to_string(e.DataOffset) : "unknown (no local header there)");
    if (listing.volumeSet) line("Volume", std::to_string(e.Volume));
    line("Modified", DosTime(e.FileDate, ' ') + " (as stored)");
    if (const char* source = ModTimeSource(e.ModTimeField)) {
      std::string when = UtcTime(e.ModTime, ' ');
      if (e.ModTimeNanos != 0) {
        char frac[16];
        // Nanoseconds are shown as a nine-digit fraction, e.g. 5000 becomes ".000005000".
        std::snprintf(frac, sizeof frac, ".%09u", static_cast<unsigned>(e.ModTimeNanos));
        when += frac;
      }
      line("Modified (" + std::string(source) + ")", when + " UTC");
    }
    line("Comment", e.Comment.empty() ? "(none)" : CommentLines(e.Comment, "  "));
    line("Extra fields", e.ExtraFields.empty() ? "none" : std::to_string(e.ExtraFields.size()));
    for (const vt::TEntryInfo::TExtraField& f : e.ExtraFields) {
      const std::string name = ExtraFieldName(f.Id);
      line("Extra field", "0x" + Hex(f.Id, 4) + (name.empty() ? "" : " " + name) + ", " +
                              Count(f.Size, "byte", "bytes"));
    }
    // Shown only when bytes at the end of the extra data were left over after the last whole
    // field.
    if (e.ExtraTrailing != 0)
      line("Extra field damage", Count(e.ExtraTrailing, "byte", "bytes") + " at the end form no field");
  }
  return out;
}

// JSON writer built from lambdas over two pieces of state: depth for indentation and the first
// stack for commas. Every open must be paired with a close of the same bracket. Each object member
// goes through key and each array element calls next directly, so commas and line breaks land
// right. A container closed with no members is written as "{}" or "[]" on one line.
std::string JsonListing(const ArchiveListing& listing) {
  std::string out;
  int depth = 0;
  // Each member is written on its own line; `first` tracks the commas.
  std::vector<bool> first;
  const auto indent = [&]() { out.append(static_cast<size_t>(depth) * 2, ' '); };
  const auto next = [&]() {
    if (!first.back()) out += ',';
    first.back() = false;
    out += '\n';
    indent();
  };
  const auto key = [&](const char* k) {
    next();
    out += JsonString(k);
    out += ": ";
  };
  const auto open = [&](char bracket) {
    out += bracket;
    ++depth;
    first.push_back(true);
  };
  const auto close = [&](char bracket) {
    const bool empty = first.back();
    first.pop_back();
    --depth;
    if (!empty) {
      out += '\n';
      indent();
    }
    out += bracket;
  };
  const auto str = [&](const char* k, std::string_view v) {
    key(k);
    out += JsonString(v);
  };
  const auto num = [&](const char* k, uint64_t v) {
    key(k);
    out += std::to_string(v);
  };
  const auto boolean = [&](const char* k, bool v) {
    key(k);
    out += v ? "true" : "false";
  };
  const auto strOrNull = [&](const char* k, const char* v) {
    key(k);
    out += v != nullptr ? JsonString(v) : "null";
  };

  const Totals t = Sum(listing.entries);
  open('{');
  str("archive", listing.shownName);
  // A negative archive size is written as 0, so the number stays unsigned.
  num("archive_size", static_cast<uint64_t>(listing.archiveSize < 0 ? 0 : listing.archiveSize));
  boolean("volume_set", listing.volumeSet);
  str("comment", listing.comment);
  key("entries");
  open('[');
  for (const vt::TEntryInfo& e : listing.entries) {
    next();
    open('{');
    str("name", ShownName(e));
    boolean("is_folder", e.IsFolder);
    num("size", e.UnpackedSize);
    num("packed_size", e.PackedSize);
    num("method", e.Method);
    num("data_method", e.DataMethod);
    str("method_name", MethodName(e.DataMethod));
    strOrNull("level", DeflateLevel(e.DataMethod, e.BitFlag));
    num("flags", e.BitFlag);
    str("crc32", Hex(e.CRC32, 8));
    boolean("encrypted", (e.BitFlag & vt::flag::kEncrypted) != 0);
    str("encryption", EncryptionName(e.Encryption));
    if (e.Recovered) {
      // Recovered entries write null for these two rather than leaving the keys out, so every
      // entry object has the same keys.
      strOrNull("version_made_by", nullptr);
      strOrNull("host", nullptr);
    } else {
      num("version_made_by", e.VersionMadeBy);
      str("host", HostName(static_cast<uint8_t>(e.VersionMadeBy >> 8)));
    }
    // Some writers put their host in the high byte here too; the version is the low one.
    num("version_needed", e.VersionNeeded & 0xFFu);
    num("external_attributes", e.Attributes);
    num("internal_attributes", e.InternalAttributes);
    if (e.UnixMode >= 0) {
      const auto mode = static_cast<uint32_t>(e.UnixMode);
      char octal[16];
      std::snprintf(octal, sizeof octal, "%04o", mode & 07777u);
      str("unix_mode", UnixModeString(mode));
      str("unix_permissions", octal);
    } else {
      strOrNull("unix_mode", nullptr);
      strOrNull("unix_permissions", nullptr);
    }
    str("dos_attributes", DosLetters(e.Attributes));
    num("local_header_offset", e.LocalHeaderOffset);
    // As in the verbose listing, a data offset of 0 means unknown and is written as null.
    if (e.DataOffset != 0)
      num("data_offset", e.DataOffset);
    else
      strOrNull("data_offset", nullptr);
    // The volume is always written here, while the verbose listing shows it only for a volume set.
    num("volume", e.Volume);
    str("modified", DosTime(e.FileDate, 'T'));
    if (const char* source = ModTimeSource(e.ModTimeField)) {
      str("mtime", UtcTime(e.ModTime, 'T') + "Z");
      str("mtime_source", source);
    } else {
      strOrNull("mtime", nullptr);
      strOrNull("mtime_source", nullptr);
    }
    str("comment", e.Comment);
    boolean("recovered", e.Recovered);
    key("extra_fields");
    open('[');
    for (const vt::TEntryInfo::TExtraField& f : e.ExtraFields) {
      next();
      // One line per field: a long list stays readable.
      const std::string name = ExtraFieldName(f.Id);
      // Written by hand instead of through str and num, so its members do not touch first or
      // depth; only the next call above counts it as an array element.
      out += "{\"id\": " + JsonString("0x" + Hex(f.Id, 4)) + ", \"name\": " +
             (name.empty() ? std::string("null") : JsonString(name)) + ", \"size\": " + std::to_string(f.Size) + "}";
    }
    close(']');
    num("extra_trailing_bytes", e.ExtraTrailing);
    close('}');
  }
  close(']');
  key("totals");
  open('{');
  num("entries", listing.entries.size());
  // Files are the entries that are not folders.
  num("files", listing.entries.size() - t.folders);
  num("folders", t.folders);
  num("size", t.size);
  num("packed_size", t.packed);
  // When this is true, size or packed_size, or both, hold UINT64_MAX rather than the true sum.
  boolean("overflow", t.Overflow());
  close('}');
  close('}');
  // Ends the document with a newline after the closing brace.
  out += '\n';
  return out;
}

}  // namespace vtunzip
