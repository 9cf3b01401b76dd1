// Paths as the engine holds them: UTF-8 text with backslash separators on
// every platform (the OS layer converts at its boundary).
#pragma once

#include <string>

namespace vt {

// Where the folder part of a path ends: after the last backslash, or on
// Windows after a colon, which there ends a drive ("C:x") or starts a stream
// ("x:s"). On POSIX a colon is an ordinary character ("log 12:30.txt").
#ifdef _WIN32
inline constexpr char kFolderEnds[] = "\\:";
#else
inline constexpr char kFolderEnds[] = "\\";
#endif

// The folder part, up to and including its last separator ("" when none).
inline std::string FolderPart(const std::string& path) {
  const size_t cut = path.find_last_of(kFolderEnds);
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// What follows the folder part.
inline std::string FilePart(const std::string& path) {
  const size_t cut = path.find_last_of(kFolderEnds);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

inline std::string WithTrailingBackslash(std::string path) {
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path;
}

inline std::string WithoutTrailingBackslash(std::string path) {
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  return path;
}

}  // namespace vt
