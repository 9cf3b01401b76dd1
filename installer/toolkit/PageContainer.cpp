#include "PageContainer.h"

namespace tk {

TPageContainer::TPageContainer(TWindow& parent, int id, const TBounds& bounds) {
  CreateCustom(&parent, "", WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, id, bounds);
}

void TPageContainer::ShowForm(TForm& page) {
  if (shown_ && shown_ != &page) shown_->Hide();
  shown_ = &page;
  RECT client{};
  ::GetClientRect(Handle(), &client);
  ::SetWindowPos(page.Handle(), HWND_TOP, 0, 0, client.right, client.bottom, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

}  // namespace tk
