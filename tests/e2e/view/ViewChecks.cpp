// vt_view_checks: where a finished installation really is, read by a 64-bit program.
//
//   vt_view_checks --expect-32bit-writer    the setup program was 32-bit (the shipped file)
//   vt_view_checks --expect-64bit-writer    it was an x86-64 build of the same sources
//
// 64-bit Windows gives a 32-bit program its own views: HKLM\Software is redirected to
// HKLM\Software\WOW6432Node and the Program Files folder is "Program Files (x86)". The e2e
// driver is built together with the setup program, so it has the same bitness, sees the
// same views and would not notice a write that landed in the wrong one. This program is
// always x86-64 and reads the views a 64-bit program (Explorer, the Apps list, a 64-bit
// uninstaller) reads.
//
// One "[OK  ]" or "[FAIL]" line per check on standard output; exit code 0 when every check
// held, 1 when one failed, 2 for a wrong command line.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Handles.h"

namespace {

const std::wstring kProductName = L"Kestrova Van Torel";
const std::wstring kUninstallTail = L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kProductName;
const std::wstring kFileExtsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.vtproj";
// The keys of the file type, relative to a classes root.
const std::vector<std::wstring> kClassKeys = {L".vtproj", L"vtprojfile"};

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void Print(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

class Report {
 public:
  bool Check(bool ok, const std::string& what) {
    if (!ok) ++failures_;
    Print((ok ? "[OK  ] " : "[FAIL] ") + what);
    return ok;
  }
  void Note(const std::string& text) { Print("       " + text); }
  int Failures() const noexcept { return failures_; }

 private:
  int failures_ = 0;
};

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t ch) { return static_cast<wchar_t>(std::towlower(ch)); });
  return text;
}

// Windows paths ignore letter case, and the shell may store another one.
bool SamePath(const std::wstring& a, const std::wstring& b) { return Lower(a) == Lower(b); }

bool Inside(const std::wstring& path, const std::wstring& folder) {
  return path.size() >= folder.size() && SamePath(path.substr(0, folder.size()), folder);
}

std::wstring FolderOf(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return path;
}

std::wstring Expanded(const std::wstring& text) {
  const DWORD length = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (length == 0) return text;
  std::wstring out(length, L'\0');
  ::ExpandEnvironmentStringsW(text.c_str(), out.data(), length);
  out.resize(length - 1);
  return out;
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::set<std::wstring> FilesIn(const std::wstring& folder, const std::wstring& pattern) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW data{};
  const tk::UniqueFindHandle find(::FindFirstFileW((folder + L"\\" + pattern).c_str(), &data));
  if (!find) return names;
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.insert(data.cFileName);
  } while (::FindNextFileW(find.get(), &data));
  return names;
}

// --- The 64-bit registry view -----------------------------------------------------------------

// Every key is opened in the 64-bit view by name, so the checks mean the same even if this
// program were ever built for 32 bits by mistake (the first check says so as well).
constexpr REGSAM kRead64 = KEY_READ | KEY_WOW64_64KEY;

bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, kRead64, &raw) != ERROR_SUCCESS) return false;
  ::RegCloseKey(raw);
  return true;
}

// A key's string values by name ("" is the default value); nothing when the key is missing.
std::optional<std::map<std::wstring, std::wstring>> Strings(HKEY root, const std::wstring& path) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, kRead64, &raw) != ERROR_SUCCESS) return std::nullopt;
  const tk::UniqueRegKey key(raw);
  std::map<std::wstring, std::wstring> values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameLength = 256;
    wchar_t data[1024];
    DWORD dataBytes = sizeof(data);
    DWORD type = 0;
    if (::RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                        &dataBytes) != ERROR_SUCCESS) {
      break;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    std::wstring text(data, dataBytes / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    values[std::wstring(name, nameLength)] = text;
  }
  return values;
}

std::wstring ValueOr(const std::map<std::wstring, std::wstring>& values, const std::wstring& name) {
  const auto found = values.find(name);
  return found == values.end() ? L"<missing>" : found->second;
}

// --- Shortcuts, as a 64-bit shell reads them ------------------------------------------------

template <typename T>
struct ComRelease {
  void operator()(T* p) const noexcept {
    if (p) p->Release();
  }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

struct ComScope {
  ComScope() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComScope() { ::CoUninitialize(); }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
};

struct LinkTarget {
  std::wstring resolved;  // the shell's own answer
  std::wstring raw;       // as stored, environment variables and all
  std::wstring workingFolder;
};

std::optional<LinkTarget> ReadLink(const std::wstring& path) {
  IShellLinkW* rawLink = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&rawLink)))) {
    return std::nullopt;
  }
  const ComPtr<IShellLinkW> link(rawLink);
  IPersistFile* rawFile = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile)))) return std::nullopt;
  const ComPtr<IPersistFile> file(rawFile);
  if (FAILED(file->Load(path.c_str(), STGM_READ))) return std::nullopt;
  LinkTarget target;
  wchar_t text[MAX_PATH * 2] = {};
  link->GetPath(text, MAX_PATH * 2, nullptr, 0);
  target.resolved = text;
  text[0] = 0;
  link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
  target.raw = text;
  text[0] = 0;
  link->GetWorkingDirectory(text, MAX_PATH * 2);
  target.workingFolder = text;
  return target;
}

