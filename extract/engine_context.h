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
#include "winzip_aes.h"

namespace vt {

// A key triple of the traditional cipher.
struct TSeedKeyRecord {
  std::array<uint32_t, 3> Key{};
  friend bool operator==(const TSeedKeyRecord&, const TSeedKeyRecord&) = default;
};

// The published initial keys of the traditional cipher.
inline constexpr TSeedKeyRecord kDefaultDataKeys{{0x12345678u, 0x23456789u, 0x34567890u}};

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

// The six key triples: working and seed for entry data and for headers; the
// two defaults live in kDefaultDataKeys and the settings.
struct TCipherState {
  TSeedKeyRecord DataWorking = kDefaultDataKeys;
  TSeedKeyRecord DataSeed = kDefaultDataKeys;
  TSeedKeyRecord HeaderWorking{};
  TSeedKeyRecord HeaderSeed{};
};

// How the engine reaches its host: a message pump called during long work, and
// a message box for failures that must be shown to a person.
struct THostHooks {
  std::function<void()> ProcessMessages;
  std::function<void(const std::string& Text)> ShowMessage;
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

}  // namespace vt
