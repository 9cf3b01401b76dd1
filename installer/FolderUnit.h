// The destination page: installation folder and options; its install button leads to
// the run, which reads them from here.
#pragma once

#include "WizardPage.h"
#include "toolkit/FolderBrowser.h"

class TFolderForm : public TWizardPageForm {
 public:
  explicit TFolderForm(tk::TPageContainer& container);

  tk::TPanel sPanel1;
  tk::TLabel DirectoryLabel;  // hidden: the extraction root
  tk::TLabel Text6;
  tk::TLabel Text7;
  tk::TLabel Text8;
  tk::TFrame GroupBox1;
  tk::TEdit spDirectoryEdit;  // read-only: the installation folder
  tk::TButton Button1;
  tk::TCheckBox CheckBox1;
  tk::TCheckBox CheckBox2;
  tk::TCheckBox CheckBox3;
  tk::TCheckBox CheckBox5;
  tk::TFolderBrowser sPathDialog1;

  void FormCreate() override;
  void Button1Click();
  void IPhoneButton2Click();
  void IPhoneButton3Click();
  void FormClose() override;
};

extern TFolderForm* FolderForm;
