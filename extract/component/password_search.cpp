// Choosing a password for an encrypted entry: the current password, then the
// password list, then the host's password event, as many times as allowed.
//
// Every password, whichever way it came, is UTF-8 text, and is kept and
// remembered as such; only the test turns it into bytes. The traditional
// cipher tries the forms TraditionalPasswordForms gives for the entry; WinZip
// AES takes the UTF-8 bytes, as its format prescribes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "unzip.h"

namespace vt {

bool TDecompressClass::CheckPassword(uint8_t (&Header)[24]) {
  const Tzc& zc = LocalZipHeader.ZC;
  const auto test = [&](std::string_view bytes) {
    return TestEncryptionHeader(Engine.Keys, Header, zc.BitFlag, zc.CRC32, bytes, zc.FileDate);
  };
  // The form that opened the previous entry goes first: the usual case costs
  // no conversion, and an archive made in a code page is not tried entry after
  // entry with another form that passes the one-byte check by chance once in
  // 256 times.
  bool triedAsGiven = false;
  if (PasswordCodePage == kPasswordAsGiven) {
    if (test(fPassword)) return true;
    triedAsGiven = true;
  }
  // A copy of a central record has its signature; the local pass leaves it blank.
  const int host = CentralZipHeader.SignAtr != 0 ? CentralZipHeader.HostSystem() : kHostUnknown;
  std::vector<TPasswordForm> forms =
      TraditionalPasswordForms(fPassword, zc.BitFlag, host, Engine.OemCodePage(), Engine.AnsiCodePage());
  std::stable_partition(forms.begin(), forms.end(),
                        [&](const TPasswordForm& f) { return f.CodePage == PasswordCodePage; });
  for (const TPasswordForm& form : forms) {
    if (triedAsGiven && form.CodePage == kPasswordAsGiven) continue;
    if (test(form.Bytes)) {
      PasswordCodePage = form.CodePage;
      return true;
    }
  }
  return false;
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

  for (const std::string& candidate : self.Passwords) {
    self.SetPassword(candidate);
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
      self.Passwords.insert(self.Passwords.begin(), self.Password());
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

    for (const std::string& candidate : Passwords) {
      SetPassword(candidate);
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
        Passwords.insert(Passwords.begin(), fPassword);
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
