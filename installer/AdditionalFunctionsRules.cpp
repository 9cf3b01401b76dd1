#include "AdditionalFunctionsRules.h"

#include <algorithm>
#include <array>

namespace rules {

namespace {

constexpr unsigned kAnyPlatform = 0;

struct VersionRow {
  unsigned major;
  unsigned minor;
  unsigned platform;
  std::string_view name;
};

// First matching row wins, so 4.0 is told apart by platform before any wildcard row.
constexpr std::array<VersionRow, 11> kVersionRows = {{
    {4, 0, kPlatformWin9x, "Windows 95"},
    {4, 10, kAnyPlatform, "Windows 98"},
    {4, 90, kAnyPlatform, "Windows Me"},
    {3, 51, kAnyPlatform, "Windows NT 3.51"},
    {4, 0, kPlatformNT, "Windows NT 4.0"},
    {5, 0, kAnyPlatform, "Windows 2000"},
    {5, 1, kAnyPlatform, "Windows XP"},
    {6, 0, kAnyPlatform, "Windows Vista"},
    {6, 1, kAnyPlatform, "Windows 7"},
    {6, 2, kAnyPlatform, "Windows 8"},
    {6, 3, kAnyPlatform, "Windows 8.1"},
}};

constexpr std::array<int, 33> kCsidlByKind = {
    5,   // CSIDL_PERSONAL
    35,  // CSIDL_COMMON_APPDATA
    26,  // CSIDL_APPDATA
    38,  // CSIDL_PROGRAM_FILES
    46,  // CSIDL_COMMON_DOCUMENTS
    36,  // CSIDL_WINDOWS
    0,   // CSIDL_DESKTOP
    2,   // CSIDL_PROGRAMS
    6,   // CSIDL_FAVORITES
    7,   // CSIDL_STARTUP
    8,   // CSIDL_RECENT
    9,   // CSIDL_SENDTO
    11,  // CSIDL_STARTMENU
    16,  // CSIDL_DESKTOPDIRECTORY
    20,  // CSIDL_FONTS
    21,  // CSIDL_TEMPLATES
    22,  // CSIDL_COMMON_STARTMENU
    23,  // CSIDL_COMMON_PROGRAMS
    24,  // CSIDL_COMMON_STARTUP
    25,  // CSIDL_COMMON_DESKTOPDIRECTORY
    27,  // CSIDL_PRINTHOOD
    53,  // CSIDL_COMMON_MUSIC
    54,  // CSIDL_COMMON_PICTURES
    55,  // CSIDL_COMMON_VIDEO
    13,  // CSIDL_MYMUSIC
    39,  // CSIDL_MYPICTURES
    14,  // CSIDL_MYVIDEO
    42,  // CSIDL_PROGRAM_FILESX86
    43,  // CSIDL_PROGRAM_FILES_COMMON
    44,  // CSIDL_PROGRAM_FILES_COMMONX86
    56,  // CSIDL_RESOURCES
    37,  // CSIDL_SYSTEM
    41,  // CSIDL_SYSTEMX86
};

bool IsSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::string WindowsVersionName(unsigned major, unsigned minor, unsigned platformId) {
  for (const VersionRow& row : kVersionRows) {
    if (row.major == major && row.minor == minor && (row.platform == kAnyPlatform || row.platform == platformId)) {
      return std::string(row.name);
    }
  }
  return {};
}

std::string UpperAsciiLetters(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view FileNamePart(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool ExeNameMatches(std::string_view snapshotExeName, std::string_view wanted) {
  const std::string target = UpperAsciiLetters(wanted);
  return UpperAsciiLetters(FileNamePart(snapshotExeName)) == target || UpperAsciiLetters(snapshotExeName) == target;
}

std::string IncludeTrailingBackslash(std::string_view path) {
  std::string out(path);
  if (out.empty() || out.back() != '\\') out += '\\';
  return out;
}

std::string ExcludeTrailingBackslash(std::string_view path) {
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return std::string(path);
}

std::string TrimSpacesAndControls(std::string_view text) {
  while (!text.empty() && IsSpaceOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpaceOrControl(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::vector<std::string> FolderChain(std::string_view path) {
  std::vector<std::string> chain;
  if (ExcludeTrailingBackslash(path).empty()) return chain;
  const std::string full = IncludeTrailingBackslash(path);
  for (std::size_t i = 0; i < full.size(); ++i) {
    if (full[i] == '\\') chain.push_back(full.substr(0, i + 1));
  }
  return chain;
}

std::string NextPathComponent(std::string& remaining) {
  std::string component;
  if (remaining.starts_with("\\\\")) {
    component = "\\\\";
    remaining.erase(0, 2);
    const std::size_t slash = remaining.find('\\');
    if (slash != std::string::npos) {
      component += remaining.substr(0, slash + 1);
      remaining.erase(0, slash + 1);
    }
  }
  const std::size_t slash = remaining.find('\\');
  if (slash != std::string::npos) {
    component += remaining.substr(0, slash);
    remaining.erase(0, slash + 1);
  } else {
    component += remaining;
    remaining.clear();
  }
  return component;
}

std::string LongPathForm(std::string_view fullPath, const std::function<std::string(const std::string&)>& longName) {
  std::string remaining(fullPath);
  std::string result = NextPathComponent(remaining);
  do {
    const std::string component = NextPathComponent(remaining);
    const std::string name = longName(result + "\\" + component);
    result += "\\" + name;
  } while (!remaining.empty());
  return result;
}

std::string_view LastComponent(std::string_view path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<int> SpecialFolderCsidl(std::uint8_t kind) {
  if (kind >= kCsidlByKind.size()) return std::nullopt;
  return kCsidlByKind[kind];
}

TDestination DefaultDestination(std::string_view programFilesWithBackslash, std::string_view programName) {
  const std::string root = std::string(programFilesWithBackslash) + "Kestrova\\";
  return {root + std::string(programName) + "\\", root};
}

TDestination BrowsedDestination(std::string_view chosenPath, std::string_view programName) {
  const std::string chosen(chosenPath);
  if (chosen.size() > 3) return {chosen + "\\" + std::string(programName) + "\\", chosen + "\\"};
  return {chosen + std::string(programName) + "\\", chosen};
}

std::string FolderPart(std::string_view path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string LinkFileName(std::string_view linkPath) {
  const std::size_t slash = linkPath.find_last_of('\\');
  const std::size_t elementStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = linkPath.find_last_of('.');
  if (dot != std::string_view::npos && dot >= elementStart) linkPath = linkPath.substr(0, dot);
  return std::string(linkPath) + ".lnk";
}

std::optional<std::string> FreeLinkName(std::string_view linkFile,
                                        const std::function<bool(const std::string&)>& exists) {
  const std::string name(linkFile);
  if (!exists(name)) return name;
  const std::string base = name.substr(0, name.size() >= 4 ? name.size() - 4 : 0);
  for (int n = 1; n <= kMaxLinkNumber; ++n) {
    std::string candidate = base;
    candidate += '(';
    candidate += std::to_string(n);
    candidate += ").lnk";
    if (!exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<TGroupShortcut> StartMenuGroupShortcuts(std::string_view programName, std::string_view programNameWithKS,
                                                    std::string_view programExeName) {
  const std::string name(programName);
  const std::string withKS(programNameWithKS);
  return {
      {"Examples", "Examples\\", ""},
      {"Help", "Help.exe", "Help " + withKS},
      {"Van Torel", std::string(programExeName), withKS},
      {name + " WebSite", name + " WebSite.url", name + " WebSite"},
      {"Update", "Update.exe", "Update " + withKS},
      {"Uninstall", "Uninstall.exe", "Uninstall " + withKS},
  };
}

std::vector<std::string> OldGroupShortcutFiles(std::string_view programName) {
  return {"Van Torel.lnk", std::string(programName) + " WebSite.lnk", "Update.lnk", "Uninstall.lnk", "Help.lnk",
          "Examples.lnk"};
}

std::string QuotedPath(std::string_view path) {
  std::string quoted;
  quoted.reserve(path.size() + 2);
  quoted += '"';
  quoted += path;
  quoted += '"';
  return quoted;
}

std::string ProjectOpenCommand(std::string_view installationFolder) {
  // The executable by its literal file name: the registration has always named it so.
  return QuotedPath(std::string(installationFolder) + "VanTorel.exe") + " " + QuotedPath("%1");
}

bool SameTextAsciiLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && UpperAsciiLetters(a) == UpperAsciiLetters(b);
}

void TFailureLog::Add(std::string entry, std::string message) {
  for (const TFailure& known : failures_) {
    if (!entry.empty() && known.Entry == entry) return;
    if (entry.empty() && known.Entry.empty() && known.Message == message) return;
  }
  failures_.push_back({std::move(entry), std::move(message)});
}

void TRunFootprint::NoteBeforeWrite(const std::string& path, const TExists& exists) {
  const bool isFolder = path.ends_with('\\');
  for (const std::string& folder : FolderChain(isFolder ? path : FolderPart(path))) {
    const auto known = [&](const std::string& seen) { return SameTextAsciiLetters(seen, folder); };
    if (std::any_of(knownFolders_.begin(), knownFolders_.end(), known)) continue;
    knownFolders_.push_back(folder);
    if (!exists(folder)) folders_.push_back(folder);
  }
  if (isFolder || exists(path)) return;
  const auto same = [&](const std::string& seen) { return SameTextAsciiLetters(seen, path); };
  if (std::none_of(files_.begin(), files_.end(), same)) files_.push_back(path);
}

std::vector<std::string> TRunFootprint::FoldersDeepestFirst() const {
  std::vector<std::string> folders = folders_;
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return folders;
}

void TRunFootprint::Clear() {
  files_.clear();
  folders_.clear();
  knownFolders_.clear();
}

std::string EntryDisplayName(std::string_view path, std::string_view extractionRoot) {
  const std::string root = IncludeTrailingBackslash(extractionRoot);
  if (extractionRoot.empty() || path.size() <= root.size()) return std::string(path);
  if (!SameTextAsciiLetters(path.substr(0, root.size()), root)) return std::string(path);
  return std::string(path.substr(root.size()));
}

}  // namespace rules