// --- What is expected ---------------------------------------------------------------------

struct Expectation {
  std::string writer;            // for the log
  std::wstring installed;        // the installation folder, with its trailing backslash
  std::wstring strayCompany;     // the company folder in the other Program Files: must not exist
  std::wstring uninstallKey;     // under HKLM, in the 64-bit view
  std::wstring strayUninstallKey;
};

std::optional<Expectation> ExpectationFor(const std::wstring& option) {
  // In a 64-bit program these two are the real folders, whatever a 32-bit one is told.
  const std::wstring native = FolderOf(CSIDL_PROGRAM_FILES);
  const std::wstring x86 = FolderOf(CSIDL_PROGRAM_FILESX86);
  const std::wstring redirected = L"Software\\WOW6432Node\\" + kUninstallTail;
  const std::wstring plain = L"Software\\" + kUninstallTail;
  if (option == L"--expect-32bit-writer") {
    return Expectation{"a 32-bit setup program", x86 + L"\\Kestrova\\" + kProductName + L"\\", native + L"\\Kestrova",
                       redirected, plain};
  }
  if (option == L"--expect-64bit-writer") {
    return Expectation{"a 64-bit setup program", native + L"\\Kestrova\\" + kProductName + L"\\", x86 + L"\\Kestrova",
                       plain, redirected};
  }
  return std::nullopt;
}

// --- The checks ---------------------------------------------------------------------------

void CheckThisProgram(Report& r) {
  BOOL wow64 = FALSE;
  ::IsWow64Process(::GetCurrentProcess(), &wow64);
  r.Check(sizeof(void*) == 8 && !wow64, "the checker runs as a 64-bit program, outside the 32-bit views");
  const std::wstring native = FolderOf(CSIDL_PROGRAM_FILES);
  const std::wstring x86 = FolderOf(CSIDL_PROGRAM_FILESX86);
  r.Check(!native.empty() && !x86.empty() && !SamePath(native, x86),
          "the system has two Program Files folders: " + Narrow(native) + " and " + Narrow(x86));
}

void CheckFolders(Report& r, const Expectation& e) {
  r.Check(IsFile(e.installed + L"VanTorel.exe"), "the product is installed in " + Narrow(e.installed));
  r.Check(IsFile(e.installed + L"Uninstall.exe"), "its uninstaller is there too");
  r.Check(!Exists(e.strayCompany), "nothing under " + Narrow(e.strayCompany));
}

void CheckUninstallEntry(Report& r, const Expectation& e) {
  const auto values = Strings(HKEY_LOCAL_MACHINE, e.uninstallKey);
  if (r.Check(values.has_value(), "the uninstall entry is at HKLM\\" + Narrow(e.uninstallKey))) {
    const std::wstring icon = ValueOr(*values, L"DisplayIcon");
    r.Check(SamePath(icon, e.installed + L"VanTorel.exe"), "its DisplayIcon " + Narrow(icon) + " is the installed program");
    const std::wstring command = ValueOr(*values, L"UninstallString");
    r.Check(SamePath(command, L"\"" + e.installed + L"Uninstall.exe\""),
            "its UninstallString " + Narrow(command) + " starts the installed uninstaller");
  }
  r.Check(!KeyExists(HKEY_LOCAL_MACHINE, e.strayUninstallKey),
          "no uninstall entry at HKLM\\" + Narrow(e.strayUninstallKey));
}

