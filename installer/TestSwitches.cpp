/*
 * Test-only switches read from environment variables; without VT_E2E_SWITCHES each switch answers
 * off or zero and a splash step records nothing.
 */
#include "TestSwitches.h"

#ifdef VT_E2E_SWITCHES
#include <windows.h>

#include <cstdio>

#include "Handles.h"

namespace {

bool EnvironmentSwitch(const wchar_t* name) {
  wchar_t value[4] = {};
  // On only for exactly "1": "10" gives length 2 and an unset variable gives 0.
  const DWORD length = ::GetEnvironmentVariableW(name, value, 4);
  return length == 1 && value[0] == L'1';
}

}  // namespace

bool TestSwitchNotAdministrator() { return EnvironmentSwitch(L"VT_E2E_NOT_ADMIN"); }

unsigned TestSwitchPhasePauseMs() {
  wchar_t value[8] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"VT_E2E_PHASE_PAUSE_MS", value, 8);
  // A value that does not fit gives its needed size, at least 8, so at most seven digits are read
  // and the sum cannot overflow; "1500" gives 1500, and any non-digit gives 0.
  if (length == 0 || length >= 8) return 0;
  unsigned ms = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (value[i] < L'0' || value[i] > L'9') return 0;
    ms = ms * 10 + static_cast<unsigned>(value[i] - L'0');
  }
  return ms;
}

void TestSwitchSplashStep(TestSplashStep step) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"VT_E2E_SPLASH_LOG", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  // The tick comes before the file is opened: opening it is no part of the phase.
  const DWORD tick = ::GetTickCount();
  const tk::UniqueFileHandle file(::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  char line[32];
  // Each call appends one line: the tick, a space, then the step's number.
  const int size = std::snprintf(line, sizeof(line), "%lu %d\r\n", static_cast<unsigned long>(tick),
                                 static_cast<int>(step));
  DWORD written = 0;
  if (size > 0) ::WriteFile(file.get(), line, static_cast<DWORD>(size), &written, nullptr);
}

#else

bool TestSwitchNotAdministrator() { return false; }

unsigned TestSwitchPhasePauseMs() { return 0; }

void TestSwitchSplashStep(TestSplashStep) {}

#endif
