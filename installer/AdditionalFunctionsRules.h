// The rules inside the system helper routines that need no operating system: the version
// names, process-name matching, path cutting and folder chains, the special-folder table.
// AdditionalFunctionsUnit feeds them what Windows answers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rules {

inline constexpr unsigned kPlatformWin9x = 1;  // VER_PLATFORM_WIN32_WINDOWS
inline constexpr unsigned kPlatformNT = 2;     // VER_PLATFORM_WIN32_NT

// The name for a reported version, or empty when the table has no row for it.
std::string WindowsVersionName(unsigned major, unsigned minor, unsigned platformId);

// Only a to z change; the executable names of the maker are plain ASCII and other
// letters must compare exactly as Windows reports them.
std::string UpperAsciiLetters(std::string_view text);

// The text after the last backslash or colon.
std::string_view FileNamePart(std::string_view path);

// A snapshot entry matches by its file-name part or by its whole executable name.
bool ExeNameMatches(std::string_view snapshotExeName, std::string_view wanted);

std::string IncludeTrailingBackslash(std::string_view path);
std::string ExcludeTrailingBackslash(std::string_view path);

// Spaces and control characters off both ends. Bytes up to 0x20 never occur inside a
// UTF-8 sequence, so cutting them byte-wise is safe.
std::string TrimSpacesAndControls(std::string_view text);

// Every prefix of the path that ends at a backslash, from the root down, for creating the
// folders one by one; none when the path without its trailing backslash is empty.
std::vector<std::string> FolderChain(std::string_view path);

// Cuts one component off the front of `remaining`: a \\server\ network prefix travels with
// the first name after it.
std::string NextPathComponent(std::string& remaining);

// Rebuilds an already expanded path component by component, asking `longName` for the
// stored name of each prefix (it gives the prefix's last component when it finds nothing).
std::string LongPathForm(std::string_view fullPath, const std::function<std::string(const std::string&)>& longName);

// The last component of a path as it was written.
std::string_view LastComponent(std::string_view path);

// CSIDL of SpecialFolderPath kinds 0 to 32; nothing for 33 (the temporary folder) and
// for kinds outside the table.
std::optional<int> SpecialFolderCsidl(std::uint8_t kind);
inline constexpr std::uint8_t kTempFolderKind = 33;

// The destination page's two folder texts: the installation folder and the folder the
// archive is extracted into (its parent, since the archive holds the product folder).
struct TDestination {
  std::string InstallationFolder;
  std::string ExtractionRoot;
  bool operator==(const TDestination&) const = default;
};

TDestination DefaultDestination(std::string_view programFilesWithBackslash, std::string_view programName);

// A folder browser gives a drive root with its backslash and any other folder without.
TDestination BrowsedDestination(std::string_view chosenPath, std::string_view programName);

}  // namespace rules
