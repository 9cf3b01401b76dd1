#include "StdControls.h"

#include <array>

#include "Application.h"
#include "SystemLibrary.h"
#include "Text.h"

namespace tk {

namespace {

DWORD VisibleStyle(bool visible) { return visible ? WS_VISIBLE : 0; }

// Classic painting honours the colours the parent hands out, which the visual styles
// of check boxes and frames ignore; the skin supplies the look instead. The theme
// library is not one the loader protects, so it comes from the system folder at run
// time; a system without it has no visual styles and paints classically anyway.
void UseClassicPainting(HWND window) {
  using SetWindowThemeFn = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
  static const UniqueModule themes = LoadSystemLibrary(L"uxtheme.dll");
  static const auto setWindowTheme = Procedure<SetWindowThemeFn>(themes.get(), "SetWindowTheme");
  if (setWindowTheme) setWindowTheme(window, L"", L"");
}

void DrawGlyph(HDC dc, TGlyph glyph, const RECT& box, COLORREF colour) {
  const int w = box.right - box.left;
  const int h = box.bottom - box.top;
  auto at = [&](double x, double y) {
    return POINT{box.left + static_cast<LONG>(x * w + 0.5), box.top + static_cast<LONG>(y * h + 0.5)};
  };
  const int pen = skin::Scale(2);
  auto line = [&](double x1, double y1, double x2, double y2) {
    skin::DrawLine(dc, at(x1, y1), at(x2, y2), colour, pen);
  };
  switch (glyph) {
    case TGlyph::Next:
      line(0.35, 0.15, 0.7, 0.5);
      line(0.7, 0.5, 0.35, 0.85);
      break;
    case TGlyph::Back:
      line(0.65, 0.15, 0.3, 0.5);
      line(0.3, 0.5, 0.65, 0.85);
      break;
    case TGlyph::Cancel:
    case TGlyph::Exit:
      line(0.2, 0.2, 0.8, 0.8);
      line(0.8, 0.2, 0.2, 0.8);
      break;
    case TGlyph::Accept:
      line(0.12, 0.55, 0.4, 0.82);
      line(0.4, 0.82, 0.9, 0.2);
      break;
    case TGlyph::Install:
      line(0.5, 0.1, 0.5, 0.65);
      line(0.25, 0.42, 0.5, 0.67);
      line(0.75, 0.42, 0.5, 0.67);
      line(0.12, 0.9, 0.88, 0.9);
      break;
    case TGlyph::Description:
      line(0.5, 0.42, 0.5, 0.88);
      line(0.5, 0.15, 0.5, 0.17);
      break;
    case TGlyph::Launch: {
      const std::array<POINT, 3> triangle = {at(0.25, 0.12), at(0.85, 0.5), at(0.25, 0.88)};
      UniquePen outline(::CreatePen(PS_SOLID, 1, colour));
      SelectScope usePen(dc, outline.get());
      SelectScope fill(dc, skin::GetBrush(colour));
      ::Polygon(dc, triangle.data(), static_cast<int>(triangle.size()));
      break;
    }
    case TGlyph::Browse:
      line(0.1, 0.3, 0.1, 0.85);
      line(0.1, 0.85, 0.9, 0.85);
      line(0.9, 0.85, 0.9, 0.4);
      line(0.9, 0.4, 0.5, 0.4);
      line(0.5, 0.4, 0.4, 0.25);
      line(0.4, 0.25, 0.1, 0.25);
      break;
    case TGlyph::None:
      break;
  }
}

}  // namespace

// --- TLabel -------------------------------------------------------------------------------

TLabel::TLabel(TWindow& parent, int id, const TBounds& bounds, std::string_view caption, TAlignment alignment,
               skin::Font font, bool visible) {
  const DWORD align = alignment == TAlignment::Center ? SS_CENTER : SS_LEFT;
  CreateControl(parent, L"STATIC", caption, align | SS_NOPREFIX | VisibleStyle(visible), 0, id, bounds);
  SetFont(skin::GetFont(font));
}

void TLabel::SetTextColour(COLORREF colour) {
  colour_ = colour;
  Invalidate();
}

HBRUSH TLabel::NotifyColour(HDC dc, UINT) {
  const COLORREF behind = BackgroundColour();
  ::SetTextColor(dc, Enabled() ? colour_ : skin::kTextDisabled);
  ::SetBkColor(dc, behind);
  return skin::GetBrush(behind);
}

// --- TButton ------------------------------------------------------------------------------

TButton::TButton(TWindow& parent, int id, const TBounds& bounds, std::string_view caption, TGlyph glyph)
    : glyph_(glyph) {
  CreateControl(parent, L"BUTTON", caption, BS_OWNERDRAW | WS_TABSTOP | WS_VISIBLE, 0, id, bounds);
  SetFont(skin::GetFont(skin::Font::Bold));
}

bool TButton::Click() {
  if (!::IsWindowVisible(Handle()) || !Enabled()) return false;
  ::SendMessageW(Handle(), BM_CLICK, 0, 0);
  return true;
}

void TButton::NotifyCommand(WORD code) {
  // Some systems deliver a click to a disabled button when another program asks for it.
  if (code == BN_CLICKED && Enabled() && OnClick) OnClick();
}

LRESULT TButton::ControlProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDBLCLK:
      // An owner-drawn button reports a fast second click as a double click; the user
      // meant two clicks.
      return DefaultControlProc(WM_LBUTTONDOWN, wParam, lParam);
    case WM_MOUSEMOVE:
      if (!hot_) {
        hot_ = true;
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, Handle(), 0};
        ::TrackMouseEvent(&track);
        ::InvalidateRect(Handle(), nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      hot_ = false;
      ::InvalidateRect(Handle(), nullptr, FALSE);
      break;
    case WM_ENABLE:
      ::InvalidateRect(Handle(), nullptr, FALSE);
      break;
    default:
      break;
  }
  return DefaultControlProc(message, wParam, lParam);
}

