#include "engine_context.h"

#include "os/codepage.h"

namespace vt {

// Asked for every name decoded rather than fixed at construction, so a host
// that changes the setting between runs (or the locale, on POSIX) is heard.
uint32_t TEngineContext::OemCodePage() const {
  return Settings.OemCodePage != 0 ? Settings.OemCodePage : os::SystemOemCodePage();
}

uint32_t TEngineContext::AnsiCodePage() const {
  return Settings.AnsiCodePage != 0 ? Settings.AnsiCodePage : os::SystemAnsiCodePage();
}

}  // namespace vt
