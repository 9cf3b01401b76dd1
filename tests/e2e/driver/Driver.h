// The e2e driver's means: start the setup program, find its windows and controls, read
// their texts and states, press buttons, answer message boxes, ask for screenshots, and
// report each check as one line.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Handles.h"

namespace e2e {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// Thrown when something the scenario waits for never comes; the case stops there.
struct Timeout {
  std::string what;
};

class Report {
 public:
  explicit Report(const std::wstring& logPath);
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  bool Check(bool ok, std::string_view what);
  bool Equal(std::wstring_view actual, std::wstring_view expected, std::string_view what);
  void Note(std::string_view text);
  int Failures() const noexcept { return failures_; }

 private:
  void Line(std::string_view text);
  unsigned long long start_;
  tk::UniqueFileHandle log_;
  int failures_ = 0;
};

struct Setup {
  std::wstring exePath;     // the setup program to start
  std::wstring screensDir;  // where screenshot requests go
};

class Session {
 public:
  Session(const Setup& setup, Report& report);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the program, optionally with environment switches ("NAME=VALUE").
  void Start(const std::vector<std::wstring>& environment = {});
  DWORD Pid() const noexcept { return pid_; }

  // Waits for a visible top-level window of the program; nullptr with no class/caption
  // means any.
  HWND WaitWindow(const wchar_t* className, std::optional<std::wstring> caption, DWORD timeoutMs = 10000);
  // A message box (or other dialog) of the program that is not in `seen`.
  HWND WaitDialog(DWORD timeoutMs = 10000, const std::vector<HWND>& seen = {});
  std::optional<HWND> FindDialog(const std::vector<HWND>& seen = {});
  bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

  // The exit code once the program has ended, or nothing when it still runs.
  std::optional<DWORD> WaitExit(DWORD timeoutMs);
  void Kill();

  void Screenshot(const std::string& name);

  // Selects `path` in the program's open folder browser, as a user clicking through its
  // tree would; the path text is placed in the program's own memory for the dialog.
  bool SelectInFolderBrowser(HWND browser, const std::wstring& path);

 private:
  Setup setup_;
  Report& report_;
  tk::UniqueKernelHandle process_;
  DWORD pid_ = 0;
};

HWND Control(HWND top, int id);
std::wstring Text(HWND window);
bool IsShown(HWND window);        // the window's own flag
bool IsReallyVisible(HWND window);  // and every parent's
bool IsEnabled(HWND window);
int CheckState(HWND window);
RECT ScreenRect(HWND window);
SIZE ClientSize(HWND window);
HWND FocusOf(HWND top);
void Click(HWND button);
void Close(HWND top);  // the system menu's Close, as the close box gives it
void SystemCommand(HWND top, WPARAM command);  // minimise, restore, ...
void Answer(HWND dialog, int buttonId);
std::wstring DialogText(HWND dialog);
int ComboCount(HWND combo);
int ComboSelection(HWND combo);
void ComboSelect(HWND combo, int index);
std::wstring ComboItem(HWND combo, int index);

// The Windows version the prefix reports to one executable: "win2k", "winxp", "win10",
// or nothing for the prefix's default (Windows 7).
void SetReportedVersion(const std::wstring& exeName, const std::optional<std::wstring>& version);

std::wstring ProgramFilesFolder();

}  // namespace e2e
