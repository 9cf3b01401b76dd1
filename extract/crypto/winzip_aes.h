// WinZip AES (AE-1, AE-2) entry decryption: the password check against the
// stored verifier, counter-mode decryption with the entry's authentication
// running over the ciphertext, and the final check of the stored code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aes.h"
#include "byte_io.h"
#include "sha1.h"

namespace vt {

class TStream32;

// Sizes by the AES field's strength s (1, 2, 3).
constexpr uint32_t AesSaltLength(uint8_t Strength) noexcept { return 4u * Strength + 4u; }
constexpr uint32_t AesKeyLength(uint8_t Strength) noexcept { return 8u * Strength + 8u; }
constexpr uint32_t kAesVerifierLength = 2;
constexpr uint32_t kAesAuthCodeLength = 10;
constexpr uint32_t kAesKeyIterations = 1000;
constexpr size_t kAesMaxPasswordLength = 128;
// Bytes an entry's data carries besides the ciphertext: salt, verifier, code.
constexpr uint32_t AesOverhead(uint8_t Strength) noexcept {
  return AesSaltLength(Strength) + kAesVerifierLength + kAesAuthCodeLength;
}

// The cipher of one AES entry at a time. It reads the salt, verifier and
// stored code from its input stream itself; the ciphertext reaches it through
// qvxDecryptBuf from whichever decoder reads the entry.
class TAesFileCipher final : public TDecipher {
 public:
  // inStrm: the archive; outStrm: only for qvxDecryptStream (may be null).
  // The paths default to the fastest this processor has. KeyIterations is the
  // format's; only a fuzzer, which needs thousands of inputs a second, sets
  // another.
  TAesFileCipher(TStream32* inStrm, TStream32* outStrm, const TAesPath* Aes = nullptr,
                 TSha1Compress* Sha1 = nullptr, uint32_t KeyIterations = kAesKeyIterations);
  ~TAesFileCipher() override;
  TAesFileCipher(const TAesFileCipher&) = delete;
  TAesFileCipher& operator=(const TAesFileCipher&) = delete;

  // Reads salt and verifier at the input's position and tests the password.
  // True: the entry is keyed, ExtraBytes = salt + verifier + code, and the
  // input stands at the first encrypted byte. False: the input is back where
  // it was, so the next candidate reads the same salt. Passwords that are
  // empty or longer than kAesMaxPasswordLength bytes, and strengths other than
  // 1 to 3, fail without reading.
  bool qvxDecryptInit(const char* Password, size_t pwdlen, uint8_t Strength, uint32_t& ExtraBytes);
  // Authenticates len bytes as they are, then deciphers them in place.
  // Without a keyed entry the bytes are left as they are.
  void qvxDecryptBuf(uint8_t* buf, size_t len) noexcept;
  void Decrypt(uint8_t* data, size_t count) override { qvxDecryptBuf(data, count); }
  // Finishes the authentication, reads the stored code at the input's
  // position and compares. The keys are wiped whatever the outcome.
  bool qvxDecryptEnd();
  // Deciphers len bytes from the input to the output, 32 KiB at a time;
  // returns the bytes written.
  int64_t qvxDecryptStream(int64_t len);

  // True between a successful qvxDecryptInit and qvxDecryptEnd.
  bool Keyed() const noexcept { return fKeyed; }

  // The output's position when the object was made (0 without an output).
  int64_t outf_pos = 0;

 private:
  void Close() noexcept;
  size_t ReadInput(uint8_t* buf, size_t len);

  TStream32* fIn;
  TStream32* fOut;
  const TAesPath& fAes;
  TSha1Compress* fSha1;
  uint32_t fKeyIterations;
  bool fKeyed = false;
  TAesSchedule fSchedule;
  THmacSha1 fHmac;
  uint64_t fCounter = 0;
  alignas(16) uint8_t fKeyStream[kAesBlockSize];
  size_t fKeyStreamPos = kAesBlockSize;  // kAesBlockSize: the next byte starts a new block
};

}  // namespace vt
