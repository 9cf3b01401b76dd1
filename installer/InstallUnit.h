// The language window: the application's main window, owner of the product constants
// and of the cancel question, and the place where the wizard's texts are written.
#pragma once

#include <cstdint>
#include <string>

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

  // Product constants, set once by the create handler. The cancel question stays Unicode
  // text: kept in the ANSI code page it would lose its Cyrillic on any other system.
  std::string CancelString;
  std::string ProgramName;
  std::string ProgramNamewithKS;
  std::string ProgramExeName;
  std::string FolderIcon;
  std::uint8_t FolderIconIndex = 0;
  std::string ProgramVersion;

  void FormCreate() override;
  void FormShow() override;
  void IPhoneButton1Click();
  void IPhoneButton2Click();
};

extern TLanguageForm* LanguageForm;
