// Stored names of ZIP headers: reading the raw bytes and turning them into the
// entry's name.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "crc.h"
#include "codepage.h"
#include "os.h"
#include "zip_common.h"

namespace vt {
namespace {

constexpr uint32_t kCpUtf8 = 65001;
constexpr uint8_t kHostMsDos = 0;

bool HasHighByte(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

#ifndef _WIN32
// On POSIX a backslash is an ordinary character of a name, and the engine form
// keeps such a one apart from its separators.
void KeepBackslashesAsCharacters(std::string& name) {
  if (name.find('\\') == std::string::npos) return;
  std::string out;
  out.reserve(name.size() + 8);
  for (const char c : name) {
    if (c == '\\')
      out += os::kLiteralBackslash;
    else
      out += c;
  }
  name = std::move(out);
}
#endif

}  // namespace

std::string TZipCommon::ReadStoredName(TStream32& Stream, uint16_t Len) {
  const int64_t start = Stream.Position();
  // Never empty, so no null pointer reaches the CRC or the copy below.
  std::vector<uint8_t> buffer(std::max<size_t>(Len, 1));
  const size_t got = std::min<size_t>(Len == 0 ? 0 : Stream.Read(buffer.data(), Len), Len);
  StoredNameCrc = Crc32Update(kCrcMask, buffer.data(), got) ^ kCrcMask;
  // Kept whole: two names that differ only far along must stay two files, and
  // the 16-bit length already bounds them. A name the system cannot take
  // fails where the file is made, where the error can say so.
  UTF8Name.assign(reinterpret_cast<const char*>(buffer.data()), got);
  if (got != Len) {
    if (start >= 0)
      Stream.Seek(start + Len, SeekOrigin::Begin);
    else
      Stream.Seek(static_cast<int64_t>(Len) - static_cast<int64_t>(got), SeekOrigin::Current);
  }
  return UTF8Name;
}

std::string TZipCommon::DecodeUTF8Str(TArcType ArcType, const TCentral* Header, bool /*TextOnly*/,
                                      TUnicodeFilenames UF, bool ForceOemEncoding,
                                      const std::string& Filename) const {
  TUnicodeFilenames mode = UF;
  bool forceOem = ForceOemEncoding;
  const bool hostKnown = Header != nullptr && IsZipFamily(ArcType);
  // A central record says which system wrote the name; that beats whatever the
  // host configured, which then only matters for local headers read alone.
  if (hostKnown) {
    if (Header->HostSystem() != kHostMsDos) {
      mode = TUnicodeFilenames::ufNone;
      forceOem = false;
    } else {
      mode = TUnicodeFilenames::ufOEM;
    }
  }

  std::string result;
  // Many writers store UTF-8 without saying so (bit 11 is not trusted either
  // way). Bytes that happen to form valid UTF-8 with something above ASCII are
  // very unlikely to be meant as an 8-bit code page.
  if (HasHighByte(Filename) && os::IsValidUtf8(Filename)) {
    result = Filename;
  } else if (mode == TUnicodeFilenames::ufOEM || (mode == TUnicodeFilenames::ufNone && forceOem)) {
    result = os::CodePageToUtf8(Filename, Engine.OemCodePage());
  } else {
    result = os::CodePageToUtf8(Filename, Engine.AnsiCodePage());
  }
  // An unknown code page yields nothing; the raw bytes, with anything that is
  // not UTF-8 replaced, are still a better name than none.
  if (result.empty()) result = os::CodePageToUtf8(Filename, kCpUtf8);

#ifndef _WIN32
  // Only an MS-DOS host wrote '\' as a separator, and only in a name without
  // a '/': one that has both came from a writer that separates with '/'. Every
  // other host's '\', and that of a local header read without its central
  // record (no host to vouch for it), is part of the name, as unzip reads it.
  // Decided on the decoded name: in a double-byte page 0x5C may be half of a
  // character.
  const bool backslashSeparates =
      hostKnown && Header->HostSystem() == kHostMsDos && result.find('/') == std::string::npos;
  if (!backslashSeparates) KeepBackslashesAsCharacters(result);
#endif
  std::replace(result.begin(), result.end(), '/', '\\');
  return result;
}

void TZipCommon::SetUnicodeFilenames(TUnicodeFilenames Value) {
  fUnicodeFilenames = fForceOemEncoding ? TUnicodeFilenames::ufOEM : Value;
}

void TZipCommon::SetForceOemEncoding(bool Value) {
  fForceOemEncoding = Value;
  if (Value) fUnicodeFilenames = TUnicodeFilenames::ufOEM;
}

}  // namespace vt
