/*
 * Defines the wizard's end-to-end cases. Each case starts the setup program in a Session, drives
 * its windows by control id with clicks, keystrokes and dialog answers, and records every
 * expectation in c.report. Most cases first clear the reported Windows version, wait for the
 * language window, then press OK to reach the host window and walk its welcome, licence,
 * destination and progress containers. A case that leaves the program running ends it through the
 * cancel question and ExpectEnd, or through ExpectEndWithoutQuestion where no question may appear.
 * WizardCases names these cases, and AllCases joins them with the other case groups.
 */
#include "Cases.h"

#include <array>
#include <optional>

#include "ControlIds.h"
#include "InstallTexts.h"
#include "Steps.h"

namespace e2e {

namespace {

// --- cases --------------------------------------------------------------------------------

void LanguageWindow(CaseContext& c) {
  // Clears any version override left by an earlier case, so the language window shows the system's
  // own name, which CheckLanguageWindow expects to be Windows 7.
  SetReportedVersion(ExeName(c.shipped.exePath), std::nullopt);
  Session session(c.shipped, c.report);
  session.Start();
  const HWND window = WaitLanguageWindow(session);
  CheckLanguageWindow(c, window, "Windows 7");
  session.Screenshot("language-window");
  c.report.Note("the close box");
  // Closing the language window with its close box must end the program without any cancel
  // question.
  Close(window);
  ExpectEndWithoutQuestion(c, session);
}

// Unlike most cases, this one does not reset the reported version first. It picks Russian before
// pressing IPhoneButton1, so the language window's cancel button must end the program without a
// question whichever language is chosen.
void LanguageCancel(CaseContext& c) {
  Session session(c.shipped, c.report);
  session.Start();
  const HWND window = WaitLanguageWindow(session);
  ComboSelect(Control(window, ctl::LanguageForm::spLanguageComboBox), texts::kRussianIndex);
  Click(Control(window, ctl::LanguageForm::IPhoneButton1));
  ExpectEndWithoutQuestion(c, session);
}

void English(CaseContext& c) {
  SetReportedVersion(ExeName(c.shipped.exePath), std::nullopt);
  Session session(c.shipped, c.report);
  session.Start();
  const HWND language = WaitLanguageWindow(session);
  // The dereference assumes WizardTextsFor has texts for English with this product. The same texts
  // give the host caption that PressOk waits for.
  const auto t = *texts::WizardTextsFor(texts::kEnglishIndex, kProductWithKS);
  const HWND host = PressOk(c, session, language, t.LogoCaption);
  // The splash clock starts once PressOk has returned with the host. Later timings in this case
  // are measured from here, so they include any delay in finding the host.
  const unsigned long long shownAt = ::GetTickCount64();
  CheckWizardTexts(c, host, t);
  CheckDestinationDefaults(c, host, false);

  const HWND welcome = Control(host, ctl::LogoForm::InstallWelcomeFormContainer);
  // Checked at once, before any wait, so it shows that the welcome container is hidden at the very
  // start of the splash.
  c.report.Check(!IsShown(welcome), "no page during the splash");
  // Waits until more than 2 s of the splash have passed, with a 3 s limit, so the screenshot
  // catches the splash mid-way.
  session.WaitUntil([&] { return ::GetTickCount64() - shownAt > 2000; }, 3000);
  session.Screenshot("english-splash");

  c.report.Note("the host's close box during the splash");
  Close(host);
  const HWND question = session.WaitDialog();
  c.report.Equal(Text(question), L"Kestrova Van Torel Setup", "box caption");
  c.report.Equal(DialogText(question), L"Are you sure you want to quit KS Van Torel Setup ?", "cancel question");
  // Both Yes and No must exist in the box. A lone OK button would fail here.
  c.report.Check(::GetDlgItem(question, IDYES) && ::GetDlgItem(question, IDNO), "Yes and No buttons");
  session.Screenshot("english-cancel-question");
  Answer(question, IDNO);
  // FindDialog must come back empty within 5 s, showing that the box really closed after No.
  c.report.Check(session.WaitUntil([&] { return !session.FindDialog(); }, 5000), "No closes the box");
  c.report.Check(WaitShown(session, welcome, 10000), "after No the splash goes on to the welcome page");
  const double seconds = static_cast<double>(::GetTickCount64() - shownAt) / 1000.0;
  // Worked bounds: the splash must not end before about 4.5 s, and the welcome page must be up
  // within 12 s of shownAt. For example, 2.1 s to answer plus the rest of the splash giving 5.3 s
  // passes, while 3.9 s fails.
  c.report.Check(seconds > 4.5 && seconds < 12.0, "welcome page after " + std::to_string(seconds) + " s");
  session.Screenshot("english-welcome");

  // Closing the host a second time, now on the welcome page, brings the cancel question again. Yes
  // must end the program.
  Close(host);
  Answer(session.WaitDialog(), IDYES);
  ExpectEnd(c, session);
}

void Russian(CaseContext& c) {
  SetReportedVersion(ExeName(c.shipped.exePath), std::nullopt);
  Session session(c.shipped, c.report);
  session.Start();
  const HWND language = WaitLanguageWindow(session);
  // Russian must be chosen before OK is pressed, so the host, its texts and the cancel question
  // are all in Russian.
  ComboSelect(Control(language, ctl::LanguageForm::spLanguageComboBox), texts::kRussianIndex);
  const auto t = *texts::WizardTextsFor(texts::kRussianIndex, kProductWithKS);
  const HWND host = PressOk(c, session, language, t.LogoCaption);
  CheckWizardTexts(c, host, t);
  // The same question is expected both from the welcome page's cancel button and later from the
  // destination page's cancel button.
  const std::wstring question = L"Вы уверены, что хотите отменить установку KS Van Torel ?";

  const HWND welcome = Control(host, ctl::LogoForm::InstallWelcomeFormContainer);
  const HWND license = Control(host, ctl::LogoForm::LicenseFormContainer);
  const HWND folder = Control(host, ctl::LogoForm::FolderFormContainer);
  // If the welcome page never appears, the case stops here, because every later step needs it.
  if (!c.report.Check(WaitShown(session, welcome, 12000), "welcome page after the splash")) return;
  session.Screenshot("russian-welcome");

  Click(Control(host, ctl::InstallationWelcomeForm::IPhoneButton1));
  HWND box = session.WaitDialog();
  c.report.Equal(DialogText(box), question, "welcome: cancel question");
  session.Screenshot("russian-cancel-question");
  Answer(box, IDNO);
  c.report.Check(session.WaitUntil([&] { return !session.FindDialog(); }, 5000), "No closes the box");
  // After No, the welcome page must still be actually visible, not merely flagged as shown.
  c.report.Check(IsReallyVisible(welcome), "No keeps the welcome page");

  // The Russian description, in code page 1251.
  const std::wstring description = c.shipped.exePath.substr(0, c.shipped.exePath.find_last_of(L'\\') + 1) +
                                   L"Description.txt";
  ::DeleteFileW(description.c_str());
  // The old file was deleted just before this click, so any Description.txt found afterwards was
  // written by this press. If the program path has no backslash, find_last_of gives npos, npos + 1
  // wraps to 0, and the path becomes a bare Description.txt.
  Click(Control(host, ctl::InstallationWelcomeForm::IPhoneButton3));
  // Waits for more than 100 bytes rather than for the file to exist, so a file that is still being
  // written is not read too early.
  const bool described = session.WaitUntil([&] { return ReadAll(description).size() > 100; }, 5000);
  const std::string russianText = ReadAll(description);
  // "настольное приложение" in code page 1251
  constexpr std::string_view kPhrase = "\xED\xE0\xF1\xF2\xEE\xEB\xFC\xED\xEE\xE5 \xEF\xF0\xE8\xEB\xEE\xE6\xE5\xED\xE8\xE5";
  // The phrase is searched for as raw bytes, so the check passes only when the file holds those
  // code page bytes and not another encoding of the same words.
  const bool cp1251 = russianText.find(kPhrase) != std::string::npos;
  c.report.Check(described && cp1251, "Description.txt is the Russian one, in code page 1251");
  // The lambda waits up to 8 s for a window of class Notepad and yields nullptr if none opens. In
  // that case no screenshot is taken and no close is posted.
  if (HWND viewer = [&] {
        HWND found = nullptr;
        session.WaitUntil([&] { return (found = ::FindWindowW(L"Notepad", nullptr)) != nullptr; }, 8000);
        return found;
      }()) {
    session.Screenshot("russian-description");
    ::PostMessageW(viewer, WM_CLOSE, 0, 0);
  }

  Click(Control(host, ctl::InstallationWelcomeForm::IPhoneButton2));
  // Next must both show the licence container and hide the welcome one.
  c.report.Check(WaitShown(session, license, 5000) && !IsShown(welcome), "next shows the licence page");
  // Only the first 40 characters go into the report message, to keep it short.
  const std::wstring document = Text(Control(host, ctl::LicenseForm::rve));
  c.report.Check(document.starts_with(L"Лицензионное соглашение"),
                 "licence document is the Russian one: " + Narrow(document.substr(0, 40)));
  session.Screenshot("russian-license");

  Click(Control(host, ctl::LicenseForm::IPhoneButton2));
  // Accept must show the destination container and hide the licence container. The destination
  // defaults are then checked with false, the same flag the English case passes.
  c.report.Check(WaitShown(session, folder, 5000) && !IsShown(license), "accept shows the destination page");
  CheckDestinationDefaults(c, host, false);
  session.Screenshot("russian-folder");

  // Records the folder text so it can be shown that cancelling the folder browser leaves the text
  // unchanged.
  const std::wstring folderBefore = Text(Control(host, ctl::FolderForm::spDirectoryEdit));
  Click(Control(host, ctl::FolderForm::Button1));
  box = session.WaitDialog();
  // The folder browser is found as a dialog box, and its caption must be the Russian one.
  c.report.Equal(Text(box), L"Выберите папку", "folder browser caption");
  session.Screenshot("russian-browse");
  Answer(box, IDCANCEL);
  c.report.Check(session.WaitUntil([&] { return !session.FindDialog(); }, 5000), "the folder browser closes");
  c.report.Equal(Text(Control(host, ctl::FolderForm::spDirectoryEdit)), folderBefore,
                 "cancelled browsing keeps the folder");

  // Back from the destination page, then accept again, checks that the licence page still leads
  // forward after a return.
  Click(Control(host, ctl::FolderForm::IPhoneButton3));
  c.report.Check(WaitShown(session, license, 5000) && !IsShown(folder), "back shows the licence page");
  Click(Control(host, ctl::LicenseForm::IPhoneButton2));
  c.report.Check(WaitShown(session, folder, 5000), "accept again");

  Click(Control(host, ctl::FolderForm::IPhoneButton1));
  box = session.WaitDialog();
  c.report.Equal(DialogText(box), question, "destination: cancel question");
  // Yes to the destination page's cancel question must end the program.
  Answer(box, IDYES);
  ExpectEnd(c, session);
}

void WindowsXp(CaseContext& c) {
  // The winxp override must already be in place when the program starts. It is cleared once the
  // first window is up, so later starts are not affected.
  SetReportedVersion(ExeName(c.shipped.exePath), L"winxp");
  Session session(c.shipped, c.report);
  session.Start();
  const HWND language = WaitLanguageWindow(session);
  SetReportedVersion(ExeName(c.shipped.exePath), std::nullopt);
  const HWND label2 = Control(language, ctl::LanguageForm::Label2);
  c.report.Equal(Text(label2), L"Windows XP", "Windows version name in Label2");
  const auto t = *texts::WizardTextsFor(texts::kEnglishIndex, kProductWithKS);
  const HWND host = PressOk(c, session, language, t.LogoCaption);
  // Passing true asks CheckDestinationDefaults for the destination defaults that apply under
  // Windows XP.
  CheckDestinationDefaults(c, host, true);
  Close(host);
  Answer(session.WaitDialog(), IDYES);
  ExpectEnd(c, session);
}

void Windows10(CaseContext& c) {
  SetReportedVersion(ExeName(c.shipped.exePath), L"win10");
  Session session(c.shipped, c.report);
  session.Start();
  const HWND language = WaitLanguageWindow(session);
  // Cleared as soon as the language window exists, because the version name has already been shown
  // by then.
  SetReportedVersion(ExeName(c.shipped.exePath), std::nullopt);
  // The manifest declares nothing after Windows 8, so a later system reports 6.2.
  c.report.Equal(Text(Control(language, ctl::LanguageForm::Label2)), L"Windows 8", "Windows version name in Label2");
  // IPhoneButton1 on the language window ends the program without a question, as in
  // LanguageCancel.
  Click(Control(language, ctl::LanguageForm::IPhoneButton1));
  ExpectEndWithoutQuestion(c, session);
}

void Windows2000(CaseContext& c) {
  SetReportedVersion(ExeName(c.shipped.exePath), L"win2k");
  Session session(c.shipped, c.report);
  session.Start();
  // Under the win2k override, the first thing expected is a message box, not the language window.
  const HWND box = session.WaitDialog();
  SetReportedVersion(ExeName(c.shipped.exePath), std::nullopt);
  c.report.Equal(Text(box), L"Kestrova Van Torel Setup", "box caption");
  c.report.Equal(DialogText(box), L"This operating system is not supported", "system check");
  // The box must have an OK button and no No button.
  c.report.Check(::GetDlgItem(box, IDOK) != nullptr && ::GetDlgItem(box, IDNO) == nullptr, "one OK button");
  session.Screenshot("windows-2000-system-box");
  Answer(box, IDOK);
  // An administrator passes the second check: no further box, and the program ends.
  bool another = false;
  // Polls in 50 ms steps until the program exits or kExitWait runs out. At each step it looks for
  // a dialog other than the first box, and any one found sets another. The result is the exit
  // code, or nullopt if the program never exits.
  const auto code = [&]() -> std::optional<DWORD> {
    const unsigned long long deadline = ::GetTickCount64() + kExitWait;
    while (::GetTickCount64() < deadline) {
      if (session.FindDialog({box})) another = true;
      if (auto exit = session.WaitExit(50)) return exit;
    }
    return std::nullopt;
  }();
  // The shipped build is started here with nothing passed to Start, and it must show no
  // administrator box.
  c.report.Check(!another, "no administrator box for an administrator");
  // The case fails both when the program does not exit in time and when it exits with a code other
  // than 0.
  c.report.Check(code.has_value() && *code == 0, "the setup program ended");
}

void Windows2000NotAdministrator(CaseContext& c) {
  // Uses the test build, whose Start receives VT_E2E_NOT_ADMIN=1, so that both checks can be seen
  // one after the other.
  SetReportedVersion(ExeName(c.testBuild.exePath), L"win2k");
  Session session(c.testBuild, c.report);
  session.Start({L"VT_E2E_NOT_ADMIN=1"});
  const HWND first = session.WaitDialog();
  SetReportedVersion(ExeName(c.testBuild.exePath), std::nullopt);
  c.report.Equal(DialogText(first), L"This operating system is not supported", "first box: system check");
  Answer(first, IDOK);
  // The first box is excluded, so the wait of up to 10 s returns only a new box. A first box that
  // is still closing cannot be taken for the second.
  const HWND second = session.WaitDialog(10000, {first});
  c.report.Equal(Text(second), L"Kestrova Van Torel Setup", "box caption");
  // The expected text has a carriage return followed by spaces inside it, and it must match
  // exactly.
  c.report.Equal(DialogText(second), L"You must be an administrator of this PC\r       to install KS Van Torel !",
                 "second box: administrator check");
  session.Screenshot("windows-2000-admin-box");
  Answer(second, IDOK);
  ExpectEnd(c, session);
}

void NotAdministrator(CaseContext& c) {
  // With no version override, only the administrator check should fire, and its box must be the
  // first one.
  SetReportedVersion(ExeName(c.testBuild.exePath), std::nullopt);
  Session session(c.testBuild, c.report);
  session.Start({L"VT_E2E_NOT_ADMIN=1"});
  const HWND box = session.WaitDialog();
  c.report.Equal(DialogText(box), L"You must be an administrator of this PC\r       to install KS Van Torel !",
                 "administrator check alone");
  Answer(box, IDOK);
  ExpectEnd(c, session);
}

void EndsPagelume(CaseContext& c) {
  // A stand-in for the other product: the driver itself under that name (other letter case).
  const std::wstring impostor = c.outDir + L"\\ks_pagelume.exe";
  // The driver's own executable is copied under the other program's file name, in lower case, and
  // the copy overwrites any earlier one. If the copy fails, the case stops.
  if (!c.report.Check(::CopyFileW(c.driverExe.c_str(), impostor.c_str(), FALSE) != FALSE, "stand-in copied")) return;
  // --idle is passed so the copied driver just keeps running until something ends it.
  std::wstring commandLine = L"\"" + impostor + L"\" --idle";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!c.report.Check(::CreateProcessW(impostor.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                       nullptr, &startup, &info) != FALSE,
                      "stand-in started")) {
    return;
  }
  // Both handles from CreateProcessW are owned here, so they are closed when the case returns.
  // Only the process handle is used.
  const tk::UniqueKernelHandle thread(info.hThread);
  const tk::UniqueKernelHandle standIn(info.hProcess);
  Session session(c.shipped, c.report);
  session.Start();
  // The setup program must end the copy within kExitWait.
  const bool ended = ::WaitForSingleObject(standIn.get(), kExitWait) == WAIT_OBJECT_0;
  // The code is preset so the report prints a value even if GetExitCodeProcess fails.
  DWORD code = 259;
  ::GetExitCodeProcess(standIn.get(), &code);
  // A copy still running is killed, so it does not outlive the case.
  if (!ended) ::TerminateProcess(standIn.get(), 98);
  // A pass needs both a timely end and exit code 0. The code is always printed in the message.
  c.report.Check(ended && code == 0, "KS_Pagelume.exe was ended with exit code 0 (" + std::to_string(code) + ")");
  // Ending the other program must not stop the language window from appearing. Its IPhoneButton1
  // then ends the setup program, and ExpectEnd is used here.
  const HWND language = WaitLanguageWindow(session);
  Click(Control(language, ctl::LanguageForm::IPhoneButton1));
  ExpectEnd(c, session);
  ::DeleteFileW(impostor.c_str());
}

void KeyboardOnly(CaseContext& c) {
  SetReportedVersion(ExeName(c.shipped.exePath), std::nullopt);
  Session session(c.shipped, c.report);
  session.Start();
  const HWND language = WaitLanguageWindow(session);
  // Sends a key to the focused control of the language window, or to the window itself if none has
  // focus. Down and up are posted, and the up message's lParam sets repeat count 1 with the
  // previous-state and transition bits. The 150 ms pause gives the program time to move the focus
  // before it is checked.
  auto key = [&](WPARAM vk) {
    const HWND focus = FocusOf(language);
    ::PostMessageW(focus ? focus : language, WM_KEYDOWN, vk, 1);
    ::PostMessageW(focus ? focus : language, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
    ::Sleep(150);
  };
  // Starting from the window's first focus, one Tab must land on the language list and a second on
  // OK (IPhoneButton2).
  key(VK_TAB);
  c.report.Check(FocusOf(language) == Control(language, ctl::LanguageForm::spLanguageComboBox),
                 "Tab moves to the language list");
  key(VK_TAB);
  c.report.Check(FocusOf(language) == Control(language, ctl::LanguageForm::IPhoneButton2), "Tab moves to OK");
  key(VK_RETURN);
  const auto t = *texts::WizardTextsFor(texts::kEnglishIndex, kProductWithKS);
  // Without any click, the host with the English caption is found through its class and caption.
  const HWND host = session.WaitWindow(kWindowClass, W(t.LogoCaption));
  // Recorded as passed only once WaitWindow has returned with the host.
  c.report.Check(true, "Enter on OK shows the host");
  const HWND welcome = Control(host, ctl::LogoForm::InstallWelcomeFormContainer);
  // The 200 ms pause after the welcome page shows gives the program time to set the initial focus.
  if (!c.report.Check(WaitShown(session, welcome, 12000), "welcome page after the splash")) return;
  ::Sleep(200);
  // The welcome page's next button (IPhoneButton2) must hold the focus.
  c.report.Check(FocusOf(host) == Control(host, ctl::InstallationWelcomeForm::IPhoneButton2),
                 "the welcome page's next button has the focus");
  ::PostMessageW(FocusOf(host), WM_KEYDOWN, VK_ESCAPE, 1);
  const HWND box = session.WaitDialog();
  c.report.Equal(DialogText(box), W(t.CancelQuestion), "Escape asks the cancel question");
  Answer(box, IDYES);
  ExpectEnd(c, session);
}

void Description(CaseContext& c) {
  SetReportedVersion(ExeName(c.shipped.exePath), std::nullopt);
  // Description.txt lives in the setup program's folder. Both a file and a folder of that name are
  // removed first, so the case starts from nothing.
  const std::wstring folder = c.shipped.exePath.substr(0, c.shipped.exePath.find_last_of(L'\\') + 1);
  const std::wstring document = folder + L"Description.txt";
  ::DeleteFileW(document.c_str());
  ::RemoveDirectoryW(document.c_str());

  Session session(c.shipped, c.report);
  session.Start();
  const HWND language = WaitLanguageWindow(session);
  const auto t = *texts::WizardTextsFor(texts::kEnglishIndex, kProductWithKS);
  const HWND host = PressOk(c, session, language, t.LogoCaption);
  const HWND welcome = Control(host, ctl::LogoForm::InstallWelcomeFormContainer);
  // Description's button sits on the welcome page, so nothing can go on without it.
  if (!c.report.Check(WaitShown(session, welcome, 12000), "welcome page after the splash")) return;

  // Pressed twice: each press writes the document again, replacing what is there without
  // a question, and opens it again.
  for (int press = 1; press <= 2; ++press) {
    // round prefixes every message with the press number, so a failure names the press that caused
    // it.
    const std::string round = "press " + std::to_string(press) + ": ";
    Click(Control(host, ctl::InstallationWelcomeForm::IPhoneButton3));
    // The file must begin with the English header and a CR LF line end. Waiting up to 5 s also
    // covers a write that has not finished yet.
    const bool written = session.WaitUntil([&] { return ReadAll(document).starts_with("KS Van Torel 5.0\r\n"); }, 5000);
    c.report.Check(written, round + "Description.txt written beside the setup program, English, CR LF");
    // The prefix's program for text files opens it; it is closed again the way a user would.
    HWND viewer = nullptr;
    session.WaitUntil(
        [&] {
          viewer = ::FindWindowW(L"Notepad", nullptr);
          return viewer != nullptr;
        },
        8000);
    // Reports a failure if no Notepad window was found within 8 s.
    c.report.Check(viewer != nullptr, round + "the text file was opened");
    if (viewer) {
      // Only the first press takes a screenshot. The viewer is then closed, with a wait of up to 5
      // s for it to go away.
      if (press == 1) session.Screenshot("english-description");
      ::PostMessageW(viewer, WM_CLOSE, 0, 0);
      session.WaitUntil([&] { return !::IsWindow(viewer); }, 5000);
    }
    c.report.Check(IsReallyVisible(welcome), round + "the wizard stays on the welcome page");
    // After the first press the file is overwritten with 5 bytes. The second press must still
    // yield the English header, showing that the file was replaced. The handle goes out of scope
    // at the end of this block, so the file is closed again before the next click.
    if (press == 1) {
      const tk::UniqueFileHandle stale(
          ::CreateFileW(document.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
      DWORD ignored = 0;
      ::WriteFile(stale.get(), "stale", 5, &ignored, nullptr);
    }
  }

  // A folder of that name cannot be replaced by a file: the toolkit's default error
  // handling shows the error, and the wizard goes on.
  ::DeleteFileW(document.c_str());
  ::CreateDirectoryW(document.c_str(), nullptr);
  Click(Control(host, ctl::InstallationWelcomeForm::IPhoneButton3));
  // The error must come up as a message box with the program's own caption, and the case waits for
  // it here.
  const HWND box = session.WaitDialog();
  c.report.Equal(Text(box), L"Kestrova Van Torel Setup", "error box caption");
  const std::wstring message = DialogText(box);
  // Only the start of the message is compared, and the document's full path is quoted in it. The
  // rest of the error text may vary, so it is only printed.
  c.report.Check(message.starts_with(L"Cannot create file \"" + document + L"\"."),
                 "error box: " + Narrow(message));
  session.Screenshot("english-description-error");
  Answer(box, IDOK);
  c.report.Check(session.WaitUntil([&] { return !session.FindDialog(); }, 5000), "OK closes the error box");
  // After the error, the wizard must still go forward to the licence page in English.
  Click(Control(host, ctl::InstallationWelcomeForm::IPhoneButton2));
  c.report.Check(WaitShown(session, Control(host, ctl::LogoForm::LicenseFormContainer), 5000),
                 "after the error the wizard goes on: next shows the licence page");
  const std::wstring license = Text(Control(host, ctl::LicenseForm::rve));
  c.report.Check(license.starts_with(L"End-User License Agreement"),
                 "licence document is the English one: " + Narrow(license.substr(0, 40)));
  ::RemoveDirectoryW(document.c_str());

  Close(host);
  Answer(session.WaitDialog(), IDYES);
  ExpectEnd(c, session);
}

// Sets the DPI the prefix reports to programs started from now on; nothing: the default.
void SetPrefixDpi(std::optional<DWORD> dpi) {
  // RegCreateKeyExW creates the key if it is missing. Any failure is thrown as a Timeout and ends
  // the case.
  HKEY raw = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw,
                        nullptr) != ERROR_SUCCESS) {
    throw Timeout{"cannot open the desktop settings"};
  }
  const tk::UniqueRegKey key(raw);
  // A value writes LogPixels as a DWORD. nullopt deletes LogPixels, so the prefix falls back to
  // its default DPI.
  if (dpi) {
    ::RegSetValueExW(key.get(), L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*dpi), sizeof(DWORD));
  } else {
    ::RegDeleteValueW(key.get(), L"LogPixels");
  }
}

void HighDpi(CaseContext& c) {
  SetReportedVersion(ExeName(c.shipped.exePath), std::nullopt);
  // 120 DPI against the base of 96 is 125 %.
  SetPrefixDpi(120);
  // The destructor puts the DPI back when the case leaves by any path, including an exception, so
  // later cases start at the default DPI.
  struct Restore {
    ~Restore() { SetPrefixDpi(std::nullopt); }
  } restore;
  Session session(c.shipped, c.report);
  session.Start();
  const HWND language = WaitLanguageWindow(session);
  // 125 %: every size of the layout grows with the DPI, so nothing is cut or crowded.
  const SIZE client = ClientSize(language);
  // Worked example: MulDiv(403, 120, 96) is 503.75, rounded to 504, and MulDiv(197, 120, 96) is
  // 246.25, rounded to 246. The client area must match exactly.
  c.report.Check(client.cx == ::MulDiv(403, 120, 96) && client.cy == ::MulDiv(197, 120, 96),
                 "language window at 120 DPI: " + std::to_string(client.cx) + " x " + std::to_string(client.cy));
  session.Screenshot("high-dpi-language-window");
  const auto t = *texts::WizardTextsFor(texts::kEnglishIndex, kProductWithKS);
  // Here OK is clicked directly instead of going through PressOk, and the host is then looked up
  // by class and caption.
  Click(Control(language, ctl::LanguageForm::IPhoneButton2));
  const HWND host = session.WaitWindow(kWindowClass, W(t.LogoCaption));
  const SIZE hostClient = ClientSize(host);
  // Worked example: 712 × 1.25 is 890 and 476 × 1.25 is 595.
  c.report.Check(hostClient.cx == ::MulDiv(712, 120, 96) && hostClient.cy == ::MulDiv(476, 120, 96),
                 "host at 120 DPI: " + std::to_string(hostClient.cx) + " x " + std::to_string(hostClient.cy));
  const HWND welcome = Control(host, ctl::LogoForm::InstallWelcomeFormContainer);
  // The pages are only walked if the welcome page appears. Even if it does not, the host is closed
  // below, so the program still ends.
  if (c.report.Check(WaitShown(session, welcome, 12000), "welcome page after the splash")) {
    Click(Control(host, ctl::InstallationWelcomeForm::IPhoneButton2));
    Click(Control(host, ctl::LicenseForm::IPhoneButton2));
    c.report.Check(WaitShown(session, Control(host, ctl::LogoForm::FolderFormContainer), 5000),
                   "destination page");
    session.Screenshot("high-dpi-folder");
  }
  Close(host);
  Answer(session.WaitDialog(), IDYES);
  ExpectEnd(c, session);
}


// What the destination page holds: the two folder texts and the four option boxes.
struct DestinationState {
  // The installation folder, read from spDirectoryEdit.
  std::wstring folder;
  // The extraction root, read from DirectoryLabel.
  std::wstring root;
  // Check states of CheckBox1, CheckBox2, CheckBox3 and CheckBox5, in that order. Index 3 is
  // CheckBox5.
  std::array<int, 4> checks{};
  // Whether each of the same four boxes is shown, by the same index.
  std::array<bool, 4> shown{};

