// The application object: the message loop, the end request and the default handling
// of errors that escape a window handler.
#pragma once

#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Handles.h"

namespace tk {

class TForm;

class TApplication {
 public:
  TApplication() = default;
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  ~TApplication();

  // Common controls, OLE, DPI and the skin; before the first window.
  void Initialize();

  HINSTANCE Instance() const noexcept;
  const std::string& Title() const noexcept { return title_; }
  void SetTitle(std::string_view title) { title_ = title; }

  // Creates a form, sets the module-level reference to it before its create handler runs
  // (other windows may look it up from there), and keeps it until Shutdown. The first
  // form created is the main form: closing it ends the program. An error in the create
  // handler goes to the default error handling.
  template <typename Form>
  void CreateForm(Form*& reference);

  // A window that cannot be built leaves the wizard without a part it reaches for: the
  // error is shown, the end is requested, no further form is created and none is shown.
  // Called from the handler that caught the error.
  void FormCreationFailed() noexcept;
  bool CreationFailed() const noexcept { return creationFailed_; }

  TForm* MainForm() const noexcept { return mainForm_; }

  // Shows the main form and handles messages until the end is requested.
  void Run();
  // Takes and handles one message, waiting for it.
  void HandleMessage();
  // Handles every pending message and returns; a quit message taken here only marks the
  // end as requested, and the caller goes on.
  void ProcessMessages();
  // Posts the quit message; the loop, and any modal run, stops once it is taken.
  void Terminate();
  bool Terminated() const noexcept { return terminated_; }

  // The default error handling: the error's text in a message box, then carry on.
  void HandleException(const std::exception& error) noexcept;
  void HandleUnknownException() noexcept;

  // Destroys the forms in the reverse order of their creation, while the thread and its
  // message queue still exist.
  void Shutdown() noexcept;

 private:
  void AdoptForm(std::unique_ptr<TForm> form);
  void RunCreateHandler(TForm& form) noexcept;
  void Dispatch(MSG& message);
  bool PreTranslate(const MSG& message);

  std::string title_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  bool initialized_ = false;
  bool creationFailed_ = false;
  std::unique_ptr<OleScope> ole_;
};

extern TApplication Application;

// Runs a handler; an error escaping it goes to the default error handling. Gives whether
// the handler finished normally.
template <typename Handler>
bool Guarded(Handler&& handler) noexcept {
  try {
    handler();
    return true;
  } catch (const std::exception& error) {
    Application.HandleException(error);
  } catch (...) {
    Application.HandleUnknownException();
  }
  return false;
}

template <typename Form>
void TApplication::CreateForm(Form*& reference) {
  if (creationFailed_) return;
  std::unique_ptr<Form> form;
  try {
    form = std::make_unique<Form>();
  } catch (...) {
    FormCreationFailed();
    return;
  }
  reference = form.get();
  TForm& created = *form;
  AdoptForm(std::move(form));
  RunCreateHandler(created);
}

}  // namespace tk
