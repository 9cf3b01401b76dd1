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

// --- Shortcuts -------------------------------------------------------------------------

// The text up to and including the last backslash; empty when there is none.
std::string FolderPart(std::string_view path);

// The shortcut file for a link path: the extension of its last element (the text after
// the element's last dot) becomes ".lnk"; an element without a dot gets ".lnk" appended.
std::string LinkFileName(std::string_view linkPath);

// The name a shortcut is saved under: `linkFile` itself when nothing exists there, else
// the first free "base(n).lnk" for n = 1, 2, ... Nothing when no free name turns up
// within kMaxLinkNumber tries, so a name space that is somehow always taken cannot hold
// the run forever.
inline constexpr int kMaxLinkNumber = 9999;
std::optional<std::string> FreeLinkName(std::string_view linkFile,
                                        const std::function<bool(const std::string&)>& exists);

// One shortcut of the Start-menu group: the link path relative to the group folder, the
// target relative to the installation folder, and the description.
struct TGroupShortcut {
  std::string LinkName;
  std::string Target;
  std::string Description;
  bool operator==(const TGroupShortcut&) const = default;
};

// The six entries of the Start-menu group, in the order they are written.
std::vector<TGroupShortcut> StartMenuGroupShortcuts(std::string_view programName, std::string_view programNameWithKS,
                                                    std::string_view programExeName);

// The shortcut files an earlier installation left in the group, deleted before writing.
std::vector<std::string> OldGroupShortcutFiles(std::string_view programName);

// --- Registration ----------------------------------------------------------------------

// A command line naming a path that may hold spaces: the path in double quotes.
std::string QuotedPath(std::string_view path);

// The project files' open command: the quoted executable, a space, the quoted "%1".
std::string ProjectOpenCommand(std::string_view installationFolder);

// Whether two texts are equal with the letters A to Z compared without case; every other
// byte compares exactly, so an empty text equals only an empty text.
bool SameTextAsciiLetters(std::string_view a, std::string_view b);

// --- Installation failures -------------------------------------------------------------

// One failure of the run: the entry it concerns (empty when none) and its message.
struct TFailure {
  std::string Entry;
  std::string Message;
  bool operator==(const TFailure&) const = default;
};

// What went wrong during the run, in the order it happened. An entry often fails twice
// (a refused password, then the CRC check); only its first message is kept, so the few
// lines the page shows name different entries.
class TFailureLog {
 public:
  void Add(std::string entry, std::string message);
  bool Failed() const noexcept { return !failures_.empty(); }
  const std::vector<TFailure>& Failures() const noexcept { return failures_; }
  void Clear() noexcept { failures_.clear(); }

 private:
  std::vector<TFailure> failures_;
};

// What a run created, so that a cancelled run can take it away again: the files and
// folders that did not exist when the run was about to write them. Files that existed
// before stay, whatever the run did to them, and nothing the run never reached is listed.
class TRunFootprint {
 public:
  using TExists = std::function<bool(const std::string& path)>;
  // Notes what writing `path` would create: the file itself when it does not exist, and
  // each folder on its way that does not exist. A path ending in a backslash is a folder.
  void NoteBeforeWrite(const std::string& path, const TExists& exists);
  // The created files, in the order noted.
  const std::vector<std::string>& Files() const noexcept { return files_; }
  // The created folders, deepest first, so that removing each once it is empty works.
  std::vector<std::string> FoldersDeepestFirst() const;
  void Clear();

 private:
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
  std::vector<std::string> knownFolders_;  // checked already: created or found
};

// An output path shown relative to the folder the archive is extracted into; a path
// outside it stays whole. Letters A to Z compare without case, as the file system does.
std::string EntryDisplayName(std::string_view path, std::string_view extractionRoot);

}  // namespace rules
