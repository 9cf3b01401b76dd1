// One of Windows' own message signs (error, warning, information) as a control, so that a
// notice on a page carries the sign people know from message boxes.
#pragma once

#include "Window.h"

namespace tk {

enum class TSystemIconKind { Error, Warning, Information };

class TSystemIcon : public TWindow {
 public:
  TSystemIcon(TWindow& parent, int id, const TBounds& bounds, TSystemIconKind kind, bool visible = true);
};

}  // namespace tk
