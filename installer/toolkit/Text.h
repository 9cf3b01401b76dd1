// Text is UTF-8 inside the setup program; Windows gets UTF-16 at its boundary.
#pragma once

#include <string>
#include <string_view>

namespace tk {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace tk
