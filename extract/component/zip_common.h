// The base of the extraction component: the raw header records it reads, and
// what every run shares: error reporting, the cancel flag, the elapsed-time
// measurement, extra fields and stored names, and the block reader and writer
// through which all entry data passes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "byte_io.h"
#include "engine_context.h"
#include "errors.h"
#include "records.h"
#include "streams.h"

namespace vt {

enum class TArcType : uint8_t {
  atNA, atUnsupported, atFileOpenErr, atUnknown, atAce, atAceExe, atArc, atArcExe, atArj, atArjExe,
  atB64, atBh, atBhExe, atBz2, atCab, atCabExe, atGZip, atHA, atJar, atJarExe, atLha, atLhaExe,
  atLzh, atLzhExe, atMsGZ, atPak, atPakExe, atRar, atRarExe, atTar, atTarGz, atTarBz, atUUE,
  atZip, atZipExe, atZipDS, atZipMV, atZoo, at7Zip
};

// True for the kinds whose entries are ZIP entries (Jar and Zip, plain or behind a stub).
bool IsZipFamily(TArcType t) noexcept;

enum class TFileAccessMethod : uint8_t {
  faFile, faMemoryStream, faUserStream, faTempStream, faPointer, faNul, faSearch, faVerify, faAppend,
  faArchiveStream, faRun, faSkip
};

enum class TEncryptionMethod : uint8_t {
  emAes1_128, emAes1_192, emAes1_256, emAes2_128, emAes2_192, emAes2_256, emZip_V2,
  emPkAes1_128, emPkAes1_192, emPkAes1_256, emPkAes2_128, emPkAes2_192, emPkAes2_256,
  emNone, emUnsupported
};

constexpr bool IsWinZipAes(TEncryptionMethod m) noexcept {
  return m >= TEncryptionMethod::emAes1_128 && m <= TEncryptionMethod::emAes2_256;
}

enum class TUnicodeFilenames : uint8_t { ufNone, ufUTF8, ufOEM };
enum class TDataType : uint8_t { dtHeader, dtData };

// Extra-field identifiers the engine interprets.
namespace extra_id {
constexpr uint16_t kZip64 = 0x0001;
constexpr uint16_t kStrongEncryption = 0x0017;
constexpr uint16_t kHighWords = 0x0064;  // this engine's own: bits 32..47 of sizes and offset
constexpr uint16_t kUnicodePath = 0x7075;
constexpr uint16_t kWinZipAes = 0x9901;
}  // namespace extra_id

constexpr uint16_t kAesVendorId = 0x4541;  // "AE"

struct TExtendedFieldHdr {
  uint16_t HeadId = 0;
  uint16_t HeadSize = 0;
};

// Bits 32..63 of the sizes and the offset a Zip64 field carries (the engine's
// own 0x0064 field carries bits 32..47).
struct TCentral64Hdr {
  TExtendedFieldHdr ExtendedFieldHdr;
  uint32_t HiPackedSize = 0;
  uint32_t HiUnpackedSize = 0;
  uint32_t HiOffsetToLocal = 0;
  uint32_t MV_HiOffsetToLocal = 0;
};

struct TAesHeader {
  TExtendedFieldHdr ExtendedFieldHdr;
  uint16_t VendorVersion = 0;
  uint16_t VendorID = 0;
  uint8_t Strength = 0;
  uint16_t CompressType = 0;
};

struct TPkAesHeader {
  TExtendedFieldHdr ExtendedFieldHdr;
  uint16_t Format = 0;
  uint16_t AlgId = 0;
  uint16_t BitLen = 0;
  uint16_t flags = 0;
};

// Elapsed time of a run, leaving out the time spent in the host's handlers.
struct TZipTimer {
  // Ticks are milliseconds of a 32-bit counter that wraps about every 49.7
  // days (and reads negative as a signed number after 24.9 days): all
  // arithmetic on them is unsigned, so a difference is right across either
  // boundary as long as the run itself is shorter than a wrap.
  uint32_t t1 = 0;  // start, moved forward by the time spent paused
  uint32_t t2 = 0;  // stop
  uint32_t t3 = 0;  // when the outermost pause began
  bool Running = false;
  // Pauses nest (a report made while a directory pass is paused): only the
  // outermost pause stops and restarts the clock.
  int32_t PauseDepth = 0;
  float ElapsedTime = 0.0f;
  // The clock; the system tick count unless a test replaces it.
  std::function<uint32_t()> Ticks;

