// The traditional ZIP cipher: three 32-bit keys advanced by the CRC-32 table, a
// 12-byte encryption header in front of each entry's data, one check byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_io.h"
#include "crc.h"

namespace vt {

// A key triple of the traditional cipher.
struct TSeedKeyRecord {
  std::array<uint32_t, 3> Key{};
  friend bool operator==(const TSeedKeyRecord&, const TSeedKeyRecord&) = default;
};

// The published initial keys of the traditional cipher.
inline constexpr TSeedKeyRecord kDefaultDataKeys{{0x12345678u, 0x23456789u, 0x34567890u}};

// The four working key triples: working and seed for entry data and for
// headers; the two defaults live in kDefaultDataKeys and the engine settings.
struct TCipherState {
  TSeedKeyRecord DataWorking = kDefaultDataKeys;
  TSeedKeyRecord DataSeed = kDefaultDataKeys;
  TSeedKeyRecord HeaderWorking{};
  TSeedKeyRecord HeaderSeed{};
};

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
// The traditional cipher under an entry's decoder, over the data working keys.
class TTraditionalDecipher final : public TDecipher {
 public:
  void Decrypt(uint8_t* data, size_t count) override {
    if (Keys != nullptr) DecryptBuffer(*Keys, data, count);
  }
  TSeedKeyRecord* Keys = nullptr;
};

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

}  // namespace vt
