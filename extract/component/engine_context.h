// State that belongs to one extraction at a time. Each component owns one
// context, so two components on two threads never share cipher keys or CRC
// registers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "crc.h"
#include "parallel.h"
#include "winzip_aes.h"
#include "zip_cipher.h"

namespace vt {

// Settings a host may change before a run.
struct TEngineSettings {
  // Starting keys for header-encrypted records. These are this engine's own
  // values: archives with enciphered headers written by our counterpart use
  // them, so they are configuration rather than literals scattered in code.
  TSeedKeyRecord DefaultHeaderKeys{{0x4B565430u, 0x1D2C3B4Au, 0x6E7F8091u}};
  // Code pages used to decode names that are not UTF-8. 0 means the system's
  // (on Windows) or the locale's default (elsewhere).
  uint32_t OemCodePage = 0;
  uint32_t AnsiCodePage = 0;
};

// How the engine reaches its host: a message pump called during long work, and
// a message box for failures that must be shown to a person.
struct THostHooks {
  std::function<void()> ProcessMessages;
  std::function<void(const std::string& Text)> ShowMessage;
  // Threads the host lends for decoding (bzip2 blocks); none by default.
  TParallelism Parallelism;
};

struct TEngineContext {
  TEngineSettings Settings;
  TCrcRegisters Crc;
  TCipherState Keys;
  // The WinZip AES cipher of the entry being extracted: made over the archive
  // when the entry's password is sought, dropped (keys wiped) when the entry
  // ends.
  std::unique_ptr<TAesFileCipher> Aes;

  TEngineContext() { ResetSeeds(); }
  // Loads both seed triples (and working triples) from their defaults.
  void ResetSeeds() {
    Keys.DataSeed = Keys.DataWorking = kDefaultDataKeys;
    Keys.HeaderSeed = Keys.HeaderWorking = Settings.DefaultHeaderKeys;
  }
  uint32_t OemCodePage() const;
  uint32_t AnsiCodePage() const;
};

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
