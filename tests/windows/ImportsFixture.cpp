// A program whose import table the checker must refuse, for check-imports-test.sh: a
// procedure that Windows XP does not export, and one from a library that the loader
// looks for beside the program. It is never run.
#include <windows.h>

extern "C" __declspec(dllimport) ULONGLONG WINAPI GetTickCount64();
extern "C" __declspec(dllimport) HRESULT WINAPI SetWindowTheme(HWND, LPCWSTR, LPCWSTR);

int main() {
  const HRESULT themed = SetWindowTheme(nullptr, L"", L"");
  return static_cast<int>(GetTickCount64() & 1u) + (SUCCEEDED(themed) ? 0 : 1);
}
