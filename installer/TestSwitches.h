// Switches of the e2e test build (VanTorelSetupTest.exe) only. Wine answers every token
// as an administrator's, so the test build can be told to answer otherwise. The shipped
// program is compiled without any of this: its switches are constant false and it holds
// no trace of the variables' names.
#pragma once

// True in the test build when the environment variable VT_E2E_NOT_ADMIN is "1".
bool TestSwitchNotAdministrator();

// In the test build, the value of VT_E2E_PHASE_PAUSE_MS (0 when unset): the run waits that
// long, handling messages, where a phase ends and the next begins, so that a test can see
// the gauge's step at each boundary.
unsigned TestSwitchPhasePauseMs();
