/*
 * Shared base of extraction: a pausable run clock, error reports through the host's OnError
 * handler, the password-to-cipher choice, and the block reader and writer that all entry data
 * passes through. ReadBlock and ExtractWriteBlock decipher through UpdateEncryptBuffer.
 * WriteOutputBlock sends the bytes to the target WriteMethod and OutputTarget select, then feeds
 * the CRC register with what was written. fReportedOsError is set just before a report and cleared
 * once the handler returns.
 */
#include "zip_common.h"

#include <cstring>
#include <utility>

#include "os.h"
#include "zip_cipher.h"

namespace vt {

bool IsZipFamily(TArcType t) noexcept {
  switch (t) {
    case TArcType::atJar:
    case TArcType::atJarExe:
    case TArcType::atZip:
    case TArcType::atZipExe:
    case TArcType::atZipDS:
    case TArcType::atZipMV:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Elapsed time

uint32_t TZipTimer::Now() const { return Ticks ? Ticks() : os::TickCount(); }

void TZipTimer::Start() {
  ElapsedTime = 0.0f;
  PauseDepth = 0;
  t1 = Now();
  t2 = t3 = 0;
  Running = true;
}

void TZipTimer::Stop() {
  if (!Running) return;
  // Stopped inside a pause: the pause so far is not the run's time either.
  t2 = PauseDepth > 0 ? t3 : Now();
  // Unsigned subtraction survives a counter wrap: t1 = 0xFFFFFF00 and t2 = 0x00000100 give 0x200,
  // so 512 ms, or 0.512 s.
  ElapsedTime = static_cast<float>(static_cast<uint32_t>(t2 - t1)) / 1000.0f;
  Running = false;
  PauseDepth = 0;
}

void TZipTimer::Suspend() {
  // Only the outermost pause records its start; nested ones just deepen PauseDepth.
  if (Running && PauseDepth++ == 0) t3 = Now();
}

void TZipTimer::Resume() {
  // An unmatched Resume is ignored. Only the call that brings the depth back to 0 moves t1 forward
  // by the pause: paused from 5000 to 7000, t1 goes from 1000 to 3000, and the pause drops out of
  // t2 - t1.
  if (!Running || PauseDepth == 0 || --PauseDepth > 0) return;
  t1 += Now() - t3;
}

// ---------------------------------------------------------------------------
// Error reporting

TZipCommon::TZipCommon() = default;


void TZipCommon::RaiseErrorStr(const std::string& ErrFileName, const std::string& ExtendedMsg,
                               const std::string& VolumeID, int32_t ECode) {
  // The clock stops only when a host watches elapsed time.
  TTimerPause suspended(ZipTimer, static_cast<bool>(OnElapsedTime));
  const uint32_t osError = std::exchange(fReportedOsError, 0);
  if (GetCancel() && ECode != err::kAccessPermissions && ECode != err::kRegistryPermissions)
    ECode = err::kUserCanceled;
  // A cancelled report carries no operating-system cause.
  fReportedOsError = ECode == err::kUserCanceled ? 0 : osError;
  if (OnError) OnError(*this, ErrFileName, ExtendedMsg, VolumeID, ECode);
  fReportedOsError = 0;
}

void TZipCommon::RaiseError(const std::string& ErrFileName, const std::string& ExtendedMsg,
                            const std::string& VolumeID, int32_t ECode) {
  // Cancel is read once, before the handler, so the handler calling SetCancel cannot change
  // whether this call throws.
  const bool cancelled = GetCancel();
  {
    TTimerPause suspended(ZipTimer, static_cast<bool>(OnElapsedTime));
    const uint32_t osError = std::exchange(fReportedOsError, 0);
    // Unlike RaiseErrorStr, cancellation replaces every code here, the permission codes included.
    if (cancelled) ECode = err::kUserCanceled;
    fReportedOsError = cancelled ? 0 : osError;
    if (OnError) OnError(*this, ErrFileName, ExtendedMsg, VolumeID, ECode);
    fReportedOsError = 0;
  }
  // When cancelled it returns normally instead of throwing.
  if (!cancelled) throw E_RAISE(ECode);
}

void TZipCommon::SetCancel(bool Value) {
  *pCancel = Value;
  // Reports at once through RaiseErrorStr, which does not throw.
  if (Value) RaiseErrorStr(FileName, "", fVolumeName, err::kUserCanceled);
}

// ---------------------------------------------------------------------------
// Passwords and encryption

void TZipCommon::SetPassword(const std::string& Value) {
  fPassword = Value;
  // A non-empty password keeps a method already chosen (an AES one, say) and only replaces emNone.
  if (Value.empty())
    EncryptionMethod = TEncryptionMethod::emNone;
  else if (EncryptionMethod == TEncryptionMethod::emNone)
    EncryptionMethod = TEncryptionMethod::emZip_V2;
}

TEncryptionMethod TZipCommon::DoGetEncryptionMethod(uint16_t BitFlag) const {
  if ((BitFlag & flag::kEncrypted) == 0) return TEncryptionMethod::emNone;
  // The choice rests on the extra-field header read last into AesHeader.
  const uint16_t id = AesHeader.ExtendedFieldHdr.HeadId;
  if (id == extra_id::kStrongEncryption) return TEncryptionMethod::emUnsupported;
  if (id != extra_id::kWinZipAes) return TEncryptionMethod::emZip_V2;
  const unsigned strength = AesHeader.Strength;
  if (strength < 1 || strength > 3) return TEncryptionMethod::emUnsupported;
  switch (AesHeader.VendorVersion) {
    case 1:
      // Strength 1..3 steps through the enum's 128/192/256 order: VendorVersion 2 with Strength 3
      // gives emAes2_128 + 2, emAes2_256.
      return static_cast<TEncryptionMethod>(static_cast<unsigned>(TEncryptionMethod::emAes1_128) + strength - 1);
    case 2:
      return static_cast<TEncryptionMethod>(static_cast<unsigned>(TEncryptionMethod::emAes2_128) + strength - 1);
    default:
      return TEncryptionMethod::emUnsupported;
  }
}

// ---------------------------------------------------------------------------
// Block reader and writer

void TZipCommon::UpdateEncryptBuffer(bool isEncrypted, uint8_t* Buf, uint32_t iCount) {
  // Without a decipher from EntryDecipher the bytes pass unchanged.
  if (!isEncrypted || iCount == 0 || !IsZipFamily(fArcType)) return;
  if (TDecipher* decipher = EntryDecipher()) decipher->Decrypt(Buf, iCount);
}

uint32_t TZipCommon::ReadBlock(TStream32& f, TStream32* /*Stream*/, void* Buf, bool isEncrypted, uint8_t size,
                               uint32_t count, TDataType /*ReadType*/) {
  if (count == 0) return 0;
  uint32_t n = 0;
  try {
    n = static_cast<uint32_t>(f.Read(Buf, count));
  } catch (const EReadError&) {
    n = 0;
  }
  auto* bytes = static_cast<uint8_t*>(Buf);
  // Deciphering comes first because the CRC covers the plain bytes.
  UpdateEncryptBuffer(isEncrypted, bytes, n);
  UpdateCrcBuffer(size, bytes, n);
  return n;
}

uint32_t TZipCommon::ExtractWriteBlock(TStream32*& f, void* Buf, bool isEncrypted, uint8_t size, uint32_t count,
                                       TDataType WriteType) {
  auto* bytes = static_cast<uint8_t*>(Buf);
  // Header blocks are written as they are; only data blocks are deciphered.
  if (WriteType == TDataType::dtData) UpdateEncryptBuffer(isEncrypted, bytes, count);
  return WriteOutputBlock(f, bytes, WriteType, count, size);
}

uint32_t TZipCommon::WriteOutputBlock(TStream32* f, const uint8_t* Buf, TDataType WriteType, uint32_t count,
                                      uint8_t size) {
  if (count == 0) return 0;
  // Clears the error first, so any code read afterwards comes from this write.
  os::SetLastError(0);
  uint32_t written = 0;
  switch (WriteMethod) {
    case TFileAccessMethod::faFile:
    case TFileAccessMethod::faRun:
      if (f != nullptr) written = static_cast<uint32_t>(f->Write(Buf, count));
      break;
    case TFileAccessMethod::faMemoryStream:
      if (auto* t = std::get_if<TMemoryTarget>(&OutputTarget); t != nullptr && t->Stream != nullptr)
        written = static_cast<uint32_t>(t->Stream->Write(Buf, count));
      break;
    case TFileAccessMethod::faUserStream:
      if (auto* t = std::get_if<TUserStreamTarget>(&OutputTarget); t != nullptr && t->Stream != nullptr)
        written = static_cast<uint32_t>(t->Stream->Write(Buf, count));
      break;
    case TFileAccessMethod::faTempStream:
      if (auto* t = std::get_if<TTempTarget>(&OutputTarget); t != nullptr && t->Stream != nullptr)
        written = static_cast<uint32_t>(t->Stream->Write(Buf, count));
      break;
    case TFileAccessMethod::faPointer:
      if (auto* t = std::get_if<TPointerTarget>(&OutputTarget); t != nullptr && t->Next != nullptr) {
        std::memcpy(t->Next, Buf, count);
        // Advancing Next makes consecutive blocks land one after another.
        t->Next += count;
        written = count;
      }
      break;
    case TFileAccessMethod::faVerify:
    case TFileAccessMethod::faArchiveStream:
    // Extracting to the null target discards the output on purpose; counting
    // it as unwritten would report every block as a write failure.
    case TFileAccessMethod::faNul:
    case TFileAccessMethod::faSearch:
      // These methods produce no output, yet the block counts as written.
      written = count;
      break;
    default:
      // Any other method writes nothing, which below is reported as a write failure.
      written = 0;
      break;
  }

  const uint32_t osError = os::LastError();
  // A full disk resets the extracted count and throws through RaiseError, unless the run is
  // cancelled.
  if (os::IsDiskFull(osError)) {
    Count = 0;
    RaiseError(ArchiveFile, FileName, "0", err::kDiskFull);
  } else if (written < count) {
    // A short write takes this entry back from the count and is reported without throwing, so the
    // run goes on.
    if (Count > 0) --Count;
    fReportedOsError = osError;
    RaiseErrorStr(FileName, "", ArchiveFile, err::kWriteError);
    // What did go out is still plain output; keep the CRC in step with it.
  }
  // The CRC gets the written length, not the count requested.
  if (WriteType == TDataType::dtData) UpdateCrcBuffer(size, Buf, written);
  return written;
}

}  // namespace vt
