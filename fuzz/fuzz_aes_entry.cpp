// Arbitrary bytes as a WinZip AES entry's data (salt, verifier, ciphertext,
// code) through the cipher object with a fixed password.
//
// Byte 0 steers the run: bits 0-2 the strength (0 and 4 to 7 must be refused
// without reading), bit 3 makes the verifier right so that decryption and the
// code check are reached (a fuzzer cannot find two bytes behind PBKDF2 on its
// own). Byte 1 sets the size of the pieces the ciphertext is fed in. The rest
// is the entry.
//
// Every input goes through the fastest and the portable implementations side
// by side; they must decrypt alike and reach the same verdict. The key
// derivation runs 2 iterations instead of the format's 1000: its cost would
// otherwise leave the fuzzer a few inputs a second, and its correctness at
// 1000 is the unit tests' business.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sha1.h"
#include "streams.h"
#include "winzip_aes.h"

namespace {

constexpr char kPassword[] = "Corpus-Shared-Pw1";
constexpr size_t kPasswordLen = sizeof kPassword - 1;
constexpr uint32_t kIterations = 2;

struct Outcome {
  bool opened = false;
  bool authentic = false;
  std::vector<uint8_t> plain;
};

Outcome Run(const std::vector<uint8_t>& entry, uint8_t strength, size_t piece, const vt::TAesPath& aes,
            vt::TSha1Compress* sha1) {
  vt::TMemoryStream32 in;
  if (!entry.empty()) in.Write(entry.data(), entry.size());
  in.SetPosition(0);
  vt::TAesFileCipher cipher(&in, nullptr, &aes, sha1, kIterations);
  uint32_t extra = 0;

  // A wrong candidate first: it must leave the input at the salt.
  if (!cipher.qvxDecryptInit("wrong", 5, strength, extra) && in.Position() != 0) __builtin_trap();
  in.SetPosition(0);

  Outcome out;
  out.opened = cipher.qvxDecryptInit(kPassword, kPasswordLen, strength, extra);
  if (!out.opened) {
    if (in.Position() != 0 || extra != 0) __builtin_trap();
    return out;
  }
  const int64_t start = in.Position();
  if (start != vt::AesSaltLength(strength) + 2 || extra != vt::AesOverhead(strength)) __builtin_trap();

  // Everything but a trailing code's worth is ciphertext.
  const int64_t left = static_cast<int64_t>(entry.size()) - start;
  const size_t cipherLen = left > 10 ? static_cast<size_t>(left - 10) : 0;
  out.plain.resize(cipherLen);
  if (cipherLen > 0 && in.Read(out.plain.data(), cipherLen) != cipherLen) __builtin_trap();
  for (size_t at = 0; at < cipherLen; at += piece)
    cipher.qvxDecryptBuf(out.plain.data() + at, cipherLen - at < piece ? cipherLen - at : piece);
  out.authentic = cipher.qvxDecryptEnd();
  if (cipher.Keyed()) __builtin_trap();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto strength = static_cast<uint8_t>(data[0] & 7);
  const bool fixVerifier = (data[0] & 8) != 0;
  const size_t piece = 1 + static_cast<size_t>(data[1]) * 61;
  std::vector<uint8_t> entry(data + 2, data + size);

  if (fixVerifier && strength >= 1 && strength <= 3) {
    const size_t salt = vt::AesSaltLength(strength);
    const size_t key = vt::AesKeyLength(strength);
    if (entry.size() >= salt + 2) {
      uint8_t material[66];
      vt::Pbkdf2HmacSha1(reinterpret_cast<const uint8_t*>(kPassword), kPasswordLen, entry.data(), salt, kIterations,
                         material, 2 * key + 2);
      std::memcpy(entry.data() + salt, material + 2 * key, 2);
    }
  }

  const auto aesPaths = vt::AesPaths();
  const auto shaPaths = vt::Sha1Paths();
  const Outcome fast = Run(entry, strength, piece, aesPaths.front(), shaPaths.front().Compress);
  const Outcome portable = Run(entry, strength, piece, aesPaths.back(), shaPaths.back().Compress);
  if (fast.opened != portable.opened || fast.authentic != portable.authentic || fast.plain != portable.plain)
    __builtin_trap();
  if (fixVerifier && strength >= 1 && strength <= 3 && entry.size() >= vt::AesSaltLength(strength) + 2 &&
      !fast.opened)
    __builtin_trap();
  return 0;
}
