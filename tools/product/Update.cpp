// Van Torel's updater: names the installed version and leads to the page where new
// versions are published.
#include <windows.h>

#include "ProductCommon.h"
#include "ProductShell.h"
#include "SystemLibrary.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // First thing: system libraries come from the system, whatever lies in this folder.
  tk::RestrictLibrarySearch();
  product::InfoWindow window;
  window.className = L"KestrovaVanTorelUpdate";
  window.caption = "Van Torel Update";
  window.heading = product::Join({"Installed version: ", product::kProductName, " ", product::kProductVersion});
  window.body = product::Join(
      {"Updates for version 5 are free. They are published on the Kestrova website together with the list of "
       "changes:\n",
       product::kWebSite, "\n\nDownload the new setup file there and run it: your settings and projects are kept."});
  window.actionLabel = "Open website";
  window.action = [](HWND owner) { product::OpenWithShell(owner, std::string(product::kWebSite)); };
  return product::RunInfoWindow(instance, window);
}
