// Libraries of the system, taken from the system folder and from nowhere else. The setup
// program runs with administrator rights from wherever it was saved, typically a
// downloads folder that holds whatever else a web page has put there, and the product's
// programs run from the installation folder; a library found through the search path
// could be a stranger's file of the same name beside either.
#pragma once

#include <windows.h>

#include <string>

#include "Handles.h"

namespace tk {

// Narrows the search for libraries named without a folder to the system folder where the
// system offers that (Windows 8, and 7 or Vista with the 2011 loader update). Older
// systems can only take the current folder out of the search; the program's own folder
// stays searched there, which is why every library is loaded by its full path as well,
// and why the libraries the system's own ones load by name (the theme and image
// libraries) are loaded from the system folder ahead of them. Called first thing in the
// entry point, before any library is loaded.
void RestrictLibrarySearch() noexcept;

// The full path of a file in the system folder; empty when the system does not say.
std::wstring SystemFilePath(const wchar_t* fileName);

// Loads a library of the system folder by its full path; the libraries it needs in turn
// are looked for in the system folder first as well. Empty when it cannot be loaded.
UniqueModule LoadSystemLibrary(const wchar_t* fileName) noexcept;

// A procedure of a loaded library (a module of the process or one loaded above), typed
// for the call; nullptr when the module is null or does not export the name.
template <typename Function>
Function Procedure(HMODULE module, const char* name) noexcept {
  if (!module) return nullptr;
  // Through void(*)(): the one function type every other may be cast from.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace tk
