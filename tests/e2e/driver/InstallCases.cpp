// The installation itself: the wizard walked to the end, and everything it left on the
// system read back from outside the program.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "Cases.h"
#include "ControlIds.h"
#include "InstallSteps.h"
#include "InstallTexts.h"
#include "Steps.h"

namespace e2e {

namespace {

// --- cases --------------------------------------------------------------------------------

// A whole installation with every option offered, read back in full; `name` prefixes the
// screenshots.
void FullInstallation(CaseContext& c, const Options& options, const std::string& name, bool launch) {
  // The scope lasts the whole case and covers the CoCreateInstance calls that the shortcut checks
  // make through ReadLink.
  const ComScope com;
  ForgetInstallation(DefaultFolder());
  // Planted after the clean-up, which deletes these same keys. CheckRegistration then expects the
  // stale subkey and the user's choice to be gone and the planted Publisher value to be kept.
  PlantOldRegistration();
  // Only the exact value "winxp" turns on the Quick Launch case. Any other reported version, the
  // empty default included, expects no Quick Launch shortcut.
  const bool windowsXp = options.reportedVersion == std::wstring(L"winxp");
  // The Quick Launch folder is made beforehand so the installer finds it. It is removed again at
  // the end, so later cases, which check that no shortcut lies there, start without it.
  if (windowsXp) ::SHCreateDirectoryExW(nullptr, QuickLaunchFolder().c_str(), nullptr);
  Session session(c.shipped, c.report);
  const auto walk = WalkToProgress(c, session, c.shipped, options, name);
  // A failed walk has already put its failed check in the report, and the remaining checks would
  // only repeat it.
  if (!walk) return;
  // No option touches the folder box here, so the wizard's own proposal must be the default folder
  // that ForgetInstallation cleared.
  c.report.Equal(walk->folder, DefaultFolder(), "installation folder");
  if (!WaitRunEnd(c, session, *walk, name)) return;
  if (!name.empty()) session.Screenshot(name + "-complete");
  CheckFinishedPage(c, *walk);
  // These checks read files, shortcuts, registry and settings from outside while the setup window
  // still waits on its finished page, so they run before either closing button is pressed.
  CheckPayloadFiles(c, walk->folder);
  CheckShortcuts(c, walk->folder, windowsXp);
  CheckRegistration(c, walk->folder);
  CheckFolderIcon(c, walk->folder);
  CheckSettings(c, options.language);
  CheckNoTemporaryArchive(c);
  CheckFrom64BitView(c);
  if (launch) {
    LaunchAndCheck(c, session, *walk, name + "-product");
  } else {
    // IPhoneButton1 is the exit button that WaitRunEnd waits for; pressing it ends the setup
    // program without starting the product.
    Click(Control(walk->host, ctl::ProgressForm::IPhoneButton1));
    ExpectEnd(c, session);
    // FindWindowW looks for a top-level window of the product's class at this moment only, right
    // after the setup program has ended.
    c.report.Check(!::FindWindowW(L"KestrovaVanTorelMain", nullptr), "exit starts nothing");
  }
  if (windowsXp) RemoveTree(QuickLaunchFolder());
}

// Default options plus launching, so this is the full case that also starts the product and reads
// its caption.
void InstallEnglish(CaseContext& c) { FullInstallation(c, {}, "install-english", true); }

// Counts what lies under `folder`: files, folders and bytes.
void Tally(const std::wstring& folder, int& files, int& folders, std::uint64_t& bytes) {
  // Recurses into every subfolder. `folder` must not end with a backslash, since "\\*" is appended
  // directly. A missing or unreadable folder adds nothing.
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ++folders;
      Tally(folder + L"\\" + name, files, folders, bytes);
    } else {
      ++files;
      // Joins the two 32-bit halves of the size: a high part of 1 and a low part of 5 give
      // 4294967301 bytes.
      bytes += (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
}

// The main job's walk: the wizard in English with its defaults, then what it installed,
// as a person would want to read it.
void WalkAndReport(CaseContext& c) {
  const ComScope com;
  ForgetInstallation(DefaultFolder());
  Session session(c.shipped, c.report);
  const auto walk = WalkToProgress(c, session, c.shipped, {}, "walk");
  if (!walk || !WaitRunEnd(c, session, *walk, "walk")) return;
  session.Screenshot("walk-complete");
  CheckFinishedPage(c, *walk);
  CheckPayloadFiles(c, walk->folder);
  int files = 0;
  int folders = 0;
  std::uint64_t bytes = 0;
  // The folder as read from the wizard ends with a backslash, because CheckPayloadFiles joins file
  // names to it directly. Dropping it keeps Tally's paths to a single separator.
  Tally(walk->folder.substr(0, walk->folder.size() - 1), files, folders, bytes);
  // The folder's desktop.ini holds its icon; it is the shell's file, not the product's.
  const bool folderSettings = Exists(walk->folder + L"desktop.ini");
  // The shell's desktop.ini is taken out of the file count, and the top folder, which Tally does
  // not count, is added. For example, 10 files and 2 subfolders with a desktop.ini read "9 files
  // in 3 folders".
  c.report.Note("INSTALLED " + std::to_string(files - (folderSettings ? 1 : 0)) + " files in " +
                std::to_string(folders + 1) + " folders (" + std::to_string(bytes) + " bytes) into " +
                Narrow(walk->folder) + (folderSettings ? ", and the folder's icon in its desktop.ini" : ""));
  c.report.Note("INSTALLED Start-menu group " + Narrow(GroupFolder()) + ": " + Join(FilesIn(GroupFolder())));
  c.report.Note("INSTALLED desktop shortcuts: " + Join(FilesIn(DesktopFolder(), L"Van Torel*.lnk")));
  // This case reports rather than checks, so a missing uninstall key or command key simply leaves
  // its line out.
  if (const auto uninstall = ReadValues(HKEY_LOCAL_MACHINE, kUninstallKey)) {
    for (const auto& [name, value] : *uninstall) {
      c.report.Note("INSTALLED uninstall entry " + Narrow(name) + " = " + Narrow(AsText(value)));
    }
  }
  if (const auto command = ReadValues(HKEY_CLASSES_ROOT, L"vtprojfile\\shell\\open\\command")) {
    // The empty name is the key's default value, which holds the open command.
    if (command->contains(L"")) {
      c.report.Note("INSTALLED file type .vtproj opens with " + Narrow(AsText(command->at(L""))));
    }
  }
  c.report.Note("INSTALLED settings " + Narrow(SettingsFolder()) + ": " + Join(FilesIn(SettingsFolder())));
  LaunchAndCheck(c, session, *walk, "walk-product");
}

void InstallRussianXp(CaseContext& c) {
  Options options;
  options.language = texts::kRussianIndex;
  options.reportedVersion = L"winxp";
  FullInstallation(c, options, "install-russian-xp", false);
}

void InstallWindows10(CaseContext& c) {
  Options options;
  options.reportedVersion = L"win10";
  FullInstallation(c, options, "install-windows-10", false);
}

// A second installation over the first replaces its shortcuts; a shortcut that cannot be
// deleted makes the new one take a numbered name.
void Reinstall(CaseContext& c) {
  const ComScope com;
  ForgetInstallation(DefaultFolder());
  // ForgetInstallation runs once before both rounds, so the second installation lands on top of
  // the first.
  for (int round = 1; round <= 2; ++round) {
    c.report.Note(std::string("installation ").append(std::to_string(round)));
    Session session(c.shipped, c.report);
    const auto walk = WalkToProgress(c, session, c.shipped, {}, "");
    if (!walk || !WaitRunEnd(c, session, *walk, "")) return;
    c.report.Check(WaitLaunchEnabled(*walk), "launch enabled");
    Click(Control(walk->host, ctl::ProgressForm::IPhoneButton1));
    ExpectEnd(c, session);
    // Only the first round can demand a single desktop shortcut; after the second round the
    // read-only one and the numbered one lie side by side.
    CheckShortcuts(c, walk->folder, false, round == 1);
    if (round == 1) {
      // Marking the first round's desktop shortcut read-only keeps the second round from deleting
      // it, which forces the numbered name.
      const std::wstring link = DesktopFolder() + L"\\Van Torel.lnk";
      ::SetFileAttributesW(link.c_str(), FILE_ATTRIBUTE_READONLY);
    }
  }
  // FilesIn returns a sorted set of names, so the comparison is exact: no third shortcut, and
  // neither name missing.
  const std::set<std::wstring> desktop = FilesIn(DesktopFolder(), L"Van Torel*.lnk");
  c.report.Check(desktop == std::set<std::wstring>{L"Van Torel.lnk", L"Van Torel(1).lnk"},
                 "the read-only Van Torel.lnk stays and the new shortcut is Van Torel(1).lnk");
  // The numbered shortcut must still point into the default folder, since both rounds installed
  // there.
  CheckLink(c, DesktopFolder() + L"\\Van Torel(1).lnk", DefaultFolder() + L"VanTorel.exe", DefaultFolder(),
            L"KS Van Torel");
  CheckFrom64BitView(c);
}

void OptionsUnchecked(CaseContext& c) {
  const ComScope com;
  ForgetInstallation(DefaultFolder());
  Session session(c.shipped, c.report);
  Options options;
  // WalkToProgress clicks each shown, checked option box on the destination page until it reads
  // unchecked.
  options.uncheckAll = true;
  const auto walk = WalkToProgress(c, session, c.shipped, options, "");
  if (!walk || !WaitRunEnd(c, session, *walk, "")) return;
  CheckFinishedPage(c, *walk);
  CheckPayloadFiles(c, walk->folder);
  CheckNoShortcuts(c);
  // The settings files must still be written with every option off, with the language left at
  // English.
  CheckSettings(c, texts::kEnglishIndex);
  Click(Control(walk->host, ctl::ProgressForm::IPhoneButton1));
  ExpectEnd(c, session);
}

// A payload with a damaged entry: the page says the installation failed and offers no launch.
void DamagedPayload(CaseContext& c) {
  const ComScope com;
  ForgetInstallation(DefaultFolder());
  // The damaged build is both the program that runs and the setup whose executable name the walk
  // uses.
  Session session(c.damagedBuild, c.report);
  const auto walk = WalkToProgress(c, session, c.damagedBuild, {}, "");
  if (!walk || !WaitRunEnd(c, session, *walk, "")) return;
  session.Screenshot("install-damaged-failed");
  const HWND host = walk->host;
  // IPhoneButton2 is the launch button; after a failed run it must stay off.
  c.report.Check(!IsEnabled(Control(host, ctl::ProgressForm::IPhoneButton2)), "launch stays disabled");
  c.report.Check(!IsShown(Control(host, ctl::ProgressForm::Text3)), "no completion text");
  c.report.Check(!IsShown(Control(host, ctl::ProgressForm::Image1)), "no completion picture");
  // Only the first line of the expected failure text is compared, as the heading; the damaged
  // entry's name is checked separately below.
  const std::string expected = texts::InstallFailedText(texts::kEnglishIndex, kProductWithKS, {});
  const std::wstring heading = W(expected.substr(0, expected.find('\n')));
  const HWND notice = Control(host, ctl::ProgressForm::FailureText);
  const std::wstring failure = Text(notice);
  c.report.Check(IsShown(notice) && failure.starts_with(heading), "the page says the installation failed: " + Narrow(failure));
  c.report.Check(failure.find(L"VanTorel.exe") != std::wstring::npos, "the notice names the damaged entry");
  // The extracted archive must be gone from the temporary folder after a failure too.
  CheckNoTemporaryArchive(c);
  Click(Control(host, ctl::ProgressForm::IPhoneButton1));
  ExpectEnd(c, session);
}

}  // namespace

const std::vector<Case>& InstallCases() {
  // Built once, on the first call, and shared by every later call.
  static const std::vector<Case> cases = {
      {"walk", &WalkAndReport, false},
      {"install-english", &InstallEnglish},
      {"install-russian-xp", &InstallRussianXp},
      {"install-windows-10", &InstallWindows10},
      {"reinstall", &Reinstall},
      {"options-unchecked", &OptionsUnchecked},
      {"damaged-payload", &DamagedPayload},
  };
  return cases;
}

}  // namespace e2e
