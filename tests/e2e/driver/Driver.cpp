/*
 * Implements the driver's helpers: UTF-8/UTF-16 conversion, a Report that writes each check with
 * elapsed milliseconds to stdout and to an appended log and counts failures, a Session that starts
 * the setup program and polls for its windows and dialogs by process id, and free functions that
 * read and drive controls through window messages. Window waits match on the pid that Start
 * records, so a Session is started before they can find anything. A lookup that never succeeds
 * throws Timeout, which ends the case. Clicks, closes and answers are posted, so a modal box they
 * open never blocks the driver.
 */
#include "Driver.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdio>

namespace e2e {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call passes no buffer and gets the length in UTF-16 units; the second call fills a
  // string of exactly that size. Empty input returns early, so the API is never asked to convert
  // zero characters.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // Same two-pass sizing as Widen: the first call measures in UTF-8 bytes, the second call writes
  // them.
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

// Control characters made visible, so a missing carriage return shows in the log.
std::string Shown(std::wstring_view text) {
  // For example, L"One\r\nTwo" is logged as "One\r\nTwo" with literal backslashes, inside double
  // quotes.
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\r') {
      out += L"\\r";
    } else if (c == L'\n') {
      out += L"\\n";
    } else {
      out += c;
    }
  }
  std::string quoted = "\"";
  quoted += Narrow(out);
  quoted += '"';
  return quoted;
}

}  // namespace

// --- Report -------------------------------------------------------------------------------

Report::Report(const std::wstring& logPath)
    : start_(::GetTickCount64()),
      log_(::CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr)) {}

Report::~Report() = default;

void Report::Line(std::string_view text) {
  std::string line(text);
  line += "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  // Each line goes to stdout first. It goes to the log only when the log opened; because the log
  // is opened for appending with OPEN_ALWAYS, successive runs add to the same file.
  if (log_) ::WriteFile(log_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool Report::Check(bool ok, std::string_view what) {
  // The failure is counted before logging, so Failures() already includes it.
  if (!ok) ++failures_;
  char stamp[32];
  // Time since the Report was built, right-aligned in six places. For example, 1234 ms gives "[OK
  // ]   1234 ms what".
  std::snprintf(stamp, sizeof(stamp), "%6llu ms ", ::GetTickCount64() - start_);
  Line(std::string(ok ? "[OK  ] " : "[FAIL] ") + stamp + std::string(what));
  return ok;
}

bool Report::Equal(std::wstring_view actual, std::wstring_view expected, std::string_view what) {
  // The actual value is logged on success too, so the log shows what was read, not just that it
  // matched.
  if (actual == expected) return Check(true, std::string(what) + " = " + Shown(actual));
  return Check(false, std::string(what) + " = " + Shown(actual) + ", expected " + Shown(expected));
}

// Seven spaces, the width of "[FAIL] ", so notes line up under the check texts.
void Report::Note(std::string_view text) { Line("       " + std::string(text)); }

// --- Session ------------------------------------------------------------------------------

Session::Session(const Setup& setup, Report& report) : setup_(setup), report_(report) {}

// Only a process still running (a zero-time wait that times out) is terminated, with exit code 99,
// the same code Kill uses.
Session::~Session() {
  // A case that stops early leaves nothing running behind it.
  if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) ::TerminateProcess(process_.get(), 99);
}

void Session::Start(const std::vector<std::wstring>& environment) {
  // The switches are set in the driver's own environment, which the child inherits because
  // CreateProcessW gets no environment block; they are removed again once the child has started.
  for (const std::wstring& assignment : environment) {
    const std::size_t eq = assignment.find(L'=');
    ::SetEnvironmentVariableW(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str());
  }
  // The command line is only the quoted path. It is kept in a mutable string because
  // CreateProcessW may write into that buffer. The working directory is the folder of the
  // executable.
  std::wstring commandLine = L"\"" + setup_.exePath + L"\"";
  const std::wstring folder = setup_.exePath.substr(0, setup_.exePath.find_last_of(L'\\'));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(setup_.exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &info)) {
    // A program that cannot start is reported as a Timeout, so the case stops the same way as for
    // any missing window.
    throw Timeout{"cannot start " + Narrow(setup_.exePath) + " (error " + std::to_string(::GetLastError()) + ")"};
  }
  // Only the process handle is kept, for waits and kills; the thread handle is not needed past
  // this scope.
  const tk::UniqueKernelHandle thread(info.hThread);
  process_.reset(info.hProcess);
  pid_ = info.dwProcessId;
  for (const std::wstring& assignment : environment) {
    ::SetEnvironmentVariableW(assignment.substr(0, assignment.find(L'=')).c_str(), nullptr);
  }
  report_.Note("started " + Narrow(setup_.exePath) + ", pid " + std::to_string(pid_));
}

