// The toolkit's standard message boxes, captioned with the application's title.
#pragma once

#include <string_view>

namespace tk {

enum class TMsgDlgType { Error, Confirmation };
enum class TMsgDlgButtons { Ok, YesNo };
enum class TModalResult { None = 0, Ok = 1, Cancel = 2, Yes = 6, No = 7 };

TModalResult MessageDlg(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons);

void ShowErrorBox(std::string_view text);
// Only Yes counts as yes: a box closed any other way is a no.
bool ConfirmYesNo(std::string_view text);

}  // namespace tk
