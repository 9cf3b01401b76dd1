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

// The splash's steps, in the order they come.
enum class TestSplashStep { HostShown = 0, BlendBegins = 1, BlendEnded = 2, BlurBegins = 3, BlurEnded = 4 };

// In the test build, when VT_E2E_SPLASH_LOG names a file: appends a line "<tick count>
// <step number>" to it. The phases are pixels of one picture control: the screen shows a
// test what the user sees, but not when the timers and transitions began and ended.
void TestSwitchSplashStep(TestSplashStep step);
