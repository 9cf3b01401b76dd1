#include "SystemIcon.h"

namespace tk {

namespace {

const wchar_t* IconName(TSystemIconKind kind) {
  switch (kind) {
    case TSystemIconKind::Warning:
      return IDI_WARNING;
    case TSystemIconKind::Information:
      return IDI_INFORMATION;
    case TSystemIconKind::Error:
      break;
  }
  return IDI_ERROR;
}

}  // namespace

TSystemIcon::TSystemIcon(TWindow& parent, int id, const TBounds& bounds, TSystemIconKind kind, bool visible) {
  CreateControl(parent, L"STATIC", "", SS_ICON | SS_REALSIZEIMAGE | (visible ? WS_VISIBLE : 0u), 0, id, bounds);
  // The system's shared icon: it belongs to Windows and is never destroyed by its users.
  const HANDLE icon = ::LoadImageW(nullptr, IconName(kind), IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE);
  ::SendMessageW(Handle(), STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

}  // namespace tk