  void Start();
  void Stop();
  void Suspend();
  void Resume();

 private:
  uint32_t Now() const;
};

// Suspends a timer for the lifetime of the object, when `active`: the time a
// host's handler spends (a message box, a question) is not the run's.
class TTimerPause {
 public:
  TTimerPause(TZipTimer& timer, bool active) : timer_(timer), active_(active) {
    if (active_) timer_.Suspend();
  }
  ~TTimerPause() {
    if (active_) timer_.Resume();
  }
  TTimerPause(const TTimerPause&) = delete;
  TTimerPause& operator=(const TTimerPause&) = delete;

 private:
  TZipTimer& timer_;
  bool active_;
};

// Runs `step` and says whether it ran to its end. Where one step's failure
// must not stop what follows (the next entry, a run's closing events, a
// progress display), the step goes through here: the engine's own failures
// were reported when they were raised, and an exception from a host's
// handler is the host's, which the run survives as it survives a failed entry.
template <class Step>
bool RanToEnd(Step&& step) noexcept {
  try {
    step();
    return true;
  } catch (const E_RAISE&) {
    return false;  // reported where it was raised
  } catch (...) {
    return false;  // a handler's own exception: not the engine's to report
  }
}

// Targets other than files, one per extraction operation that has one.
struct TMemoryTarget {
  TDecompMemoryStream* Stream = nullptr;
};
struct TUserStreamTarget {
  TStream32* Stream = nullptr;
};
struct TTempTarget {
  TDecompTempStream* Stream = nullptr;
};
struct TPointerTarget {
  uint8_t* Next = nullptr;  // where the next byte goes
};
using TOutputTarget = std::variant<std::monostate, TMemoryTarget, TUserStreamTarget, TTempTarget, TPointerTarget>;

class TZipCommon;
using TOnError = std::function<void(TZipCommon& Sender, const std::string& FileName, const std::string& ExtendedMsg,
                                    const std::string& VolumeID, int32_t ECode)>;
using TOnElapsedTime = std::function<void(TZipCommon& Sender, float ElapsedTime)>;

// Raw header records and their classification.
class TArchiveComponent {
 public:
  TArchiveComponent() = default;
  TArchiveComponent(const TArchiveComponent&) = delete;
  TArchiveComponent& operator=(const TArchiveComponent&) = delete;
  virtual ~TArchiveComponent() = default;

  bool HeaderStateIsBlank() const noexcept { return vt::HeaderStateIsBlank(HeaderTypeState); }

  // Keys, CRC registers and decoder state of this component's runs.
  TEngineContext Engine;

  TLocal LocalZipHeader;
  TCentral CentralZipHeader;
  TEnd EndZipHeader;
  TWZipLocator WZipLocator;
  TWZip_END64 WZip_End64;
  THeaderTypeState HeaderTypeState;
};

class TZipCommon : public TArchiveComponent {
 public:
  TZipCommon();

  // --- error reporting -----------------------------------------------------
  // Reports through OnError without raising; while the run is cancelled every
  // code but the two permission codes arrives as "User canceled".
  virtual void RaiseErrorStr(const std::string& FileName, const std::string& ExtendedMsg,
                             const std::string& VolumeID, int32_t ECode);
  // Reports and, unless the run is cancelled, throws E_RAISE with the code.
  void RaiseError(const std::string& FileName, const std::string& ExtendedMsg, const std::string& VolumeID,
                  int32_t ECode);

  virtual void SetCancel(bool Value);
  virtual bool GetCancel() const { return *pCancel; }

  // While OnError runs: the operating system's error code behind the reported error
  // (a file that could not be created or written), 0 when it has no such cause. A host
  // tells "access denied" from "in use" or "disk full" by it, in its own words.
  uint32_t ReportedOsError() const noexcept { return fReportedOsError; }

  TOnError OnError;
  TOnElapsedTime OnElapsedTime;
  TZipTimer ZipTimer;
  THostHooks Hooks;

