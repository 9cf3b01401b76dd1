#include "Window.h"

#include <commctrl.h>

#include <stdexcept>

#include "Application.h"
#include "Text.h"

namespace tk {

namespace {

// The object behind a window is found through a property, which, unlike the user data
// slot, no system class ever uses for itself.
constexpr const wchar_t* kObjectProperty = L"VanTorel.Window";
constexpr const wchar_t* kClassName = L"VanTorelWindow";
constexpr UINT_PTR kSubclassId = 1;

HWND ParentHandle(TWindow* parent) { return parent ? parent->Handle() : nullptr; }

}  // namespace

TWindow::~TWindow() { DestroyHandle(); }

void TWindow::DestroyHandle() noexcept {
  const HWND window = handle_.get();
  if (!window) return;
  // Detach first, so the messages of the destruction no longer reach a half-destroyed object.
  ::RemovePropW(window, kObjectProperty);
  if (subclassed_) ::RemoveWindowSubclass(window, &TWindow::SubclassThunk, kSubclassId);
  subclassed_ = false;
  handle_.reset();
}

TWindow* TWindow::FromHandle(HWND window) noexcept {
  if (!window) return nullptr;
  return static_cast<TWindow*>(::GetPropW(window, kObjectProperty));
}

int TWindow::Id() const { return ::GetDlgCtrlID(Handle()); }

std::string TWindow::Caption() const {
  const int length = ::GetWindowTextLengthW(Handle());
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(Handle(), text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  return Narrow(text);
}

void TWindow::SetCaption(std::string_view text) { ::SetWindowTextW(Handle(), Widen(text).c_str()); }

bool TWindow::Visible() const { return (::GetWindowLongPtrW(Handle(), GWL_STYLE) & WS_VISIBLE) != 0; }

void TWindow::SetVisible(bool visible) { ::ShowWindow(Handle(), visible ? SW_SHOWNA : SW_HIDE); }

bool TWindow::Enabled() const { return ::IsWindowEnabled(Handle()) != FALSE; }

void TWindow::SetEnabled(bool enabled) { ::EnableWindow(Handle(), enabled ? TRUE : FALSE); }

void TWindow::SetLeft(int left) { SetBounds({left, bounds_.Top, bounds_.Width, bounds_.Height}); }

void TWindow::SetTop(int top) { SetBounds({bounds_.Left, top, bounds_.Width, bounds_.Height}); }

void TWindow::SetBounds(const TBounds& bounds) {
  bounds_ = bounds;
  const RECT r = skin::ScaleRect(bounds.Left, bounds.Top, bounds.Width, bounds.Height);
  ::SetWindowPos(Handle(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWindow::SetFont(HFONT font) {
  ::SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void TWindow::Invalidate() { ::InvalidateRect(Handle(), nullptr, TRUE); }

void TWindow::SetTabStop(bool stop) {
  LONG_PTR style = ::GetWindowLongPtrW(Handle(), GWL_STYLE);
  style = stop ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
  ::SetWindowLongPtrW(Handle(), GWL_STYLE, style);
}

void TWindow::SendToBack() {
  ::SetWindowPos(Handle(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

COLORREF TWindow::BackgroundColour() const { return parent_ ? parent_->BackgroundColour() : skin::kBackground; }

HBRUSH TWindow::NotifyColour(HDC dc, UINT message) {
  ::SetTextColor(dc, Enabled() ? skin::kText : skin::kTextDisabled);
  if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX) {
    ::SetBkColor(dc, skin::kFieldBackground);
    return skin::GetBrush(skin::kFieldBackground);
  }
  const COLORREF behind = BackgroundColour();
  ::SetBkColor(dc, behind);
  return skin::GetBrush(behind);
}

void TWindow::CreateControl(TWindow& parent, const wchar_t* className, std::string_view text, DWORD style,
                            DWORD exStyle, int id, const TBounds& bounds) {
  parent_ = &parent;
  bounds_ = bounds;
  const RECT r = skin::ScaleRect(bounds.Left, bounds.Top, bounds.Width, bounds.Height);
  const HWND window = ::CreateWindowExW(exStyle, className, Widen(text).c_str(), style | WS_CHILD | WS_CLIPSIBLINGS,
                                        r.left, r.top, r.right - r.left, r.bottom - r.top, parent.Handle(),
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Application.Instance(),
                                        nullptr);
  if (!window) throw std::runtime_error("cannot create a window");
  handle_.reset(window);
  ::SetPropW(window, kObjectProperty, this);
  subclassed_ = ::SetWindowSubclass(window, &TWindow::SubclassThunk, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  SetFont(skin::GetFont(skin::Font::Normal));
}

LRESULT TWindow::ControlProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefaultControlProc(message, wParam, lParam);
}

LRESULT TWindow::DefaultControlProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefSubclassProc(Handle(), message, wParam, lParam);
}

LRESULT CALLBACK TWindow::SubclassThunk(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                        DWORD_PTR selfData) {
  auto* self = reinterpret_cast<TWindow*>(selfData);
  if (message == WM_NCDESTROY) {
    ::RemoveWindowSubclass(window, &TWindow::SubclassThunk, kSubclassId);
    ::RemovePropW(window, kObjectProperty);
    self->subclassed_ = false;
    self->handle_.release();
    return ::DefSubclassProc(window, message, wParam, lParam);
  }
  LRESULT result = 0;
  if (!Guarded([&] { result = self->ControlProc(message, wParam, lParam); })) result = 0;
  return result;
}

void SetTabOrder(std::initializer_list<const TWindow*> windows) {
  HWND previous = HWND_TOP;
  for (const TWindow* window : windows) {
    ::SetWindowPos(window->Handle(), previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    previous = window->Handle();
  }
}

// ---------------------------------------------------------------------------------------

TPaintBuffer::TPaintBuffer(HDC target, int width, int height)
    : width_(width),
      height_(height),
      dc_(::CreateCompatibleDC(target)),
      bitmap_(::CreateCompatibleBitmap(target, width, height)),
      select_(dc_.get(), bitmap_.get()) {}

void TPaintBuffer::CopyTo(HDC target, int left, int top) const {
  ::BitBlt(target, left, top, width_, height_, dc_.get(), 0, 0, SRCCOPY);
}

void TPaintBuffer::CopyTo(HDC target, const RECT& area) const {
  ::BitBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, dc_.get(), area.left,
           area.top, SRCCOPY);
}

// ---------------------------------------------------------------------------------------

void TPaintedControl::PaintInto(HDC target) {
  RECT client{};
  ::GetClientRect(Handle(), &client);
  if (client.right <= 0 || client.bottom <= 0) return;
  TPaintBuffer buffer(target, client.right, client.bottom);
  skin::FillSolid(buffer.dc(), client, BackgroundColour());
  Paint(buffer.dc(), client);
  buffer.CopyTo(target, 0, 0);
}

void TPaintedControl::PaintNow() {
  if (!::IsWindowVisible(Handle())) return;
  WindowDc dc(Handle());
  PaintInto(dc.get());
}

LRESULT TPaintedControl::ControlProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PaintScope paint(Handle());
      PaintInto(paint.dc());
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintInto(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      // Painting covers the whole control; erasing first would only flicker.
      return 1;
    default:
      return DefaultControlProc(message, wParam, lParam);
  }
}

// ---------------------------------------------------------------------------------------

TCustomWindow::~TCustomWindow() { DestroyHandle(); }

void TCustomWindow::SetBackgroundColour(COLORREF colour) {
  background_ = colour;
  if (Handle()) Invalidate();
}

void TCustomWindow::RegisterClassOnce() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &TCustomWindow::Thunk;
    wc.hInstance = Application.Instance();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    return ::RegisterClassExW(&wc) != 0;
  }();
  if (!registered) throw std::runtime_error("cannot register the window class");
}

void TCustomWindow::CreateCustom(TWindow* parent, std::string_view text, DWORD style, DWORD exStyle, int id,
                                 const TBounds& bounds) {
  RegisterClassOnce();
  parent_ = parent;
  bounds_ = bounds;
  RECT r{bounds.Left, bounds.Top, bounds.Left + bounds.Width, bounds.Top + bounds.Height};
  HMENU menuOrId = nullptr;
  if (parent) {
    r = skin::ScaleRect(bounds.Left, bounds.Top, bounds.Width, bounds.Height);
    style |= WS_CHILD | WS_CLIPSIBLINGS;
    menuOrId = reinterpret_cast<HMENU>(static_cast<INT_PTR>(id));
  }
  const HWND window =
      ::CreateWindowExW(exStyle, kClassName, Widen(text).c_str(), style, r.left, r.top, r.right - r.left,
                        r.bottom - r.top, ParentHandle(parent), menuOrId, Application.Instance(), this);
  if (!window) throw std::runtime_error("cannot create a window");
}

LRESULT CALLBACK TCustomWindow::Thunk(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* created = static_cast<TCustomWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    created->handle_.reset(window);
    ::SetPropW(window, kObjectProperty, static_cast<TWindow*>(created));
  }
  auto* self = static_cast<TCustomWindow*>(FromHandle(window));
  if (!self) return ::DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    ::RemovePropW(window, kObjectProperty);
    self->handle_.release();
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  LRESULT result = 0;
  if (!Guarded([&] { result = self->WindowProc(message, wParam, lParam); })) result = 0;
  return result;
}

LRESULT TCustomWindow::DefaultWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcW(Handle(), message, wParam, lParam);
}

void TCustomWindow::PaintBuffered() {
  PaintScope paint(Handle());
  RECT client{};
  ::GetClientRect(Handle(), &client);
  if (client.right <= 0 || client.bottom <= 0) return;
  TPaintBuffer buffer(paint.dc(), client.right, client.bottom);
  skin::FillSolid(buffer.dc(), client, background_);
  Paint(buffer.dc(), client);
  buffer.CopyTo(paint.dc(), paint.area());
}

LRESULT TCustomWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (TWindow* child = FromHandle(reinterpret_cast<HWND>(lParam))) {
        child->NotifyCommand(HIWORD(wParam));
        return 0;
      }
      break;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (TWindow* child = FromHandle(item->hwndItem)) {
        if (child->NotifyDrawItem(*item)) return TRUE;
      }
      break;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX: {
      const auto dc = reinterpret_cast<HDC>(wParam);
      const auto control = reinterpret_cast<HWND>(lParam);
      TWindow* child = FromHandle(control);
      // A drop-down list's own list box is not ours; it asks through its combo box.
      if (!child && message == WM_CTLCOLORLISTBOX) child = FromHandle(::GetParent(control));
      if (!child) child = this;
      return reinterpret_cast<LRESULT>(child->NotifyColour(dc, message));
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (TWindow* child = FromHandle(header->hwndFrom)) {
        if (auto result = child->NotifyNotify(*header)) return *result;
      }
      break;
    }
    case WM_ERASEBKGND:
      if (!HasOwnPainting()) {
        RECT client{};
        ::GetClientRect(Handle(), &client);
        skin::FillSolid(reinterpret_cast<HDC>(wParam), client, background_);
      }
      return 1;
    case WM_PAINT:
      if (HasOwnPainting()) {
        PaintBuffered();
        return 0;
      }
      break;
    default:
      break;
  }
  return DefaultWindowProc(message, wParam, lParam);
}

}  // namespace tk
