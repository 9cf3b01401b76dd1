// TUnZip, the extraction component: settings, events and the run that lists
// an archive's entries and extracts them one by one.
//
// Class chain, base first: TArchiveComponent (raw records) -> TZipCommon
// (reporting, names, block reader and writer) -> TDecompressClass (the run
// driver and the extraction operations) -> TUnBase -> TUnZip (the ZIP run:
// directory passes and entry loops).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "byte_io.h"
#include "zip_cipher.h"
#include "zip_common.h"

namespace vt {

enum class TOverwriteMode : uint8_t { omOverwrite, omSkip };
enum class TDateAttribute : uint8_t { daFileDate, daSysDate, daMaxFileDate };
enum class TCpuType : uint8_t { cptAuto, cpt80286, cpt80386, cpt80486 };
enum class TStoredDirNames : uint8_t { sdRelative, sdAbsolute, sdNone };

// File attributes as the archive format stores them (DOS bits).
namespace attr {
constexpr uint32_t kReadOnly = 0x01;
constexpr uint32_t kHidden = 0x02;
constexpr uint32_t kSystem = 0x04;
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kArchive = 0x20;
constexpr uint32_t kNormal = 0x80;
}  // namespace attr

// Events. Sender is the component; `var` parameters of the original design are
// references.
using TNotifyComponentEvent = std::function<void(TZipCommon& Sender)>;
using TOnActivate = TNotifyComponentEvent;
using TOnProgress = std::function<void(TZipCommon& Sender, uint8_t ByFile, uint8_t ByArchive)>;
using TOnLimitedUser =
    std::function<void(TZipCommon& Sender, const std::string& ProtectedDir, std::string& UserDir, bool& Cancel)>;
using TOnDiskEvent = std::function<void(TZipCommon& Sender, bool& Cancel)>;
using TOnGetZipNextDisk = std::function<void(TZipCommon& Sender, const std::string& VolumeName, bool& Cancel)>;
using TOnBegin = std::function<void(TZipCommon& Sender, const std::string& FileName, int32_t Count, bool& Extract)>;
using TOnEnd = std::function<void(TZipCommon& Sender, const std::string& FileName, bool CRC_PASS)>;
using TUnBase_OnFileExists = std::function<void(TZipCommon& Sender, const std::string& FileName,
                                                std::string& NewFileName, TOverwriteMode& OverwriteMode)>;
using TOnRenameFile = std::function<void(TZipCommon& Sender, const std::string& FileName, std::string& NewFileName)>;
using TOnExcludeFile = std::function<void(TZipCommon& Sender, const std::string& FileName)>;
using TOnGetPassword =
    std::function<void(TZipCommon& Sender, const std::string& FileName, std::string& Password,
                       TSeedKeyRecord& HeaderKeys, TSeedKeyRecord& DataKeys, bool& TryAgain)>;
using TOnGetNewPassword = std::function<void(TZipCommon& Sender, bool& Cancel)>;
using TOnPasswordFailed = std::function<void(TZipCommon& Sender, const std::string& FileName, bool& Abort)>;
using TOnCorruptZipHeader = std::function<void(TZipCommon& Sender, THeaderTypeState HeadFlag, bool& Cancel)>;
using TOnNextVolume = std::function<void(TZipCommon& Sender, std::string& VolumeName, int32_t VolumeID,
                                         bool FExists, bool& Cancel)>;
using TOnGetStream = std::function<void(TZipCommon& Sender, TStream32& Strm)>;
using TOnSkipFile = std::function<void(TZipCommon& Sender, const TLocal& Lheader, const TCentral& Cheader,
                                       const TUnBaseFileInfo& UBFI, TStream32& Strm)>;

// Percent(part, whole) with the run's rounding: halves go to the even neighbour,
// the result is clamped to 0..100, and a whole of 0 or less gives 0.
uint8_t Percent(int64_t part, int64_t whole) noexcept;

// File-mask matching: '*' any run of characters (backslashes included), '?'
// one character, "[...]" a set ("[!...]" its complement, "a-z" ranges). Works
// on UTF-8, one code point per '?'. Case-insensitive unless asked otherwise.
bool MatchesMask(const std::string& name, const std::string& mask, bool caseSensitive = false);
// Equality of two names, folding case as MatchesMask does unless asked not to.
bool SameFileName(const std::string& a, const std::string& b, bool caseSensitive = false);

// One listed entry, as a listing shows it.
struct TEntryInfo {
  std::string Name;  // decoded stored name, backslash separators
  uint64_t PackedSize = 0;  // as declared, all 64 bits
  uint64_t UnpackedSize = 0;
  uint16_t Method = 0;
  uint16_t BitFlag = 0;
  uint32_t FileDate = 0;  // DOS date-time
  uint32_t CRC32 = 0;
  uint32_t Attributes = 0;
  TEncryptionMethod Encryption = TEncryptionMethod::emNone;
  std::string MethodName;
  bool IsFolder = false;
  // Where the entry's local header stands in a split or spanned set: the
  // volume's number as its file is numbered (1 for name.z01, the last volume
  // for name.zip). 0 in an archive of one file.
  uint32_t Volume = 0;

