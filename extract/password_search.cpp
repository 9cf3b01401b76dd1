// Choosing a password for an encrypted entry: the current password, then the
// password list, then the host's password event, as many times as allowed.
#include <cstring>
#include <memory>

#include "os/codepage.h"
#include "unzip.h"

namespace vt {

bool TDecompressClass::CheckPassword(uint8_t (&Header)[24]) {
  return TestEncryptionHeader(Engine.Keys, Header, LocalZipHeader.ZC.BitFlag, LocalZipHeader.ZC.CRC32, fPassword,
                              LocalZipHeader.ZC.FileDate);
}

namespace {
bool AskNewPasswordEvent(TDecompressClass& self) {
  if (!self.OnGetNewPassword) return true;
  bool accepted = true;
  self.OnGetNewPassword(self, accepted);
  return accepted;
}

// WinZip AES: a candidate passes when the keys derived from it and the
// entry's salt reproduce the stored verifier. A passing test leaves the cipher
// keyed and the archive at the first encrypted byte; a failing one leaves the
// archive at the salt for the next candidate.
bool RequestAesPassword(TDecompressClass& self, TStream32& Stream) {
  std::unique_ptr<TAesFileCipher>& aes = self.Engine.Aes;
  aes = std::make_unique<TAesFileCipher>(&Stream, nullptr);
  const uint8_t strength = self.AesHeader.Strength;
  const auto test = [&] {
    uint32_t extraBytes = 0;
    const std::string& password = self.Password();
    return aes->qvxDecryptInit(password.data(), password.size(), strength, extraBytes);
  };

  // The password that opened the previous entry needs no confirmation.
  if (test()) return true;

  const uint32_t ansi = self.Engine.AnsiCodePage();
  for (const std::string& candidate : self.Passwords) {
    self.SetPassword(os::Utf8ToCodePage(candidate, ansi));
    if (test()) return AskNewPasswordEvent(self);
  }

  if (!self.OnGetPassword) {
    self.RaiseErrorStr(self.FileName, "OnGetPassword", self.fVolumeName, err::kEventNotAssigned);
    return false;
  }
  bool tryAgain = true;
  for (int32_t attempt = 0; attempt < self.PasswordAttempts && !self.GetCancel(); ++attempt) {
    std::string offered = self.Password();
    TSeedKeyRecord headerKeys = self.Engine.Keys.HeaderSeed;
    TSeedKeyRecord dataKeys = self.Engine.Keys.DataSeed;
    self.OnGetPassword(self, self.FileName, offered, headerKeys, dataKeys, tryAgain);
    self.Engine.Keys.HeaderSeed = headerKeys;
    self.Engine.Keys.DataSeed = dataKeys;
    self.SetPassword(offered);
    if (!tryAgain) {
      self.RaiseErrorStr(self.FileName, ErrorMessage(err::kUserCanceled), self.fVolumeName, err::kInvalidPassword);
      return false;
    }
    if (test()) {
      self.Passwords.insert(self.Passwords.begin(), os::CodePageToUtf8(self.Password(), ansi));
      return AskNewPasswordEvent(self);
    }
    // Unlike the traditional cipher's, a failed AES test has fed nothing
    // into the CRC register, so it is left alone.
    self.RaiseErrorStr(self.FileName, offered, self.fVolumeName, err::kInvalidPassword);
    self.SetPassword("");
  }
  return false;
}
}  // namespace

bool TDecompressClass::RequestPassword(TStream32& Stream) {
  TTimerPause pause(ZipTimer, static_cast<bool>(OnElapsedTime));
  const bool found = [&]() -> bool {
    const uint16_t fieldId = AesHeader.ExtendedFieldHdr.HeadId;
    if (fieldId == extra_id::kStrongEncryption) return false;
    if (fieldId == extra_id::kWinZipAes) {
      if (AesHeader.VendorID != kAesVendorId) return false;
      // Candidates pass through SetPassword, which re-types the entry as it
      // goes (an empty one to "none", the next to the traditional cipher);
      // the entry is AES whatever was tried.
      const TEncryptionMethod method = EncryptionMethod;
      const bool keyed = RequestAesPassword(*this, Stream);
      EncryptionMethod = method;
      if (!keyed) Engine.Aes.reset();
      return keyed;
    }

    uint8_t header[24] = {};
    if (ReadBlock(Stream, nullptr, header, false, 0, 12, TDataType::dtHeader) < 12) return false;
    std::memcpy(header + 12, header, 12);

    if (CheckPassword(header)) return true;

    const uint32_t ansi = Engine.AnsiCodePage();
    for (const std::string& candidate : Passwords) {
      SetPassword(os::Utf8ToCodePage(candidate, ansi));
      if (CheckPassword(header)) return AskNewPasswordEvent(*this);
    }

    if (!OnGetPassword) {
      RaiseErrorStr(FileName, "OnGetPassword", fVolumeName, err::kEventNotAssigned);
      return false;
    }
    bool tryAgain = true;
    for (int32_t attempt = 0; attempt < PasswordAttempts && !GetCancel(); ++attempt) {
      std::string offered = fPassword;
      TSeedKeyRecord headerKeys = Engine.Keys.HeaderSeed;
      TSeedKeyRecord dataKeys = Engine.Keys.DataSeed;
      OnGetPassword(*this, FileName, offered, headerKeys, dataKeys, tryAgain);
      Engine.Keys.HeaderSeed = headerKeys;
      Engine.Keys.DataSeed = dataKeys;
      SetPassword(offered);
      if (!tryAgain) {
        RaiseErrorStr(FileName, ErrorMessage(err::kUserCanceled), fVolumeName, err::kInvalidPassword);
        return false;
      }
      if (CheckPassword(header)) {
        Passwords.insert(Passwords.begin(), os::CodePageToUtf8(fPassword, ansi));
        return AskNewPasswordEvent(*this);
      }
      Engine.Crc.Reset();
      RaiseErrorStr(FileName, offered, fVolumeName, err::kInvalidPassword);
      SetPassword("");
    }
    return false;
  }();
  if (!found) --Count;
  return found;
}

bool TDecompressClass::PasswordGate(bool IsFolder) {
  Encrypted = false;
  if (IsFolder) return true;
  Encrypted = (InflateRec.BitFlag & flag::kEncrypted) != 0;
  if (!Encrypted) return true;

  bool failedNow = false;
  if (InflateRec.BitFlag & flag::kStrongEncryption) {
    EncryptionMethod = TEncryptionMethod::emUnsupported;
    PasswordAttemptFailed = true;
    failedNow = true;
  } else {
    if (EncryptionMethod == TEncryptionMethod::emNone) EncryptionMethod = TEncryptionMethod::emZip_V2;
    if (!PasswordAttemptFailed && (Global_inStream == nullptr || !RequestPassword(*Global_inStream))) {
      PasswordAttemptFailed = true;
      failedNow = true;
    }
  }
  if (failedNow && OnPasswordFailed) {
    bool abort = false;
    OnPasswordFailed(*this, ActualFileName, abort);
    if (abort) {
      SetCancel(true);
      return false;
    }
  }
  return true;
}

}  // namespace vt
