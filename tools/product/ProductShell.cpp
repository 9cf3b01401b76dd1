/*
 * Opens a file or address through the shell's "open" verb and, when that fails, warns the user in
 * a message box naming the target.
 */
#include "ProductShell.h"

#include <shellapi.h>

#include "ProductCommon.h"

namespace product {

void OpenWithShell(HWND owner, const std::string& target) {
  const std::wstring wide = Widen(target);
  // ShellExecuteW returns an HINSTANCE that only carries a status code.
  const auto result =
      reinterpret_cast<INT_PTR>(::ShellExecuteW(owner, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute reports success with any value above 32.
  if (result > 32) return;
  const std::wstring text = Widen(Join({"Windows could not open\n", target,
                                        "\n\nCheck that a program is set for this kind of file or address."}));
  ::MessageBoxW(owner, text.c_str(), Widen(std::string(kProductName)).c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace product
