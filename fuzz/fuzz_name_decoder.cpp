// Arbitrary bytes as a stored name, decoded in every mode and for every kind
// of header. Whatever comes in, what goes out is a usable name: valid UTF-8,
// no forward slash, and not empty unless the name was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codepage.h"
#include "os.h"
#include "zip_common.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool HasHighByte(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

struct Pages {
  uint32_t oem, ansi;
};

// Single-byte, multi-byte, UTF-8 as a "code page", and pages nobody knows.
constexpr Pages kPages[] = {{437, 1252}, {866, 1251}, {850, 1250}, {932, 936}, {949, 950},
                            {65001, 65001}, {54321, 0xFFFFFFFFu}, {864, 874}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  const std::string name(reinterpret_cast<const char*>(data), size);

  uint32_t h = 0;
  for (size_t i = 0; i < size; ++i) h = h * 31u + data[i];
  const Pages pages = kPages[h % (sizeof kPages / sizeof kPages[0])];

  vt::TZipCommon z;
  z.Engine.Settings.OemCodePage = pages.oem;
  z.Engine.Settings.AnsiCodePage = pages.ansi;

  vt::TCentral central;
  const bool utf8 = HasHighByte(name) && vt::os::IsValidUtf8(name);
  for (const vt::TArcType arc : {vt::TArcType::atZip, vt::TArcType::atZipExe, vt::TArcType::atRar}) {
    for (const int host : {-1, 0, 3, 11}) {
      central.VersionMadeBy = static_cast<uint16_t>(((host < 0 ? 0 : host) << 8) | 20);
      for (const auto uf : {vt::TUnicodeFilenames::ufNone, vt::TUnicodeFilenames::ufUTF8, vt::TUnicodeFilenames::ufOEM}) {
        for (const bool forceOem : {false, true}) {
          const std::string out =
              z.DecodeUTF8Str(arc, host < 0 ? nullptr : &central, false, uf, forceOem, name);
          Check(vt::os::IsValidUtf8(out));
          Check(out.find('/') == std::string::npos);
          Check(out.empty() == name.empty());
          if (utf8) {
            // UTF-8 is kept as it is, '/' becoming the engine's separator.
            // A '\' separates only in an MS-DOS name without '/'; elsewhere
            // on POSIX it is a character of the name and travels as U+F05C.
            const bool msdosSeparators = host == 0 && vt::IsZipFamily(arc) && name.find('/') == std::string::npos;
            std::string want;
            for (const char c : name) {
              if (c == '/')
                want += '\\';
#ifndef _WIN32
              else if (c == '\\' && !msdosSeparators)
                want += vt::os::kLiteralBackslash;
#endif
              else
                want += c;
            }
            Check(out == want);
          }
        }
      }
    }
  }
  return 0;
}