  // The defaulted comparison compares every field, so any change to a text, a check state or a
  // box's visibility makes two states differ.
  bool operator==(const DestinationState&) const = default;
};

DestinationState ReadDestination(HWND host) {
  namespace id = ctl::FolderForm;
  DestinationState state;
  state.folder = Text(Control(host, id::spDirectoryEdit));
  state.root = Text(Control(host, id::DirectoryLabel));
  // The ids are listed in the same order as the indexes of checks and shown.
  const std::array<int, 4> boxes = {id::CheckBox1, id::CheckBox2, id::CheckBox3, id::CheckBox5};
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    state.checks[i] = CheckState(Control(host, boxes[i]));
    state.shown[i] = IsShown(Control(host, boxes[i]));
  }
  return state;
}

// Opens the folder browser, chooses `path` in it and checks both folder texts.
void Browse(CaseContext& c, Session& session, HWND host, const std::wstring& path, const std::wstring& folder,
            const std::wstring& root, const std::string& screenshot) {
  namespace id = ctl::FolderForm;
  Click(Control(host, id::Button1));
  const HWND browser = session.WaitDialog();
  // SelectInFolderBrowser reports whether the path could be chosen. The case goes on even if it
  // could not.
  c.report.Check(session.SelectInFolderBrowser(browser, path), "folder browser: " + Narrow(path) + " selected");
  ::Sleep(300);
  if (!screenshot.empty()) session.Screenshot(screenshot);
  Answer(browser, IDOK);
  c.report.Check(session.WaitUntil([&] { return !session.FindDialog(); }, 5000), "the folder browser closes");
  // Waits up to 3 s for the edit to take the new folder. The Equal that follows reports any
  // mismatch whether or not the wait succeeded.
  session.WaitUntil([&] { return Text(Control(host, id::spDirectoryEdit)) == folder; }, 3000);
  c.report.Equal(Text(Control(host, id::spDirectoryEdit)), folder, "installation folder after browsing");
  c.report.Equal(Text(Control(host, id::DirectoryLabel)), root, "extraction root after browsing");
}

