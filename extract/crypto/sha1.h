// SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1: the hash, authentication and key
// derivation the WinZip AES format is built on. The block function has an
// implementation on the SHA instructions, chosen at run time, and a portable one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vt {

constexpr size_t kSha1BlockSize = 64;
constexpr size_t kSha1DigestSize = 20;

// Runs the block function over Count consecutive 64-byte blocks.
using TSha1Compress = void(uint32_t (&State)[5], const uint8_t* Blocks, size_t Count);

struct TSha1Path {
  const char* Name;
  TSha1Compress* Compress;
};

// Every implementation this processor can run, fastest first; the last one is
// the portable code.
std::span<const TSha1Path> Sha1Paths() noexcept;
TSha1Compress* Sha1DefaultCompress() noexcept;

class TSha1 {
 public:
  // nullptr takes the fastest block function.
  explicit TSha1(TSha1Compress* Compress = nullptr) noexcept;
  ~TSha1() { Wipe(); }
  TSha1(const TSha1&) = default;
  TSha1& operator=(const TSha1&) = default;

  void Init() noexcept;
  void Update(const uint8_t* Data, size_t Len) noexcept;
  void Final(uint8_t (&Digest)[kSha1DigestSize]) noexcept;
  // Clears the state and any buffered message bytes.
  void Wipe() noexcept;

  // Starts from a state that has already absorbed whole blocks (an HMAC pad).
  void InitFrom(const uint32_t (&State)[5], uint64_t BytesAbsorbed) noexcept;
  TSha1Compress* Compressor() const noexcept { return fCompress; }

 private:
  uint32_t fState[5];
  uint64_t fLength = 0;  // message bytes so far
  uint8_t fBuffer[kSha1BlockSize];
  size_t fFill = 0;
  TSha1Compress* fCompress;
};

// HMAC-SHA1 whose key pads are hashed once, at SetKey: every message after
// that (Reset, Update, Final) starts from the saved pad states.
class THmacSha1 {
 public:
  explicit THmacSha1(TSha1Compress* Compress = nullptr) noexcept;
  ~THmacSha1() { Wipe(); }
  THmacSha1(const THmacSha1&) = delete;
  THmacSha1& operator=(const THmacSha1&) = delete;

  // Sets the key and starts the first message.
  void SetKey(const uint8_t* Key, size_t KeyLen) noexcept;
  // Starts another message under the same key.
  void Reset() noexcept;
  void Update(const uint8_t* Data, size_t Len) noexcept { fInner.Update(Data, Len); }
  void Final(uint8_t (&Mac)[kSha1DigestSize]) noexcept;
  void Wipe() noexcept;

  // The pad states, for callers that run the block function themselves.
  const uint32_t (&InnerState() const noexcept)[5] { return fInnerPad; }
  const uint32_t (&OuterState() const noexcept)[5] { return fOuterPad; }

 private:
  uint32_t fInnerPad[5];
  uint32_t fOuterPad[5];
  TSha1 fInner;
  TSha1Compress* fCompress;
};

// PBKDF2 with HMAC-SHA1: OutLen bytes of key material from the password and
// salt after Iterations rounds (Iterations 0 is taken as 1).
void Pbkdf2HmacSha1(const uint8_t* Password, size_t PasswordLen, const uint8_t* Salt, size_t SaltLen,
                    uint32_t Iterations, uint8_t* Out, size_t OutLen, TSha1Compress* Compress = nullptr) noexcept;

}  // namespace vt