bool TButton::NotifyDrawItem(const DRAWITEMSTRUCT& item) {
  const RECT& r = item.rcItem;
  const HDC target = item.hDC;
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  const TPaintBuffer buffer(target, w, h);
  const HDC dc = buffer.dc();

  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool focused = (item.itemState & ODS_FOCUS) != 0;
  const RECT box{0, 0, w, h};
  skin::FillSolid(dc, box, BackgroundColour());

  COLORREF top = skin::kButtonTop;
  COLORREF bottom = skin::kButtonBottom;
  if (disabled) {
    top = skin::Mix(top, BackgroundColour(), 0.6);
    bottom = skin::Mix(bottom, BackgroundColour(), 0.6);
  } else if (pressed) {
    std::swap(top, bottom);
  } else if (hot_) {
    top = skin::Mix(top, RGB(255, 255, 255), 0.12);
    bottom = skin::Mix(bottom, RGB(255, 255, 255), 0.08);
  }
  const int radius = skin::Scale(12);
  {
    // The gradient is clipped to the rounded shape of the button.
    UniqueRegion shape(::CreateRoundRectRgn(0, 0, w + 1, h + 1, radius, radius));
    ::SelectClipRgn(dc, shape.get());
    skin::FillVerticalGradient(dc, box, top, bottom);
    // A soft highlight over the upper half gives the glassy face.
    RECT gloss{0, 0, w, h / 2};
    skin::FillVerticalGradient(dc, gloss, skin::Mix(top, RGB(255, 255, 255), disabled ? 0.05 : 0.18), top);
    ::SelectClipRgn(dc, nullptr);
  }
  const COLORREF edge = focused && !disabled ? skin::kAccent : skin::Mix(skin::kBorder, RGB(0, 0, 0), 0.3);
  skin::FrameRound(dc, RECT{0, 0, w, h}, radius, edge, focused ? skin::Scale(2) : 1);

  const std::wstring caption = Widen(Caption());
  const COLORREF textColour = disabled ? skin::kTextDisabled : skin::kText;
  SelectScope font(dc, skin::GetFont(skin::Font::Bold));
  SIZE textSize{};
  ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &textSize);
  const int glyphSize = glyph_ == TGlyph::None ? 0 : skin::Scale(12);
  const int gap = glyph_ == TGlyph::None ? 0 : skin::Scale(6);
  const int total = glyphSize + gap + textSize.cx;
  const int shift = pressed ? 1 : 0;
  int x = (w - total) / 2 + shift;
  if (glyphSize > 0) {
    const int gy = (h - glyphSize) / 2 + shift;
    DrawGlyph(dc, glyph_, RECT{x, gy, x + glyphSize, gy + glyphSize},
              disabled ? skin::kTextDisabled : skin::kAccentLight);
    x += glyphSize + gap;
  }
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, textColour);
  RECT textBox{x, shift, w, h + shift};
  ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &textBox,
              DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);

  buffer.CopyTo(target, r.left, r.top);
  return true;
}

