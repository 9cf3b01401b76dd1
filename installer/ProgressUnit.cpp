#include "ProgressUnit.h"

#include "ControlIds.h"

TProgressForm* ProgressForm = nullptr;

namespace {
namespace id = ctl::ProgressForm;
}

TProgressForm::TProgressForm(tk::TPageContainer& container)
    : tk::TForm({&container, "Ход установки", 712, 476}),
      Image1(*this, id::Image1, {292, 60, 128, 128}, L"COMPLETE_IMAGE", false),
      AdvWiiProgressBar1(*this, id::AdvWiiProgressBar1, {326, 94, 60, 60}),
      ProgressBar1(*this, id::ProgressBar1, {96, 220, 520, 30}, 0, 103),
      Text3(*this, id::Text3, {29, 270, 654, 26}, "Install complete", tk::TAlignment::Center,
            tk::skin::Font::Title, false),
      lbCurrentVersion(*this, id::lbCurrentVersion, {0, 0, 1, 1}, "5,0", tk::TAlignment::Left,
                       tk::skin::Font::Normal, false),
      Edit4(*this, id::Edit4, {0, 0, 1, 1}, "*.*", false, false),
      ButtonBar(*this, 0, {0, 408, 712, 68}, tk::skin::kPanel, tk::TPanelEdge::TopLine),
      IPhoneButton2(ButtonBar, id::IPhoneButton2, {371, 16, 190, 34}, " Launch the program", tk::TGlyph::Launch),
      IPhoneButton1(ButtonBar, id::IPhoneButton1, {571, 16, 112, 34}, " Exit", tk::TGlyph::Exit) {
  IPhoneButton2.SetEnabled(false);
  IPhoneButton1.SetEnabled(false);
  SetDefaultButton(&IPhoneButton2);
}
