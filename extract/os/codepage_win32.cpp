// Code pages through the system's own conversion tables, by way of UTF-16.
#include <windows.h>

#include <climits>
#include <string>

#include "codepage.h"

namespace vt::os {
namespace {

std::wstring ToWide(std::string_view bytes, UINT codePage, DWORD flags) {
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return {};
  const int inLen = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(codePage, flags, bytes.data(), inLen, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, flags, bytes.data(), inLen, wide.data(), n);
  return wide;
}

std::string FromWide(const std::wstring& wide, UINT codePage) {
  if (wide.empty() || wide.size() > static_cast<size_t>(INT_MAX)) return {};
  const int inLen = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(codePage, 0, wide.data(), inLen, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), inLen, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string CodePageToUtf8(std::string_view bytes, uint32_t codePage) {
  // Without MB_ERR_INVALID_CHARS the system stands U+FFFD (or its own best
  // fit) in for bytes it cannot map instead of failing the whole name.
  return FromWide(ToWide(bytes, codePage, 0), CP_UTF8);
}

std::string Utf8ToCodePage(std::string_view utf8, uint32_t codePage) {
  // The system's default character for the page is '?'; its best-fit mapping
  // is kept because that is what any Windows program typing the same text in
  // that page would have produced.
  return FromWide(ToWide(utf8, CP_UTF8, 0), codePage);
}

bool IsValidUtf8(std::string_view bytes) noexcept {
  if (bytes.empty()) return true;
  // Strict since Vista: overlongs, surrogates and values past U+10FFFF fail.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                             0) > 0;
}

uint32_t SystemOemCodePage() noexcept { return GetOEMCP(); }

uint32_t SystemAnsiCodePage() noexcept { return GetACP(); }

}  // namespace vt::os