namespace {

// Filter for MatchTopWindow: the pid to match, a class name (null means any), a caption (null or
// empty means any), windows to skip, and the first match as output.
struct WindowQuery {
  DWORD pid;
  const wchar_t* className;
  const std::optional<std::wstring>* caption;
  const std::vector<HWND>* seen;
  HWND found;
};

bool ClassIs(HWND window, const wchar_t* className) {
  if (!className) return true;
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return ::lstrcmpiW(name, className) == 0;
}

// EnumWindows keeps calling this while it returns TRUE; returning FALSE stops the walk at the
// first visible window that passes every filter.
BOOL CALLBACK MatchTopWindow(HWND window, LPARAM data) {
  auto* query = reinterpret_cast<WindowQuery*>(data);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (pid != query->pid || !::IsWindowVisible(window) || !ClassIs(window, query->className)) return TRUE;
  if (query->caption && query->caption->has_value() && Text(window) != query->caption->value()) return TRUE;
  if (query->seen && std::find(query->seen->begin(), query->seen->end(), window) != query->seen->end()) return TRUE;
  query->found = window;
  return FALSE;
}

struct ControlQuery {
  int id;
  HWND found;
};

// EnumChildWindows visits all descendants, so a control inside a nested child form is found too;
// the first one with the id wins.
BOOL CALLBACK MatchControl(HWND window, LPARAM data) {
  auto* query = reinterpret_cast<ControlQuery*>(data);
  if (::GetDlgCtrlID(window) != query->id) return TRUE;
  query->found = window;
  return FALSE;
}

}  // namespace

// Polls every 50 ms. The condition is tested before the deadline, so even a zero timeout evaluates
// it once; a 10000 ms wait makes about 200 attempts.
bool Session::WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const unsigned long long deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    if (condition()) return true;
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(50);
  }
}

HWND Session::WaitWindow(const wchar_t* className, std::optional<std::wstring> caption, DWORD timeoutMs) {
  WindowQuery query{pid_, className, &caption, nullptr, nullptr};
  WaitUntil(
      [&] {
        // Reset on every poll, so a match from an earlier pass can never count for this one.
        query.found = nullptr;
        ::EnumWindows(&MatchTopWindow, reinterpret_cast<LPARAM>(&query));
        return query.found != nullptr;
      },
      timeoutMs);
  if (!query.found) {
    throw Timeout{"no window " + (caption ? Shown(*caption) : std::string("of class ") + Narrow(className))};
  }
  return query.found;
}

std::optional<HWND> Session::FindDialog(const std::vector<HWND>& seen) {
  std::optional<std::wstring> anyCaption;
  // #32770 is the standard dialog class, shared by message boxes and the folder browser; the empty
  // caption matches any title.
  WindowQuery query{pid_, L"#32770", &anyCaption, &seen, nullptr};
  ::EnumWindows(&MatchTopWindow, reinterpret_cast<LPARAM>(&query));
  if (!query.found) return std::nullopt;
  return query.found;
}

// Passing the handles already open lets a case wait for a second dialog while the first is still
// shown.
HWND Session::WaitDialog(DWORD timeoutMs, const std::vector<HWND>& seen) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        const auto dialog = FindDialog(seen);
        found = dialog.value_or(nullptr);
        return found != nullptr;
      },
      timeoutMs);
  if (!found) throw Timeout{"no message box appeared"};
  // Let it finish drawing before anyone looks at it.
  ::Sleep(100);
  return found;
}

std::optional<DWORD> Session::WaitExit(DWORD timeoutMs) {
  // Nothing is returned when no process was started or when it is still running at the timeout. A
  // process ended by Kill or by the destructor reports 99.
  if (!process_ || ::WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(process_.get(), &code);
  return code;
}

void Session::Kill() {
  if (process_) ::TerminateProcess(process_.get(), 99);
}

bool Session::SelectInFolderBrowser(HWND browser, const std::wstring& path) {
  // BFFM_SETSELECTIONW with wParam TRUE takes a string pointer that must be valid inside the
  // browser's process, so the path is copied there, terminator included. SendMessageW returns only
  // after the dialog has handled it, so the memory is freed afterwards.
  const SIZE_T bytes = (path.size() + 1) * sizeof(wchar_t);
  void* remote = ::VirtualAllocEx(process_.get(), nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!remote) return false;
  SIZE_T written = 0;
  const bool copied = ::WriteProcessMemory(process_.get(), remote, path.c_str(), bytes, &written) && written == bytes;
  if (copied) ::SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(remote));
  ::VirtualFreeEx(process_.get(), remote, 0, MEM_RELEASE);
  return copied;
}

