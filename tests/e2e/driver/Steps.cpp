/*
 * Shared steps for end-to-end runs of the setup wizard. Each step takes a CaseContext and records
 * passes and failures in its report. They read window texts, client sizes, focus and check states
 * through the control IDs in ControlIds.h, while Session drives the process by waiting for
 * windows, dialogs and exit. A run waits for the language window, checks it, presses OK to reach
 * the wizard host, then checks the host's pages and finally expects the program to end with code
 * 0.
 */
#include "Steps.h"

#include <array>

#include "ControlIds.h"

namespace e2e {

namespace {
// One wizard page's step bar: the control ID of the bar, which of its three steps that page marks
// active, and the page name used in check messages.
struct PageSteps {
  int stepBarId;
  int activeStep;
  const char* page;
};

// The welcome, licence and destination pages each carry their own copy of the three-step bar, with
// steps 0, 1 and 2 active in turn.
constexpr std::array<PageSteps, 3> kStepBars = {{
    {ctl::InstallationWelcomeForm::AdvSmoothStepControl, 0, "welcome"},
    {ctl::LicenseForm::AdvSmoothStepControl, 1, "licence"},
    {ctl::FolderForm::AdvSmoothStepControl, 2, "destination"},
}};

}  // namespace

std::wstring W(std::string_view utf8) { return Widen(utf8); }

// Takes the text after the last backslash, so L"C:\\dl\\setup.exe" gives L"setup.exe". With no
// backslash, npos + 1 wraps to 0 and the whole path is returned.
std::wstring ExeName(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

// A program's first start in a fresh prefix, under emulation on a loaded machine, can take
// far longer than a window usually does.
HWND WaitLanguageWindow(Session& session) { return session.WaitWindow(kWindowClass, L"Install Language", 30000); }

// Polls in 50 ms slices until kExitWait has passed, watching for dialogs all the while. Any dialog
// seen, even one that is gone by the end, fails the "no question" check.
void ExpectEndWithoutQuestion(CaseContext& c, Session& session) {
  bool asked = false;
  const auto code = [&]() -> std::optional<DWORD> {
    const unsigned long long deadline = ::GetTickCount64() + kExitWait;
    while (::GetTickCount64() < deadline) {
      // The dialog is looked for before each exit wait, so a dialog seen in the last slice before
      // exit is still counted.
      if (session.FindDialog()) asked = true;
      if (auto exit = session.WaitExit(50)) return exit;
    }
    return std::nullopt;
  }();
  c.report.Check(!asked, "no question was asked");
  c.report.Check(code.has_value(), "the setup program ended");
  // The exit code is checked only when the program ended. A timeout gives one failed check, not
  // two.
  if (code) c.report.Check(*code == 0, "exit code " + std::to_string(*code));
}

// Makes a single wait for up to kExitWait and does not watch for dialogs.
void ExpectEnd(CaseContext& c, Session& session) {
  const auto code = session.WaitExit(kExitWait);
  c.report.Check(code.has_value(), "the setup program ended");
  if (code) c.report.Check(*code == 0, "exit code " + std::to_string(*code));
}

void CheckLanguageWindow(CaseContext& c, HWND window, std::string_view versionName) {
  namespace id = ctl::LanguageForm;
  Report& r = c.report;
  const SIZE client = ClientSize(window);
  // The expected size is the one at 96 DPI, so at other scalings this check fails.
  r.Check(client.cx == 403 && client.cy == 197,
          "client area " + std::to_string(client.cx) + " x " + std::to_string(client.cy) + " (403 x 197 at 96 DPI)");
  r.Equal(Text(Control(window, id::sLabelFX1)), L"Please select the language:", "prompt");
  r.Equal(Text(Control(window, id::IPhoneButton2)), L"OK", "OK button");
  r.Equal(Text(Control(window, id::IPhoneButton1)), L"Cancel", "Cancel button");
  const HWND combo = Control(window, id::spLanguageComboBox);
  r.Check(ComboCount(combo) == 2, "two languages offered");
  r.Equal(ComboItem(combo, 0), L"Русский", "item 0");
  r.Equal(ComboItem(combo, 1), L"English (USA)", "item 1");
  r.Check(ComboSelection(combo) == 1, "English is preselected (item " + std::to_string(ComboSelection(combo)) + ")");
  const HWND label2 = Control(window, id::Label2);
  // Label2 stays hidden yet must still hold the Windows version name the caller passes in.
  r.Check(!IsShown(label2), "Label2 is hidden");
  r.Equal(Text(label2), W(versionName), "Windows version name in Label2");
  r.Check(FocusOf(window) == Control(window, id::sEdit1), "sEdit1 has the focus");
}

void CheckWizardTexts(CaseContext& c, HWND host, const texts::TWizardTexts& t) {
  Report& r = c.report;
  r.Equal(Text(host), W(t.LogoCaption), "host caption");
  {
    namespace id = ctl::InstallationWelcomeForm;
    r.Equal(Text(Control(host, id::IPhoneButton1)), W(t.Welcome.IPhoneButton1), "welcome cancel");
    r.Equal(Text(Control(host, id::IPhoneButton2)), W(t.Welcome.IPhoneButton2), "welcome next");
    r.Equal(Text(Control(host, id::IPhoneButton3)), W(t.Welcome.IPhoneButton3), "welcome description");
  }
  // Every page bar is checked for all three steps. A step before the page's active step shows its
  // Processed texts, the active step its Active texts and later steps their Inactive texts. On the
  // licence bar (active step 1), step 0 is Processed, step 1 Active and step 2 Inactive.
  for (const PageSteps& bar : kStepBars) {
    for (int step = 0; step < 3; ++step) {
      const texts::TStepTexts& texts = t.Steps[static_cast<std::size_t>(step)];
      const texts::TStepContent& shown =
          step < bar.activeStep ? texts.Processed : step == bar.activeStep ? texts.Active : texts.Inactive;
      const std::string where = std::string(bar.page) + " step " + std::to_string(step + 1);
      r.Equal(Text(Control(host, ctl::StepCaptionId(bar.stepBarId, step))), W(shown.Caption), where + " caption");
      r.Equal(Text(Control(host, ctl::StepDescriptionId(bar.stepBarId, step))), W(shown.Description),
              where + " description");
    }
  }
  {
    namespace id = ctl::LicenseForm;
    r.Equal(Text(Control(host, id::IPhoneButton1)), W(t.License.IPhoneButton1), "licence cancel");
    r.Equal(Text(Control(host, id::IPhoneButton2)), W(t.License.IPhoneButton2), "licence accept");
    r.Equal(Text(Control(host, id::IPhoneButton3)), W(t.License.IPhoneButton3), "licence back");
    r.Equal(Text(Control(host, id::Text6)), W(t.License.Text6), "licence Text6");
    r.Equal(Text(Control(host, id::Text7)), W(t.License.Text7), "licence Text7");
  }
  {
    namespace id = ctl::FolderForm;
    r.Equal(Text(Control(host, id::IPhoneButton1)), W(t.Folder.IPhoneButton1), "destination cancel");
    r.Equal(Text(Control(host, id::IPhoneButton2)), W(t.Folder.IPhoneButton2), "destination install");
    r.Equal(Text(Control(host, id::IPhoneButton3)), W(t.Folder.IPhoneButton3), "destination back");
    r.Equal(Text(Control(host, id::Text6)), W(t.Folder.Text6), "destination Text6");
    r.Equal(Text(Control(host, id::Text7)), W(t.Folder.Text7), "destination Text7");
    r.Equal(Text(Control(host, id::Text8)), W(t.Folder.Text8), "destination Text8");
    r.Equal(Text(Control(host, id::GroupBox1)), W(t.Folder.GroupBox1), "destination GroupBox1");
    r.Equal(Text(Control(host, id::Button1)), W(t.Folder.Button1), "destination browse");
    r.Equal(Text(Control(host, id::CheckBox1)), W(t.Folder.CheckBox1), "destination CheckBox1");
    r.Equal(Text(Control(host, id::CheckBox2)), W(t.Folder.CheckBox2), "destination CheckBox2");
    r.Equal(Text(Control(host, id::CheckBox3)), W(t.Folder.CheckBox3), "destination CheckBox3");
    r.Equal(Text(Control(host, id::CheckBox5)), W(t.Folder.CheckBox5), "destination CheckBox5");
  }
  {
    namespace id = ctl::ProgressForm;
    r.Equal(Text(Control(host, id::IPhoneButton1)), W(t.Progress.IPhoneButton1), "progress exit");
    r.Equal(Text(Control(host, id::IPhoneButton2)), W(t.Progress.IPhoneButton2), "progress launch");
    r.Equal(Text(Control(host, id::Text3)), W(t.Progress.Text3), "progress Text3");
    // Both progress buttons must be disabled at the moment the texts are checked.
    r.Check(!IsEnabled(Control(host, id::IPhoneButton1)) && !IsEnabled(Control(host, id::IPhoneButton2)),
            "progress buttons disabled");
  }
}

void CheckDestinationDefaults(CaseContext& c, HWND host, bool windowsXp) {
  namespace id = ctl::FolderForm;
  Report& r = c.report;
  const std::wstring programFiles = ProgramFilesFolder();
  r.Equal(Text(Control(host, id::spDirectoryEdit)), programFiles + L"\\Kestrova\\Kestrova Van Torel\\",
          "installation folder");
  r.Equal(Text(Control(host, id::DirectoryLabel)), programFiles + L"\\Kestrova\\", "extraction root");
  const HWND box1 = Control(host, id::CheckBox1);
  const HWND box2 = Control(host, id::CheckBox2);
  const HWND box3 = Control(host, id::CheckBox3);
  const HWND box5 = Control(host, id::CheckBox5);
  r.Check(IsShown(box1) && CheckState(box1) == BST_CHECKED, "desktop shortcut shown and checked");
  r.Check(IsShown(box2) && CheckState(box2) == BST_CHECKED, "Start-menu group shown and checked");
  // On XP the quick-launch box is offered and the taskbar pin is hidden; elsewhere it is the other
  // way round.
  if (windowsXp) {
    r.Check(IsShown(box3) && CheckState(box3) == BST_CHECKED, "XP: quick launch shown and checked");
    r.Check(!IsShown(box5), "XP: taskbar pin hidden");
  } else {
    r.Check(!IsShown(box3) && CheckState(box3) == BST_UNCHECKED, "quick launch hidden and unchecked");
    r.Check(IsShown(box5) && CheckState(box5) == BST_CHECKED, "taskbar pin shown and checked");
    // The taskbar pin must sit at the same screen top-left corner as the hidden quick-launch box,
    // taking over its row.
    const RECT r3 = ScreenRect(box3);
    const RECT r5 = ScreenRect(box5);
    r.Check(r3.left == r5.left && r3.top == r5.top, "taskbar pin took the quick-launch row");
  }
}

// Clicks OK (IPhoneButton2) and waits for the host window titled with the logo caption. The check
// that follows records a pass once WaitWindow has returned.
HWND PressOk(CaseContext& c, Session& session, HWND language, std::string_view logoCaption) {
  Click(Control(language, ctl::LanguageForm::IPhoneButton2));
  const HWND host = session.WaitWindow(kWindowClass, W(logoCaption));
  c.report.Check(true, "the wizard host is shown");
  const SIZE client = ClientSize(host);
  c.report.Check(client.cx == 712 && client.cy == 476,
                 "host client area " + std::to_string(client.cx) + " x " + std::to_string(client.cy));
  // The language window is not closed: it is moved off-screen to top -5000 and disabled while the
  // host is shown.
  c.report.Check(ScreenRect(language).top == -5000, "language window moved to top -5000");
  c.report.Check(!IsEnabled(language), "language window disabled while the host runs");
  return host;
}

// True once the window is shown within timeoutMs, as decided by session.WaitUntil.
bool WaitShown(Session& session, HWND window, DWORD timeoutMs) {
  return session.WaitUntil([&] { return IsShown(window); }, timeoutMs);
}


std::string ReadAll(const std::wstring& path) {
  // The file is opened sharing read and write, so a file another process still holds open for
  // writing can be read.
  const tk::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
  // A file that cannot be opened reads as an empty string.
  if (!file) return {};
  // Makes one ReadFile of at most 65536 bytes; anything beyond that is not returned.
  std::string data(1 << 16, '\0');
  DWORD got = 0;
  ::ReadFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
  // Trimmed to the bytes actually read, so a failed read leaves got at 0 and yields an empty
  // string.
  data.resize(got);
  return data;
}

}  // namespace e2e
