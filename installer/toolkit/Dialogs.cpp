#include "Dialogs.h"

#include <windows.h>

#include "Application.h"
#include "Text.h"

namespace tk {

TModalResult MessageDlg(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons) {
  UINT flags = MB_SETFOREGROUND;
  flags |= type == TMsgDlgType::Error ? MB_ICONERROR : MB_ICONQUESTION;
  flags |= buttons == TMsgDlgButtons::Ok ? MB_OK : MB_YESNO;
  // Owned by the active window, so it stays above it and blocks it; with no window shown
  // yet (the start-up checks) the box blocks the whole thread instead.
  HWND owner = ::GetActiveWindow();
  if (owner && !::IsWindowVisible(owner)) owner = nullptr;
  if (!owner) flags |= MB_TASKMODAL;
  // A box shown after the end was requested (the second start-up check) still waits for
  // its answer: the pending quit would end the box's own loop at once, so it is taken
  // out of the queue for the time the box is up and put back afterwards.
  MSG quit{};
  const bool quitPending = ::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
  const int answer =
      ::MessageBoxW(owner, Widen(text).c_str(), Widen(Application.Title()).c_str(), flags);
  if (quitPending) ::PostQuitMessage(static_cast<int>(quit.wParam));
  return static_cast<TModalResult>(answer);
}

void ShowErrorBox(std::string_view text) { MessageDlg(text, TMsgDlgType::Error, TMsgDlgButtons::Ok); }

bool ConfirmYesNo(std::string_view text) {
  return MessageDlg(text, TMsgDlgType::Confirmation, TMsgDlgButtons::YesNo) == TModalResult::Yes;
}

}  // namespace tk
