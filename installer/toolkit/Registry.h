// A registry object: a root key, one open key at a time, typed values.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  bool KeyExists(std::string_view path) const;
  // Removes the key with everything below it.
  bool DeleteKey(std::string_view path);

  void WriteString(std::string_view name, std::string_view value);
  void WriteExpandString(std::string_view name, std::string_view value);
  void WriteInteger(std::string_view name, std::uint32_t value);
  std::optional<std::string> ReadString(std::string_view name) const;
  std::optional<std::uint32_t> ReadInteger(std::string_view name) const;
  bool ValueExists(std::string_view name) const;
  bool DeleteValue(std::string_view name);

 private:
  void WriteData(std::string_view name, DWORD type, const void* data, DWORD size);

  HKEY root_;
  REGSAM access_;
  UniqueRegKey key_;
};

}  // namespace tk
