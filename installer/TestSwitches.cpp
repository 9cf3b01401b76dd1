#include "TestSwitches.h"

#ifdef VT_E2E_SWITCHES
#include <windows.h>

namespace {

bool EnvironmentSwitch(const wchar_t* name) {
  wchar_t value[4] = {};
  const DWORD length = ::GetEnvironmentVariableW(name, value, 4);
  return length == 1 && value[0] == L'1';
}

}  // namespace

bool TestSwitchNotAdministrator() { return EnvironmentSwitch(L"VT_E2E_NOT_ADMIN"); }

unsigned TestSwitchPhasePauseMs() {
  wchar_t value[8] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"VT_E2E_PHASE_PAUSE_MS", value, 8);
  if (length == 0 || length >= 8) return 0;
  unsigned ms = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (value[i] < L'0' || value[i] > L'9') return 0;
    ms = ms * 10 + static_cast<unsigned>(value[i] - L'0');
  }
  return ms;
}

#else

bool TestSwitchNotAdministrator() { return false; }

unsigned TestSwitchPhasePauseMs() { return 0; }

#endif
