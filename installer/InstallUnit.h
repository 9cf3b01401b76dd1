// The language window: the application's main window. Its create handler fixes the
// product constants, its OK button the language (both in WizardSettings); it writes the
// wizard's texts into the pages and shows the host.
#pragma once

#include "toolkit/Form.h"
#include "toolkit/ImageComboBox.h"
#include "toolkit/StdControls.h"

class TLanguageForm : public tk::TForm {
 public:
  TLanguageForm();

  tk::TImage Image1;
  tk::TLabel sLabelFX1;
  tk::TImageComboBox spLanguageComboBox;  // 0 Russian, 1 English
  tk::TPanel ButtonBar;
  tk::TButton IPhoneButton2;              // OK
  tk::TButton IPhoneButton1;              // Cancel
  tk::TEdit sEdit1;                       // holds the focus when the window is shown
  tk::TLabel Label2;                      // hidden: the Windows version name

  void FormCreate() override;
  void FormShow() override;
  void IPhoneButton1Click();
  void IPhoneButton2Click();
};

extern TLanguageForm* LanguageForm;
