// A page container: a child area of the host that holds one page form and shows it
// filling the area. Moving between pages means hiding one container and showing another.
#pragma once

#include <memory>
#include <vector>

#include "Application.h"
#include "Form.h"

namespace tk {

class TPageContainer : public TCustomWindow {
 public:
  TPageContainer(TWindow& parent, int id, const TBounds& bounds);

  // Creates the page inside the container, sets the module-level reference, runs the
  // page's create handler and shows the page here, in place of any page shown before.
  template <typename Page>
  void CreateForm(Page*& reference);

  void ShowForm(TForm& page);
  TForm* Form() const noexcept { return shown_; }

 private:
  std::vector<std::unique_ptr<TForm>> pages_;
  TForm* shown_ = nullptr;
};

template <typename Page>
void TPageContainer::CreateForm(Page*& reference) {
  if (Application.CreationFailed()) return;
  std::unique_ptr<Page> page;
  try {
    page = std::make_unique<Page>(*this);
  } catch (...) {
    Application.FormCreationFailed();
    return;
  }
  reference = page.get();
  TForm& created = *page;
  pages_.push_back(std::move(page));
  Guarded([&] { created.FormCreate(); });
  ShowForm(created);
}

}  // namespace tk
