// The progress page: the installation run. The host enables SysTimer as it shows the
// page after the destination page; from
// then on the run goes by itself: the payload is written to a temporary archive and
// extracted (SysTimerTimer, UnZip1Progress), the shortcuts and the uninstall entry follow
// when the extraction ends (UnZip1ElapsedTime), and a second later the completion
// (EndTimerTimer). The first step that fails ends its phase, and what failed is told on
// the page instead of the completion notice. A cancelled extraction takes back what the
// run created and registers nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "AdditionalFunctionsRules.h"
#include "InstallTexts.h"
#include "toolkit/Form.h"
#include "toolkit/Gauge.h"
#include "toolkit/PageContainer.h"
#include "toolkit/StdControls.h"
#include "toolkit/SystemIcon.h"
#include "toolkit/Timer.h"
#include "unzip.h"

struct TShortcutProduct;

class TProgressForm : public tk::TForm {
 public:
  explicit TProgressForm(tk::TPageContainer& container);
  // A run cut short by the end of the program leaves no temporary archive behind.
  ~TProgressForm() override;

  tk::TTimer SysTimer{100};
  tk::TTimer EndTimer{1000};
  tk::TImage Image1;               // hidden: the completion picture
  tk::TBusyIndicator AdvWiiProgressBar1;
  tk::TGauge ProgressBar1;
  tk::TLabel Text3;                // hidden: the completion notice
  tk::TSystemIcon FailureIcon;     // hidden: beside the failure notice
  tk::TLabel FailureText;          // hidden: what went wrong, when anything did
  tk::TLabel lbCurrentVersion;     // hidden: written to the update settings file
  tk::TEdit Edit4;                 // hidden: the file mask
  tk::TPanel ButtonBar;
  tk::TButton IPhoneButton2;       // launch
  tk::TButton IPhoneButton1;       // exit
  vt::TUnZip UnZip1;

  void SysTimerTimer();
  void UnZip1Begin(const std::string& FileName);
  void UnZip1Progress(std::uint8_t ByFile, std::uint8_t ByArchive);
  void UnZip1ElapsedTime(float ElapsedTime);
  void UnZip1Error(const std::string& FileName, const std::string& ExtendedMsg, const std::string& VolumeID,
                   std::int32_t ECode);
  void EndTimerTimer();
  void IPhoneButton2Click();
  void IPhoneButton1Click();
  void FormClose() override;

  // Shortcuts: the wizard's state handed to ProgressShortcuts.h.
  void CreateLink(const std::string& Target, const std::string& LinkPath, const std::string& Arguments,
                  const std::string& Description);
  void Register_Pusk();
  void Register_Desktop();
  void Register_QuickLaunch();

  // The user confirmed closing the setup program while the extraction runs: the engine
  // stops at its next block, and the run takes back what it created.
  void CancelRun();

  // Whether the run has failed so far, and how; read by the completion and by tests.
  const rules::TFailureLog& Failures() const noexcept { return failures_; }

 private:
  // Runs one step of the run; an error it raises is logged as `failure`, in the user's
  // language, and the step answers false.
  bool RunStep(texts::TRunFailure failure, const std::function<void()>& step);
  void PauseAtPhaseBoundary();
  // Removes the files and the emptied folders the cancelled run created, and the
  // temporary archive.
  void RollBack();
  static bool PathExists(const std::string& path);
  void AdvanceGauge();
  void DeleteTemporaryArchive();
  // The end of a run that failed: what went wrong instead of the completion notice, and
  // only the way out.
  void ShowFailure();
  int LanguageIndex() const;
  std::string InstallationFolder() const;
  TShortcutProduct ShortcutProduct() const;

  rules::TFailureLog failures_;
  std::string archivePath_;
  bool archiveWritten_ = false;
  rules::TRunFootprint footprint_;
  bool extracting_ = false;
  bool extractionEnded_ = false;
  bool cancelled_ = false;
};

extern TProgressForm* ProgressForm;
