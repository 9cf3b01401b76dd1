// Windows console: UTF-8 output, UTF-16 input through ReadConsoleW (so typed
// text survives whatever the input code page is), echo switched off through
// the console mode for passwords.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "terminal.h"

namespace vtunzip::term {
namespace {

volatile LONG g_interrupted = 0;
volatile LONG g_echoOff = 0;
DWORD g_savedMode = 0;

std::string Narrow(const wchar_t* w, size_t len) {
  if (len == 0 || len > static_cast<size_t>(INT_MAX)) return {};
  const int inLen = static_cast<int>(len);
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, inLen, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, inLen, s.data(), n, nullptr, nullptr);
  return s;
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

void RestoreEcho() {
  if (InterlockedExchange(&g_echoOff, 0) != 0) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), g_savedMode);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  RestoreEcho();
  if (event == CTRL_C_EVENT && InterlockedExchange(&g_interrupted, 1) == 0) return TRUE;
  return FALSE;  // the default handler ends the process
}

}  // namespace

bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }
void PrepareStdoutForData() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

StdinSpool::~StdinSpool() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  if (!path_.empty()) DeleteFileW(wide_.c_str());
}

bool StdinSpool::Fill(const std::function<void(int64_t)>& progress, std::string& error) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD folderLength = GetTempPathW(MAX_PATH + 1, folder);
  if (folderLength == 0 || folderLength > MAX_PATH || GetTempFileNameW(folder, L"vtz", 0, name) == 0) {
    error = "cannot make a temporary file (TMP sets the folder)";
    return false;
  }
  wide_ = name;
  path_ = Narrow(name, wcslen(name));
  // Deleting on close would need every later opening to share deletion,
  // which the engine's opening of the archive does not: the file is removed
  // by name when the spool ends instead.
  const HANDLE h = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "cannot make a temporary file (TMP sets the folder)";
    return false;
  }
  handle_ = h;
  std::vector<char> buffer(1 << 20);
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;  // the writer closed its end
      error = "cannot read standard input";
      return false;
    }
    if (got == 0) break;
    if (g_interrupted != 0) {
      error = "stopped while reading standard input";
      return false;
    }
    DWORD put = 0;
    if (!WriteFile(h, buffer.data(), got, &put, nullptr) || put != got) {
      error = "cannot keep standard input in a temporary file (TMP sets the folder)";
      return false;
    }
    size_ += got;
    if (progress) progress(size_);
  }
  // The engine opens it to read, denying writers: ours must be gone.
  CloseHandle(h);
  handle_ = nullptr;
  return true;
}

void Init() {
  // The console's code page outlives the process; give the shell back its own.
  static const UINT previous = GetConsoleOutputCP();
  if (previous != 0 && previous != CP_UTF8) std::atexit([] { SetConsoleOutputCP(previous); });
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

std::vector<std::string> ArgumentsUtf8(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const wchar_t* a = argv[i];
    size_t len = 0;
    while (a[len] != L'\0') ++len;
    args.push_back(Narrow(a, len));
  }
  return args;
}

// _isatty() is also true for NUL and serial devices; only a console counts here.
bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

int StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
    const int cols = info.srWindow.Right - info.srWindow.Left + 1;
    if (cols > 0) return cols;
  }
  return 80;
}

ReadResult ReadLine(const std::string& prompt, std::string& line, bool hidden) {
  line.clear();
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(in, &mode) == 0) return ReadResult::EndOfInput;
  if (hidden) {
    g_savedMode = mode;
    InterlockedExchange(&g_echoOff, 1);
    SetConsoleMode(in, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  }
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::wstring wide;
  ReadResult result = ReadResult::Line;
  for (;;) {
    wchar_t buf[256];
    DWORD got = 0;
    const BOOL ok = ReadConsoleW(in, buf, 256, &got, nullptr);
    if (g_interrupted != 0) {
      result = ReadResult::Interrupted;
      break;
    }
    if (ok == 0 || got == 0) {
      result = wide.empty() ? ReadResult::EndOfInput : ReadResult::Line;
      break;
    }
    wide.append(buf, got);
    if (!wide.empty() && wide.back() == L'\n') break;
  }
  if (hidden) {
    RestoreEcho();
    std::fputc('\n', stderr);
  }
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.pop_back();
  // Ctrl-Z at the start of a line is the console's end of input.
  if (wide == L"\x1a") return ReadResult::EndOfInput;
  line = Narrow(wide.data(), wide.size());
  return result;
}

bool InterruptRequested() { return g_interrupted != 0; }

}  // namespace vtunzip::term
