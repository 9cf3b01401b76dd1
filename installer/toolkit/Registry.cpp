#include "Registry.h"

#include <shlwapi.h>

#include <utility>

#include "Errors.h"
#include "ResourceIds.h"
#include "Text.h"

namespace tk {

TRegistry::TRegistry(HKEY root, REGSAM access) : root_(root), access_(access) {}

void TRegistry::SetRootKey(HKEY root) {
  CloseKey();
  root_ = root;
}

HKEY TRegistry::BaseKey(std::string_view path) const noexcept {
  const bool relative = path.empty() || path.front() != '\\';
  return relative && key_ ? key_.get() : root_;
}

std::wstring TRegistry::SubKeyPath(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return Widen(path);
}

bool TRegistry::OpenKey(std::string_view path, bool canCreate) {
  const HKEY base = BaseKey(path);
  const std::wstring wide = SubKeyPath(path);
  // The base may be the open key itself, so it stays open until the new one is in hand.
  UniqueRegKey key;
  LONG status = ERROR_SUCCESS;
  if (canCreate) {
    status = ::RegCreateKeyExW(base, wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access_, nullptr, key.put(),
                               nullptr);
  } else {
    status = ::RegOpenKeyExW(base, wide.c_str(), 0, access_, key.put());
  }
  return Adopt(status, std::move(key));
}

bool TRegistry::OpenKeyReadOnly(std::string_view path) {
  UniqueRegKey key;
  const LONG status = ::RegOpenKeyExW(BaseKey(path), SubKeyPath(path).c_str(), 0, KEY_READ, key.put());
  return Adopt(status, std::move(key));
}

bool TRegistry::Adopt(LONG status, UniqueRegKey key) noexcept {
  if (status != ERROR_SUCCESS) {
    CloseKey();
    return false;
  }
  key_ = std::move(key);
  return true;
}

bool TRegistry::CreateKey(std::string_view path) {
  UniqueRegKey created;
  return ::RegCreateKeyExW(BaseKey(path), SubKeyPath(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access_,
                           nullptr, created.put(), nullptr) == ERROR_SUCCESS;
}

bool TRegistry::KeyExists(std::string_view path) const {
  UniqueRegKey opened;
  return ::RegOpenKeyExW(BaseKey(path), SubKeyPath(path).c_str(), 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

bool TRegistry::DeleteKey(std::string_view path) {
  const HKEY base = BaseKey(path);
  const std::wstring wide = SubKeyPath(path);
  // An empty path would name the base key itself and empty it; nobody means that.
  if (wide.empty()) return false;
  // The shell's recursive delete exists on every system the product supports, Windows XP
  // included (RegDeleteTree came with Vista), and removes the key itself too.
  return ::SHDeleteKeyW(base, wide.c_str()) == ERROR_SUCCESS;
}

void TRegistry::WriteData(std::string_view name, DWORD type, const void* data, DWORD size) {
  if (!key_ ||
      ::RegSetValueExW(key_.get(), Widen(name).c_str(), 0, type, static_cast<const BYTE*>(data), size) !=
          ERROR_SUCCESS) {
    throw ERegistryException(FormatResourceString(IDS_REG_SET_DATA_FAILED, {name}));
  }
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
  const std::wstring wide = Widen(value);
  WriteData(name, REG_SZ, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

void TRegistry::WriteExpandString(std::string_view name, std::string_view value) {
  const std::wstring wide = Widen(value);
  WriteData(name, REG_EXPAND_SZ, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

void TRegistry::WriteInteger(std::string_view name, std::uint32_t value) {
  const DWORD data = value;
  WriteData(name, REG_DWORD, &data, sizeof(data));
}

void TRegistry::WriteBinaryData(std::string_view name, const std::vector<std::uint8_t>& data) {
  WriteData(name, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
}

std::optional<std::string> TRegistry::ReadString(std::string_view name) const {
  if (!key_) return std::nullopt;
  const std::wstring wide = Widen(name);
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExW(key_.get(), wide.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key_.get(), wide.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return Narrow(value);
}

std::optional<std::uint32_t> TRegistry::ReadInteger(std::string_view name) const {
  if (!key_) return std::nullopt;
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (::RegQueryValueExW(key_.get(), Widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD) {
    return std::nullopt;
  }
  return data;
}

std::optional<std::vector<std::uint8_t>> TRegistry::ReadBinaryData(std::string_view name) const {
  if (!key_) return std::nullopt;
  const std::wstring wide = Widen(name);
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExW(key_.get(), wide.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_BINARY) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> data(size);
  if (::RegQueryValueExW(key_.get(), wide.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.resize(size);
  return data;
}

std::optional<DWORD> TRegistry::ValueType(std::string_view name) const {
  DWORD type = 0;
  if (!key_ || ::RegQueryValueExW(key_.get(), Widen(name).c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return type;
}

bool TRegistry::ValueExists(std::string_view name) const {
  return key_ && ::RegQueryValueExW(key_.get(), Widen(name).c_str(), nullptr, nullptr, nullptr, nullptr) ==
                     ERROR_SUCCESS;
}

bool TRegistry::DeleteValue(std::string_view name) {
  return key_ && ::RegDeleteValueW(key_.get(), Widen(name).c_str()) == ERROR_SUCCESS;
}

std::vector<std::string> TRegistry::GetValueNames() const {
  std::vector<std::string> names;
  if (!key_) return names;
  // Value names are at most 16,383 characters.
  std::wstring buffer(16384, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(buffer.size());
    if (::RegEnumValueW(key_.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.push_back(Narrow(std::wstring_view(buffer.data(), length)));
  }
  return names;
}

std::vector<std::string> TRegistry::GetKeyNames() const {
  std::vector<std::string> names;
  if (!key_) return names;
  // Key names are at most 255 characters.
  std::wstring buffer(256, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(buffer.size());
    if (::RegEnumKeyExW(key_.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    names.push_back(Narrow(std::wstring_view(buffer.data(), length)));
  }
  return names;
}

}  // namespace tk
