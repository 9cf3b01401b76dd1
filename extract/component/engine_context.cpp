/*
 * Resolves the code pages for decoding names, using the settings or falling back to the system's
 * values when a setting is 0. TSeedKeys is a view onto one key triple kind (data or header) held
 * in the shared TEngineContext, and SeedKeyType picks which pair of records Working() and Seed()
 * return. SetKeys writes the seed and copies it into the working triple. The getters and setters
 * reach only the working triple. Construction resets both records of that kind to their defaults,
 * overwriting what the context held.
 */
#include "engine_context.h"

#include <charconv>
#include <string_view>

#include "codepage.h"

namespace vt {

// Asked for every name decoded rather than fixed at construction, so a host
// that changes the setting between runs (or the locale, on POSIX) is heard.
uint32_t TEngineContext::OemCodePage() const {
  return Settings.OemCodePage != 0 ? Settings.OemCodePage : os::SystemOemCodePage();
}

uint32_t TEngineContext::AnsiCodePage() const {
  return Settings.AnsiCodePage != 0 ? Settings.AnsiCodePage : os::SystemAnsiCodePage();
}

TSeedKeys::TSeedKeys(TEngineContext& context, TSeedKeyType sk) : SeedKeyType(sk), context_(context) {
  SetDefaultKeys();
}

TSeedKeyRecord& TSeedKeys::Working() const {
  return SeedKeyType == TSeedKeyType::skDataKeys ? context_.Keys.DataWorking : context_.Keys.HeaderWorking;
}

TSeedKeyRecord& TSeedKeys::Seed() const {
  return SeedKeyType == TSeedKeyType::skDataKeys ? context_.Keys.DataSeed : context_.Keys.HeaderSeed;
}

void TSeedKeys::SetKeys(uint32_t k0, uint32_t k1, uint32_t k2) {
  Seed() = TSeedKeyRecord{{k0, k1, k2}};
  // The copy must follow the seed write, so that decoding restarts from the new seed rather than
  // from keys already advanced.
  Working() = Seed();
}

namespace {
uint32_t KeyFromText(const std::string& text) {
  std::string_view s = text;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  // Trailing text, an empty number or a value over 64 bits yields 0, so "12abc" gives 0.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  // A signed 32-bit integer in text form: its bit pattern is the key.
  const auto narrowed = static_cast<uint32_t>(value);
  // Bits above 32 are dropped; "-1" parses as 1 and becomes 0u - 1 = 0xFFFFFFFF.
  return negative ? 0u - narrowed : narrowed;
}
}  // namespace

void TSeedKeys::SetKeys(const std::string& k0, const std::string& k1, const std::string& k2) {
  SetKeys(KeyFromText(k0), KeyFromText(k1), KeyFromText(k2));
}

void TSeedKeys::SetDefaultKeys() {
  const TSeedKeyRecord& defaults = SeedKeyType == TSeedKeyType::skDataKeys
                                       ? kDefaultDataKeys
                                       : context_.Settings.DefaultHeaderKeys;
  Working() = defaults;
  Seed() = defaults;
}

uint32_t TSeedKeys::GetDefaultKeyValue(int x) const {
  const TSeedKeyRecord& defaults = SeedKeyType == TSeedKeyType::skDataKeys
                                       ? kDefaultDataKeys
                                       : context_.Settings.DefaultHeaderKeys;
  // at() throws std::out_of_range for any x outside 0..2.
  return defaults.Key.at(static_cast<size_t>(x));
}

uint32_t TSeedKeys::GetKeyValue(int x) const { return Working().Key.at(static_cast<size_t>(x)); }

void TSeedKeys::SetKeyValue(int x, uint32_t Value) { Working().Key.at(static_cast<size_t>(x)) = Value; }

}  // namespace vt
