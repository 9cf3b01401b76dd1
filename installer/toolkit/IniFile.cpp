#include "IniFile.h"

#include <windows.h>

#include <charconv>

#include "Errors.h"
#include "Text.h"

namespace tk {

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (!::WritePrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), Widen(value).c_str(),
                                    Widen(fileName_).c_str())) {
    throw EIniFileException(fileName_, ::GetLastError());
  }
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
  std::wstring buffer(2048, L'\0');
  const DWORD length =
      ::GetPrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(), Widen(fallback).c_str(), buffer.data(),
                                 static_cast<DWORD>(buffer.size()), Widen(fileName_).c_str());
  buffer.resize(length);
  return Narrow(buffer);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int fallback) const {
  const std::string text = ReadString(section, key, "");
  int value = fallback;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return fallback;
  return value;
}

}  // namespace tk
