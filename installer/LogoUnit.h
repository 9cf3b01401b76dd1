// The wizard host: the one visible frame of the wizard. It plays the splash and then
// shows the pages, one container at a time, and owns the cancel protocol of its close box.
#pragma once

#include "toolkit/Form.h"
#include "toolkit/PageContainer.h"
#include "toolkit/StdControls.h"
#include "toolkit/Timer.h"
#include "toolkit/TransitionImage.h"

class TLogoForm : public tk::TForm {
 public:
  TLogoForm();

  tk::TPanel sPanel1;
  tk::TTransitionImage TEImage1;
  tk::TPageContainer InstallWelcomeFormContainer;
  tk::TPageContainer LicenseFormContainer;
  tk::TPageContainer FolderFormContainer;
  tk::TPageContainer ProgressFormContainer;
  tk::TTimer Timer1{1000};
  tk::TTimer Timer2{2000};
  tk::TBlendTransition Transition1{1400};
  tk::TBlurTransition Transition2{1000, 50};

  void FormCreate() override;
  void FormShow() override;
  bool FormSysCommand(WPARAM command) override;
  void FormClose() override;

  void Timer1Timer();
  void Timer2Timer();
  void Transition1AfterTransition();
  void Transition2AfterTransition();

  // Hides the shown page's container and shows `to`, with the focus on its first control.
  void ShowPage(tk::TPageContainer& from, tk::TPageContainer& to);

 protected:
  tk::TForm* KeyboardForm() override;

 private:
  // Tells each page where its buttons lead, in the order the wizard goes.
  void LinkPages();
};

extern TLogoForm* LogoForm;