  // What a detailed listing shows besides. Attributes above holds all 32 bits
  // of the external attributes (0 for an entry listed from its local header).
  // Listed from its local header: no central record names it, so there is no
  // host, no attributes and no comment to show.
  bool Recovered = false;
  uint16_t VersionMadeBy = 0;  // host system in the high byte, version x 10 in the low; 0 when Recovered
  uint16_t VersionNeeded = 0;  // version needed to extract, x 10
  uint16_t InternalAttributes = 0;  // bit 0: the writer took the data for text
  // File type and permission bits (st_mode) of an entry made on a Unix host:
  // the high 16 bits of Attributes; -1 for other hosts, or none stored.
  int32_t UnixMode = -1;
  // The method the data is packed with: Method, or for a WinZip AES entry
  // (99) the one its AES field names.
  uint16_t DataMethod = 0;
  // Where its local header stands in its file (in a set: in volume Volume),
  // and where its data starts there (any encryption header included); 0 when
  // no local header stands where the directory places it.
  uint64_t LocalHeaderOffset = 0;
  uint64_t DataOffset = 0;
  // The modification time an extra field gives, in UTC: ModTimeField says
  // which (0x000a NTFS, 0x5455 extended timestamp; NTFS first, as the finer),
  // 0 when neither carries one.
  uint16_t ModTimeField = 0;
  int64_t ModTime = 0;        // seconds since 1970-01-01 00:00 UTC
  uint32_t ModTimeNanos = 0;  // the rest, in nanoseconds
  // The entry comment in UTF-8, decoded as names are (the Unicode comment
  // field, 0x6375, when its CRC still matches the stored comment).
  std::string Comment;
  // The extra fields of the central record (of the local header when
  // Recovered or without a directory), in stored order; ExtraTrailing counts
  // the bytes after the last whole field that form none (a field claiming
  // more than is left, or fewer than 4 bytes).
  struct TExtraField {
    uint16_t Id = 0;
    uint16_t Size = 0;  // bytes of data after its 4-byte header
  };
  std::vector<TExtraField> ExtraFields;
  uint16_t ExtraTrailing = 0;
};

// What one run counts, from zero at its start: a base of the component so
// that the run driver resets it in one assignment, and none is forgotten.
struct TRunCounters {
  int32_t FilesToExtract = 0;
  int64_t fTotalPackedSize = 0;
  int64_t fTotalUnpackedSize = 0;
  int64_t ProgressPosUnpacked = 0;  // bytes still to be written in this run
  int64_t ProgressPosPacked = 0;    // compressed bytes still to be read
  int64_t Bytes_To_Go = 0;          // compressed bytes left of the current entry
  int64_t FileProgressPos = 0;      // bytes of the current entry written so far
  uint8_t PercentByFile = 0;
  uint8_t PercentByArchive = 0;
  int32_t fMaxAge = 0;
  int32_t fVolNum = -1;
  bool Encrypted = false;           // the current entry is being deciphered
  bool PasswordAttemptFailed = false;
  TInflateRec InflateRec;           // the current entry's method, flags and sizes
};

class TDecompressClass : public TZipCommon, public TRunCounters {
 public:
  TDecompressClass();
  ~TDecompressClass() override;

