// Choosing a password for an encrypted entry: the current password, then the
// password list, then the host's password event, as many times as allowed.
#include <cstring>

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
}  // namespace

bool TDecompressClass::RequestPassword(TStream32& Stream) {
  TTimerPause pause(ZipTimer, static_cast<bool>(OnElapsedTime));
  const bool found = [&]() -> bool {
    const uint16_t fieldId = AesHeader.ExtendedFieldHdr.HeadId;
    if (fieldId == extra_id::kStrongEncryption) return false;
    if (fieldId == extra_id::kWinZipAes) {
      // WinZip AES entries are keyed by their own password check, which this
      // engine does not offer yet: no candidate can be confirmed.
      return false;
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
