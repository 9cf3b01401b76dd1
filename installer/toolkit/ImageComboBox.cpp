#include "ImageComboBox.h"

#include "Text.h"

namespace tk {

namespace {
constexpr int kListHeight = 120;
}

TImageComboBox::TImageComboBox(TWindow& parent, int id, const TBounds& bounds) {
  CreateControl(parent, L"COMBOBOX", "",
                CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 0,
                id, {bounds.Left, bounds.Top, bounds.Width, bounds.Height + kListHeight});
  bounds_ = bounds;
  // The closed box's field is two pixels shorter than the box with its frame.
  const int field = skin::Scale(bounds.Height) - 6;
  ::SendMessageW(Handle(), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
  ::SendMessageW(Handle(), CB_SETITEMHEIGHT, 0, skin::Scale(24));
}

void TImageComboBox::AddItem(std::string_view text, const std::wstring& pictureName) {
  pictures_.emplace_back(pictureName);
  const std::wstring wide = Widen(text);
  ::SendMessageW(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

int TImageComboBox::ItemIndex() const { return static_cast<int>(::SendMessageW(Handle(), CB_GETCURSEL, 0, 0)); }

void TImageComboBox::SetItemIndex(int index) { ::SendMessageW(Handle(), CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

int TImageComboBox::Count() const { return static_cast<int>(::SendMessageW(Handle(), CB_GETCOUNT, 0, 0)); }

bool TImageComboBox::NotifyDrawItem(const DRAWITEMSTRUCT& item) {
  const HDC dc = item.hDC;
  RECT r = item.rcItem;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  const bool inField = (item.itemState & ODS_COMBOBOXEDIT) != 0;
  skin::FillSolid(dc, r, selected && !inField ? skin::kSelection : skin::kFieldBackground);
  if (item.itemID == static_cast<UINT>(-1)) return true;

  const int pad = skin::Scale(6);
  const std::size_t index = item.itemID;
  int textLeft = r.left + pad;
  if (index < pictures_.size()) {
    const TPicture& picture = pictures_[index];
    const int w = skin::Scale(picture.Width());
    const int h = skin::Scale(picture.Height());
    const int top = r.top + ((r.bottom - r.top) - h) / 2;
    picture.Draw(dc, RECT{textLeft, top, textLeft + w, top + h});
    textLeft += w + pad;
  }
  const LRESULT length = ::SendMessageW(Handle(), CB_GETLBTEXTLEN, index, 0);
  if (length > 0) {
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(Handle(), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, skin::kText);
    RECT textBox{textLeft, r.top, r.right - pad, r.bottom};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textBox,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  if ((item.itemState & ODS_FOCUS) && inField) ::DrawFocusRect(dc, &r);
  return true;
}

}  // namespace tk