  // --- settings ---------------------------------------------------------------
  void SetArchiveFile(const std::string& Value);
  // Whether the archive assigned is the last volume of a split or spanned set.
  virtual bool IsLastVolumeOfSet() const { return false; }
  const std::string& GetExtractDir() const { return fExtractDir; }
  void SetExtractDir(const std::string& Value);
  // Assigning copies the list; only the first 100 masks are kept.
  void SetFileSpec(const std::vector<std::string>& Value);
  void SetExcludeSpec(const std::vector<std::string>& Value);
  void SetPasswords(const std::vector<std::string>& Value) { Passwords = Value; }

  std::vector<std::string> FileSpec;
  std::vector<std::string> ExcludeSpec;
  bool RecurseDirs = true;
  // FileSpec and ExcludeSpec match names case-insensitively, as Windows
  // compares names; a host whose users expect exact names turns this on.
  bool CaseSensitiveMasks = false;
  bool UseStoredDirs = true;
  bool CreateStoredDirs = false;
  bool ConfirmOverwrites = false;
  TOverwriteMode OverwriteMode = TOverwriteMode::omOverwrite;
  bool RestoreFileAttr = true;
  TDateAttribute DateAttribute = TDateAttribute::daFileDate;
  std::vector<std::string> Passwords;  // UTF-8 text, tried as CheckPassword says
  int32_t PasswordAttempts = 3;
  TCpuType CpuType = TCpuType::cptAuto;
  bool fCheckDirPermissions = true;
  TStoredDirNames fStoredDirNames = TStoredDirNames::sdRelative;

  // Defences against archives made to fill the disk (zip bombs). All off by
  // default: the setup program extracts its own payload as it always has. A
  // host that opens archives from strangers turns them on.
  struct TBombGuards {
    // Refuse the run when the data of two listed entries overlap, or an
    // entry's data reaches into the central directory or past the end of the
    // archive: one stream would then be written out many times over, or the
    // sizes that say where data ends are wrong.
    bool RefuseOverlap = false;
    // Stop an entry once its output passes its declared uncompressed size,
    // and fail one whose output ends short of it even when its CRC matches.
    bool EnforceDeclaredSize = false;
    // Stop an entry whose output passes this many times its compressed size
    // (0: no limit).
    int64_t MaxRatio = 0;
    // Stop the run once its entries have written this many bytes together
    // (0: no limit).
    int64_t MaxTotalSize = 0;
  };
  TBombGuards Guards;

  // How files reach the disk. Off by default, so the setup program writes as
  // it always has; vtunzip turns the first and the last on.
  struct TOutputRules {
    // Each file is written under a temporary name in its own folder and gets
    // its name only once its CRC-32 or AES authentication (and, with the size
    // guard, its size) passed: a failed entry leaves nothing under its name.
    bool VerifiedOnly = false;
    // Follow folder links below ExtractDir (made on purpose by the user).
    // Otherwise an entry whose path goes through one is refused: a link there
    // may lead anywhere, and the run may be writing as administrator.
    bool FollowFolderLinks = false;
    // Entries made on a Unix host get their stored permission bits (less the
    // umask; never setuid, setgid or sticky), files and folders alike. POSIX
    // only; Windows has no such bits.
    bool RestoreUnixModes = false;
  };
  TOutputRules OutputRules;

  // --- events -------------------------------------------------------------------
  TOnActivate OnActivate;
  TNotifyComponentEvent OnDeactivate;
  TOnProgress OnProgress;
  TOnLimitedUser OnLimitedUser;
  TOnDiskEvent OnGetZipFirstDisk;
  TOnDiskEvent OnGetZipLastDisk;
  TOnGetZipNextDisk OnGetZipNextDisk;
  TOnBegin OnBegin;
  TOnEnd OnEnd;
  TUnBase_OnFileExists OnFileExists;
  TOnRenameFile OnRenameFile;
  TOnExcludeFile OnExcludeFile;
  TOnGetPassword OnGetPassword;
  TOnGetNewPassword OnGetNewPassword;
  TOnPasswordFailed OnPasswordFailed;
  TOnCorruptZipHeader OnCorruptZipHeader;
  TOnNextVolume OnNextVolume;
  TOnGetStream OnGetStream;
  TOnSkipFile OnSkipFile;

