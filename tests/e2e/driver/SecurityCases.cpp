// Attacks from outside the program: look-alike system DLLs beside it.
#include <windows.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "Cases.h"
#include "ControlIds.h"
#include "InstallSteps.h"
#include "Steps.h"

namespace e2e {

namespace {

// Libraries that are not known DLLs, so the loader may take them from a program's own
// folder: the setup program draws with msimg32, turns visual styles off with uxtheme and
// shows the licence with msftedit. Each look-alike leaves "<name>.dll.loaded" beside
// itself once loaded.
constexpr std::array<const wchar_t*, 3> kPlantedLibraries = {L"msimg32", L"uxtheme", L"msftedit"};

// Wine takes its own copy of a library it implements even where a file of that name lies
// beside the program, unless told to prefer that file; Windows knows no such preference,
// so without it the case would prove nothing. Wine reads the preference of a program from
// the registry (a WINEDLLOVERRIDES that one Windows program puts in the environment of
// another is not read), and each named program gets it for as long as the scope lasts.
class PreferPlantedLibraries {
 public:
  explicit PreferPlantedLibraries(std::vector<std::wstring> programs) : programs_(std::move(programs)) {
    for (const std::wstring& program : programs_) {
      for (const wchar_t* library : kPlantedLibraries) {
        WriteRegString(HKEY_CURRENT_USER, Key(program), library, L"native,builtin");
      }
    }
  }
  ~PreferPlantedLibraries() {
    for (const std::wstring& program : programs_) ::RegDeleteTreeW(HKEY_CURRENT_USER, Key(program).c_str());
  }
  PreferPlantedLibraries(const PreferPlantedLibraries&) = delete;
  PreferPlantedLibraries& operator=(const PreferPlantedLibraries&) = delete;

 private:
  static std::wstring Key(const std::wstring& program) {
    return L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides";
  }
  std::vector<std::wstring> programs_;
};

// Copies the look-alikes into `folder`; false (and a failed check) when one is missing.
bool PlantLibraries(CaseContext& c, const std::wstring& folder) {
  bool all = true;
  for (const wchar_t* name : kPlantedLibraries) {
    const std::wstring file = std::wstring(name) + L".dll";
    const std::wstring from = c.plantedDlls + L"\\" + file;
    all = c.report.Check(::CopyFileW(from.c_str(), (folder + file).c_str(), FALSE) != 0,
                         "planted " + Narrow(file) + " in " + Narrow(folder)) &&
          all;
  }
  return all;
}

// No look-alike in `folder` was loaded: no marker beside any of them.
void CheckNotLoaded(CaseContext& c, const std::wstring& folder, const std::string& by) {
  for (const wchar_t* name : kPlantedLibraries) {
    const std::wstring file = std::wstring(name) + L".dll";
    const std::wstring marker = folder + file + L".loaded";
    const bool loaded = Exists(marker);
    c.report.Check(!loaded, by + " did not load the planted " + Narrow(file) +
                                (loaded ? " (it was loaded by " + ReadAll(marker) + ")" : ""));
  }
}

struct ProductProgram {
  const wchar_t* file;
  const wchar_t* windowClass;
};

constexpr std::array<ProductProgram, 4> kProductPrograms = {{
    {L"VanTorel.exe", L"KestrovaVanTorelMain"},
    {L"Uninstall.exe", L"KestrovaVanTorelUninstall"},
    {L"Update.exe", L"KestrovaVanTorelUpdate"},
    {L"Help.exe", L"KestrovaVanTorelHelp"},
}};

// Each of the product's programs started from the installation folder, with the
// look-alikes beside them: shown, closed, and nothing loaded.
void CheckProductPrograms(CaseContext& c, const std::wstring& folder) {
  for (const ProductProgram& program : kProductPrograms) {
    const std::string name = Narrow(program.file);
    Session session(Setup{folder + program.file, c.shipped.screensDir}, c.report);
    try {
      session.Start();
      const HWND window = session.WaitWindow(program.windowClass, std::nullopt, 15000);
      ::PostMessageW(window, WM_CLOSE, 0, 0);
      c.report.Check(session.WaitExit(kExitWait).has_value(), name + " showed its window and ended when closed");
    } catch (const Timeout& timeout) {
      c.report.Check(false, name + ": " + timeout.what);
    }
  }
  CheckNotLoaded(c, folder, "the product's programs");
}

// The wizard walked with its defaults to a finished installation, and left.
void Install(CaseContext& c, const Setup& setup) {
  Session session(setup, c.report);
  try {
    const auto walk = WalkToProgress(c, session, setup, {}, "planted");
    if (!walk || !WaitRunEnd(c, session, *walk, "planted")) return;
    CheckFinishedPage(c, *walk);
    CheckPayloadFiles(c, walk->folder);
    Click(Control(walk->host, ctl::ProgressForm::IPhoneButton1));
    ExpectEnd(c, session);
  } catch (const Timeout& timeout) {
    c.report.Check(false, "the installation: " + timeout.what);
  }
}

// The shipped setup program run from a folder that also holds look-alikes of msimg32,
// uxtheme and msftedit, as a downloads folder might: the whole installation runs, and
// none of them is ever loaded. Then the same for the installed product's programs.
void PlantedLibraries(CaseContext& c) {
  if (!c.report.Check(!c.plantedDlls.empty() && IsFolder(c.plantedDlls),
                      "the folder of look-alike libraries is given (--planted-dlls)")) {
    return;
  }
  const ComScope com;
  ForgetInstallation(DefaultFolder());
  const std::wstring downloads = TempFolder() + L"vt-planted-downloads\\";
  RemoveTree(downloads.substr(0, downloads.size() - 1));
  ::CreateDirectoryW(downloads.c_str(), nullptr);
  const Setup setup{downloads + ExeName(c.shipped.exePath), c.shipped.screensDir};
  if (!c.report.Check(::CopyFileW(c.shipped.exePath.c_str(), setup.exePath.c_str(), FALSE) != 0,
                      "the setup program copied into " + Narrow(downloads)) ||
      !PlantLibraries(c, downloads)) {
    return;
  }

  std::vector<std::wstring> programs = {ExeName(setup.exePath)};
  for (const ProductProgram& program : kProductPrograms) programs.emplace_back(program.file);
  const PreferPlantedLibraries preferPlanted(programs);
  Install(c, setup);
  CheckNotLoaded(c, downloads, "the setup program");
  const std::wstring installed = DefaultFolder();
  if (IsFolder(installed) && PlantLibraries(c, installed)) CheckProductPrograms(c, installed);
  RemoveTree(downloads.substr(0, downloads.size() - 1));
}

}  // namespace

const std::vector<Case>& SecurityCases() {
  static const std::vector<Case> cases = {
      {"planted-dlls", PlantedLibraries},
  };
  return cases;
}

}  // namespace e2e
