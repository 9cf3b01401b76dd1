// Stored names of ZIP headers: reading the raw bytes and turning them into the
// entry's name.
#include <algorithm>
#include <vector>

#include "crc.h"
#include "os/codepage.h"
#include "zip_common.h"

namespace vt {
namespace {

// Longer names are cut; what follows them is still found after the whole name.
constexpr size_t kMaxNameBytes = 511;
constexpr uint32_t kCpUtf8 = 65001;
constexpr uint8_t kHostMsDos = 0;

bool HasHighByte(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

std::string TZipCommon::ReadStoredName(TStream32& Stream, uint16_t Len) {
  const int64_t start = Stream.Position();
  // Never empty, so no null pointer reaches the CRC or the copy below.
  std::vector<uint8_t> buffer(std::max<size_t>(Len, 1));
  const size_t got = std::min<size_t>(Len == 0 ? 0 : Stream.Read(buffer.data(), Len), Len);
  // Over every byte of the name, cut or not: a Unicode path field's CRC
  // describes the name as stored, not what we keep of it.
  StoredNameCrc = Crc32Update(kCrcMask, buffer.data(), got) ^ kCrcMask;
  UTF8Name.assign(reinterpret_cast<const char*>(buffer.data()), std::min(got, kMaxNameBytes));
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
  // A central record says which system wrote the name; that beats whatever the
  // host configured, which then only matters for local headers read alone.
  if (Header != nullptr && IsZipFamily(ArcType)) {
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
