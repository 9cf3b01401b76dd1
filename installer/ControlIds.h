// Control identifiers of the setup program's windows. The e2e driver finds controls by
// these numbers, which survive fonts, layout and language; they are unique across the
// whole wizard because the pages live inside the host and the driver walks all of it.
#pragma once

namespace ctl {

namespace LanguageForm {
inline constexpr int sLabelFX1 = 1001;
inline constexpr int Image1 = 1002;
inline constexpr int spLanguageComboBox = 1003;
inline constexpr int sEdit1 = 1004;
inline constexpr int IPhoneButton2 = 1005;  // OK
inline constexpr int IPhoneButton1 = 1006;  // Cancel
inline constexpr int Label2 = 1007;
}  // namespace LanguageForm

namespace InstallationWelcomeForm {
inline constexpr int sPanel1 = 1101;
inline constexpr int Image1 = 1102;
inline constexpr int Image2 = 1103;
inline constexpr int Image3 = 1104;
inline constexpr int AdvSmoothStepControl = 1110;
inline constexpr int IPhoneButton1 = 1121;  // cancel
inline constexpr int IPhoneButton2 = 1122;  // next
inline constexpr int IPhoneButton3 = 1123;  // description
}  // namespace InstallationWelcomeForm

namespace LicenseForm {
inline constexpr int sPanel1 = 1201;
inline constexpr int AdvSmoothStepControl = 1210;
inline constexpr int IPhoneButton1 = 1221;  // cancel
inline constexpr int IPhoneButton2 = 1222;  // accept
inline constexpr int IPhoneButton3 = 1223;  // back
inline constexpr int rve = 1230;
inline constexpr int Text6 = 1231;
inline constexpr int Text7 = 1232;
}  // namespace LicenseForm

namespace FolderForm {
inline constexpr int sPanel1 = 1301;
inline constexpr int AdvSmoothStepControl = 1310;
inline constexpr int IPhoneButton1 = 1321;  // cancel
inline constexpr int IPhoneButton2 = 1322;  // install
inline constexpr int IPhoneButton3 = 1323;  // back
inline constexpr int DirectoryLabel = 1330;
inline constexpr int Text6 = 1331;
inline constexpr int Text7 = 1332;
inline constexpr int Text8 = 1333;
inline constexpr int GroupBox1 = 1334;
inline constexpr int spDirectoryEdit = 1335;
inline constexpr int Button1 = 1336;
inline constexpr int CheckBox1 = 1341;
inline constexpr int CheckBox2 = 1342;
inline constexpr int CheckBox3 = 1343;
inline constexpr int CheckBox5 = 1345;
}  // namespace FolderForm

namespace ProgressForm {
inline constexpr int IPhoneButton1 = 1421;  // exit
inline constexpr int IPhoneButton2 = 1422;  // launch
inline constexpr int ProgressBar1 = 1430;
inline constexpr int AdvWiiProgressBar1 = 1431;
inline constexpr int Text3 = 1432;
inline constexpr int Image1 = 1433;
inline constexpr int lbCurrentVersion = 1434;
inline constexpr int Edit4 = 1435;
inline constexpr int FailureText = 1436;  // what went wrong, when anything did
inline constexpr int FailureIcon = 1437;  // the error sign beside it
}  // namespace ProgressForm

namespace LogoForm {
inline constexpr int sPanel1 = 1501;
inline constexpr int TEImage1 = 1502;
inline constexpr int InstallWelcomeFormContainer = 1511;
inline constexpr int LicenseFormContainer = 1512;
inline constexpr int FolderFormContainer = 1513;
inline constexpr int ProgressFormContainer = 1514;
}  // namespace LogoForm

// A step bar shows each step's current caption and description in two labels of its
// own, so that screen readers and the driver can read them like any other label.
inline constexpr int StepCaptionId(int stepBarId, int step) { return stepBarId + 1 + 2 * step; }
inline constexpr int StepDescriptionId(int stepBarId, int step) { return stepBarId + 2 + 2 * step; }

}  // namespace ctl
