#include "Form.h"

#include <vector>

#include "Application.h"
#include "StdControls.h"

namespace tk {

namespace {

constexpr DWORD kTopLevelStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kPageStyle = WS_CLIPCHILDREN;

struct ModalScope {
  HWND modal;
  std::vector<HWND> disabled;
};

BOOL CALLBACK DisableOthers(HWND window, LPARAM data) {
  auto* scope = reinterpret_cast<ModalScope*>(data);
  if (window != scope->modal && ::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
    ::EnableWindow(window, FALSE);
    scope->disabled.push_back(window);
  }
  return TRUE;
}

bool IsDroppedCombo(HWND window) {
  wchar_t name[32] = {};
  ::GetClassNameW(window, name, 32);
  return ::lstrcmpiW(name, L"ComboBox") == 0 && ::SendMessageW(window, CB_GETDROPPEDSTATE, 0, 0) != 0;
}

}  // namespace

TForm::TForm(const TFormParams& params) {
  if (!params.Container) {
    RECT frame = {0, 0, skin::Scale(params.ClientWidth), skin::Scale(params.ClientHeight)};
    ::AdjustWindowRectEx(&frame, kTopLevelStyle, FALSE, WS_EX_CONTROLPARENT);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int left = work.left + ((work.right - work.left) - width) / 2;
    const int top = work.top + ((work.bottom - work.top) - height) / 2;
    CreateCustom(nullptr, params.Caption, kTopLevelStyle, WS_EX_CONTROLPARENT, 0, {left, top, width, height});
    const HINSTANCE instance = Application.Instance();
    // Shared icons belong to the system; they are never destroyed by us.
    auto icon = [instance](int size) {
      return ::LoadImageW(instance, L"MAINICON", IMAGE_ICON, size, size, LR_SHARED);
    };
    ::SendMessageW(Handle(), WM_SETICON, ICON_BIG,
                   reinterpret_cast<LPARAM>(icon(::GetSystemMetrics(SM_CXICON))));
    ::SendMessageW(Handle(), WM_SETICON, ICON_SMALL,
                   reinterpret_cast<LPARAM>(icon(::GetSystemMetrics(SM_CXSMICON))));
  } else {
    CreateCustom(params.Container, params.Caption, kPageStyle, WS_EX_CONTROLPARENT, 0,
                 {0, 0, params.ClientWidth, params.ClientHeight});
  }
}

TForm::~TForm() = default;

void TForm::Show() {
  FormShow();
  ::ShowWindow(Handle(), SW_SHOW);
  if (IsTopLevel()) {
    ::SetForegroundWindow(Handle());
    RestoreFocus();
  }
}

void TForm::Hide() { ::ShowWindow(Handle(), SW_HIDE); }

TModalResult TForm::ShowModal() {
  ModalScope scope{Handle(), {}};
  ::EnumThreadWindows(::GetCurrentThreadId(), &DisableOthers, reinterpret_cast<LPARAM>(&scope));
  modal_ = true;
  modalResult_ = TModalResult::None;
  Show();
  for (;;) {
    if (Application.Terminated()) modalResult_ = TModalResult::Cancel;
    if (modalResult_ != TModalResult::None) break;
    Application.HandleMessage();
  }
  // Give the other windows back before hiding, so activation returns to one of them.
  for (HWND window : scope.disabled) ::EnableWindow(window, TRUE);
  Hide();
  modal_ = false;
  return modalResult_;
}

void TForm::Close() {
  if (!FormCloseQuery()) return;
  FormClose();
  if (Application.MainForm() == this) {
    Application.Terminate();
  } else if (modal_) {
    modalResult_ = TModalResult::Cancel;
  } else {
    Hide();
  }
}

void TForm::SetScreenTop(int top) {
  RECT r{};
  ::GetWindowRect(Handle(), &r);
  ::SetWindowPos(Handle(), nullptr, r.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::FocusControl(TWindow& control) {
  lastFocus_ = control.Handle();
  const HWND root = ::GetAncestor(Handle(), GA_ROOT);
  if (::GetActiveWindow() == root) ::SetFocus(control.Handle());
}

void TForm::FocusFirstControl() {
  // The default button first, so Enter and the focus agree on what happens next.
  HWND first = defaultButton_ && defaultButton_->Enabled() && ::IsWindowVisible(defaultButton_->Handle())
                   ? defaultButton_->Handle()
                   : ::GetNextDlgTabItem(Handle(), nullptr, FALSE);
  if (first) {
    lastFocus_ = first;
    ::SetFocus(first);
  }
}

void TForm::RestoreFocus() {
  HWND target = lastFocus_;
  if (!target || !::IsWindow(target) || !::IsChild(Handle(), target) || !::IsWindowVisible(target) ||
      !::IsWindowEnabled(target)) {
    target = ::GetNextDlgTabItem(Handle(), nullptr, FALSE);
  }
  ::SetFocus(target ? target : Handle());
}

TForm* TForm::FormOfFocus() {
  for (HWND window = ::GetFocus(); window && window != Handle(); window = ::GetParent(window)) {
    if (auto* form = dynamic_cast<TForm*>(FromHandle(window))) return form;
  }
  return KeyboardForm();
}

bool TForm::PressDefault() { return defaultButton_ && defaultButton_->Click(); }

bool TForm::PressCancel() { return cancelButton_ && cancelButton_->Click(); }

bool TForm::DialogKey(HWND target, WPARAM key) {
  if (IsDroppedCombo(target)) return false;
  if (::GetKeyState(VK_CONTROL) < 0 || ::GetKeyState(VK_MENU) < 0) return false;
  switch (key) {
    case VK_TAB: {
      HWND focus = ::GetFocus();
      if (focus && !::IsChild(Handle(), focus)) focus = nullptr;
      if (HWND next = ::GetNextDlgTabItem(Handle(), focus, ::GetKeyState(VK_SHIFT) < 0)) {
        ::SetFocus(next);
        if (::SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) ::SendMessageW(next, EM_SETSEL, 0, -1);
      }
      return true;
    }
    case VK_RETURN: {
      if (auto* button = dynamic_cast<TButton*>(FromHandle(::GetFocus())); button && button->IsPushButton()) {
        return button->Click();
      }
      TForm* form = FormOfFocus();
      return form && form->PressDefault();
    }
    case VK_ESCAPE: {
      TForm* form = FormOfFocus();
      return form && form->PressCancel();
    }
    default:
      return false;
  }
}

LRESULT TForm::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      Close();
      return 0;
    case WM_SYSCOMMAND:
      if (FormSysCommand(wParam)) return 0;
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        if (focus && ::IsChild(Handle(), focus)) lastFocus_ = focus;
      } else if (HIWORD(wParam) == 0) {
        RestoreFocus();
      }
      return 0;
    default:
      break;
  }
  return TCustomWindow::WindowProc(message, wParam, lParam);
}

}  // namespace tk
