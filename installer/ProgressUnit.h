// The progress page: the installation run. The destination page enables SysTimer; from
// then on the run goes by itself: the payload is written to a temporary archive and
// extracted (SysTimerTimer, UnZip1Progress), the shortcuts and the uninstall entry follow
// when the extraction ends (UnZip1ElapsedTime), and a second later the completion
// (EndTimerTimer). Whatever fails on the way is collected and told on the page instead
// of the completion notice.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "AdditionalFunctionsRules.h"
#include "toolkit/Form.h"
#include "toolkit/Gauge.h"
#include "toolkit/PageContainer.h"
#include "toolkit/StdControls.h"
#include "toolkit/Timer.h"
#include "unzip.h"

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
  tk::TLabel FailureText;          // hidden: what went wrong, when anything did
  tk::TLabel lbCurrentVersion;     // hidden: written to the update settings file
  tk::TEdit Edit4;                 // hidden: the file mask
  tk::TPanel ButtonBar;
  tk::TButton IPhoneButton2;       // launch
  tk::TButton IPhoneButton1;       // exit
  vt::TUnZip UnZip1;

  void SysTimerTimer();
  void UnZip1Progress(std::uint8_t ByFile, std::uint8_t ByArchive);
  void UnZip1ElapsedTime(float ElapsedTime);
  void UnZip1Error(const std::string& FileName, const std::string& ExtendedMsg, const std::string& VolumeID,
                   std::int32_t ECode);
  void EndTimerTimer();
  void IPhoneButton2Click();
  void IPhoneButton1Click();
  void FormClose() override;

  // Shortcuts (ProgressShortcuts.cpp).
  void CreateLink(const std::string& Target, const std::string& LinkPath, const std::string& Arguments,
                  const std::string& Description);
  void Register_Pusk();
  void Register_Desktop();
  void Register_QuickLaunch();

  // Whether the run has failed so far, and how; read by the completion and by tests.
  const rules::TFailureLog& Failures() const noexcept { return failures_; }

 private:
  // Runs one step of the run; an error it raises is logged and the run goes on with
  // the next step, so one failed shortcut does not cost the uninstall entry.
  void RunStep(const std::function<void()>& step);
  void AdvanceGauge();
  void DeleteTemporaryArchive();
  // The end of a run that failed: what went wrong instead of the completion notice, and
  // only the way out.
  void ShowFailure();
  int LanguageIndex() const;
  std::string InstallationFolder() const;

  rules::TFailureLog failures_;
  std::string archivePath_;
  bool archiveWritten_ = false;
  bool extractionEnded_ = false;
  bool extractionFailed_ = false;
};

extern TProgressForm* ProgressForm;