// The licence view's first visible line: 0 once the document has been loaded anew.
int FirstVisibleLine(HWND view) { return static_cast<int>(::SendMessageW(view, EM_GETFIRSTVISIBLELINE, 0, 0)); }

// Starts a stand-in for the product: the driver itself under the product's file name.
struct StandIn {
  // Owns the process handle of the copied driver.
  tk::UniqueKernelHandle process;
  // Where the copy was written, so the caller can delete it afterwards.
  std::wstring path;
};

// Copies the driver executable into outDir under exeName, overwriting any file there, and runs it
// with --idle. Returns nullopt if either the copy or the start fails.
std::optional<StandIn> StartStandIn(CaseContext& c, const std::wstring& exeName) {
  StandIn standIn;
  standIn.path = c.outDir + L"\\" + exeName;
  if (!::CopyFileW(c.driverExe.c_str(), standIn.path.c_str(), FALSE)) return std::nullopt;
  std::wstring commandLine = L"\"" + standIn.path + L"\" --idle";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(standIn.path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
    return std::nullopt;
  }
  // The thread handle is closed when the function returns. The process handle moves into the
  // returned value.
  const tk::UniqueKernelHandle thread(info.hThread);
  standIn.process.reset(info.hProcess);
  return standIn;
}

// Every row of the page flow, in English, with the splash watched on the way.
void PageFlow(CaseContext& c) {
  SetReportedVersion(ExeName(c.shipped.exePath), std::nullopt);
  Session session(c.shipped, c.report);
  session.Start();
  const HWND language = WaitLanguageWindow(session);
  const auto t = *texts::WizardTextsFor(texts::kEnglishIndex, kProductWithKS);
  const HWND host = PressOk(c, session, language, t.LogoCaption);
  // Timing is taken from the moment the host is found, like the English case.
  const unsigned long long shownAt = ::GetTickCount64();
  const HWND welcome = Control(host, ctl::LogoForm::InstallWelcomeFormContainer);
  const HWND license = Control(host, ctl::LogoForm::LicenseFormContainer);
  const HWND folder = Control(host, ctl::LogoForm::FolderFormContainer);
  const HWND progress = Control(host, ctl::LogoForm::ProgressFormContainer);
  // True only when the given container is shown and the other three are hidden. Passing a handle
  // that is not one of the four is true only if none of them is shown.
  auto onlyShown = [&](HWND container) {
    for (HWND each : {welcome, license, folder, progress}) {
      if (IsShown(each) != (each == container)) return false;
    }
    return true;
  };
  // Waits until ms milliseconds have passed since shownAt, with a limit of ms plus 1 s. For
  // example, at(3000) waits at most 4 s.
  auto at = [&](unsigned long long ms) {
    session.WaitUntil([&] { return ::GetTickCount64() - shownAt >= ms; }, static_cast<DWORD>(ms + 1000));
  };

  c.report.Note("splash: background, blend, hold, blur");
  // Each picture is taken about 0.4 s after it is asked for.
  at(300);
  session.Screenshot("splash-1-background");
  at(1300);
  session.Screenshot("splash-2-blend");
  at(3000);
  session.Screenshot("splash-3-picture");
  at(4200);
  session.Screenshot("splash-4-blur");
  // Passes if the welcome page is still hidden, or if more than 5 s have passed, when the splash
  // may already be over.
  c.report.Check(!IsShown(welcome) || ::GetTickCount64() - shownAt > 5000, "no page before the splash has ended");
  if (!c.report.Check(WaitShown(session, welcome, 12000), "end of splash: welcome page")) return;
  c.report.Check(onlyShown(welcome), "only the welcome container is shown");

  c.report.Note("minimise and restore ask nothing");
  // Minimising and restoring go through the system commands, and neither may bring up a question.
  SystemCommand(host, SC_MINIMIZE);
  c.report.Check(session.WaitUntil([&] { return ::IsIconic(host) != FALSE; }, 5000), "the host is minimised");
  SystemCommand(host, SC_RESTORE);
  c.report.Check(session.WaitUntil([&] { return ::IsIconic(host) == FALSE; }, 5000), "the host is restored");
  ::Sleep(500);
  c.report.Check(!session.FindDialog(), "no question after minimise and restore");
  c.report.Check(onlyShown(welcome), "still on the welcome page");

  Click(Control(host, ctl::InstallationWelcomeForm::IPhoneButton2));
  c.report.Check(session.WaitUntil([&] { return onlyShown(license); }, 5000), "welcome, next: licence page");
  const HWND view = Control(host, ctl::LicenseForm::rve);
  c.report.Check(Text(view).starts_with(L"End-User License Agreement"), "the English licence is loaded");
  session.Screenshot("english-license");
  ::SendMessageW(view, EM_LINESCROLL, 0, 12);
  const int scrolled = FirstVisibleLine(view);
  c.report.Check(scrolled > 0, "the licence scrolled to line " + std::to_string(scrolled));

  c.report.Note("cancel answered No on the licence page");
  Click(Control(host, ctl::LicenseForm::IPhoneButton1));
  Answer(session.WaitDialog(), IDNO);
  c.report.Check(session.WaitUntil([&] { return !session.FindDialog(); }, 5000), "No closes the box");
  // Answering No must keep the licence page and leave its scroll position where it was.
  c.report.Check(onlyShown(license) && FirstVisibleLine(view) == scrolled,
                 "No keeps the licence page and its scroll position");

  Click(Control(host, ctl::LicenseForm::IPhoneButton3));
  c.report.Check(session.WaitUntil([&] { return onlyShown(welcome); }, 5000), "licence, back: welcome page");
  Click(Control(host, ctl::InstallationWelcomeForm::IPhoneButton2));
  c.report.Check(session.WaitUntil([&] { return onlyShown(license); }, 5000), "welcome, next again: licence page");
  c.report.Check(FirstVisibleLine(view) == 0, "next loads the document anew (back at its first line)");

  Click(Control(host, ctl::LicenseForm::IPhoneButton2));
  c.report.Check(session.WaitUntil([&] { return onlyShown(folder); }, 5000), "licence, accept: destination page");
  CheckDestinationDefaults(c, host, false);
  session.Screenshot("english-folder");

  c.report.Note("browsing: an ordinary folder, then a drive root");
  ::CreateDirectoryW(L"C:\\Apps", nullptr);
  Browse(c, session, host, L"C:\\Apps", L"C:\\Apps\\Kestrova Van Torel\\", L"C:\\Apps\\", "english-browse");
  Browse(c, session, host, L"Z:\\", L"Z:\\Kestrova Van Torel\\", L"Z:\\", "");
  Browse(c, session, host, L"C:\\Apps", L"C:\\Apps\\Kestrova Van Torel\\", L"C:\\Apps\\", "");

  // The user's choices, which every later step must keep.
  Click(Control(host, ctl::FolderForm::CheckBox1));
  // The click on CheckBox1 is treated as taking it from checked to unchecked, and the case waits
  // up to 3 s for that.
  session.WaitUntil([&] { return CheckState(Control(host, ctl::FolderForm::CheckBox1)) == BST_UNCHECKED; }, 3000);
  // chosen is the reference state. Each later step is compared with it, field by field.
  const DestinationState chosen = ReadDestination(host);
  c.report.Check(chosen.checks[0] == BST_UNCHECKED && chosen.checks[3] == BST_CHECKED,
                 "desktop shortcut unchecked, taskbar pin still checked");

  Click(Control(host, ctl::FolderForm::IPhoneButton1));
  const HWND question = session.WaitDialog();
  c.report.Equal(DialogText(question), W(t.CancelQuestion), "destination: cancel question");
  Answer(question, IDNO);
  c.report.Check(session.WaitUntil([&] { return !session.FindDialog(); }, 5000), "No closes the box");
  // No must keep the destination page and the same state in every field.
  c.report.Check(onlyShown(folder) && ReadDestination(host) == chosen, "No keeps the page, the folder and the options");

  Click(Control(host, ctl::FolderForm::IPhoneButton3));
  c.report.Check(session.WaitUntil([&] { return onlyShown(license); }, 5000), "destination, back: licence page");
  Click(Control(host, ctl::LicenseForm::IPhoneButton3));
  c.report.Check(session.WaitUntil([&] { return onlyShown(welcome); }, 5000), "licence, back: welcome page");
  Click(Control(host, ctl::InstallationWelcomeForm::IPhoneButton2));
  // The result of this wait is not reported. The check on the next forward step covers it.
  session.WaitUntil([&] { return onlyShown(license); }, 5000);
  Click(Control(host, ctl::LicenseForm::IPhoneButton2));
  c.report.Check(session.WaitUntil([&] { return onlyShown(folder); }, 5000), "forward again: destination page");
  c.report.Check(ReadDestination(host) == chosen, "back and forward keep the folder and the options");

  c.report.Note("install ends a running copy of the product and shows the progress page");
  // The driver is copied under the product's file name and run, so install has a process to end.
  std::optional<StandIn> product = StartStandIn(c, L"VanTorel.exe");
  if (!c.report.Check(product.has_value(), "a stand-in VanTorel.exe runs")) return;
  Click(Control(host, ctl::FolderForm::IPhoneButton2));
  c.report.Check(session.WaitUntil([&] { return onlyShown(progress); }, 5000), "destination, install: progress page");
  // The copy must end within kExitWait of reaching the progress page. If it does not, it is killed
  // so it does not outlive the case.
  const bool ended = ::WaitForSingleObject(product->process.get(), kExitWait) == WAIT_OBJECT_0;
  if (!ended) ::TerminateProcess(product->process.get(), 98);
  c.report.Check(ended, "the running VanTorel.exe was ended");

  c.report.Note("the close box on the progress page asks the same question; Yes ends the program");
  // On the progress page the close box asks the same question, and Yes ends the program.
  Close(host);
  const HWND last = session.WaitDialog();
  c.report.Equal(DialogText(last), W(t.CancelQuestion), "progress: cancel question");
  Answer(last, IDYES);
  ExpectEnd(c, session);
  // The process handle is released before the copied executable is deleted.
  product->process.reset();
  ::DeleteFileW(product->path.c_str());
}

