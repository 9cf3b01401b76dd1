// Van Torel's uninstaller as it ships in this edition: it reports what is installed and
// where removal is done, and changes nothing on the computer.
#include <windows.h>

#include "ProductCommon.h"
#include "SystemLibrary.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // First thing: system libraries come from the system, whatever lies in this folder.
  tk::RestrictLibrarySearch();
  product::InfoWindow window;
  window.className = L"KestrovaVanTorelUninstall";
  window.caption = "Uninstall Van Torel";
  window.heading = product::Join({product::kMaker, " ", product::kProductName, " ", product::kProductVersion});
  window.body = product::Join(
      {"Van Torel is installed in:\n", product::ProgramFolder(),
       "\n\nTo remove it, close Van Torel and choose \"Kestrova Van Torel\" in Programs and Features "
       "(Apps and Features on Windows 10) in Control Panel.\n\n"
       "Nothing has been changed on this computer. Your own projects are never removed."});
  return product::RunInfoWindow(instance, window);
}
