// The e2e driver's entry.
//
//   vt_e2e_driver --list
//   vt_e2e_driver --case NAME --setup SETUP.exe --test-setup SETUPTEST.exe --out DIR
//                 [--damaged-setup SETUPDAMAGED.exe] [--large-setup SETUPLARGE.exe]
//                 [--payload-manifest MANIFEST.tsv] [--planted-dlls DIR] [--view-checker EXE]
//   vt_e2e_driver --idle          (stands in for another program; sleeps until ended)
//
// Exit code: 0 every check held, 1 a check failed, 2 something never happened (a window
// that never appeared, a program that never ended).
#include <windows.h>

#include <string>

#include "Cases.h"

namespace {

void Print(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::wstring ArgumentAfter(int argc, wchar_t** argv, const wchar_t* name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring(argv[i]) == name) return argv[i + 1];
  }
  return {};
}

bool HasArgument(int argc, wchar_t** argv, const wchar_t* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::wstring(argv[i]) == name) return true;
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (HasArgument(argc, argv, L"--idle")) {
    ::Sleep(60000);
    return 3;
  }
  if (HasArgument(argc, argv, L"--list")) {
    for (const e2e::Case& c : e2e::AllCases()) {
      if (c.listed) Print(std::string(c.name) + "\n");
    }
    return 0;
  }
  const std::string name = e2e::Narrow(ArgumentAfter(argc, argv, L"--case"));
  const std::wstring setup = ArgumentAfter(argc, argv, L"--setup");
  const std::wstring testSetup = ArgumentAfter(argc, argv, L"--test-setup");
  const std::wstring out = ArgumentAfter(argc, argv, L"--out");
  const std::wstring damagedSetup = ArgumentAfter(argc, argv, L"--damaged-setup");
  const std::wstring largeSetup = ArgumentAfter(argc, argv, L"--large-setup");
  const std::wstring manifest = ArgumentAfter(argc, argv, L"--payload-manifest");
  const std::wstring plantedDlls = ArgumentAfter(argc, argv, L"--planted-dlls");
  const std::wstring viewChecker = ArgumentAfter(argc, argv, L"--view-checker");
  if (name.empty() || setup.empty() || testSetup.empty() || out.empty()) {
    Print("usage: vt_e2e_driver --case NAME --setup EXE --test-setup EXE --out DIR | --list\n");
    return 2;
  }
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);

  e2e::Report report(out + L"\\driver.log");
  report.Note("case " + name);
  for (const e2e::Case& c : e2e::AllCases()) {
    if (name != c.name) continue;
    e2e::CaseContext context{{setup, out},   {testSetup, out},   {damagedSetup, out}, {largeSetup, out},
                             manifest,       plantedDlls,        viewChecker,         self,
                             out,            report};
    try {
      c.run(context);
    } catch (const e2e::Timeout& timeout) {
      report.Check(false, "gave up: " + timeout.what);
      return 2;
    }
    return report.Failures() == 0 ? 0 : 1;
  }
  Print("unknown case " + name + "\n");
  return 2;
}
