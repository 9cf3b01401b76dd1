// The base of every window the toolkit creates. A window object owns its handle; the
// parent's window procedure hands the notifications of a child control (commands, owner
// drawing, colours) back to the child's object, so each control keeps its own behaviour.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "Handles.h"
#include "Skin.h"

namespace tk {

// Position and size of a child window in its parent, in pixels at 96 DPI.
struct TBounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};

class TWindow {
 public:
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;
  virtual ~TWindow();

  HWND Handle() const noexcept { return handle_.get(); }
  TWindow* Parent() const noexcept { return parent_; }
  int Id() const;

  std::string Caption() const;
  void SetCaption(std::string_view text);

  // The window's own visibility flag, whatever its parents show.
  bool Visible() const;
  void SetVisible(bool visible);
  bool Enabled() const;
  void SetEnabled(bool enabled);

  int Left() const { return bounds_.Left; }
  int Top() const { return bounds_.Top; }
  int Width() const { return bounds_.Width; }
  int Height() const { return bounds_.Height; }
  void SetLeft(int left);
  void SetTop(int top);
  void SetBounds(const TBounds& bounds);

  void SetFont(HFONT font);
  void Invalidate();
  // Beneath its siblings: the controls placed over it are drawn over it.
  void SendToBack();
  // Whether Tab stops at the window.
  void SetTabStop(bool stop);

  // The colour children see behind themselves (labels and check boxes paint with it).
  virtual COLORREF BackgroundColour() const;

  // Notifications the parent routes to this child.
  virtual void NotifyCommand(WORD /*code*/) {}
  virtual bool NotifyDrawItem(const DRAWITEMSTRUCT& /*item*/) { return false; }
  virtual HBRUSH NotifyColour(HDC dc, UINT message);
  virtual std::optional<LRESULT> NotifyNotify(NMHDR& /*header*/) { return std::nullopt; }

  static TWindow* FromHandle(HWND window) noexcept;

 protected:
  TWindow() = default;

  // A child window of a system class, subclassed so the object sees its messages.
  void CreateControl(TWindow& parent, const wchar_t* className, std::string_view text, DWORD style,
                     DWORD exStyle, int id, const TBounds& bounds);

  // Messages of a system-class control; the default is the class's own handling.
  virtual LRESULT ControlProc(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT DefaultControlProc(UINT message, WPARAM wParam, LPARAM lParam);

  void DestroyHandle() noexcept;

  UniqueWindow handle_;
  TWindow* parent_ = nullptr;
  TBounds bounds_{};
  bool subclassed_ = false;

  friend class TCustomWindow;

 private:
  static LRESULT CALLBACK SubclassThunk(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                        DWORD_PTR self);
};

// An off-screen bitmap, selected into a memory device context that matches the target.
// Whatever is drawn into it reaches the screen in one copy, so a repaint never shows
// half-drawn states.
class TPaintBuffer {
 public:
  TPaintBuffer(HDC target, int width, int height);
  TPaintBuffer(const TPaintBuffer&) = delete;
  TPaintBuffer& operator=(const TPaintBuffer&) = delete;

  HDC dc() const noexcept { return dc_.get(); }

  // The whole buffer to (left, top) of the target.
  void CopyTo(HDC target, int left, int top) const;
  // The buffer's `area` to the same place in the target.
  void CopyTo(HDC target, const RECT& area) const;

 private:
  int width_;
  int height_;
  UniqueMemoryDc dc_;
  UniqueBitmap bitmap_;
  // Declared last so it is undone first: the bitmap goes back out of the context before
  // either is deleted.
  SelectScope select_;
};

// A control of a system class whose every pixel the skin draws: the class keeps the
// state and the keyboard and mouse handling, the object paints it through a buffer.
class TPaintedControl : public TWindow {
 protected:
  TPaintedControl() = default;

  // Painting into an off-screen buffer the size of the client area; the background has
  // already been filled.
  virtual void Paint(HDC dc, const RECT& client) = 0;
  // Paints at once while the control is shown, for the changes the class draws itself
  // as they happen instead of asking for a repaint.
  void PaintNow();

  // The paint messages; every other message takes the class's own handling.
  LRESULT ControlProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void PaintInto(HDC target);
};

// A window of the toolkit's own class: forms, panels, page containers, step bars,
// pictures. It routes its children's notifications and paints its own background.
class TCustomWindow : public TWindow {
 public:
  ~TCustomWindow() override;

  COLORREF BackgroundColour() const override { return background_; }
  void SetBackgroundColour(COLORREF colour);

 protected:
  TCustomWindow() = default;

  // parent == nullptr makes a top-level window (then bounds are screen pixels).
  void CreateCustom(TWindow* parent, std::string_view text, DWORD style, DWORD exStyle, int id,
                    const TBounds& bounds);

  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT DefaultWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  // Painting into an off-screen buffer the size of the client area; the background has
  // already been filled.
  virtual void Paint(HDC /*dc*/, const RECT& /*client*/) {}
  // Windows that draw nothing of their own skip the buffer and just erase.
  virtual bool HasOwnPainting() const { return false; }

 private:
  static LRESULT CALLBACK Thunk(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static void RegisterClassOnce();
  void PaintBuffered();

  COLORREF background_ = skin::kBackground;
};

// Puts sibling windows in this order at the top of their parent's z-order: the order in
// which Tab visits them, and the one that decides which of two overlapping ones is seen.
void SetTabOrder(std::initializer_list<const TWindow*> windows);

}  // namespace tk