void Session::Screenshot(const std::string& name) {
  // Painting finishes first; the harness takes the picture and removes the request.
  ::Sleep(400);
  const std::wstring request = setup_.screensDir + L"\\" + Widen(name) + L".req";
  {
    // The inner block closes the request file before the wait starts, since it was opened with no
    // sharing.
    const tk::UniqueFileHandle file(::CreateFileW(request.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) {
      report_.Note("screenshot " + name + ": cannot write the request");
      return;
    }
  }
  // The harness signals that it is done by deleting the request; 15 s without that is logged, not
  // thrown.
  const bool taken = WaitUntil([&] { return ::GetFileAttributesW(request.c_str()) == INVALID_FILE_ATTRIBUTES; }, 15000);
  report_.Note(taken ? "screenshot " + name + ".png" : "screenshot " + name + ": nobody took it");
}

// --- Controls -----------------------------------------------------------------------------

HWND Control(HWND top, int id) {
  ControlQuery query{id, nullptr};
  ::EnumChildWindows(top, &MatchControl, reinterpret_cast<LPARAM>(&query));
  if (!query.found) throw Timeout{"no control with id " + std::to_string(id)};
  return query.found;
}

std::wstring Text(HWND window) {
  DWORD_PTR length = 0;
  // A timeout with SMTO_ABORTIFHUNG keeps a hung program from stalling the driver; "<no answer>"
  // then shows up in the compared text.
  if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return L"<no answer>";
  // One extra unit for the terminator WM_GETTEXT writes; the resize cuts the string back to the
  // characters actually copied.
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                        5000, &copied);
  text.resize(copied);
  return text;
}

// Reads only the style bit, so a control on a hidden page still counts as shown here.
bool IsShown(HWND window) { return (::GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

bool IsReallyVisible(HWND window) { return ::IsWindowVisible(window) != FALSE; }

bool IsEnabled(HWND window) { return ::IsWindowEnabled(window) != FALSE; }

// Returns 0 for unchecked, 1 for checked and 2 for indeterminate.
int CheckState(HWND window) { return static_cast<int>(::SendMessageW(window, BM_GETCHECK, 0, 0)); }

RECT ScreenRect(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return r;
}

SIZE ClientSize(HWND window) {
  RECT r{};
  ::GetClientRect(window, &r);
  // A client rectangle always starts at 0,0, so right and bottom are the width and the height.
  return SIZE{r.right, r.bottom};
}

HWND FocusOf(HWND top) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  // Focus belongs to the GUI thread that owns the window, which lets this read it across
  // processes; nullptr is returned when that thread cannot be queried.
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(top, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

void Click(HWND button) {
  // Posted: a click that opens a message box must not hold the driver until it closes.
  ::PostMessageW(button, BM_CLICK, 0, 0);
}

void Close(HWND top) { ::PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0); }

void SystemCommand(HWND top, WPARAM command) { ::PostMessageW(top, WM_SYSCOMMAND, command, 0); }

void Answer(HWND dialog, int buttonId) {
  // Does nothing when the dialog has no button with that id.
  if (HWND button = ::GetDlgItem(dialog, buttonId)) ::PostMessageW(button, BM_CLICK, 0, 0);
}

std::wstring DialogText(HWND dialog) {
  // A message box shows its text in the static control 0xFFFF.
  if (HWND text = ::GetDlgItem(dialog, 0xFFFF)) return Text(text);
  return L"";
}

int ComboCount(HWND combo) { return static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0)); }

int ComboSelection(HWND combo) { return static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0)); }

void ComboSelect(HWND combo, int index) { ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

std::wstring ComboItem(HWND combo, int index) {
  const auto length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0) return L"<none>";
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void SetReportedVersion(const std::wstring& exeName, const std::optional<std::wstring>& version) {
  // Wine's per-application defaults key, under the current user; deleting the value brings back
  // the prefix default.
  const std::wstring path = L"Software\\Wine\\AppDefaults\\" + exeName;
  HKEY raw = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr) !=
      ERROR_SUCCESS) {
    throw Timeout{"cannot open " + Narrow(path)};
  }
  const tk::UniqueRegKey key(raw);
  // The size in bytes includes the terminating null, as REG_SZ expects.
  if (version) {
    ::RegSetValueExW(key.get(), L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version->c_str()),
                     static_cast<DWORD>((version->size() + 1) * sizeof(wchar_t)));
  } else {
    ::RegDeleteValueW(key.get(), L"Version");
  }
}

std::wstring ProgramFilesFolder() {
  wchar_t path[MAX_PATH] = {};
  ::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

}  // namespace e2e
