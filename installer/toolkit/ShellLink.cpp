#include "ShellLink.h"

#include "Com.h"
#include "Text.h"

namespace tk {

TShellLink::TShellLink()
    : link_(CreateComObject<IShellLinkW>(CLSID_ShellLink, IID_IShellLinkW)),
      file_(QueryComInterface<IPersistFile>(link_, IID_IPersistFile)) {}

void TShellLink::SetTarget(std::string_view path) { link_->SetPath(Widen(path).c_str()); }

void TShellLink::SetArguments(std::string_view arguments) { link_->SetArguments(Widen(arguments).c_str()); }

void TShellLink::SetWorkingFolder(std::string_view folder) { link_->SetWorkingDirectory(Widen(folder).c_str()); }

void TShellLink::SetDescription(std::string_view description) {
  link_->SetDescription(Widen(description).c_str());
}

bool TShellLink::Save(std::string_view fileName) {
  return SUCCEEDED(file_->Save(Widen(fileName).c_str(), FALSE));
}

std::optional<TShellLinkFields> TShellLink::Load(std::string_view fileName) {
  try {
    TShellLink shortcut;
    if (FAILED(shortcut.file_->Load(Widen(fileName).c_str(), STGM_READ))) return std::nullopt;
    // Link fields are limited to MAX_PATH characters, descriptions to INFOTIPSIZE.
    wchar_t buffer[1024] = {};
    TShellLinkFields fields;
    if (SUCCEEDED(shortcut.link_->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH))) fields.Target = Narrow(buffer);
    buffer[0] = L'\0';
    if (SUCCEEDED(shortcut.link_->GetArguments(buffer, 1024))) fields.Arguments = Narrow(buffer);
    buffer[0] = L'\0';
    if (SUCCEEDED(shortcut.link_->GetWorkingDirectory(buffer, MAX_PATH))) fields.WorkingFolder = Narrow(buffer);
    buffer[0] = L'\0';
    if (SUCCEEDED(shortcut.link_->GetDescription(buffer, 1024))) fields.Description = Narrow(buffer);
    return fields;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tk
