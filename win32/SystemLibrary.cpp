#include "SystemLibrary.h"

#include <array>

namespace tk {

namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32, which the XP headers do not declare.
constexpr DWORD kSearchSystemFolder = 0x00000800;

void RestrictSearchPath() noexcept {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const auto setDefaultDirectories = Procedure<SetDefaultDllDirectoriesFn>(kernel, "SetDefaultDllDirectories");
  if (setDefaultDirectories && setDefaultDirectories(kSearchSystemFolder)) return;
  // XP SP1 and later; the XP headers declare it only for Server 2003.
  using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR);
  const auto setDllDirectory = Procedure<SetDllDirectoryFn>(kernel, "SetDllDirectoryW");
  if (setDllDirectory) setDllDirectory(L"");
}

// The system's own libraries load some others by name as they go: the theme library once
// windows are themed, and the image library the theme library draws with. Not every
// system narrows those loads as asked (XP cannot narrow them to the system folder, and
// some systems' delay loads ignore the narrowing), so these are loaded from the system
// folder first and kept: a library already loaded is not looked for again.
void PreloadSystemLibraries() noexcept {
  static const std::array<UniqueModule, 2> kept = {LoadSystemLibrary(L"uxtheme.dll"),
                                                   LoadSystemLibrary(L"msimg32.dll")};
}

}  // namespace

void RestrictLibrarySearch() noexcept {
  RestrictSearchPath();
  PreloadSystemLibraries();
}

std::wstring SystemFilePath(const wchar_t* fileName) {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring path(folder, length);
  if (path.back() != L'\\') path += L'\\';
  return path + fileName;
}

UniqueModule LoadSystemLibrary(const wchar_t* fileName) noexcept {
  try {
    const std::wstring path = SystemFilePath(fileName);
    if (path.empty()) return UniqueModule();
    // The altered search order starts the search for the library's own imports in its
    // folder, the system folder, instead of in the program's.
    return UniqueModule(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  } catch (...) {
    return UniqueModule();
  }
}

}  // namespace tk
