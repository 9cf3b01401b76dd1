// A registry object: a root key, one open key at a time, typed values.
//
// Key paths follow one rule everywhere: a path that starts with a backslash is taken
// from the root key; one without is taken from the key open at that moment (from the
// root when none is). A trailing backslash means nothing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Handles.h"

namespace tk {

class TRegistry {
 public:
  // The access for the keys opened; a 32-bit setup program writes where 32-bit Windows
  // programs look, which is what the product needs.
  explicit TRegistry(HKEY root = HKEY_CURRENT_USER, REGSAM access = KEY_READ | KEY_WRITE);

  HKEY RootKey() const noexcept { return root_; }
  void SetRootKey(HKEY root);

  bool OpenKey(std::string_view path, bool canCreate);
  bool OpenKeyReadOnly(std::string_view path);
  void CloseKey() noexcept { key_.reset(); }
  // Creates the key (and any missing parents) without opening it.
  bool CreateKey(std::string_view path);
  bool KeyExists(std::string_view path) const;
  // Removes the key with everything below it.
  bool DeleteKey(std::string_view path);

  void WriteString(std::string_view name, std::string_view value);
  void WriteExpandString(std::string_view name, std::string_view value);
  void WriteInteger(std::string_view name, std::uint32_t value);
  void WriteBinaryData(std::string_view name, const std::vector<std::uint8_t>& data);
  std::optional<std::string> ReadString(std::string_view name) const;
  std::optional<std::uint32_t> ReadInteger(std::string_view name) const;
  std::optional<std::vector<std::uint8_t>> ReadBinaryData(std::string_view name) const;
  // The value's type (REG_SZ, REG_BINARY ...), nothing when it does not exist.
  std::optional<DWORD> ValueType(std::string_view name) const;
  bool ValueExists(std::string_view name) const;
  bool DeleteValue(std::string_view name);
  // Names of the open key's values (the default value as ""), and of its subkeys.
  std::vector<std::string> GetValueNames() const;
  std::vector<std::string> GetKeyNames() const;

 private:
  void WriteData(std::string_view name, DWORD type, const void* data, DWORD size);
  // Takes the key an open call gave as the open key; a failed call closes the open key.
  bool Adopt(LONG status, UniqueRegKey key) noexcept;
  // The key a path starts from and the path as Windows takes it (no backslash at
  // either end).
  HKEY BaseKey(std::string_view path) const noexcept;
  static std::wstring SubKeyPath(std::string_view path);

  HKEY root_;
  REGSAM access_;
  UniqueRegKey key_;
};

}  // namespace tk
