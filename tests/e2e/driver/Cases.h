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
  Setup largeBuild;     // VanTorelSetupLarge.exe: test switches, a payload that takes seconds to extract
  std::wstring payloadManifest;  // what the payload holds: path, kind, size, CRC-32, time
  std::wstring plantedDlls;      // a folder of look-alike system DLLs that leave a marker when loaded
  std::wstring viewChecker;      // a 64-bit program that reads the 64-bit registry and file views
  std::wstring driverExe;
  std::wstring outDir;
  Report& report;
};

struct Case {
  const char* name;
  void (*run)(CaseContext&);
  bool listed = true;  // false: run only when named (the main job's walk)
};

// Every case, in this order: the wizard's (Cases.cpp), the installation's
// (InstallCases.cpp), the run watched as it happens (RunCases.cpp), failed and cancelled
// runs (FailureCases.cpp), attacks from outside (SecurityCases.cpp).
const std::vector<Case>& AllCases();
const std::vector<Case>& WizardCases();
const std::vector<Case>& InstallCases();
const std::vector<Case>& RunCases();
const std::vector<Case>& FailureCases();
const std::vector<Case>& SecurityCases();

}  // namespace e2e
