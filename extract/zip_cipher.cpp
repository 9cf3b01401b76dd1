#include "zip_cipher.h"

#include <charconv>
#include <stdexcept>

namespace vt {

void DecryptBuffer(TSeedKeyRecord& keys, uint8_t* buffer, size_t count) noexcept {
  // The cipher is one serial dependency chain per byte; keeping the keys in
  // registers for the whole buffer is what matters for speed.
  uint32_t k0 = keys.Key[0], k1 = keys.Key[1], k2 = keys.Key[2];
  for (size_t i = 0; i < count; ++i) {
    const uint32_t t = (k2 & 0xFFFFu) | 2u;
    const uint8_t plain = static_cast<uint8_t>(buffer[i] ^ static_cast<uint8_t>((t * (t ^ 1u)) >> 8));
    buffer[i] = plain;
    k0 = Crc32Byte(k0, plain);
    k1 = (k1 + (k0 & 0xFFu)) * 134775813u + 1u;
    k2 = Crc32Byte(k2, static_cast<uint8_t>(k1 >> 24));
  }
  keys.Key = {k0, k1, k2};
}

uint8_t EncryptByte(TSeedKeyRecord& keys, uint8_t plain) noexcept {
  const uint8_t cipher = static_cast<uint8_t>(plain ^ KeyStreamByte(keys));
  UpdateKeys(keys, plain);
  return cipher;
}

void InitKeysFromPassword(TCipherState& state, std::string_view password) noexcept {
  state.DataWorking = state.DataSeed;
  for (char c : password) UpdateKeys(state.DataWorking, static_cast<uint8_t>(c));
}

bool TestEncryptionHeader(TCipherState& state, uint8_t (&header)[24], uint16_t BitFlag, uint32_t CRC,
                          std::string_view password, uint32_t FileDate) noexcept {
  if (password.empty()) return false;
  InitKeysFromPassword(state, password);
  for (int i = 0; i < 12; ++i) {
    const uint8_t plain = static_cast<uint8_t>(header[12 + i] ^ KeyStreamByte(state.DataWorking));
    UpdateKeys(state.DataWorking, plain);
    header[i] = plain;
  }
  // With a data descriptor the CRC is not known when the header is written, so
  // writers check against the high byte of the DOS time instead.
  const uint8_t expected = (BitFlag & 0x0008u) ? static_cast<uint8_t>(FileDate >> 8)
                                               : static_cast<uint8_t>(CRC >> 24);
  return header[11] == expected;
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
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  // A signed 32-bit integer in text form: its bit pattern is the key.
  const auto narrowed = static_cast<uint32_t>(value);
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
  return defaults.Key.at(static_cast<size_t>(x));
}

uint32_t TSeedKeys::GetKeyValue(int x) const { return Working().Key.at(static_cast<size_t>(x)); }

void TSeedKeys::SetKeyValue(int x, uint32_t Value) { Working().Key.at(static_cast<size_t>(x)) = Value; }

}  // namespace vt
