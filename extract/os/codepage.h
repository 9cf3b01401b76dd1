// Conversion between the system's 8-bit code pages and UTF-8. On Windows the
// system does the work; on POSIX iconv does, with the OEM and ANSI code pages
// coming from settings since the system has no such notion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt::os {

// Decodes bytes of the given Windows code page (437, 850, 866, 1251, 1252, ...)
// to UTF-8. Bytes with no mapping become U+FFFD. Returns "" only for "" input or
// an unknown code page.
std::string CodePageToUtf8(std::string_view bytes, uint32_t codePage);

// Encodes UTF-8 text in the given code page; characters with no mapping become
// '?'. Used to turn a password typed as text into the bytes the cipher sees.
std::string Utf8ToCodePage(std::string_view utf8, uint32_t codePage);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool IsValidUtf8(std::string_view bytes) noexcept;

// The system's OEM and ANSI code pages. On POSIX these are defaults derived from
// the locale: 866 and 1251 for a Russian locale, else 437 and 1252.
uint32_t SystemOemCodePage() noexcept;
uint32_t SystemAnsiCodePage() noexcept;

}  // namespace vt::os
