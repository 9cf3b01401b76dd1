// The e2e scenarios, each run by one invocation of the driver.
#pragma once

#include <string>
#include <vector>

#include "Driver.h"

namespace e2e {

struct CaseContext {
  Setup shipped;        // VanTorelSetup.exe
  Setup testBuild;      // VanTorelSetupTest.exe, with the test switches
  Setup damagedBuild;   // VanTorelSetupDamaged.exe: test switches, one payload entry damaged
  std::wstring payloadManifest;  // what the payload holds: path, kind, size, CRC-32, time
  std::wstring driverExe;
  std::wstring outDir;
  Report& report;
};

struct Case {
  const char* name;
  void (*run)(CaseContext&);
  bool listed = true;  // false: run only when named (the main job's walk)
};

// Every case: the wizard's (Cases.cpp) followed by the installation's (InstallCases.cpp).
const std::vector<Case>& AllCases();
const std::vector<Case>& WizardCases();
const std::vector<Case>& InstallCases();

}  // namespace e2e
