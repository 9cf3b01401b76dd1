// Runs that fail or are cancelled: what the page tells, and that nothing after the failure
// is registered.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "Cases.h"
#include "ControlIds.h"
#include "InstallSteps.h"
#include "InstallTexts.h"
#include "Steps.h"

namespace e2e {

namespace {

namespace pf = ctl::ProgressForm;

std::wstring KestrovaFolder() { return ProgramFilesFolder() + L"\\Kestrova"; }

// Every file and folder under `folder`, relative to it, folders with a trailing backslash.
void ListTree(const std::wstring& folder, const std::wstring& prefix, std::set<std::wstring>& out) {
  WIN32_FIND_DATAW data{};
  const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.insert(prefix + name + L"\\");
      ListTree(folder + L"\\" + name, prefix + name + L"\\", out);
    } else {
      out.insert(prefix + name);
    }
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
}

bool WriteText(const std::wstring& path, const std::string& text) {
  const tk::UniqueFileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

bool HasDesktopShortcut() { return !FilesIn(DesktopFolder(), L"Van Torel*.lnk").empty(); }
bool HasUninstallEntry() { return ReadValues(HKEY_LOCAL_MACHINE, kUninstallKey).has_value(); }
bool HasFileType() { return ReadValues(HKEY_CLASSES_ROOT, L".vtproj").has_value(); }

// What a product registered after a failure would have left: checked one by one, so the
// log says which step ran although it should not have.
struct Registered {
  bool startMenuGroup = false;
  bool desktopShortcut = false;
  bool uninstallEntry = false;
  bool settings = false;
  bool folderIcon = false;
  bool fileType = false;
};

void CheckRegistered(CaseContext& c, const std::wstring& folder, const Registered& want) {
  const auto say = [](bool there) { return there ? " exists" : " is absent"; };
  c.report.Check(IsFolder(GroupFolder()) == want.startMenuGroup, std::string("the Start-menu group") + say(want.startMenuGroup));
  c.report.Check(HasDesktopShortcut() == want.desktopShortcut, std::string("the desktop shortcut") + say(want.desktopShortcut));
  c.report.Check(HasUninstallEntry() == want.uninstallEntry, std::string("the uninstall entry") + say(want.uninstallEntry));
  const bool settings = Exists(SettingsFolder() + L"\\UParams.vto") ||
                        (Exists(SettingsFolder() + L"\\VanTorelOptions.vto") &&
                         !IsFolder(SettingsFolder() + L"\\VanTorelOptions.vto"));
  c.report.Check(settings == want.settings, std::string("the settings files") + (want.settings ? " exist" : " are absent"));
  c.report.Check(Exists(folder + L"desktop.ini") == want.folderIcon, std::string("the folder icon") + say(want.folderIcon));
  c.report.Check(HasFileType() == want.fileType, std::string("the .vtproj file type") + say(want.fileType));
}

// The notice of a failed run: its first line in the run's language, the expected line
// among the rest, the error sign beside it, and only the way out.
void CheckFailureNotice(CaseContext& c, HWND host, int language, const std::string& expectedLine) {
  const std::string heading = texts::InstallFailedText(language, kProductWithKS, {});
  const std::wstring first = W(heading.substr(0, heading.find('\r')));
  const HWND notice = Control(host, pf::FailureText);
  const std::wstring text = Text(notice);
  c.report.Check(IsShown(notice) && text.starts_with(first), "the page says the installation did not complete: " +
                                                                   Narrow(text));
  c.report.Check(text.find(W(expectedLine)) != std::wstring::npos, "the notice says: " + expectedLine);
  c.report.Check(IsShown(Control(host, pf::FailureIcon)), "an error sign beside the notice");
  c.report.Check(!IsShown(Control(host, pf::Text3)), "no completion text");
  c.report.Check(!IsEnabled(Control(host, pf::IPhoneButton2)), "launch stays disabled");
  c.report.Check(IsEnabled(Control(host, pf::IPhoneButton1)), "exit is enabled");
}

// Walks a failing run to its end and leaves through Exit; `prepare` runs on the
// destination page, before Install.
struct FailedRun {
  int language = texts::kEnglishIndex;
  std::string screenshot;
  std::string expectedLine;
  Registered registered;
};

void RunToFailure(CaseContext& c, const FailedRun& run) {
  Session session(c.shipped, c.report);
  Options options;
  options.language = run.language;
  const auto walk = WalkToProgress(c, session, c.shipped, options, "");
  if (!walk || !WaitRunEnd(c, session, *walk, "")) return;
  session.Screenshot(run.screenshot);
  CheckFailureNotice(c, walk->host, run.language, run.expectedLine);
  CheckRegistered(c, walk->folder, run.registered);
  CheckNoTemporaryArchive(c);
  Click(Control(walk->host, pf::IPhoneButton1));
  ExpectEnd(c, session);
}

// A file stands where the Start-menu group goes: phase 3 stops there, so no desktop
// shortcut, no uninstall entry and nothing of the completion is written.
void StartMenuGroupBlocked(CaseContext& c) {
  const ComScope com;
  ForgetInstallation(DefaultFolder());
  const std::wstring group = GroupFolder();
  if (!c.report.Check(WriteText(group, "in the way"), "a file planted at " + Narrow(group))) return;
  RunToFailure(c, {texts::kEnglishIndex, "fail-start-menu",
                   texts::RunFailureMessage(texts::kEnglishIndex, texts::TRunFailure::StartMenuGroup), {}});
  ::DeleteFileW(group.c_str());
}

// A folder stands where a settings file goes: the shortcuts and the uninstall entry came
// before, the rest of the completion does not run. In Russian: every word of the notice
// in the chosen language.
void SettingsBlockedRussian(CaseContext& c) {
  const ComScope com;
  ForgetInstallation(DefaultFolder());
  const std::wstring blocker = SettingsFolder() + L"\\VanTorelOptions.vto";
  ::SHCreateDirectoryExW(nullptr, blocker.c_str(), nullptr);
  if (!c.report.Check(IsFolder(blocker), "a folder planted at " + Narrow(blocker))) return;
  Registered phase3;
  phase3.startMenuGroup = true;
  phase3.desktopShortcut = true;
  phase3.uninstallEntry = true;
  const std::string line = texts::RunFailureMessage(texts::kRussianIndex, texts::TRunFailure::SettingsFiles);
  RunToFailure(c, {texts::kRussianIndex, "fail-settings-russian", line, phase3});
  RemoveTree(SettingsFolder());
}

// A folder stands where the temporary archive goes: nothing is extracted or registered.
void TemporaryArchiveBlocked(CaseContext& c) {
  const ComScope com;
  ForgetInstallation(DefaultFolder());
  const std::wstring blocker = TempFolder() + L"Setup_files.zip";
  // A folder with something in it: an empty one would simply be replaced.
  ::CreateDirectoryW(blocker.c_str(), nullptr);
  if (!c.report.Check(IsFolder(blocker) && WriteText(blocker + L"\\kept.txt", "kept"),
                      "a folder with a file planted at " + Narrow(blocker))) {
    return;
  }
  Session session(c.shipped, c.report);
  const auto walk = WalkToProgress(c, session, c.shipped, {}, "");
  if (walk && WaitRunEnd(c, session, *walk, "")) {
    session.Screenshot("fail-temporary-archive");
    CheckFailureNotice(c, walk->host, texts::kEnglishIndex,
                       texts::RunFailureMessage(texts::kEnglishIndex, texts::TRunFailure::TemporaryArchive));
    CheckRegistered(c, walk->folder, {});
    c.report.Check(!Exists(walk->folder + L"VanTorel.exe"), "nothing was extracted");
    c.report.Check(Exists(blocker + L"\\kept.txt"), "the folder in the way is left alone");
    Click(Control(walk->host, pf::IPhoneButton1));
    ExpectEnd(c, session);
  }
  RemoveTree(blocker);
}

// A destination the user cannot write (C:\Locked, which the harness links to a folder
// the system lets no one add to): the page names the folder and registers nothing.
void DestinationNotWritable(CaseContext& c) {
  const ComScope com;
  ForgetInstallation(DefaultFolder());
  const std::wstring parent = L"C:\\Locked";
  if (!c.report.Check(IsFolder(parent), "the harness made " + Narrow(parent))) return;
  Session session(c.shipped, c.report);
  Options options;
  options.onDestinationPage = [&](HWND host) {
    Click(Control(host, ctl::FolderForm::Button1));
    const HWND browser = session.WaitDialog();
    c.report.Check(session.SelectInFolderBrowser(browser, parent), "folder browser: " + Narrow(parent) + " selected");
    ::Sleep(300);
    Answer(browser, IDOK);
    session.WaitUntil([&] { return !session.FindDialog(); }, 5000);
    c.report.Equal(Text(Control(host, ctl::FolderForm::DirectoryLabel)), parent + L"\\", "extraction root");
  };
  const auto walk = WalkToProgress(c, session, c.shipped, options, "");
  if (!walk || !WaitRunEnd(c, session, *walk, "")) return;
  session.Screenshot("fail-destination");
  CheckFailureNotice(c, walk->host, texts::kEnglishIndex,
                     texts::AccessPermissionsMessage(texts::kEnglishIndex, Narrow(parent + L"\\")));
  CheckRegistered(c, walk->folder, {});
  CheckNoTemporaryArchive(c);
  Click(Control(walk->host, pf::IPhoneButton1));
  ExpectEnd(c, session);
}

// Starts the large test payload, waits until the extraction is under way, closes the
// window and confirms: the run must stop, take back what it made and register nothing.
bool CancelMidway(CaseContext& c, Session& session, std::wstring& folder) {
  const auto walk = WalkToProgress(c, session, c.largeBuild, {}, "");
  if (!walk) return false;
  folder = walk->folder;
  const HWND host = walk->host;
  const bool started = session.WaitUntil([&] { return GaugePosition(host) >= 5; }, kRunTimeout);
  const int at = GaugePosition(host);
  if (!c.report.Check(started && at < 90, "the extraction is under way: gauge at " + std::to_string(at))) return false;
  // Closed at once: a screenshot taken first can last longer under emulation
  // than the rest of the extraction. The picture shows the question instead.
  Close(host);
  const HWND question = session.WaitDialog();
  c.report.Check(GaugePosition(host) < 97, "still extracting when the question came");
  session.Screenshot("cancel-midway");
  Answer(question, IDYES);
  ExpectEnd(c, session);
  return true;
}

void CancelDuringExtraction(CaseContext& c) {
  if (!c.report.Check(!c.largeBuild.exePath.empty(), "the large test setup program was given (--large-setup)")) return;
  const ComScope com;
  ForgetInstallation(DefaultFolder());
  RemoveTree(KestrovaFolder());

  c.report.Note("cancel with nothing there before");
  {
    Session session(c.largeBuild, c.report);
    std::wstring folder;
    if (!CancelMidway(c, session, folder)) return;
    CheckRegistered(c, folder, {});
    c.report.Check(!Exists(KestrovaFolder()), "the folders the run made are gone: " + Narrow(KestrovaFolder()));
    CheckNoTemporaryArchive(c);
  }

  c.report.Note("cancel over files that were there before");
  const std::wstring folder = DefaultFolder();
  ::SHCreateDirectoryExW(nullptr, (folder + L"Filler").c_str(), nullptr);
  const std::wstring late = folder + L"Filler\\Filler 048.txt";  // the last entry: never reached
  const std::wstring own = folder + L"My notes.txt";             // no entry of the archive
  c.report.Check(WriteText(late, "planted late") && WriteText(own, "mine"), "files planted in the folder");
  {
    Session session(c.largeBuild, c.report);
    std::wstring walked;
    if (!CancelMidway(c, session, walked)) return;
  }
  CheckRegistered(c, folder, {});
  c.report.Equal(W(ReadAll(late)), L"planted late", "a file the run never reached is untouched");
  c.report.Equal(W(ReadAll(own)), L"mine", "a file of the user's own stays");
  std::set<std::wstring> left;
  ListTree(folder.substr(0, folder.size() - 1), L"", left);
  const std::set<std::wstring> expected = {L"Filler\\", L"Filler\\Filler 048.txt", L"My notes.txt"};
  c.report.Check(left == expected, "only what was there before is left: " + Join(left));
  CheckNoTemporaryArchive(c);
  RemoveTree(KestrovaFolder());
}

}  // namespace

const std::vector<Case>& FailureCases() {
  static const std::vector<Case> cases = {
      {"fail-start-menu", &StartMenuGroupBlocked},
      {"fail-settings-russian", &SettingsBlockedRussian},
      {"fail-temporary-archive", &TemporaryArchiveBlocked},
      {"fail-destination", &DestinationNotWritable},
      {"cancel-extraction", &CancelDuringExtraction},
  };
  return cases;
}

}  // namespace e2e