  // Sharing one run's entries among several components, each on its own
  // thread with its own settings and events, over the same archive and the
  // same selection (vtunzip's workers). Empty by default: a run takes every
  // entry in the archive's order, as it always has.
  //
  // When set, the central directory's entry loop walks the listed entries
  // largest first (by declared compressed size, then in the archive's order)
  // and calls ClaimEntry with each one's place among the listed entries,
  // which is the same in every component; it extracts only the entries
  // ClaimEntry returns true for. An entry not claimed fires no event and
  // leaves the progress as it is. Everything before the loop (the directory
  // pass and what it reports, the layout guard) happens in every component.
  // Folder permission bits are not set at the run's end but by
  // ApplySharedFolderModes once every component has ended: a folder made
  // read-only early would refuse another component's files. The loop over
  // local headers (an archive without a directory) ignores ClaimEntry and
  // takes every entry, so the host shares such archives with one component.
  std::function<bool(uint32_t Index)> ClaimEntry;

  // --- extraction operations; each returns the count of entries extracted ------
  int32_t Extract();
  int32_t ExtractToMemoryStream(TDecompMemoryStream* MemStrm);
  int32_t ExtractToTempStream(TDecompTempStream* TempStrm);
  int32_t ExtractToPointer(const std::string& EntryName, uint8_t* p);
  int32_t ExtractToAnyStream(const std::string& EntryName, TStream32* fStrm);
  // Every entry the selection takes (FileSpec, ExcludeSpec), its data one
  // after the other in the archive's order, into Stream: a pipe to another
  // program. Folders add nothing; each entry is reported as in a run to files.
  int32_t ExtractSelectionToStream(TStream32* Stream);
  int32_t ExtractToFileStream(const std::string& EntryName, TStream32* fStrm);
  int32_t ExtractStreamToStream(const std::string& EntryName, TStream32* fStrm);
  int32_t ExtractStreamToDisk(TStream32& Srce);
  int32_t ExtractToSearch();
  int32_t ExtractToVerify();
  int32_t ExtractToNul();
  int32_t ExtractToRun();
  // Lists every entry of the archive (masks are not applied) without extracting.
  // Errors go to OnError as for a run; an archive that cannot be read lists nothing.
  virtual std::vector<TEntryInfo> ListEntries() = 0;
  // Classifies the archive on the stream (the ZIP reader fills its end records too).
  virtual TArcType GetArcType(TStream32& Stream) = 0;
  // Forgets every record of the archive assigned before (its kind, end
  // records, offsets, what its directory pass learnt): a new archive is
  // classified from nothing, never on top of what the previous one left.
  virtual void ForgetArchive();

  // --- run state ----------------------------------------------------------------
  // The counters (TRunCounters, a base) start every run from `= {}`.
  TStream32* Global_inStream = nullptr;
  bool fRunActive = false;  // between a run's start and its closing events
  TUnBaseHeaderObj* HeaderList = nullptr;
  const TUnBaseFileInfo* pUBFI = nullptr;

  // --- progress -------------------------------------------------------------------
  // Reports FileCurrent of FileTotal for the entry and the run's own position.
  void BranchProgress(int64_t FileCurrent, int64_t FileTotal, int64_t ArchiveTotal);
  // Pumps the host's message queue, then fires OnProgress with both percentages.
  void ReportProgress(uint8_t ByFile, uint8_t ByArchive);
  // An entry passed over counts as done: its size leaves the remaining bytes.
  void AdjustProgress(int64_t UnpackedSize);
  void ProcessMessages();

