// The shell's link object: writes and reads ".lnk" shortcut files.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <string>
#include <string_view>

#include "Handles.h"

namespace tk {

// The fields of a shortcut that the setup program sets.
struct TShellLinkFields {
  std::string Target;
  std::string Arguments;
  std::string WorkingFolder;
  std::string Description;
  bool operator==(const TShellLinkFields&) const = default;
};

class TShellLink {
 public:
  // A new, empty link. EOleError when the shell has no link object or it lacks the link
  // or the persistence interface. COM must be initialised on the thread.
  TShellLink();

  // The results are not looked at: a field the object refuses stays at its default, and
  // the shortcut is still worth writing.
  void SetTarget(std::string_view path);
  void SetArguments(std::string_view arguments);
  void SetWorkingFolder(std::string_view folder);
  void SetDescription(std::string_view description);

  // Writes the link file; false when it could not be written.
  bool Save(std::string_view fileName);

  // Reads a link file back; nothing when it cannot be loaded.
  static std::optional<TShellLinkFields> Load(std::string_view fileName);

 private:
  ComPtr<IShellLinkW> link_;
  ComPtr<IPersistFile> file_;
};

}  // namespace tk
