// What the installation cases share: the system read back from outside the program, the
// wizard walked to the progress page, and the checks of a finished installation.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Cases.h"
#include "Driver.h"
#include "InstallTexts.h"

namespace e2e {

inline constexpr DWORD kRunTimeout = 120000;
inline const std::wstring kProgramName = L"Kestrova Van Torel";
inline const std::wstring kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrova Van Torel";
inline const std::wstring kFileExtsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.vtproj";

struct ManifestEntry {
  std::wstring path;  // under the installation folder, with backslashes
  bool folder = false;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::string time;
};

struct LinkFields {
  std::wstring target;
  std::wstring arguments;
  std::wstring workingFolder;
  std::wstring description;
};

template <typename T>
struct ComRelease {
  void operator()(T* p) const noexcept {
    if (p) p->Release();
  }
};

struct RegValue {
  DWORD type = 0;
  std::string bytes;
};

struct Options {
  int language = texts::kEnglishIndex;
  std::optional<std::wstring> reportedVersion;  // nothing: the prefix's Windows 7
  bool uncheckAll = false;
  std::vector<std::wstring> environment;  // switches of the test builds, "NAME=VALUE"
  // Runs on the destination page, before Install is pressed (a case's own folder, say).
  std::function<void(HWND host)> onDestinationPage;
};

struct Walk {
  HWND host = nullptr;
  std::wstring folder;  // the installation folder, with its trailing backslash
  texts::TWizardTexts texts;
};

struct GroupLink {
  const wchar_t* file;
  std::wstring target;  // under the installation folder
  std::wstring description;
};

struct ComScope {
  ComScope() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComScope() { ::CoUninitialize(); }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
};

std::wstring FolderOf(int csidl);
std::wstring TempFolder();
bool Exists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
std::set<std::wstring> FilesIn(const std::wstring& folder, const std::wstring& pattern = L"*");
void RemoveTree(const std::wstring& path);
std::uint32_t Crc32(const std::string& data);
std::string ReadBinary(const std::wstring& path);
// The file's modification time as local "YYYY-MM-DD HH:MM:SS", the way a ZIP entry keeps it.
std::string LocalModificationTime(const std::wstring& path);
std::vector<ManifestEntry> ReadManifest(const std::wstring& path);
std::optional<LinkFields> ReadLink(const std::wstring& path);
std::wstring Lower(std::wstring text);
void CheckLink(CaseContext& c, const std::wstring& linkPath, const std::wstring& target, const std::wstring& working,
               const std::wstring& description);
std::optional<std::map<std::wstring, RegValue>> ReadValues(HKEY root, const std::wstring& path);
std::set<std::wstring> Subkeys(HKEY root, const std::wstring& path);
std::wstring AsText(const RegValue& value);
void CheckZeroByte(CaseContext& c, HKEY root, const std::wstring& path, const std::string& where);
void WriteRegString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value);
std::wstring IniValue(const std::wstring& file, const wchar_t* section, const wchar_t* key);
// Starts the program (with the options' environment and reported Windows) and walks it
// to the destination page, where the walk's folder is the page's default.
std::optional<Walk> WalkToDestination(CaseContext& c, Session& session, const Setup& setup, const Options& options);
// Presses Install and waits for the progress page.
bool PressInstall(CaseContext& c, Session& session, const Walk& walk);
// Both, with the options' changes on the destination page in between.
std::optional<Walk> WalkToProgress(CaseContext& c, Session& session, const Setup& setup, const Options& options,
                                   const std::string& screenPrefix);
// Waits until the run has come to rest: the exit button is enabled at the end of a good
// run and of a failed one alike.
bool WaitRunEnd(CaseContext& c, Session& session, const Walk& walk, const std::string& screenPrefix);
int GaugePosition(HWND host);
// After a good run's end: waits a moment for the launch button, which comes on just after
// the exit button.
bool WaitLaunchEnabled(const Walk& walk);
void CheckFinishedPage(CaseContext& c, const Walk& walk);
void CheckPayloadFiles(CaseContext& c, const std::wstring& folder);
std::vector<GroupLink> GroupLinks();
std::wstring GroupFolder();
std::wstring DesktopFolder();
std::wstring QuickLaunchFolder();
std::wstring SettingsFolder();
void CheckShortcuts(CaseContext& c, const std::wstring& folder, bool quickLaunch, bool oneDesktopLink = true);
void CheckNoShortcuts(CaseContext& c);
// Leftovers of an older version and of the user's own choice, which registration replaces.
void PlantOldRegistration();
void CheckRegistration(CaseContext& c, const std::wstring& folder);
void CheckFolderIcon(CaseContext& c, const std::wstring& folder);
void CheckSettings(CaseContext& c, int language);
void CheckNoTemporaryArchive(CaseContext& c);
// After an installation into the default folder: runs the 64-bit view checker
// (c.viewChecker) and takes its lines as checks. It sees where the uninstall entry, the
// files, the file type and the shortcuts really landed, which this driver cannot: it has
// the setup program's bitness and so reads through the same redirected views.
void CheckFrom64BitView(CaseContext& c);
// Launch: the product starts from the installation folder and the setup program ends.
void LaunchAndCheck(CaseContext& c, Session& session, const Walk& walk, const std::string& screenshot);
// Closes the product's window, and ends its process should it not go.
void CloseProduct(HWND product);
// Names for a log line, comma-separated; "(none)" for none.
std::string Join(const std::set<std::wstring>& names);
// A fresh start for each case: nothing of an earlier installation in this prefix.
void ForgetInstallation(const std::wstring& folder);
std::wstring DefaultFolder();

}  // namespace e2e
