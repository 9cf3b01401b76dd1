/*
 * Hosts the wizard in one 712 by 476 frame where the background, the splash picture and four page
 * containers all cover the whole client area. FormCreate makes the pages inside their containers
 * and links their Next and Back hooks. Showing the form runs a one-shot chain: Timer1, a blend
 * that shows the picture, Timer2, a blur that hides it, then the welcome page. The close box asks
 * the cancel question, cancels a running extraction and closes, and closing ends the application.
 */
#include "LogoUnit.h"

#include "AdditionalFunctionsUnit.h"
#include "ControlIds.h"
#include "FolderUnit.h"
#include "LicenseUnit.h"
#include "ProgressUnit.h"
#include "TestSwitches.h"
#include "WelcomeUnit.h"
#include "WizardSettings.h"
#include "toolkit/Application.h"
#include "toolkit/Dialogs.h"

TLogoForm* LogoForm = nullptr;

namespace {

namespace id = ctl::LogoForm;
constexpr tk::TBounds kClientArea{0, 0, 712, 476};

}  // namespace

TLogoForm::TLogoForm()
    : tk::TForm({nullptr, "", kClientArea.Width, kClientArea.Height}),
      sPanel1(*this, id::sPanel1, kClientArea, RGB(71, 70, 70)),
      TEImage1(*this, id::TEImage1, kClientArea, L"SPLASH"),
      InstallWelcomeFormContainer(*this, id::InstallWelcomeFormContainer, kClientArea),
      LicenseFormContainer(*this, id::LicenseFormContainer, kClientArea),
      FolderFormContainer(*this, id::FolderFormContainer, kClientArea),
      ProgressFormContainer(*this, id::ProgressFormContainer, kClientArea) {
  // Top to bottom: the pages over the picture, the picture over the background.
  tk::SetTabOrder({&ProgressFormContainer, &FolderFormContainer, &LicenseFormContainer,
                   &InstallWelcomeFormContainer, &TEImage1, &sPanel1});
  Timer1.OnTimer = [this] { Timer1Timer(); };
  Timer2.OnTimer = [this] { Timer2Timer(); };
  Transition1.OnAfterTransition = [this] { Transition1AfterTransition(); };
  Transition2.OnAfterTransition = [this] { Transition2AfterTransition(); };
}

void TLogoForm::FormCreate() {
  // CreateForm fills the page globals that LinkPages and the language window's text writing
  // dereference.
  InstallWelcomeFormContainer.CreateForm(InstallationWelcomeForm);
  LicenseFormContainer.CreateForm(LicenseForm);
  FolderFormContainer.CreateForm(FolderForm);
  ProgressFormContainer.CreateForm(ProgressForm);
  // A page that could not be made ends the program before anything is shown.
  if (tk::Application.CreationFailed()) return;
  // LinkPages reads all four globals, so it runs only after every page was made.
  LinkPages();
}

void TLogoForm::LinkPages() {
  InstallationWelcomeForm->OnNextPage = [this] { ShowPage(InstallWelcomeFormContainer, LicenseFormContainer); };
  LicenseForm->OnPreviousPage = [this] { ShowPage(LicenseFormContainer, InstallWelcomeFormContainer); };
  LicenseForm->OnNextPage = [this] { ShowPage(LicenseFormContainer, FolderFormContainer); };
  FolderForm->OnPreviousPage = [this] { ShowPage(FolderFormContainer, LicenseFormContainer); };
  FolderForm->OnNextPage = [this] {
    ShowPage(FolderFormContainer, ProgressFormContainer);
    // The progress page's timer starts only once its container is shown, not when the page is
    // made.
    ProgressForm->SysTimer.SetEnabled(true);
  };
}

void TLogoForm::FormShow() {
  Timer1.SetEnabled(true);
  TestSwitchSplashStep(TestSplashStep::HostShown);
}

void TLogoForm::Timer1Timer() {
  // Disabled first so the timer fires once; Prepare comes before the picture's visibility changes
  // and Execute after it.
  Timer1.SetEnabled(false);
  TestSwitchSplashStep(TestSplashStep::BlendBegins);
  TEImage1.Prepare(Transition1);
  TEImage1.SetPictureVisible(true);
  TEImage1.Execute();
}

void TLogoForm::Transition1AfterTransition() {
  Timer2.SetEnabled(true);
  TestSwitchSplashStep(TestSplashStep::BlendEnded);
}

void TLogoForm::Timer2Timer() {
  Timer2.SetEnabled(false);
  TestSwitchSplashStep(TestSplashStep::BlurBegins);
  TEImage1.Prepare(Transition2);
  TEImage1.SetPictureVisible(false);
  TEImage1.Execute();
}

void TLogoForm::Transition2AfterTransition() {
  TestSwitchSplashStep(TestSplashStep::BlurEnded);
  InstallWelcomeFormContainer.SetVisible(true);
  InstallationWelcomeForm->FocusFirstControl();
}

bool TLogoForm::FormSysCommand(WPARAM command) {
  // The low four bits of a system command are for the system's own use, so they are masked off
  // before the comparison; any other command is left unhandled.
  if ((command & 0xFFF0) != SC_CLOSE) return false;
  // A No answer keeps the window open: true marks the command handled.
  if (!tk::ConfirmYesNo(WizardSettings.CancelString)) return true;
  // During the extraction the run stops at its next block and takes back what it made;
  // closing alone would let it finish unseen and register the product.
  if (ProgressForm) ProgressForm->CancelRun();
  Close();
  return true;
}

void TLogoForm::FormClose() {
  Hide();
  DelayWithMessages(200);
  tk::Application.Terminate();
}

void TLogoForm::ShowPage(tk::TPageContainer& from, tk::TPageContainer& to) {
  from.SetVisible(false);
  to.SetVisible(true);
  // A container with no form is shown without a change of focus.
  if (tk::TForm* page = to.Form()) page->FocusFirstControl();
}

tk::TForm* TLogoForm::KeyboardForm() {
  // Containers are checked in wizard order, and the first visible one with a form takes the keys;
  // during the splash none is visible and the host keeps them.
  for (tk::TPageContainer* container :
       {&InstallWelcomeFormContainer, &LicenseFormContainer, &FolderFormContainer, &ProgressFormContainer}) {
    if (container->Visible() && container->Form()) return container->Form();
  }
  return this;
}