  // --- passwords --------------------------------------------------------------------
  // Which form of Password (TraditionalPasswordForms) opened the last entry; tried first.
  uint32_t PasswordCodePage = kPasswordAsGiven;
  virtual bool CheckPassword(uint8_t (&Header)[24]);
  // Finds a password for the current entry; the stream stands at its encryption header.
  bool RequestPassword(TStream32& Stream);
  // The per-entry gate; returns false when the entry must end at once (run aborted).
  bool PasswordGate(bool IsFolder);

 protected:
  // Called from a handler of a running run, an operation would reset the
  // state that run goes on from: it is refused (reported) instead.
  bool RefusedDuringRun(const std::string& EntryName);
  // The run driver shared by every extraction operation.
  int32_t UnBase_Execute(TStream32* inStream, TStream32* outStream);
  // Opens the archive for a run (or reports why not); nullptr when it cannot.
  std::unique_ptr<TStream32> OpenArchiveForRun();
  // The archive as the run and the listing read it: ArchiveFile itself, or
  // for a split or spanned set, the whole set through its last volume.
  // nullptr when it cannot be opened (nothing reported yet).
  virtual std::unique_ptr<TStream32> OpenArchiveStream();
  // Assigns name as the archive and classifies it (SetArchiveFile's work
  // once the name is settled).
  void ClassifyArchive(std::string name);
  // The pieces of an archive cut by bytes (name.zip.001, ...), first to last;
  // empty when ArchiveFile is the whole archive.
  std::vector<std::string> fPieces;
  int32_t RunWithTarget(TFileAccessMethod Target);
  // A whole run into a target the host gave (Given: not null), or
  // MissingCode reported when it gave none.
  int32_t RunIntoHostTarget(bool Given, int32_t MissingCode, TOutputTarget Target, TFileAccessMethod Method);
  int32_t RunOneEntry(TFileAccessMethod Target, const std::string& EntryName, bool OpenArchive);
  bool CheckExtractDir();
  virtual void _Extract(TStream32*& inStream, TStream32* outStream);

  std::string fExtractDir;
  // Bytes of the archive being read; the end of the directory passes.
  int64_t fEndOffset = 0;
};

class TUnBase : public TDecompressClass {};

class TUnZip : public TUnBase {
 public:
  TUnZip();
  ~TUnZip() override;

  TSeedKeys SeedDataKeys;
  TSeedKeys SeedHeaderKeys;

  // --- directory reader ----------------------------------------------------------
  // Classifies the archive on the stream; for ZIP archives it also finds the end
  // records and where the directory pass starts.
  TArcType GetArcType(TStream32& Stream) override;
  std::vector<TEntryInfo> ListEntries() override;
  int64_t GetCentralDirOffset(TStream32& Stream, int64_t BeginPos, int64_t EndPos);
  int64_t GetLocalDirOffset(TStream32& Stream, bool& IsEncrypted);
  // Deciphers a header-encrypted record in place (bytes after the signature).
  void DecryptHeader(uint8_t* Record, size_t RecordSize, THeaderType Kind);
  void DecryptHeaderName(uint8_t* Name, size_t Count);
  uint32_t ReadCentralDirectory(TStream32& Stream);
  uint32_t ScanLocalHeaders(TStream32& Stream);
  // After the central pass: when the directory broke off (at `Stop`, or with
  // a record reaching past it) or counts other than its end record, lists
  // the entries the local headers hold that no record named (`Named`: each
  // record's local-header offset and compressed size) and reports the damage.
  void RecoverFromLocalHeaders(TStream32& Stream, int64_t Stop, bool Overrun, uint64_t Records,
                               const std::vector<std::pair<int64_t, int64_t>>& Named);
  // Re-reads entry Index's local header before it is extracted.
  void LoadEntryRecord(TStream32& Stream, uint32_t Index, bool CentralPath);

