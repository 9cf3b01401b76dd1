// Forms: the top-level windows of the wizard and the borderless pages that live inside
// page containers. Handlers are virtual functions named after the form events.
#pragma once

#include <string>
#include <string_view>

#include "Dialogs.h"
#include "Window.h"

namespace tk {

class TButton;

struct TFormParams {
  // nullptr: a top-level window with caption, system menu and minimise box, centred on
  // the screen; otherwise a borderless page inside this container.
  TWindow* Container = nullptr;
  std::string Caption;
  int ClientWidth = 0;
  int ClientHeight = 0;
};

class TForm : public TCustomWindow {
 public:
  ~TForm() override;

  // Handlers. FormSysCommand gives true to swallow the command, false to let it take
  // its default course.
  virtual void FormCreate() {}
  virtual void FormShow() {}
  virtual bool FormCloseQuery() { return true; }
  virtual void FormClose() {}
  virtual bool FormSysCommand(WPARAM /*command*/) { return false; }

  void Show();
  void Hide();
  // Returns when the form closes or the end of the program is requested.
  TModalResult ShowModal();
  // Asks the close-query handler, then runs the close handler. The main form's closing
  // ends the program; a modal form ends its modal run; any other form hides.
  void Close();
  bool IsModal() const noexcept { return modal_; }

  // Top edge of a top-level form, in screen pixels.
  void SetScreenTop(int top);

  // The buttons that Enter and Escape press when the focus is not on another button.
  void SetDefaultButton(TButton* button) noexcept { defaultButton_ = button; }
  void SetCancelButton(TButton* button) noexcept { cancelButton_ = button; }

  void FocusControl(TWindow& control);
  // The default button when it can take the focus, else the first control in tab order.
  void FocusFirstControl();

  // Tab, Enter and Escape; gives whether the key was used.
  bool DialogKey(HWND target, WPARAM key);

 protected:
  explicit TForm(const TFormParams& params);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // The form whose default and cancel buttons answer when the focus is on none of its
  // controls; a host hands this to the page it shows.
  virtual TForm* KeyboardForm() { return this; }

 private:
  bool IsTopLevel() const noexcept { return Parent() == nullptr; }
  void RestoreFocus();
  TForm* FormOfFocus();
  bool PressDefault();
  bool PressCancel();

  HWND lastFocus_ = nullptr;
  TButton* defaultButton_ = nullptr;
  TButton* cancelButton_ = nullptr;
  bool modal_ = false;
  TModalResult modalResult_ = TModalResult::None;
};

}  // namespace tk
