/*
 * Decrypts and authenticates WinZip AES entry data that TAesFileCipher reads from an input stream.
 * qvxDecryptInit reads the salt and password verifier and derives the AES key, HMAC key and
 * verifier with PBKDF2. qvxDecryptBuf and qvxDecryptStream then run the HMAC over the ciphertext
 * and decrypt it in counter mode, keeping any unused key-stream bytes between calls. qvxDecryptEnd
 * reads the stored authentication code, compares it, and wipes all key state, so the calls must
 * come in the order init, data, end.
 */
#include "winzip_aes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "byte_order.h"
#include "secure_mem.h"
#include "streams.h"

namespace vt {

namespace {
constexpr size_t kStreamChunk = 32768;
// Authentication and decryption take turns over pieces of this size, so the
// second pass finds the bytes still in the first-level cache.
constexpr size_t kInterleave = 8192;
}  // namespace

TAesFileCipher::TAesFileCipher(TStream32* inStrm, TStream32* outStrm, const TAesPath* Aes, TSha1Compress* Sha1,
                               uint32_t KeyIterations)
    : fIn(inStrm), fOut(outStrm), fAes(Aes != nullptr ? *Aes : AesDefaultPath()),
      fSha1(Sha1 != nullptr ? Sha1 : Sha1DefaultCompress()), fKeyIterations(KeyIterations), fSchedule{}, fHmac(fSha1),
      fKeyStream{} {
  // Records the output position when the object is built.
  if (fOut != nullptr) outf_pos = fOut->Position();
}

TAesFileCipher::~TAesFileCipher() { Close(); }

void TAesFileCipher::Close() noexcept {
  fKeyed = false;
  SecureWipe(&fSchedule, sizeof fSchedule);
  fHmac.Wipe();
  SecureWipe(fKeyStream, sizeof fKeyStream);
  fCounter = 0;
  // A position equal to the block size means no key-stream bytes are left over, so the next byte
  // needs a new counter block.
  fKeyStreamPos = kAesBlockSize;
}

size_t TAesFileCipher::ReadInput(uint8_t* buf, size_t len) {
  size_t got = 0;
  try {
    // Keeps reading until len bytes have arrived or a read returns 0, the end of input.
    while (got < len) {
      const size_t n = fIn->Read(buf + got, len - got);
      if (n == 0) break;
      got += n;
    }
  } catch (const EReadError&) {
    // As the block reader does: a failed read is a short one.
  }
  return got;
}

bool TAesFileCipher::qvxDecryptInit(const char* Password, size_t pwdlen, uint8_t Strength, uint32_t& ExtraBytes) {
  ExtraBytes = 0;
  Close();
  // Rejects missing or empty passwords, passwords over the maximum length, and strengths outside 1
  // to 3, before reading any input.
  if (Password == nullptr || pwdlen == 0 || pwdlen > kAesMaxPasswordLength) return false;
  if (Strength < 1 || Strength > 3 || fIn == nullptr) return false;

  const int64_t start = fIn->Position();
  const uint32_t saltLen = AesSaltLength(Strength);
  const uint32_t keyLen = AesKeyLength(Strength);
  uint8_t salt[16];
  uint8_t stored[kAesVerifierLength];
  bool pass = false;
  uint8_t material[2 * 32 + kAesVerifierLength];
  // The derived material is laid out as the AES key, then the HMAC key, then the verifier, so its
  // length is twice the key length plus the verifier length.
  const size_t materialLen = 2 * size_t{keyLen} + kAesVerifierLength;
  if (ReadInput(salt, saltLen) == saltLen) {
    Pbkdf2HmacSha1(reinterpret_cast<const uint8_t*>(Password), pwdlen, salt, saltLen, fKeyIterations, material,
                   materialLen, fSha1);
    pass = ReadInput(stored, sizeof stored) == sizeof stored &&
           ConstantTimeEqual(stored, material + 2 * keyLen, kAesVerifierLength);
  }
  if (pass) {
    AesExpandKey(fSchedule, material, keyLen);
    fHmac.SetKey(material + keyLen, keyLen);
    fCounter = 0;
    fKeyStreamPos = kAesBlockSize;
    fKeyed = true;
    ExtraBytes = AesOverhead(Strength);
  } else {
    // On failure the input is moved back to where it started, so the caller can try another
    // password.
    fIn->Seek(start, SeekOrigin::Begin);
  }
  SecureWipe(material, sizeof material);
  return pass;
}

void TAesFileCipher::qvxDecryptBuf(uint8_t* buf, size_t len) noexcept {
  if (!fKeyed) return;
  while (len > 0) {
    size_t piece = std::min(len, kInterleave);
    // The HMAC runs over the ciphertext, so each piece must be authenticated before it is XORed in
    // place.
    fHmac.Update(buf, piece);
    len -= piece;
    // What is left of the current key-stream block first.
    while (fKeyStreamPos < kAesBlockSize && piece > 0) {
      *buf++ ^= fKeyStream[fKeyStreamPos++];
      --piece;
    }
    // Example: a piece of 8192 bytes with 5 key-stream bytes left over uses those 5, then 511
    // whole blocks (8176 bytes), then 11 bytes of a new block, which leaves 5 bytes for the next
    // call.
    const size_t blocks = piece / kAesBlockSize;
    if (blocks > 0) {
      fCounter = fAes.CtrXor(fSchedule, fCounter, buf, blocks);
      buf += blocks * kAesBlockSize;
      piece -= blocks * kAesBlockSize;
    }
    if (piece > 0) {
      uint8_t ctr[kAesBlockSize] = {};
      // Takes the next counter in the same pre-incremented sequence as CtrXor, so whole blocks and
      // partial blocks share one run of counter values.
      StoreLE64(ctr, ++fCounter);
      fAes.EncryptBlocks(fSchedule, ctr, fKeyStream, 1);
      fKeyStreamPos = 0;
      while (piece > 0) {
        *buf++ ^= fKeyStream[fKeyStreamPos++];
        --piece;
      }
    }
  }
}

bool TAesFileCipher::qvxDecryptEnd() {
  if (!fKeyed) return false;
  uint8_t computed[kSha1DigestSize];
  fHmac.Final(computed);
  uint8_t stored[kAesAuthCodeLength];
  // The authentication code is the next input after the data, and only its first
  // kAesAuthCodeLength bytes of the 20-byte HMAC are compared.
  const bool read = fIn != nullptr && ReadInput(stored, sizeof stored) == sizeof stored;
  const bool equal = read && ConstantTimeEqual(computed, stored, kAesAuthCodeLength);
  SecureWipe(computed, sizeof computed);
  // Key state is wiped whether or not the check passes, so another qvxDecryptInit is needed before
  // more decrypting.
  Close();
  return equal;
}

int64_t TAesFileCipher::qvxDecryptStream(int64_t len) {
  if (fIn == nullptr || fOut == nullptr || len <= 0) return 0;
  // The buffer is the smaller of len and one chunk, so short entries do not allocate 32 KiB.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(len, kStreamChunk)));
  int64_t done = 0;
  while (done < len) {
    const auto want = static_cast<size_t>(std::min<int64_t>(len - done, kStreamChunk));
    const size_t got = ReadInput(buffer.data(), want);
    if (got == 0) break;
    qvxDecryptBuf(buffer.data(), got);
    const size_t written = fOut->Write(buffer.data(), got);
    done += static_cast<int64_t>(written);
    // Stops at the first short write, and at a read of zero bytes above. The result counts bytes
    // written, which can be less than len.
    if (written < got) break;
  }
  SecureWipe(buffer.data(), buffer.size());
  return done;
}

}  // namespace vt
