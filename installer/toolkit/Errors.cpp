#include "Errors.h"

#include <windows.h>

#include "Handles.h"
#include "ResourceIds.h"
#include "Text.h"

namespace tk {

namespace {

std::string LoadResourceString(unsigned id) {
  const wchar_t* text = nullptr;
  // A zero buffer size hands out a read-only pointer into the loaded string table.
  const int length = ::LoadStringW(::GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || text == nullptr) return {};
  return Narrow(std::wstring_view(text, static_cast<std::size_t>(length)));
}

}  // namespace

std::string FormatResourceString(unsigned id, std::initializer_list<std::string_view> args) {
  const std::string pattern = LoadResourceString(id);
  std::string out;
  const auto* next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string SystemErrorMessage(unsigned long code) {
  UniqueLocalMemOf<wchar_t> buffer;
  // With ALLOCATE_BUFFER the buffer argument is where the allocated text's address goes.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<LPWSTR>(buffer.put()), 0, nullptr);
  if (length == 0 || !buffer) return {};
  std::wstring text(buffer.get(), length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return Narrow(text);
}

EResNotFound::EResNotFound(std::string_view resourceName)
    : EToolkitError(FormatResourceString(IDS_RES_NOT_FOUND, {resourceName})) {}

EFCreateError::EFCreateError(std::string_view fileName, unsigned long systemError)
    : EToolkitError(FormatResourceString(IDS_FCREATE_ERROR, {fileName, SystemErrorMessage(systemError)}),
                    systemError) {}

EIniFileException::EIniFileException(std::string_view fileName, unsigned long systemError)
    : EToolkitError(FormatResourceString(IDS_INI_WRITE_ERROR, {fileName}), systemError) {}

namespace {

std::string HexCode(unsigned long code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x00000000";
  for (std::size_t i = 0; i < 8; ++i) text[9 - i] = kDigits[(code >> (4 * i)) & 0xF];
  return text;
}

}  // namespace

EOleError::EOleError(long result)
    : EToolkitError([result] {
        const auto code = static_cast<unsigned long>(result);
        const std::string wording = SystemErrorMessage(code);
        return (wording.empty() ? std::string("COM error") : wording) + " (" + HexCode(code) + ")";
      }()),
      Result(result) {}

EInOutError::EInOutError(std::string_view path, unsigned long systemError)
    : EToolkitError("I/O error " + std::to_string(systemError) + " on \"" + std::string(path) + "\". " +
                    SystemErrorMessage(systemError),
                    systemError) {}

unsigned long SystemErrorOf(const std::exception& error) noexcept {
  const auto* own = dynamic_cast<const EToolkitError*>(&error);
  return own ? own->SystemError : 0;
}

std::string ErrorClassName(const std::exception& error) {
  // Most derived first: every toolkit error is an EToolkitError too.
  if (dynamic_cast<const EResNotFound*>(&error)) return "EResNotFound";
  if (dynamic_cast<const EFCreateError*>(&error)) return "EFCreateError";
  if (dynamic_cast<const EIniFileException*>(&error)) return "EIniFileException";
  if (dynamic_cast<const ERegistryException*>(&error)) return "ERegistryException";
  if (dynamic_cast<const EOleError*>(&error)) return "EOleError";
  if (dynamic_cast<const EInOutError*>(&error)) return "EInOutError";
  if (dynamic_cast<const EToolkitError*>(&error)) return "EToolkitError";
  return "Exception";
}

}  // namespace tk
