#include "Application.h"

#include <commctrl.h>

#include "Dialogs.h"
#include "Errors.h"
#include "Form.h"
#include "ResourceIds.h"
#include "Skin.h"
#include "Text.h"

namespace tk {

TApplication Application;

TApplication::~TApplication() { Shutdown(); }

void TApplication::Initialize() {
  if (initialized_) return;
  initialized_ = true;
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_USEREX_CLASSES};
  ::InitCommonControlsEx(&controls);
  ole_ = std::make_unique<OleScope>();
  skin::Initialize();
}

HINSTANCE TApplication::Instance() const noexcept { return ::GetModuleHandleW(nullptr); }

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
  if (!mainForm_) mainForm_ = form.get();
  forms_.push_back(std::move(form));
}

void TApplication::RunCreateHandler(TForm& form) noexcept {
  Guarded([&] { form.FormCreate(); });
}

void TApplication::FormCreationFailed() noexcept {
  creationFailed_ = true;
  try {
    throw;
  } catch (const std::exception& error) {
    HandleException(error);
  } catch (...) {
    HandleUnknownException();
  }
  Terminate();
}

void TApplication::Run() {
  if (mainForm_ && !creationFailed_) Guarded([&] { mainForm_->Show(); });
  while (!terminated_) HandleMessage();
}

void TApplication::HandleMessage() {
  MSG message{};
  const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
  if (got == 0) {
    terminated_ = true;
    return;
  }
  if (got == -1) return;
  Dispatch(message);
}

void TApplication::ProcessMessages() {
  MSG message{};
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      terminated_ = true;
      continue;
    }
    Dispatch(message);
  }
}

void TApplication::Terminate() { ::PostQuitMessage(0); }

void TApplication::Dispatch(MSG& message) {
  if (PreTranslate(message)) return;
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

// Tab, Enter and Escape work the same in every form, whichever control has the focus.
bool TApplication::PreTranslate(const MSG& message) {
  if (message.message != WM_KEYDOWN) return false;
  if (message.wParam != VK_TAB && message.wParam != VK_RETURN && message.wParam != VK_ESCAPE) return false;
  const HWND root = ::GetAncestor(message.hwnd, GA_ROOT);
  auto* form = dynamic_cast<TForm*>(TWindow::FromHandle(root));
  if (!form) return false;
  bool handled = false;
  Guarded([&] { handled = form->DialogKey(message.hwnd, message.wParam); });
  return handled;
}

void TApplication::HandleException(const std::exception& error) noexcept {
  try {
    std::string text = error.what();
    if (text.empty()) text = FormatResourceString(IDS_UNKNOWN_ERROR, {});
    ShowErrorBox(text);
  } catch (...) {
    // Nothing sensible is left to tell the user when even the box fails.
  }
}

void TApplication::HandleUnknownException() noexcept {
  try {
    ShowErrorBox(FormatResourceString(IDS_UNKNOWN_ERROR, {}));
  } catch (...) {
  }
}

void TApplication::Shutdown() noexcept {
  while (!forms_.empty()) forms_.pop_back();
  mainForm_ = nullptr;
  if (initialized_) skin::Shutdown();
  ole_.reset();
  initialized_ = false;
}

}  // namespace tk
