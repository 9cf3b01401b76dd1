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

#else

bool TestSwitchNotAdministrator() { return false; }

#endif