// --- TCheckBox ----------------------------------------------------------------------------

TCheckBox::TCheckBox(TWindow& parent, int id, const TBounds& bounds, std::string_view caption, bool checked,
                     bool visible) {
  CreateControl(parent, L"BUTTON", caption, BS_AUTOCHECKBOX | WS_TABSTOP | VisibleStyle(visible), 0, id, bounds);
  UseClassicPainting(Handle());
  SetChecked(checked);
}

bool TCheckBox::Checked() const { return ::SendMessageW(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TCheckBox::SetChecked(bool checked) {
  ::SendMessageW(Handle(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TCheckBox::NotifyCommand(WORD code) {
  if (code == BN_CLICKED && OnClick) OnClick();
}

LRESULT TCheckBox::ControlProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = TPaintedControl::ControlProc(message, wParam, lParam);
  switch (message) {
    case WM_MOUSEMOVE:
      if (::GetCapture() != Handle()) break;
      [[fallthrough]];
    case BM_SETCHECK:
    case BM_SETSTATE:
    case BM_CLICK:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_SETTEXT:
    case WM_SETFONT:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CAPTURECHANGED:
    case WM_UPDATEUISTATE:
      PaintNow();
      break;
    default:
      break;
  }
  return result;
}

void TCheckBox::Paint(HDC dc, const RECT& client) {
  const int w = client.right;
  const int h = client.bottom;

  const LRESULT state = ::SendMessageW(Handle(), BM_GETSTATE, 0, 0);
  const bool checked = (state & BST_CHECKED) != 0;
  const bool pushed = (state & BST_PUSHED) != 0;
  const bool focused = ::GetFocus() == Handle();
  const bool enabled = Enabled();

  const int size = skin::Scale(15);
  const int top = (h - size) / 2;
  const RECT box{0, top, size, top + size};
  skin::FillRound(dc, box, skin::Scale(5), pushed ? skin::kSelection : skin::kFieldBackground);
  skin::FrameRound(dc, box, skin::Scale(5), focused && enabled ? skin::kAccent : skin::kBorder);
  if (checked) {
    auto at = [&](double x, double y) {
      return POINT{box.left + static_cast<LONG>(x * size), box.top + static_cast<LONG>(y * size)};
    };
    const COLORREF tick = enabled ? skin::kAccentLight : skin::kTextDisabled;
    skin::DrawLine(dc, at(0.24, 0.52), at(0.43, 0.72), tick, skin::Scale(2));
    skin::DrawLine(dc, at(0.43, 0.72), at(0.78, 0.3), tick, skin::Scale(2));
  }

  const std::wstring caption = Widen(Caption());
  SelectScope font(dc, reinterpret_cast<HFONT>(::SendMessageW(Handle(), WM_GETFONT, 0, 0)));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, enabled ? skin::kText : skin::kTextDisabled);
  RECT text{size + skin::Scale(7), 0, w, h};
  ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (focused) {
    RECT measured = text;
    ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &measured,
                DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    const int lineY = (h + (measured.bottom - measured.top)) / 2;
    skin::DrawLine(dc, POINT{text.left, lineY}, POINT{measured.right, lineY}, skin::kAccent, 1);
  }
}

// --- TEdit --------------------------------------------------------------------------------

TEdit::TEdit(TWindow& parent, int id, const TBounds& bounds, std::string_view text, bool readOnly, bool visible) {
  DWORD style = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | VisibleStyle(visible);
  if (readOnly) style |= ES_READONLY;
  CreateControl(parent, L"EDIT", text, style, 0, id, bounds);
  // A little air between the border and the text.
  const int margin = skin::Scale(4);
  ::SendMessageW(Handle(), EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(margin, margin));
}

HBRUSH TEdit::NotifyColour(HDC dc, UINT) {
  ::SetTextColor(dc, Enabled() ? skin::kText : skin::kTextDisabled);
  ::SetBkColor(dc, skin::kFieldBackground);
  return skin::GetBrush(skin::kFieldBackground);
}

LRESULT TEdit::ControlProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCPAINT) {
    // The border in the skin's colour instead of the system's black frame.
    WindowDc dc(Handle(), DcArea::Whole);
    RECT r{};
    ::GetWindowRect(Handle(), &r);
    ::OffsetRect(&r, -r.left, -r.top);
    const bool focused = ::GetFocus() == Handle();
    ::FrameRect(dc.get(), &r, skin::GetBrush(focused ? skin::kAccent : skin::kBorder));
    return 0;
  }
  if (message == WM_SETFOCUS || message == WM_KILLFOCUS) {
    const LRESULT result = DefaultControlProc(message, wParam, lParam);
    ::RedrawWindow(Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
    return result;
  }
  return DefaultControlProc(message, wParam, lParam);
}

// --- TFrame -------------------------------------------------------------------------------

TFrame::TFrame(TWindow& parent, int id, const TBounds& bounds, std::string_view caption) {
  CreateControl(parent, L"BUTTON", caption, BS_GROUPBOX | WS_VISIBLE, 0, id, bounds);
  UseClassicPainting(Handle());
}

LRESULT TFrame::ControlProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = TPaintedControl::ControlProc(message, wParam, lParam);
  // The class draws the new caption its own way at once; the skin's look goes over it.
  if (message == WM_SETTEXT) ::InvalidateRect(Handle(), nullptr, FALSE);
  return result;
}

void TFrame::Paint(HDC dc, const RECT& client) {
  SelectScope font(dc, skin::GetFont(skin::Font::Bold));
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  const int lineY = metrics.tmHeight / 2;
  RECT frame{client.left, client.top + lineY, client.right, client.bottom};
  skin::FrameRound(dc, frame, skin::Scale(10), skin::kBorder);

  const std::wstring caption = Widen(Caption());
  if (caption.empty()) return;
  SIZE size{};
  ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
  const int left = skin::Scale(10);
  const int pad = skin::Scale(4);
  RECT gap{left, client.top, left + size.cx + 2 * pad, client.top + metrics.tmHeight};
  skin::FillSolid(dc, gap, BackgroundColour());
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, skin::kAccentLight);
  RECT text{left + pad, client.top, gap.right, gap.bottom};
  ::DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &text, DT_SINGLELINE | DT_NOPREFIX);
}

