#include "FolderBrowser.h"

#include <windows.h>
#include <shlobj.h>

#include "Handles.h"
#include "Text.h"

namespace tk {

namespace {

int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM, LPARAM data) {
  // The dialog's own title is fixed by Windows; the caption replaces it once it exists.
  if (message == BFFM_INITIALIZED) ::SetWindowTextW(dialog, reinterpret_cast<const wchar_t*>(data));
  return 0;
}

}  // namespace

bool TFolderBrowser::Execute() {
  const std::wstring caption = Widen(caption_);
  HWND owner = ::GetActiveWindow();
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.pidlRoot = nullptr;  // the desktop
  info.lpszTitle = caption.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;
  info.lpfn = &BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(caption.c_str());
  const UniqueCoTaskMemOf<ITEMIDLIST> chosen(::SHBrowseForFolderW(&info));
  if (!chosen) return false;
  wchar_t path[MAX_PATH] = {};
  if (!::SHGetPathFromIDListW(chosen.get(), path)) return false;
  path_ = Narrow(path);
  return true;
}

}  // namespace tk
