// An INI file object over the system's profile functions. A value that cannot be written
// raises "Unable to write to <file>".
#pragma once

#include <string>
#include <string_view>

namespace tk {

class TIniFile {
 public:
  explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

  const std::string& FileName() const noexcept { return fileName_; }

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  int ReadInteger(std::string_view section, std::string_view key, int fallback) const;

 private:
  std::string fileName_;
};

}  // namespace tk
