// Van Torel's help launcher: the user guide is a set of HTML pages in the Help folder,
// read in the user's web browser.
#include <windows.h>

#include "ProductCommon.h"
#include "ProductShell.h"
#include "SystemLibrary.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // First thing: system libraries come from the system, whatever lies in this folder.
  tk::RestrictLibrarySearch();
  const std::string guide = product::Join({product::ProgramFolder(), "Help\\index.htm"});
  product::InfoWindow window;
  window.className = L"KestrovaVanTorelHelp";
  window.caption = "Van Torel Help";
  window.heading = product::Join({"Van Torel ", product::kProductVersion, " User Guide"});
  window.body = product::Join({"The user guide opens in your web browser. It covers the first project, drawing, "
                               "pages and layers, export and print, and keyboard shortcuts.\n\n"
                               "The guide is installed with Van Torel in:\n",
                               guide, "\n\nThe latest version is on ", product::kWebSite});
  window.actionLabel = "Open the guide";
  window.action = [guide](HWND owner) { product::OpenWithShell(owner, guide); };
  return product::RunInfoWindow(instance, window);
}