  int64_t fOffsetStart = -1;
  uint32_t ZipSFX_OffsetAdjustment = 0;
  int64_t fArchiveSize = 0;
  // What the directory pass learnt of each listed entry that its kept central
  // header cannot hold: the decoded name and the full 64-bit sizes.
  struct TCentralExtras {
    std::string Name;
    uint64_t PackedSize = 0;
    uint64_t UnpackedSize = 0;
    // Read from a central record (not recovered from a local header); for a
    // listing (fListAll) also the record's raw extra area and comment.
    bool Central = false;
    std::string Extra{};
    std::string Comment{};
  };
  std::vector<TCentralExtras> fCentralExtras;
  // What the last directory pass found wrong with the central directory,
  // and what the local headers gave back; each pass starts it anew. Entries
  // read from local headers are listed with a central record made of the
  // header (and its data descriptor), so the entry loops take them as any.
  struct TDirectoryDamage {
    bool Damaged = false;   // reported: the archive is not whole as its directory describes it
    bool Broken = false;    // the records break off before the end record
    uint64_t Declared = 0;  // entries the end record counts
    uint64_t Intact = 0;    // central records read before the damage
    uint32_t Recovered = 0;  // entries found in local headers that no intact record names
    // Where the entries' data ends, when no record stood where the end
    // record places the directory: where the walk over the local headers
    // met the directory (or gave up); -1 otherwise.
    int64_t DataAreaEnd = -1;
  };
  TDirectoryDamage DirectoryDamage;
  // While set, the directory passes list every entry whatever the masks say.
  bool fListAll = false;
  // Set by LoadEntryRecord when the entry's local header contradicts its
  // central record (method, encryption, sizes): what differs, for the report.
  std::string fLocalConflict;
  // Set by LoadEntryRecord when a set's entry has no local header where its
  // record places it (the pass could not look): where, for the report.
  std::string fLocalMissing;
  // The sizes LoadEntryRecord settled on for the entry, all 64 bits as
  // declared (InflateRec counts with them capped): for listings and reports.
  uint64_t fDeclaredPackedSize = 0;
  uint64_t fDeclaredUnpackedSize = 0;
  // Set by LoadEntryRecord when the declared size is enforced and no data of
  // the entry's method could ever reach it: why, for the report. The entry is
  // refused before anything is written.
  std::string fImpossibleSize;
  // With Guards.RefuseOverlap: reports the first listed entry whose data
  // runs past the end of the archive, overlaps another's or runs into the
  // central directory, and returns true.
  bool EntriesOverlap();
  void ForgetArchive() override;
  uint32_t fArchiveDate = 0;
  // The archive comment of the end record, in UTF-8 (valid UTF-8 stays,
  // other bytes are read in the OEM code page, as names from an MS-DOS host),
  // control characters as stored. Filled when the archive is classified
  // (GetArcType), also for a comment too long for the end record search.
  std::string ArchiveComment;
  // Stored text (a comment) in UTF-8 by the rule names follow: bytes that
  // are valid UTF-8 stay; others are read in the OEM code page when an
  // MS-DOS host wrote them, in the ANSI code page otherwise.
  std::string DecodeStoredText(const std::string& Bytes, bool DosHost) const;

  // --- split and spanned sets ------------------------------------------------------
  // The end record's disk when the archive is the last volume of a set (its
  // directory's places are then (disk, offset) pairs); 0 otherwise.
  uint32_t fLastDisk = 0;
  // The file of volume Disk (0-based) beside the last volume: name.z01,
  // name.z02, ..., name.zip itself for the last disk.
  std::string VolumeFileName(uint32_t Disk) const;
  // Gives volume Disk of the set for the set's stream, asking the host
  // through the volume or disk events; nullptr (with the cancel flag set)
  // when none comes.
  std::unique_ptr<TStream32> OpenVolume(uint32_t Disk);
  std::unique_ptr<TStream32> OpenArchiveStream() override;
  bool IsLastVolumeOfSet() const override { return fLastDisk > 0; }

