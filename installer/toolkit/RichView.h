// A read-only rich-text view with a vertical scroll bar, for the licence documents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Handles.h"
#include "Window.h"

namespace tk {

class TRichView : public TWindow {
 public:
  // The view's default font applies to plain text and to what a document leaves unset.
  TRichView(TWindow& parent, int id, const TBounds& bounds, COLORREF background, const std::wstring& fontFace,
            BYTE charset, int fontPoints);

  void Clear();
  // Rich text is taken as rich text; anything else as plain text.
  void LoadFromStream(const std::vector<char>& document);
  std::string Text() const { return Caption(); }

 private:
  static UniqueModule& Library();
};

}  // namespace tk