// --- TPanel -------------------------------------------------------------------------------

TPanel::TPanel(TWindow& parent, int id, const TBounds& bounds, COLORREF colour, TPanelEdge edge) : edge_(edge) {
  SetBackgroundColour(colour);
  CreateCustom(&parent, "", WS_VISIBLE | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, id, bounds);
}

void TPanel::Paint(HDC dc, const RECT& client) {
  const COLORREF edge = skin::Mix(BackgroundColour(), RGB(255, 255, 255), 0.12);
  if (edge_ == TPanelEdge::Frame) {
    skin::FrameRound(dc, client, skin::Scale(12), edge);
  } else if (edge_ == TPanelEdge::TopLine) {
    skin::FillSolid(dc, RECT{client.left, client.top, client.right, client.top + 1},
                    skin::Mix(BackgroundColour(), RGB(0, 0, 0), 0.35));
    skin::FillSolid(dc, RECT{client.left, client.top + 1, client.right, client.top + 2}, edge);
  }
}

// --- TImage -------------------------------------------------------------------------------

TImage::TImage(TWindow& parent, int id, const TBounds& bounds, const std::wstring& pictureName, bool visible)
    : picture_(pictureName) {
  SetBackgroundColour(parent.BackgroundColour());
  CreateCustom(&parent, "", visible ? WS_VISIBLE : 0, 0, id, bounds);
}

void TImage::Paint(HDC dc, const RECT& client) { picture_.DrawCentred(dc, client); }

}  // namespace tk
