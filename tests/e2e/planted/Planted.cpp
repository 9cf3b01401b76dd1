// A look-alike of a system library, for the e2e case "planted-dlls": placed beside a
// program, it is what a drive-by download would leave in a downloads folder. Loaded, it
// leaves "<its own file name>.loaded" beside itself, naming the program that loaded it,
// and does nothing else: its procedures (exported through the .def file of each library)
// only fail, so a program that did load it goes on as without the real library.
#include <windows.h>

#include <string>

namespace {

void LeaveMarker(HINSTANCE self) {
  wchar_t library[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(self, library, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  wchar_t program[MAX_PATH] = {};
  const DWORD programLength = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  char text[3 * MAX_PATH] = {};
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, program, static_cast<int>(programLength), text,
                                          static_cast<int>(sizeof(text)), nullptr, nullptr);
  const std::wstring marker = std::wstring(library, length) + L".loaded";
  const HANDLE file = ::CreateFileW(marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (bytes > 0) ::WriteFile(file, text, static_cast<DWORD>(bytes), &written, nullptr);
  ::CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LeaveMarker(self);
  return TRUE;
}

// msimg32.dll
extern "C" BOOL WINAPI PlantedAlphaBlend(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION) {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

extern "C" BOOL WINAPI PlantedGradientFill(HDC, PTRIVERTEX, ULONG, PVOID, ULONG, ULONG) {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

extern "C" BOOL WINAPI PlantedTransparentBlt(HDC, int, int, int, int, HDC, int, int, int, int, UINT) {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

// uxtheme.dll
extern "C" HRESULT WINAPI PlantedSetWindowTheme(HWND, LPCWSTR, LPCWSTR) { return E_NOTIMPL; }

extern "C" BOOL WINAPI PlantedIsThemeActive() { return FALSE; }

extern "C" BOOL WINAPI PlantedIsAppThemed() { return FALSE; }
