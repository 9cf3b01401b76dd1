// The setup program's entry: the start-up sequence. The command line is not read.
#include <windows.h>

#include "AdditionalFunctionsUnit.h"
#include "InstallUnit.h"
#include "LogoUnit.h"
#include "SystemLibrary.h"
#include "toolkit/Application.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a library: a file beside the program that is named like a
  // system library must never be taken for it.
  tk::RestrictLibrarySearch();

  // Another product of the maker must not run while this one is set up; this comes
  // before any window and shows nothing.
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
