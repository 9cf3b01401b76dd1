// Opening documents and web pages with the program the user has chosen for them.
#pragma once

#include <windows.h>

#include <string>

namespace product {

// Opens the file or address with its associated program; on failure tells the user in a
// message box owned by the given window.
void OpenWithShell(HWND owner, const std::string& target);

}  // namespace product
