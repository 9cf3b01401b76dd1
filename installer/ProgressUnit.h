// The progress page. For now the page with its controls, so the texts land where they
// belong; the installation run joins with the extraction engine.
#pragma once

#include "toolkit/Form.h"
#include "toolkit/Gauge.h"
#include "toolkit/PageContainer.h"
#include "toolkit/StdControls.h"
#include "toolkit/Timer.h"

class TProgressForm : public tk::TForm {
 public:
  explicit TProgressForm(tk::TPageContainer& container);

  tk::TTimer SysTimer{100};
  tk::TTimer EndTimer{1000};
  tk::TImage Image1;               // hidden: the completion picture
  tk::TBusyIndicator AdvWiiProgressBar1;
  tk::TGauge ProgressBar1;
  tk::TLabel Text3;                // hidden: the completion notice
  tk::TLabel lbCurrentVersion;     // hidden: written to the update settings file
  tk::TEdit Edit4;                 // hidden: the file mask
  tk::TPanel ButtonBar;
  tk::TButton IPhoneButton2;       // launch
  tk::TButton IPhoneButton1;       // exit
};

extern TProgressForm* ProgressForm;