// Yes to the close box while the splash plays ends the program there.
void SplashCancel(CaseContext& c) {
  SetReportedVersion(ExeName(c.shipped.exePath), std::nullopt);
  Session session(c.shipped, c.report);
  session.Start();
  const HWND language = WaitLanguageWindow(session);
  const auto t = *texts::WizardTextsFor(texts::kEnglishIndex, kProductWithKS);
  // About 1.5 s into the splash, the host is closed. Yes must end the program at once, before any
  // page appears.
  const HWND host = PressOk(c, session, language, t.LogoCaption);
  ::Sleep(1500);
  Close(host);
  const HWND question = session.WaitDialog();
  c.report.Equal(DialogText(question), W(t.CancelQuestion), "cancel question during the splash");
  Answer(question, IDYES);
  ExpectEnd(c, session);
}

}  // namespace

// Built once, on the first call. Each entry pairs a case name with its function, in the order
// shown.
const std::vector<Case>& WizardCases() {
  static const std::vector<Case> cases = {
      {"language-window", &LanguageWindow},
      {"language-cancel", &LanguageCancel},
      {"english", &English},
      {"russian", &Russian},
      {"keyboard", &KeyboardOnly},
      {"description", &Description},
      {"windows-xp", &WindowsXp},
      {"windows-10", &Windows10},
      {"windows-2000", &Windows2000},
      {"windows-2000-not-admin", &Windows2000NotAdministrator},
      {"not-admin", &NotAdministrator},
      {"ends-ks-pagelume", &EndsPagelume},
      {"high-dpi", &HighDpi},
      {"page-flow", &PageFlow},
      {"splash-cancel", &SplashCancel},
  };
  return cases;
}

const std::vector<Case>& AllCases() {
  // On the first call, the lambda joins the wizard, install, run, failure and security groups, in
  // that order. Names that appear in more than one group are not checked for.
  static const std::vector<Case> cases = [] {
    std::vector<Case> all;
    for (const auto* group : {&WizardCases(), &InstallCases(), &RunCases(), &FailureCases(), &SecurityCases()}) {
      all.insert(all.end(), group->begin(), group->end());
    }
    return all;
  }();
  return cases;
}

}  // namespace e2e
