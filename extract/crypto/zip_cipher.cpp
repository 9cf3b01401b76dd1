#include "zip_cipher.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "codepage.h"
#include "records.h"

namespace vt {

namespace {

// The CRC-32 table with bit 1 of every entry cleared, and with bit 1 cleared
// and bit 0 flipped; see DecryptBuffer.
constexpr std::array<uint32_t, 256> MakeFactorTable(uint32_t flip) {
  std::array<uint32_t, 256> t{};
  for (size_t i = 0; i < 256; ++i) t[i] = (kCrc32Table[i] & ~2u) ^ flip;
  return t;
}
constexpr std::array<uint32_t, 256> kFactorTable = MakeFactorTable(0);
constexpr std::array<uint32_t, 256> kPartnerTable = MakeFactorTable(1);

}  // namespace

void DecryptBuffer(TSeedKeyRecord& keys, uint8_t* buffer, size_t count) noexcept {
  // The cipher is one serial dependency chain per byte (key 2 -> key byte ->
  // plain byte -> key 0 -> key 1 -> key 2), so its speed is the length of
  // that chain. The steps are arranged to keep it short:
  // - the key byte is bits 8..15 of t * (t ^ 1) with t = (key2 & 0xFFFF) | 2;
  //   bits 0..15 of a product depend only on bits 0..15 of its factors, so
  //   no mask is needed;
  // - both factors come from the table entry that makes the new key 2: with
  //   s = old key2 >> 8, new key2 = s ^ T[i], t = (s | 2) ^ (T[i] & ~2) and
  //   t ^ 1 = (s | 2) ^ ((T[i] & ~2) ^ 1): each one XOR after a load from a
  //   table made for it;
  // - what does not wait for the previous step is made beside the chain, for
  //   the next byte: key 0 mixed with that byte's ciphertext, key 1 * C + 1
  //   (key 1 then takes one multiply and one add), the low byte of key 2.
  constexpr uint32_t kMul = 134775813u;
  uint32_t k0 = keys.Key[0], k1 = keys.Key[1], k2 = keys.Key[2];
  uint32_t factor = k2 | 2u;
  uint32_t partner = factor ^ 1u;
  uint32_t k1Next = k1 * kMul + 1u;
  uint32_t k2Low = k2 & 0xFFu;
  uint32_t mix = count > 0 ? (k0 ^ buffer[0]) & 0xFFu : 0u;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t key = ((factor * partner) >> 8) & 0xFFu;
    buffer[i] = static_cast<uint8_t>(buffer[i] ^ key);
    k0 = kCrc32Table[mix ^ key] ^ (k0 >> 8);
    k1 = k1Next + (k0 & 0xFFu) * kMul;
    const uint32_t index = k2Low ^ (k1 >> 24);
    const uint32_t shifted = k2 >> 8;
    k2 = kCrc32Table[index] ^ shifted;
    factor = (shifted | 2u) ^ kFactorTable[index];
    partner = (shifted | 2u) ^ kPartnerTable[index];
    // Ready for the next byte.
    k1Next = k1 * kMul + 1u;
    k2Low = k2 & 0xFFu;
    mix = (k0 ^ (i + 1 < count ? buffer[i + 1] : 0u)) & 0xFFu;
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

namespace {
// Hosts whose writers take the system's 8-bit code pages: MS-DOS and FAT,
// OS/2 HPFS, NTFS (10 as PKWARE numbers it, 11 as Info-ZIP does), VFAT.
bool CodePageHost(int host) noexcept {
  switch (host) {
    case kHostUnknown:
    case 0:
    case 6:
    case 10:
    case 11:
    case 14: return true;
    default: return false;
  }
}
}  // namespace

std::vector<TPasswordForm> TraditionalPasswordForms(std::string_view Password, uint16_t BitFlag, int HostSystem,
                                                    uint32_t OemCodePage, uint32_t AnsiCodePage) {
  std::vector<TPasswordForm> forms;
  if (Password.empty()) return forms;
  forms.push_back({kPasswordAsGiven, std::string(Password)});
  if ((BitFlag & flag::kUtf8) != 0 || !CodePageHost(HostSystem)) return forms;
  const bool ascii =
      std::all_of(Password.begin(), Password.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Bytes that are not UTF-8 are no text to convert: they are the form.
  if (ascii || !os::IsValidUtf8(Password)) return forms;
  for (const uint32_t page : {OemCodePage, AnsiCodePage}) {
    std::string bytes = os::Utf8ToCodePage(Password, page);
    const bool seen = std::any_of(forms.begin(), forms.end(), [&](const TPasswordForm& f) { return f.Bytes == bytes; });
    if (!bytes.empty() && !seen) forms.push_back({page, std::move(bytes)});
  }
  return forms;
}

}  // namespace vt