  // --- entry extraction -------------------------------------------------------------
  bool MatchesFileSpec(const std::string& Name);
  bool IsExcluded(const std::vector<std::string>& Exclusions, bool Recurse, const std::string& FolderToTest,
                  uint32_t Attributes, const std::string& NameToMatch) const;
  // The output path builder: FileName := the path under ExtractDir for the
  // decoded stored name v. Names that would climb out of ExtractDir are refused
  // (FileName becomes empty and the caller reports it).
  void SetFileName(const std::string& v);
  // True when the last SetFileName refused the stored name it was given.
  bool FileNameRefused() const { return fFileNameRefused; }
  // One listed entry on its way out: its place in the list, its attributes
  // and where its local header is. The current records (LocalZipHeader,
  // CentralZipHeader, InflateRec) and names are the entry's, loaded by
  // LoadEntryRecord.
  struct TEntryJob {
    uint32_t Index = 0;
    uint32_t FileAttr = 0;
    const TUnBaseFileInfo* Location = nullptr;
  };
  bool OpenAndExtractFile(TStream32*& inStream, TStream32* outStream, const TEntryJob& Job);
  bool doOnBegin(bool BypassReturnTrue);
  bool doOnEnd(uint8_t BitSize, uint32_t CRC);
  bool Open_OutFile(std::unique_ptr<TStream32>& Outfile, const std::string& OutName,
                    const std::string& OriginalFilename);
  void CloseAndSetDate(std::unique_ptr<TStream32>& Outfile, const std::string& OutName, uint32_t dt, uint32_t fa);
  uint32_t GetDateTime(uint32_t dt) const;
  static bool CreateFolderPath(const std::string& Folder);
  // Entries refused in this component's runs because a folder on their way
  // below ExtractDir is a link.
  int32_t fFolderLinksRefused = 0;

  // --- bomb guards ------------------------------------------------------------------
  // The block writer with the guards in front: output past a limit is cut
  // there and reported once (kMaxFileSizeExceeded); the short count ends the
  // entry.
  uint32_t ExtractWriteBlock(TStream32*& f, void* Buf, bool isEncrypted, uint8_t size, uint32_t count,
                             TDataType WriteType) override;
  // Whether the current entry may write no more than its declared size: the
  // guard asks for it, or the target is a caller's buffer sized by that size.
  bool DeclaredSizeEnforced() const;
  int64_t fRunOutput = 0;       // bytes the run has written
  bool fRunStopped = false;     // a guard ended the run

  // --- compression methods -------------------------------------------------------------
  std::string GetCompressMethodStr(uint16_t Method, uint16_t Flag) const;
  // Decodes the current entry's data (the stream stands after any encryption
  // header) through its method's decoder; reports unsupported methods. How
  // the decoder ended (Ok too when there was nothing to decode).
  TDecodeResult DispatchMethod(TStream32& inStream, TStream32*& outStream);

 protected:
  void _Extract(TStream32*& inStream, TStream32* outStream) override;
  bool WritesToFiles() const {
    return WriteMethod == TFileAccessMethod::faFile || WriteMethod == TFileAccessMethod::faRun;
  }

 private:
  // The entry source and sink of the method dispatch, which see the run's
  // counters and guard state.
  class TEntryDataSource;
  class TEntryOutputSink;

