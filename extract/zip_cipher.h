// The traditional ZIP cipher: three 32-bit keys advanced by the CRC-32 table, a
// 12-byte encryption header in front of each entry's data, one check byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crc.h"
#include "engine_context.h"

namespace vt {

inline void UpdateKeys(TSeedKeyRecord& k, uint8_t b) noexcept {
  k.Key[0] = Crc32Byte(k.Key[0], b);
  k.Key[1] = (k.Key[1] + (k.Key[0] & 0xFFu)) * 134775813u + 1u;
  k.Key[2] = Crc32Byte(k.Key[2], static_cast<uint8_t>(k.Key[1] >> 24));
}

inline uint8_t KeyStreamByte(const TSeedKeyRecord& k) noexcept {
  const uint32_t t = (k.Key[2] & 0xFFFFu) | 2u;
  return static_cast<uint8_t>((t * (t ^ 1u)) >> 8);
}

// Deciphers `count` bytes in place, advancing the keys with each plain byte.
void DecryptBuffer(TSeedKeyRecord& keys, uint8_t* buffer, size_t count) noexcept;
// Enciphers one byte (the writing side's operation; used here by tests that
// build encrypted fixtures).
uint8_t EncryptByte(TSeedKeyRecord& keys, uint8_t plain) noexcept;

// Data working triple := data seed, then every password byte mixed in.
void InitKeysFromPassword(TCipherState& state, std::string_view password) noexcept;

// Tests `password` against an entry's encryption header. Bytes 12..23 of
// `header` hold the 12 raw header bytes and are left untouched so that every
// candidate starts from them; bytes 0..11 receive the deciphered header. On a
// pass the data working triple stands right after the header, ready for the
// entry's data. Only one byte is checked, so one wrong password in 256 passes.
bool TestEncryptionHeader(TCipherState& state, uint8_t (&header)[24], uint16_t BitFlag, uint32_t CRC,
                          std::string_view password, uint32_t FileDate) noexcept;

// One byte string a writer may have made of a password held as text, and
// where it came from: the text's own bytes, or its conversion to a code page.
constexpr uint32_t kPasswordAsGiven = 0;
struct TPasswordForm {
  uint32_t CodePage = kPasswordAsGiven;
  std::string Bytes;
};

// The host of an entry that has no central record to name it.
constexpr int kHostUnknown = -1;

// The byte strings to try against a traditional-cipher entry for `Password`
// (UTF-8 text), in order and without repeats. First the bytes as given: what
// writers on UTF-8 systems use, and what a host handing over 8-bit text meant.
// Then, unless the entry declares UTF-8 (bit 11), for an entry from an MS-DOS
// or Windows file system (or from an unknown host) the OEM code page's form,
// which DOS and console writers use, and the ANSI code page's, which Windows
// programs use. The cipher itself says nothing about encodings; these are the
// ones writers are known to take. Text that is ASCII or not UTF-8 has one form.
std::vector<TPasswordForm> TraditionalPasswordForms(std::string_view Password, uint16_t BitFlag, int HostSystem,
                                                    uint32_t OemCodePage, uint32_t AnsiCodePage);

enum class TSeedKeyType : uint8_t { skDataKeys, skHeaderKeys };

// A component's face onto one kind of key triple (data or header): Key0..Key2
// address the working triple; SetKeys changes the seed.
class TSeedKeys {
 public:
  TSeedKeys(TEngineContext& context, TSeedKeyType sk);

  void SetKeys(uint32_t k0, uint32_t k1, uint32_t k2);
  // Each text is read as a signed 32-bit integer (decimal, or hexadecimal with a
  // leading '$' or "0x"); text that is not a number counts as 0.
  void SetKeys(const std::string& k0, const std::string& k1, const std::string& k2);
  void SetDefaultKeys();
  uint32_t GetDefaultKeyValue(int x) const;
  uint32_t GetKeyValue(int x) const;
  void SetKeyValue(int x, uint32_t Value);

  uint32_t Key0() const { return GetKeyValue(0); }
  uint32_t Key1() const { return GetKeyValue(1); }
  uint32_t Key2() const { return GetKeyValue(2); }
  void SetKey0(uint32_t v) { SetKeyValue(0, v); }
  void SetKey1(uint32_t v) { SetKeyValue(1, v); }
  void SetKey2(uint32_t v) { SetKeyValue(2, v); }

  TSeedKeyType SeedKeyType;

 private:
  TSeedKeyRecord& Working() const;
  TSeedKeyRecord& Seed() const;
  TEngineContext& context_;
};

}  // namespace vt