  // --- names and extra fields ---------------------------------------------
  // Interprets `Len` bytes at the stream's position as the extra-field area of
  // a local (Central false) or central header; leaves the stream after it.
  virtual void ReadExtraField(TStream32& Stream, uint16_t Len, bool Central);
  // Reads a header's stored name, all of it (a name is never cut); the stream
  // is left after it even when the file ends inside it.
  std::string ReadStoredName(TStream32& Stream, uint16_t Len);
  // Turns raw name bytes into the entry's name (UTF-8, backslash separators).
  // On POSIX a backslash the writer meant as a character (any host but MS-DOS,
  // or an MS-DOS name that also has '/') becomes os::kLiteralBackslash.
  std::string DecodeUTF8Str(TArcType ArcType, const TCentral* Header, bool TextOnly, TUnicodeFilenames UF,
                            bool ForceOemEncoding, const std::string& Filename) const;

  TUnicodeFilenames UnicodeFilenames() const { return fUnicodeFilenames; }
  void SetUnicodeFilenames(TUnicodeFilenames Value);
  bool ForceOemEncoding() const { return fForceOemEncoding; }
  void SetForceOemEncoding(bool Value);

  std::string UTF8Name;        // raw bytes of the name read last
  uint32_t StoredNameCrc = 0;  // CRC-32 of the whole stored name read last
  std::string ActualFileName;  // its decoded form
  bool TranslateOemChar = false;
  TCentral64Hdr Central64Hdr;
  TAesHeader AesHeader;
  TPkAesHeader PkAesHeader;

  // --- block reader and writer ---------------------------------------------
  // Reads up to `count` bytes, deciphers them when isEncrypted and feeds the CRC
  // register chosen by `size` (16, 32, other: none).
  virtual uint32_t ReadBlock(TStream32& f, TStream32* Stream, void* Buf, bool isEncrypted, uint8_t size,
                             uint32_t count, TDataType ReadType);
  // Deciphers (stored entries), writes to the run's target, checks for write
  // failures, then feeds the CRC over what was written.
  virtual uint32_t ExtractWriteBlock(TStream32*& f, void* Buf, bool isEncrypted, uint8_t size, uint32_t count,
                                     TDataType WriteType);
  void UpdateEncryptBuffer(bool isEncrypted, uint8_t* Buf, uint32_t iCount);
  // The cipher the current entry's data passes through, chosen once from its
  // encryption method (nullptr: none, or no keyed AES cipher to use).
  TDecipher* EntryDecipher();
  void UpdateCrcBuffer(uint8_t size, const uint8_t* Buf, uint32_t iCount) { Engine.Crc.Update(size, Buf, iCount); }
  uint32_t WriteOutputBlock(TStream32* f, const uint8_t* Buf, TDataType WriteType, uint32_t count, uint8_t size);

  // --- passwords and encryption ---------------------------------------------
  const std::string& Password() const { return fPassword; }
  // An empty password also clears the encryption method; a first non-empty one
  // selects the traditional cipher.
  void SetPassword(const std::string& Value);
  TEncryptionMethod DoGetEncryptionMethod(uint16_t BitFlag) const;

  // --- run state used here ----------------------------------------------------
  std::string ArchiveFile;
  std::string FileName;     // the current entry's output path
  std::string fVolumeName;  // the current volume's file name
  TArcType fArcType = TArcType::atNA;
  TFileAccessMethod ReadMethod = TFileAccessMethod::faFile;
  TFileAccessMethod WriteMethod = TFileAccessMethod::faFile;
  TEncryptionMethod EncryptionMethod = TEncryptionMethod::emNone;
  int32_t Count = 0;  // entries counted as extracted

  // Where an operation other than file extraction writes; set for the
  // operation's run and empty outside it.
  TOutputTarget OutputTarget;

 protected:
  bool fCancel = false;
  bool* pCancel = &fCancel;
  // Set right before a report whose cause is a system error; every report clears it.
  uint32_t fReportedOsError = 0;
  TUnicodeFilenames fUnicodeFilenames = TUnicodeFilenames::ufNone;
  bool fForceOemEncoding = false;
  std::string fPassword;
  TTraditionalDecipher fTraditionalDecipher;
};

}  // namespace vt