  // Set by SetFileName when it refused the stored name it was given.
  bool fFileNameRefused = false;
  // Files the host named for volumes of the set in this component's runs.
  std::map<uint32_t, std::string> fVolumeFiles;
  // Where each volume of a split set begins in the set's bytes end to end,
  // and their total; false (nothing measured) when a volume is not where it
  // belongs, or for a spanned set.
  bool MeasureVolumes(std::vector<int64_t>& Bases, int64_t& Total);
  std::unique_ptr<TStream32> OpenSplitVolume(uint32_t Disk);
  std::unique_ptr<TStream32> OpenSpannedDisk(uint32_t Disk);
  // Asks for the disk holding the end of a spanned set until the archive in
  // the drive has its end record; false when none comes.
  bool AskForLastDisk();
  void ProcessHeaders(TStream32*& inStream, TStream32* outStream);
  void ExtractLocalEntries(TStream32*& inStream, TStream32* outStream);
  // Decodes the current entry's data into outStream (or the run's target).
  bool ExtractFile(TStream32*& inStream, TStream32* outStream);
  // Where the output path of an entry is written: the root below which no
  // link is followed (ExtractDir, or for a name a handler chose elsewhere, the
  // folder it named), the folder below that root and the file name.
  void SplitOutputPath(const std::string& Path, std::string& Root, std::string& Folder, std::string& Name) const;
  // Opens (creating when asked) the output folder of Path, keeping it open
  // while following entries write to the same folder; fills Name. False with
  // fOutputProblem set when it cannot be reached.
  bool OpenOutputFolder(const std::string& Path, bool Create, std::string& Name);
  // After the end check: a verified file gets its name (or is removed).
  // False when the rename failed (reported).
  bool SettleOutput(bool Pass, const std::string& OutName);
  // Permission bits of the folder entries met in the run, set at its end.
  void ApplyFolderModes();
  // Sets the folder modes the components of a shared run (ClaimEntry) met,
  // in the order one component would have set them.
  friend void ApplySharedFolderModes(const std::vector<TUnZip*>& Components);
  // The stored Unix permission bits of the current entry, or -1 when it has
  // none to restore.
  int32_t StoredUnixMode(uint32_t FileAttr) const;
  os::OutputFolder fOutputRoot;    // the root of the run's output, held open
  os::OutputFolder fOutputFolder;  // the current entry's folder below it
  std::string fOutputName;     // the current file's name in fOutputFolder
  std::string fPendingName;    // its temporary name while it is being verified
  std::string fOutputProblem;  // why the current output could not be opened
  uint32_t fOutputOsError = 0;  // the system's error code behind it, 0 when none
  std::string fOutputFolderKey;  // which root and folder fOutputFolder holds
  std::string fOutputRootKey;    // which root fOutputRoot holds
  struct TFolderMode {
    std::string Root;
    std::string Folder;
    uint32_t Mode = 0;
    uint32_t Index = 0;  // the entry's place among the listed entries
  };
  // Fills what a detailed listing shows of listed entry Index, whose records
  // LoadEntryRecord just loaded.
  void DescribeListedEntry(TStream32& Archive, uint32_t Index, TEntryInfo& Info);
  // Sets Modes' folders' permission bits, last listed first.
  static void ApplyFolderModeList(std::vector<TFolderMode>& Modes, bool FollowFolderLinks);
  std::vector<TFolderMode> fFolderModes;
  // True when the current output name (or, off the file targets, the stored
  // name) names a folder entry.
  bool IsFolderEntry() const;
  int64_t fEntryOutput = 0;     // bytes the current entry has written
  bool fEntryDecoded = false;   // the current entry's data went through a decoder
  bool fEntryStopped = false;   // a guard stopped the current entry and said why
  uint32_t fEntryIndex = 0;     // the current entry's place among the listed entries
  // Turns how the decoder ended into the entry's reports and settles the
  // progress counters of an entry that ended short.
  void FinishDecoding(uint32_t Method, TDecodeResult Result);
};

// The last volume of the split set AnyVolume belongs to, when AnyVolume is
// one of its other volumes (name.z01, NAME.Z02) and name.zip lies beside it;
// AnyVolume itself otherwise.
std::string SplitSetLastVolume(const std::string& AnyVolume);
// The name the last volume of AnyVolume's set would have (name.z01 ->
// name.zip, NAME.Z02 -> NAME.ZIP), whether or not it is there; empty when
// AnyVolume is named as no volume of a split set.
std::string SplitSetLastVolumeName(const std::string& AnyVolume);
// The pieces of an archive cut into numbered files by bytes alone (7-Zip's
// name.zip.001, name.zip.002, ...), from .001 up to the first number missing,
// when AnyPiece is one of them and there are two or more; empty otherwise.
std::vector<std::string> ArchivePieces(const std::string& AnyPiece);
// Whether a disk's volume label marks it as a disk of a spanned set.
bool IsSpannedDiskLabel(const std::string& Label);

// What a damaged directory lost and what was recovered, in words ("it breaks
// off after 10 of the 20 entries its end record counts; 10 entries recovered
// from their local headers").
std::string DescribeDirectoryDamage(const TUnZip::TDirectoryDamage& Damage);

// After a run shared among Components through ClaimEntry, every one of them
// ended: sets the permission bits of the folders their entries made.
void ApplySharedFolderModes(const std::vector<TUnZip*>& Components);

}  // namespace vt