// On 64-bit Windows 7 and later HKLM\Software\Classes is shared by both views (only a few
// subkeys such as CLSID and TypeLib are redirected; before Windows 7 it was redirected and
// reflected), so a file type a 32-bit program registers is the one the 64-bit shell uses,
// and no copy goes to the 32-bit-only Classes\Wow6432Node. Wine does the same: its HKCR
// written by a 32-bit program lands in Software\Classes (measured with Wine 8.0).
void CheckFileType(Report& r, const Expectation& e) {
  const auto type = Strings(HKEY_CLASSES_ROOT, L".vtproj");
  if (r.Check(type.has_value(), "HKCR\\.vtproj is seen by 64-bit programs")) {
    r.Check(ValueOr(*type, L"") == L"vtprojfile", "HKCR\\.vtproj names the type vtprojfile");
  }
  const auto command = Strings(HKEY_CLASSES_ROOT, L"vtprojfile\\shell\\open\\command");
  if (r.Check(command.has_value(), "HKCR\\vtprojfile\\shell\\open\\command is seen by 64-bit programs")) {
    const std::wstring text = ValueOr(*command, L"");
    r.Check(SamePath(text, L"\"" + e.installed + L"VanTorel.exe\" \"%1\""),
            "the open command " + Narrow(text) + " starts the installed program");
  }
  const auto icon = Strings(HKEY_CLASSES_ROOT, L"vtprojfile\\defaulticon");
  if (r.Check(icon.has_value(), "HKCR\\vtprojfile\\defaulticon is seen by 64-bit programs")) {
    const std::wstring text = ValueOr(*icon, L"");
    r.Check(SamePath(text, e.installed + L"VTIcons.dll,0"), "the type's icon " + Narrow(text) + " is the installed one");
  }
  for (const auto& [root, rootName] : {std::pair{HKEY_LOCAL_MACHINE, "HKLM"}, std::pair{HKEY_CURRENT_USER, "HKCU"}}) {
    for (const std::wstring& key : kClassKeys) {
      const std::wstring path = L"Software\\Classes\\Wow6432Node\\" + key;
      r.Check(!KeyExists(root, path), std::string("no 32-bit-only copy at ") + rootName + "\\" + Narrow(path));
    }
  }
  // HKCU\Software is shared by both views.
  r.Check(KeyExists(HKEY_CURRENT_USER, kFileExtsKey + L"\\OpenWithProgids"),
          "HKCU\\" + Narrow(kFileExtsKey) + "\\OpenWithProgids is seen by 64-bit programs");
}

// A shortcut must lead a 64-bit shell into the installation: the path as the shell resolves
// it, and the stored one with its variables expanded here (a link that keeps
// "%ProgramFiles%" would lead a 64-bit reader to the other Program Files folder).
void CheckLinkInto(Report& r, const std::string& place, const std::wstring& linkPath, const std::wstring& folder,
                   const std::optional<std::wstring>& exactTarget) {
  const std::string name = place + " " + Narrow(linkPath.substr(linkPath.find_last_of(L'\\') + 1));
  const auto link = ReadLink(linkPath);
  if (!r.Check(link.has_value(), name + " reads as a shortcut")) return;
  const std::wstring raw = Expanded(link->raw);
  const bool inside = exactTarget ? SamePath(link->resolved, *exactTarget) && SamePath(raw, *exactTarget)
                                  : Inside(link->resolved, folder) && Inside(raw, folder);
  std::string what = name + " leads to " + Narrow(link->resolved);
  if (link->raw != link->resolved) what += " (stored as " + Narrow(link->raw) + ")";
  r.Check(inside, what + (exactTarget ? ", the installed program" : ", inside the installation"));
  const std::wstring working = Expanded(link->workingFolder);
  r.Check(Inside(working, folder), name + " starts in " + Narrow(working));
}

void CheckShortcuts(Report& r, const Expectation& e) {
  const std::wstring group = FolderOf(CSIDL_PROGRAMS) + L"\\" + kProductName;
  const std::set<std::wstring> groupLinks = FilesIn(group, L"*.lnk");
  if (r.Check(!groupLinks.empty(), "the Start-menu group " + Narrow(group) + " holds shortcuts")) {
    for (const std::wstring& name : groupLinks) CheckLinkInto(r, "Start menu:", group + L"\\" + name, e.installed, std::nullopt);
  }
  const std::wstring program = e.installed + L"VanTorel.exe";
  const std::wstring desktop = FolderOf(CSIDL_DESKTOPDIRECTORY);
  const std::set<std::wstring> desktopLinks = FilesIn(desktop, L"Van Torel*.lnk");
  if (r.Check(!desktopLinks.empty(), "the desktop holds the product's shortcut")) {
    for (const std::wstring& name : desktopLinks) CheckLinkInto(r, "desktop:", desktop + L"\\" + name, e.installed, program);
  }
  // Only where the system has a quick-launch bar.
  const std::wstring quick = FolderOf(CSIDL_APPDATA) + L"\\Microsoft\\Internet Explorer\\Quick Launch\\Van Torel.lnk";
  if (Exists(quick)) CheckLinkInto(r, "quick launch:", quick, e.installed, program);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::optional<Expectation> expected = argc == 2 ? ExpectationFor(argv[1]) : std::nullopt;
  if (!expected) {
    Print("usage: vt_view_checks --expect-32bit-writer | --expect-64bit-writer");
    return 2;
  }
  const ComScope com;
  Report report;
  report.Note("where the writes of " + expected->writer + " landed, read in the 64-bit views");
  CheckThisProgram(report);
  CheckFolders(report, *expected);
  CheckUninstallEntry(report, *expected);
  CheckFileType(report, *expected);
  CheckShortcuts(report, *expected);
  return report.Failures() == 0 ? 0 : 1;
}
