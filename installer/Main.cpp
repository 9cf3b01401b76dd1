// The setup program's entry: the start-up sequence. The command line is not read.
#include <windows.h>

#include "AdditionalFunctionsUnit.h"
#include "InstallUnit.h"
#include "LogoUnit.h"
#include "toolkit/Application.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Another product of the maker must not run while this one is set up; this comes
  // before anything else and shows nothing.
  TerminateProcessesByExeName("KS_Pagelume.exe");

  tk::Application.Initialize();
  // The language window first: it is the main window, and its create handler fixes the
  // product constants that the host's pages read while they are created.
  tk::Application.CreateForm(LanguageForm);
  tk::Application.CreateForm(LogoForm);
  tk::Application.Run();
  tk::Application.Shutdown();
  return 0;
}
