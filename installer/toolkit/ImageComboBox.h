// A drop-down list (no free text) whose items each carry a small picture.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Picture.h"
#include "Window.h"

namespace tk {

class TImageComboBox : public TWindow {
 public:
  // Bounds.Height is the height of the closed box; the list opens below it.
  TImageComboBox(TWindow& parent, int id, const TBounds& bounds);

  void AddItem(std::string_view text, const std::wstring& pictureName);
  int ItemIndex() const;
  void SetItemIndex(int index);
  int Count() const;

  bool NotifyDrawItem(const DRAWITEMSTRUCT& item) override;

 private:
  std::vector<TPicture> pictures_;
};

}  // namespace tk
