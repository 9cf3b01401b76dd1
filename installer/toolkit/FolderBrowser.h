// The modal folder browser: a tree rooted at the desktop. A chosen drive root comes back
// with its trailing backslash ("D:\"), any other folder without one.
#pragma once

#include <string>
#include <string_view>

namespace tk {

class TFolderBrowser {
 public:
  const std::string& Caption() const noexcept { return caption_; }
  void SetCaption(std::string_view caption) { caption_ = caption; }

  // Gives whether the user chose a folder; Path() is then that folder.
  bool Execute();
  const std::string& Path() const noexcept { return path_; }

 private:
  std::string caption_;
  std::string path_;
};

}  // namespace tk
