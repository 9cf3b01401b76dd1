#include "Registry.h"

#include "Errors.h"
#include "ResourceIds.h"
#include "Text.h"

namespace tk {

TRegistry::TRegistry(HKEY root, REGSAM access) : root_(root), access_(access) {}

void TRegistry::SetRootKey(HKEY root) {
  CloseKey();
  root_ = root;
}

bool TRegistry::OpenKey(std::string_view path, bool canCreate) {
  CloseKey();
  const std::wstring wide = Widen(path);
  HKEY key = nullptr;
  LONG status = ERROR_SUCCESS;
  if (canCreate) {
    status = ::RegCreateKeyExW(root_, wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access_, nullptr, &key,
                               nullptr);
  } else {
    status = ::RegOpenKeyExW(root_, wide.c_str(), 0, access_, &key);
  }
  if (status != ERROR_SUCCESS) return false;
  key_.reset(key);
  return true;
}

bool TRegistry::OpenKeyReadOnly(std::string_view path) {
  CloseKey();
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root_, Widen(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  key_.reset(key);
  return true;
}

bool TRegistry::KeyExists(std::string_view path) const {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root_, Widen(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  UniqueRegKey opened(key);
  return true;
}

bool TRegistry::DeleteKey(std::string_view path) {
  const std::wstring wide = Widen(path);
  if (::RegDeleteTreeW(root_, wide.c_str()) != ERROR_SUCCESS) return false;
  // RegDeleteTree leaves the key itself on some systems.
  ::RegDeleteKeyW(root_, wide.c_str());
  return true;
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

bool TRegistry::ValueExists(std::string_view name) const {
  return key_ && ::RegQueryValueExW(key_.get(), Widen(name).c_str(), nullptr, nullptr, nullptr, nullptr) ==
                     ERROR_SUCCESS;
}

bool TRegistry::DeleteValue(std::string_view name) {
  return key_ && ::RegDeleteValueW(key_.get(), Widen(name).c_str()) == ERROR_SUCCESS;
}

}  // namespace tk
