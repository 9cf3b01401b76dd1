// The everyday controls: labels, buttons, check boxes, edit boxes, frames, panels and
// pictures. Buttons and check boxes are real system buttons, so keyboard users and
// screen readers meet what they expect; only their painting follows the skin.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Picture.h"
#include "Window.h"

namespace tk {

enum class TAlignment { Left, Center };

class TLabel : public TWindow {
 public:
  TLabel(TWindow& parent, int id, const TBounds& bounds, std::string_view caption,
         TAlignment alignment = TAlignment::Left, skin::Font font = skin::Font::Normal, bool visible = true);

  void SetTextColour(COLORREF colour);
  HBRUSH NotifyColour(HDC dc, UINT message) override;

 private:
  COLORREF colour_ = skin::kText;
};

// Small pictures drawn left of a button's caption.
enum class TGlyph { None, Next, Back, Cancel, Accept, Install, Description, Exit, Launch, Browse };

class TButton : public TWindow {
 public:
  TButton(TWindow& parent, int id, const TBounds& bounds, std::string_view caption, TGlyph glyph = TGlyph::None);

  std::function<void()> OnClick;

  // Presses the button as the user would: only while it is shown and enabled.
  bool Click();
  bool IsPushButton() const noexcept { return true; }

  void NotifyCommand(WORD code) override;
  bool NotifyDrawItem(const DRAWITEMSTRUCT& item) override;

 protected:
  LRESULT ControlProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  TGlyph glyph_;
  bool hot_ = false;
};

class TCheckBox : public TPaintedControl {
 public:
  TCheckBox(TWindow& parent, int id, const TBounds& bounds, std::string_view caption, bool checked,
            bool visible = true);

  bool Checked() const;
  void SetChecked(bool checked);
  std::function<void()> OnClick;

  void NotifyCommand(WORD code) override;

 protected:
  // The system button draws itself as it handles many messages; the skin's look is
  // painted over it after every message that may have changed it.
  LRESULT ControlProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Paint(HDC dc, const RECT& client) override;
};

class TEdit : public TWindow {
 public:
  TEdit(TWindow& parent, int id, const TBounds& bounds, std::string_view text, bool readOnly = false,
        bool visible = true);

  std::string Text() const { return Caption(); }
  void SetText(std::string_view text) { SetCaption(text); }

  HBRUSH NotifyColour(HDC dc, UINT message) override;

 protected:
  LRESULT ControlProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// A frame with a caption around a group of controls. The controls are its siblings
// placed inside it, so their notifications reach the page like all others; once they
// exist, the frame goes beneath them (SendToBack).
class TFrame : public TPaintedControl {
 public:
  TFrame(TWindow& parent, int id, const TBounds& bounds, std::string_view caption);

 protected:
  LRESULT ControlProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Paint(HDC dc, const RECT& client) override;
};

// Frame: a rounded outline; TopLine: a separator along the top edge (button bars).
enum class TPanelEdge { None, Frame, TopLine };

class TPanel : public TCustomWindow {
 public:
  TPanel(TWindow& parent, int id, const TBounds& bounds, COLORREF colour, TPanelEdge edge = TPanelEdge::None);

 protected:
  bool HasOwnPainting() const override { return edge_ != TPanelEdge::None; }
  void Paint(HDC dc, const RECT& client) override;

 private:
  TPanelEdge edge_;
};

class TImage : public TCustomWindow {
 public:
  TImage(TWindow& parent, int id, const TBounds& bounds, const std::wstring& pictureName, bool visible = true);

  const TPicture& Picture() const noexcept { return picture_; }

 protected:
  bool HasOwnPainting() const override { return true; }
  void Paint(HDC dc, const RECT& client) override;

 private:
  TPicture picture_;
};

}  // namespace tk
