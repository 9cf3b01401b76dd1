#include "unzip.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <span>
#include <utility>

#include "byte_order.h"
#include "codepage.h"
#include "crc.h"
#include "os.h"
#include "path_text.h"
#include "volume_stream.h"

namespace vt {

uint8_t Percent(int64_t part, int64_t whole) noexcept {
  if (whole <= 0) return 0;
  const long double ratio = static_cast<long double>(part) * 100.0L / static_cast<long double>(whole);
  // nearbyint follows the current rounding mode: to nearest, halves to even.
  const long double rounded = std::nearbyint(ratio);
  if (rounded < 0.0L) return 0;
  if (rounded > 100.0L) return 100;
  return static_cast<uint8_t>(rounded);
}

namespace {

// The message table has it; the error list of the engine's header does not,
// because only this file reports it.
// The kinds a run reads: the ZIP kinds, spanned and split sets included.
bool RunnableKind(TArcType t) { return IsZipFamily(t) || t == TArcType::atZipDS || t == TArcType::atZipMV; }

void ToBackslashes(std::string& path) {
  for (char& c : path)
    if (c == '/') c = '\\';
}

// Creates a folder with all its missing parents.
void CreateFolderWithParents(const std::string& folder) {
  os::CriticalErrorsSilenced silenced;
  const std::string full = WithTrailingBackslash(os::FullPath(folder));
  for (size_t pos = full.find('\\', 1); pos != std::string::npos; pos = full.find('\\', pos + 1)) {
    const std::string prefix = full.substr(0, pos);
    if (!prefix.empty() && prefix.back() != ':' && !os::DirectoryExists(prefix)) os::CreateDirectory(prefix);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

TDecompressClass::TDecompressClass() = default;
TDecompressClass::~TDecompressClass() = default;

void TDecompressClass::ForgetArchive() {
  fArcType = TArcType::atNA;
  fEndOffset = 0;
  LocalZipHeader = {};
  CentralZipHeader = {};
  EndZipHeader = {};
  WZipLocator = {};
  WZip_End64 = {};
  HeaderTypeState.Clear();
  Central64Hdr = {};
  AesHeader = {};
  PkAesHeader = {};
  UTF8Name.clear();
  StoredNameCrc = 0;
  ActualFileName.clear();
  InflateRec = TInflateRec{};
  fPieces.clear();
}

void TDecompressClass::SetArchiveFile(const std::string& Value) {
  std::string name = Value;
  ToBackslashes(name);
  // A split set is read from its last volume, whichever of its volumes was
  // named; an archive that merely has such a name is read as itself.
  const std::string last = SplitSetLastVolume(name);
  if (last != name) {
    ClassifyArchive(last);
    if (IsLastVolumeOfSet()) return;
  }
  ClassifyArchive(name);
}

void TDecompressClass::ClassifyArchive(std::string name) {
  ForgetArchive();
  if (name.empty() || !os::FileExists(name)) {
    fArcType = TArcType::atNA;
    ArchiveFile.clear();
    return;
  }
  // Pieces cut by 7-Zip (name.zip.001, .002, ...) are one archive, named by
  // its first piece.
  fPieces = ArchivePieces(name);
  // Numbered archives that are whole each on their own are no pieces: the
  // first piece of a cut has no end record.
  if (!fPieces.empty()) {
    TCachedFileStream32 first(fPieces.front(), kModeReadShareAll);
    if (first.Valid()) {
      GetArcType(first);
      if (HeaderTypeState.Contains(THeaderType::htEnding)) fPieces.clear();
    }
  }
  if (!fPieces.empty()) name = fPieces.front();
  ArchiveFile = name;
  std::unique_ptr<TStream32> stream;
  if (fPieces.empty()) {
    auto file = std::make_unique<TCachedFileStream32>(ArchiveFile, kModeReadShareAll);
    if (file->Valid()) stream = std::move(file);
  } else {
    auto pieces = std::make_unique<TPiecesStream>(fPieces);
    if (pieces->Valid()) stream = std::move(pieces);
  }
  if (!stream) {
    fArcType = TArcType::atNA;
    if (OnError) RaiseErrorStr(ArchiveFile, "", "0", err::kOpenError);
    return;
  }
  try {
    fArcType = GetArcType(*stream);
  } catch (const std::exception&) {
    throw EFOpenError(std::string(ErrorMessage(err::kOpenError)) + ArchiveFile);
  }
  switch (fArcType) {
    case TArcType::atNA:
    case TArcType::atUnsupported:
    case TArcType::atFileOpenErr:
    case TArcType::atUnknown:
      break;
    default:
      if (IsZipFamily(fArcType)) fVolNum = 0;
      break;
  }
}

void TDecompressClass::SetExtractDir(const std::string& Value) {
  if (Value.empty()) {
    const size_t slash = ArchiveFile.rfind('\\');
    fExtractDir = slash == std::string::npos ? std::string() : ArchiveFile.substr(0, slash + 1);
    return;
  }
  std::string dir = Value;
  ToBackslashes(dir);
  // Entries are placed below this folder by plain concatenation, so a relative
  // folder would be read as a root-relative one once a separator is put in
  // front: settle it against the current folder now.
  dir = os::FullPath(dir);
  const std::string bare = WithoutTrailingBackslash(dir);
  if (os::FileExists(bare) && !os::DeleteFile(bare)) {
    RaiseErrorStr(fExtractDir, "TempDir", "", err::kCreateDirError);
    return;
  }
  fExtractDir = WithTrailingBackslash(dir);
  if (!os::DirectoryExists(bare)) {
    CreateFolderWithParents(fExtractDir);
    if (!os::DirectoryExists(bare)) RaiseErrorStr(fExtractDir, "TempDir", "", err::kCreateDirError);
  }
}

namespace {
constexpr size_t kMaxMasks = 100;
std::vector<std::string> FirstMasks(const std::vector<std::string>& masks) {
  return {masks.begin(), masks.begin() + static_cast<std::ptrdiff_t>(std::min(masks.size(), kMaxMasks))};
}
}  // namespace

void TDecompressClass::SetFileSpec(const std::vector<std::string>& Value) { FileSpec = FirstMasks(Value); }
void TDecompressClass::SetExcludeSpec(const std::vector<std::string>& Value) { ExcludeSpec = FirstMasks(Value); }

// ---------------------------------------------------------------------------
// Progress

void TDecompressClass::ProcessMessages() {
  if (Hooks.ProcessMessages) Hooks.ProcessMessages();
}

void TDecompressClass::ReportProgress(uint8_t ByFile, uint8_t ByArchive) {
  ProcessMessages();
  if (OnProgress) OnProgress(*this, ByFile, ByArchive);
}

void TDecompressClass::BranchProgress(int64_t FileCurrent, int64_t FileTotal, int64_t ArchiveTotal) {
  PercentByFile = Percent(FileCurrent, FileTotal);
  PercentByArchive = Percent(ArchiveTotal - ProgressPosUnpacked, ArchiveTotal);
  // A progress display that fails must not stop the extraction.
  RanToEnd([&] { ReportProgress(PercentByFile, PercentByArchive); });
}

void TDecompressClass::AdjustProgress(int64_t UnpackedSize) {
  ProgressPosUnpacked -= UnpackedSize;
  BranchProgress(UnpackedSize, UnpackedSize, fTotalUnpackedSize);
}

// ---------------------------------------------------------------------------
// The run

std::unique_ptr<TStream32> TDecompressClass::OpenArchiveForRun() {
  if (ArchiveFile.empty()) {
    RaiseErrorStr("", "", ArchiveFile, err::kFileNotFound);
    return nullptr;
  }
  std::unique_ptr<TStream32> stream = OpenArchiveStream();
  if (!stream) {
    // A spanned set whose last disk the host would not give has said so.
    if (!GetCancel()) RaiseErrorStr("", "", ArchiveFile, err::kOpenError);
    return nullptr;
  }
  if (OnGetStream) OnGetStream(*this, *stream);
  fEndOffset = stream->GetSize();
  return stream;
}

bool TDecompressClass::CheckExtractDir() {
  if (!fCheckDirPermissions || WriteMethod != TFileAccessMethod::faFile) return true;
  for (;;) {
    const std::string folder = WithoutTrailingBackslash(fExtractDir);
    bool writable = false;
    if (os::DirectoryExists(folder)) {
      const std::string probe = os::CreateUniqueTempFile(folder, "vtz");
      writable = !probe.empty();
      if (writable) os::DeleteFile(probe);
    } else {
      CreateFolderWithParents(fExtractDir);
      if (os::DirectoryExists(folder)) {
        os::RemoveDirectory(folder);
        writable = true;
      }
    }
    if (writable) return true;

    if (!OnLimitedUser) {
      RaiseErrorStr("", "OnLimitedUser/Permissions", ArchiveFile, err::kEventNotAssigned);
      return false;
    }
    std::string userDir;
    OnLimitedUser(*this, fExtractDir, userDir, *pCancel);
    if (GetCancel()) {
      RaiseErrorStr(fExtractDir, "", ArchiveFile, err::kAccessPermissions);
      return false;
    }
    ToBackslashes(userDir);
    userDir = WithTrailingBackslash(userDir);
    if (userDir.empty() || !os::DirectoryExists(WithoutTrailingBackslash(userDir))) {
      RaiseErrorStr(fExtractDir, "", ArchiveFile, err::kInvalidDirectory);
    } else if (userDir != fExtractDir) {
      fExtractDir = userDir;
    }
  }
}

void TDecompressClass::_Extract(TStream32*&, TStream32*) {}

bool TDecompressClass::RefusedDuringRun(const std::string& EntryName) {
  if (!fRunActive) return false;
  RaiseErrorStr(EntryName, "an extraction of this component is running", ArchiveFile, err::kOpenError);
  return true;
}

int32_t TDecompressClass::UnBase_Execute(TStream32* inStream, TStream32* outStream) {
  int32_t result = 0;
  if (RefusedDuringRun("")) return 0;
  struct RunMark {
    bool& active;
    TStream32* const stream;
    TStream32*& global;
    ~RunMark() {
      active = false;
      global = stream;
    }
  } mark{fRunActive, Global_inStream, Global_inStream};
  fRunActive = true;
  try {
    fCancel = false;
    pCancel = &fCancel;
    Count = 0;
    static_cast<TRunCounters&>(*this) = {};
    if (CpuType == TCpuType::cpt80486) CpuType = TCpuType::cptAuto;
    fVolumeName = ArchiveFile;
    Global_inStream = inStream;

    const std::string savedArchive = ArchiveFile;
    if (OnActivate) OnActivate(*this);

    // From here on the closing steps run however the body ends: a failure
    // inside the run ends it.
    RanToEnd([&] {
      if (OnElapsedTime) ZipTimer.Start();
      FileName.clear();
      if (inStream != nullptr) fEndOffset = inStream->GetSize();
      if (fExtractDir.empty()) fExtractDir = os::CurrentDirectory();
      fExtractDir = WithTrailingBackslash(fExtractDir);
      if (WriteMethod != TFileAccessMethod::faFile || CheckExtractDir()) _Extract(inStream, outStream);
    });
    // The count is taken once the elapsed-time handler has run: a run whose
    // closing handler fails extracted nothing a caller may rely on.
    RanToEnd([&] {
      if (OnElapsedTime) {
        ZipTimer.Stop();
        OnElapsedTime(*this, ZipTimer.ElapsedTime);
      }
      result = Count;
    });
    if (OnDeactivate) OnDeactivate(*this);
    ArchiveFile = savedArchive;
  } catch (const E_RAISE&) {
    // Reported when raised; the count of what was extracted stands.
  } catch (const std::exception&) {
    // A handler of the opening or closing events failed; so did the run.
  }
  return result;
}

int32_t TDecompressClass::RunWithTarget(TFileAccessMethod Target) {
  if (RefusedDuringRun("")) return 0;
  ReadMethod = TFileAccessMethod::faFile;
  WriteMethod = Target;
  // A file this component cannot read as an archive gets no run: nothing of
  // one is announced (no OnActivate, OnElapsedTime or OnDeactivate), as for
  // an archive that cannot be opened, and the error event says why.
  if (!ArchiveFile.empty() && !RunnableKind(fArcType)) {
    RaiseErrorStr(ArchiveFile, "", ArchiveFile, err::kUnsupportedArchiveType);
    return 0;
  }
  std::unique_ptr<TStream32> archive = OpenArchiveForRun();
  if (!archive) return 0;
  return UnBase_Execute(archive.get(), nullptr);
}

int32_t TDecompressClass::RunOneEntry(TFileAccessMethod Target, const std::string& EntryName, bool OpenArchive) {
  const std::vector<std::string> savedSpec = FileSpec;
  FileSpec = {EntryName};
  int32_t result = 0;
  if (OpenArchive) {
    result = RunWithTarget(Target);
  } else {
    WriteMethod = Target;
    if (Global_inStream == nullptr) {
      RaiseErrorStr("", "", ArchiveFile, err::kOpenError);
    } else {
      result = UnBase_Execute(Global_inStream, nullptr);
    }
  }
  FileSpec = savedSpec;
  return result;
}

int32_t TDecompressClass::Extract() { return RunWithTarget(TFileAccessMethod::faFile); }

int32_t TDecompressClass::RunIntoHostTarget(bool Given, int32_t MissingCode, TOutputTarget Target,
                                            TFileAccessMethod Method) {
  if (RefusedDuringRun("")) return 0;
  if (!Given) {
    RaiseErrorStr("", "", ArchiveFile, MissingCode);
    return 0;
  }
  OutputTarget = std::move(Target);
  const int32_t result = RunWithTarget(Method);
  OutputTarget = {};
  return result;
}

int32_t TDecompressClass::ExtractToMemoryStream(TDecompMemoryStream* MemStrm) {
  return RunIntoHostTarget(MemStrm != nullptr, err::kNoMemoryStream, TMemoryTarget{MemStrm},
                           TFileAccessMethod::faMemoryStream);
}

int32_t TDecompressClass::ExtractToTempStream(TDecompTempStream* TempStrm) {
  return RunIntoHostTarget(TempStrm != nullptr, err::kNoMemoryStream, TTempTarget{TempStrm},
                           TFileAccessMethod::faTempStream);
}

int32_t TDecompressClass::ExtractToPointer(const std::string& EntryName, uint8_t* p) {
  if (RefusedDuringRun(EntryName)) return 0;
  if (p == nullptr) {
    RaiseErrorStr(EntryName, "", ArchiveFile, err::kNoFileStream);
    return 0;
  }
  OutputTarget = TPointerTarget{p};
  const int32_t result = RunOneEntry(TFileAccessMethod::faPointer, EntryName, true);
  OutputTarget = {};
  return result;
}

int32_t TDecompressClass::ExtractToAnyStream(const std::string& EntryName, TStream32* fStrm) {
  if (RefusedDuringRun(EntryName)) return 0;
  if (fStrm == nullptr) {
    RaiseErrorStr(EntryName, "", ArchiveFile, err::kNoFileStream);
    return 0;
  }
  OutputTarget = TUserStreamTarget{fStrm};
  const int32_t result = RunOneEntry(TFileAccessMethod::faUserStream, EntryName, true);
  OutputTarget = {};
  return result;
}

int32_t TDecompressClass::ExtractSelectionToStream(TStream32* Stream) {
  return RunIntoHostTarget(Stream != nullptr, err::kNoFileStream, TUserStreamTarget{Stream},
                           TFileAccessMethod::faUserStream);
}

int32_t TDecompressClass::ExtractToFileStream(const std::string& EntryName, TStream32* fStrm) {
  return ExtractToAnyStream(EntryName, fStrm);
}

int32_t TDecompressClass::ExtractStreamToStream(const std::string& EntryName, TStream32* fStrm) {
  if (RefusedDuringRun(EntryName)) return 0;
  if (fStrm == nullptr) {
    RaiseErrorStr(EntryName, "", ArchiveFile, err::kNoFileStream);
    return 0;
  }
  TStream32* const source = Global_inStream;
  if (source == nullptr) {
    RaiseErrorStr(EntryName, "no archive stream was given", ArchiveFile, err::kOpenError);
    return 0;
  }
  // The stream is read as it stands: classified on its own, since it need not
  // be ArchiveFile, whose records come back afterwards.
  const int64_t position = source->Position();
  ForgetArchive();
  fArcType = GetArcType(*source);
  int32_t result = 0;
  if (!RunnableKind(fArcType)) {
    RaiseErrorStr(EntryName, "", ArchiveFile, err::kUnsupportedArchiveType);
  } else {
    ReadMethod = TFileAccessMethod::faFile;
    OutputTarget = TUserStreamTarget{fStrm};
    result = RunOneEntry(TFileAccessMethod::faUserStream, EntryName, false);
    OutputTarget = {};
  }
  Global_inStream = source;
  source->Seek(position, SeekOrigin::Begin);
  if (!ArchiveFile.empty()) SetArchiveFile(ArchiveFile);
  return result;
}

int32_t TDecompressClass::ExtractStreamToDisk(TStream32& Srce) {
  if (RefusedDuringRun("")) return 0;
  ReadMethod = TFileAccessMethod::faFile;
  WriteMethod = TFileAccessMethod::faFile;
  ForgetArchive();
  fArcType = GetArcType(Srce);
  if (!RunnableKind(fArcType)) {
    RaiseErrorStr(ArchiveFile, "", ArchiveFile, err::kUnsupportedArchiveType);
    return 0;
  }
  fEndOffset = Srce.GetSize();
  return UnBase_Execute(&Srce, nullptr);
}

int32_t TDecompressClass::ExtractToSearch() { return RunWithTarget(TFileAccessMethod::faSearch); }
int32_t TDecompressClass::ExtractToVerify() { return RunWithTarget(TFileAccessMethod::faVerify); }
int32_t TDecompressClass::ExtractToNul() { return RunWithTarget(TFileAccessMethod::faNul); }
int32_t TDecompressClass::ExtractToRun() { return RunWithTarget(TFileAccessMethod::faRun); }

// ---------------------------------------------------------------------------
// TUnZip

TUnZip::TUnZip()
    : SeedDataKeys(Engine, TSeedKeyType::skDataKeys), SeedHeaderKeys(Engine, TSeedKeyType::skHeaderKeys) {}

TUnZip::~TUnZip() = default;

void TUnZip::ForgetArchive() {
  TDecompressClass::ForgetArchive();
  fOffsetStart = -1;
  ZipSFX_OffsetAdjustment = 0;
  fArchiveSize = 0;
  fArchiveDate = 0;
  fCentralExtras.clear();
  fLocalConflict.clear();
  fLocalMissing.clear();
  DirectoryDamage = {};
  fLastDisk = 0;
  fVolumeFiles.clear();
  ArchiveComment.clear();
}

void TUnZip::_Extract(TStream32*& inStream, TStream32* outStream) {
  if (inStream == nullptr) return;
  TUnBaseHeaderObj list;
  list.Init();
  HeaderList = &list;
  fRunOutput = 0;
  fRunStopped = false;
  // The run ends here; what was extracted stays extracted.
  RanToEnd([&] {
    const bool localOnly = HeaderTypeState == THeaderTypeState{THeaderType::htLocal};
    if (localOnly) {
      if (ScanLocalHeaders(*inStream) > 0) ExtractLocalEntries(inStream, outStream);
    } else if (ReadCentralDirectory(*inStream) > 0) {
      // Entries that share data are refused before anything is written. The
      // guard measures data against where the directory begins: where the
      // entries recovered from local headers end, when the end record placed
      // the directory where it was not.
      const int64_t placed = fOffsetStart;
      if (DirectoryDamage.DataAreaEnd >= 0) fOffsetStart = DirectoryDamage.DataAreaEnd;
      const bool refused = Guards.RefuseOverlap && EntriesOverlap();
      fOffsetStart = placed;
      if (!refused) ProcessHeaders(inStream, outStream);
    }
  });
  list.DONE();
  HeaderList = nullptr;
}

namespace {
constexpr uint32_t kCpUtf8 = 65001;
}  // namespace

std::string TUnZip::DecodeStoredText(const std::string& Bytes, bool DosHost) const {
  // Plain ASCII is the same in every code page; control characters stay
  // for the host to show as it sees fit.
  const bool high = std::any_of(Bytes.begin(), Bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (!high || os::IsValidUtf8(Bytes)) return Bytes;
  std::string text = os::CodePageToUtf8(Bytes, DosHost ? Engine.OemCodePage() : Engine.AnsiCodePage());
  // An unknown code page yields nothing: the bytes with what is not UTF-8
  // replaced are still better than no text.
  if (text.empty()) text = os::CodePageToUtf8(Bytes, kCpUtf8);
  return text;
}

namespace {

constexpr uint8_t kHostMsDos = 0;
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostOsX = 19;
constexpr uint16_t kNtfsField = 0x000A;
constexpr uint16_t kNtfsTimesTag = 0x0001;
constexpr uint16_t kExtendedTimestamp = 0x5455;
constexpr uint16_t kUnicodeComment = 0x6375;
constexpr uint8_t kUnicodeFieldVersion = 1;
constexpr uint16_t kAesMethod = 99;
constexpr size_t kFieldHeader = 4;
// Windows file times count 100 ns steps from 1601; 1970 is this many seconds later.
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kSeconds1601To1970 = 11644473600;

using Bytes = std::span<const uint8_t>;

Bytes AsBytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The modification time of an NTFS field: the first of the three file times
// its times attribute holds.
bool NtfsModTime(Bytes data, TEntryInfo& info) {
  size_t pos = 4;  // reserved
  while (pos <= data.size() && data.size() - pos >= kFieldHeader) {
    const uint16_t tag = LoadLE16(&data[pos]);
    const uint16_t size = LoadLE16(&data[pos + 2]);
    pos += kFieldHeader;
    if (size > data.size() - pos) return false;
    if (tag == kNtfsTimesTag && size >= 24) {
      const uint64_t ticks = LoadLE64(&data[pos]);
      if (ticks == 0) return false;
      info.ModTime = static_cast<int64_t>(ticks / kTicksPerSecond) - kSeconds1601To1970;
      info.ModTimeNanos = static_cast<uint32_t>(ticks % kTicksPerSecond) * 100;
      return true;
    }
    pos += size;
  }
  return false;
}

// The modification time of an extended-timestamp field, when its flags say
// it holds one (bit 0); it comes first.
bool ExtendedModTime(Bytes data, TEntryInfo& info) {
  if (data.size() < 5 || (data[0] & 1) == 0) return false;
  info.ModTime = static_cast<int32_t>(LoadLE32(&data[1]));
  info.ModTimeNanos = 0;
  return true;
}

// Lists the fields of a raw extra area and takes the modification time from
// them; a field that claims more than is left ends the list.
void DescribeExtraArea(const std::string& area, TEntryInfo& info) {
  const Bytes bytes = AsBytes(area);
  size_t pos = 0;
  while (bytes.size() - pos >= kFieldHeader) {
    const uint16_t id = LoadLE16(&bytes[pos]);
    const uint16_t size = LoadLE16(&bytes[pos + 2]);
    if (size > bytes.size() - pos - kFieldHeader) break;
    const Bytes data = bytes.subspan(pos + kFieldHeader, size);
    info.ExtraFields.push_back({id, size});
    if (id == kNtfsField && NtfsModTime(data, info)) {
      info.ModTimeField = kNtfsField;
    } else if (id == kExtendedTimestamp && info.ModTimeField != kNtfsField) {
      const int64_t before = info.ModTime;
      if (ExtendedModTime(data, info)) {
        info.ModTimeField = kExtendedTimestamp;
      } else {
        info.ModTime = before;
      }
    }
    pos += kFieldHeader + size;
  }
  info.ExtraTrailing = static_cast<uint16_t>(std::min<size_t>(bytes.size() - pos, 0xFFFF));
}

// The comment's bytes as its writer meant them: those of a Unicode comment
// field while its CRC still describes the stored comment (as a Unicode path
// field is believed), the stored ones otherwise.
std::string CommentBytes(const std::string& stored, const std::string& area) {
  const Bytes bytes = AsBytes(area);
  for (size_t pos = 0; bytes.size() - pos >= kFieldHeader;) {
    const uint16_t id = LoadLE16(&bytes[pos]);
    const uint16_t size = LoadLE16(&bytes[pos + 2]);
    pos += kFieldHeader;
    if (size > bytes.size() - pos) break;
    if (id == kUnicodeComment && size > 5 && bytes[pos] == kUnicodeFieldVersion) {
      const uint32_t crc = Crc32Update(kCrcMask, reinterpret_cast<const uint8_t*>(stored.data()), stored.size()) ^ kCrcMask;
      if (LoadLE32(&bytes[pos + 1]) == crc)
        return std::string(reinterpret_cast<const char*>(&bytes[pos + 5]), size - 5);
    }
    pos += size;
  }
  return stored;
}

}  // namespace

std::vector<TEntryInfo> TUnZip::ListEntries() {
  std::vector<TEntryInfo> entries;
  if (RefusedDuringRun("")) return entries;
  if (ArchiveFile.empty()) {
    RaiseErrorStr("", "", ArchiveFile, err::kFileNotFound);
    return entries;
  }
  if (!RunnableKind(fArcType)) {
    RaiseErrorStr(ArchiveFile, "", ArchiveFile, err::kUnsupportedArchiveType);
    return entries;
  }
  if (!IsZipFamily(fArcType)) return entries;
  fCancel = false;
  std::unique_ptr<TStream32> opened = OpenArchiveStream();
  if (!opened) {
    if (!GetCancel()) RaiseErrorStr("", "", ArchiveFile, err::kOpenError);
    return entries;
  }
  TStream32& archive = *opened;
  fVolumeName = ArchiveFile;
  fTotalPackedSize = fTotalUnpackedSize = 0;
  fMaxAge = 0;
  fEndOffset = archive.GetSize();
  // A listing holds the same state a run does: handlers called from it are
  // refused runs as well, and a stream the host gave stays given.
  TStream32* const hostStream = Global_inStream;
  Global_inStream = &archive;
  fRunActive = true;
  TUnBaseHeaderObj list;
  list.Init();
  HeaderList = &list;
  fListAll = true;
  // A listing shows what could be read.
  RanToEnd([&] {
    const bool central = !(HeaderTypeState == THeaderTypeState{THeaderType::htLocal});
    const uint32_t listed = central ? ReadCentralDirectory(archive) : ScanLocalHeaders(archive);
    // Entries read from local headers carry a central record made of them.
    const bool records = list.Header.size() == listed;
    for (uint32_t i = 0; i < listed; ++i) {
      LoadEntryRecord(archive, i, records);
      // A volume of the set that could not be had ends the listing.
      if (GetCancel()) break;
      TEntryInfo info;
      info.Name = ActualFileName;
      info.PackedSize = fDeclaredPackedSize;
      info.UnpackedSize = fDeclaredUnpackedSize;
      info.Method = LocalZipHeader.ZC.CompressType;
      info.BitFlag = LocalZipHeader.ZC.BitFlag;
      info.FileDate = records ? CentralZipHeader.ZC.FileDate : LocalZipHeader.ZC.FileDate;
      info.CRC32 = records ? CentralZipHeader.ZC.CRC32 : LocalZipHeader.ZC.CRC32;
      info.Attributes = list.FileLocationData(i).FileAttr;
      info.Encryption = EncryptionMethod;
      info.MethodName = GetCompressMethodStr(info.Method, info.BitFlag);
      info.IsFolder = !info.Name.empty() && info.Name.back() == '\\';
      if (fLastDisk > 0) info.Volume = TVolumeSetStream::DiskOf(list.FileLocationData(i).OffsetOfLocalHeader) + 1;
      DescribeListedEntry(archive, i, info);
      entries.push_back(std::move(info));
    }
  });
  fListAll = false;
  list.DONE();
  HeaderList = nullptr;
  Global_inStream = hostStream;
  fRunActive = false;
  return entries;
}

void TUnZip::DescribeListedEntry(TStream32& Archive, uint32_t Index, TEntryInfo& Info) {
  const TUnBaseFileInfo& where = HeaderList->FileLocationData(Index);
  const TCentralExtras* extras = Index < fCentralExtras.size() ? &fCentralExtras[Index] : nullptr;
  const bool central = extras != nullptr && extras->Central && Index < HeaderList->Header.size();
  Info.Recovered = !central;
  const uint16_t method = LocalZipHeader.ZC.CompressType;
  Info.DataMethod = method == kAesMethod && AesHeader.ExtendedFieldHdr.HeadId == extra_id::kWinZipAes
                        ? AesHeader.CompressType
                        : method;
  const int64_t localAt = where.OffsetOfLocalHeader;
  Info.LocalHeaderOffset = static_cast<uint64_t>(fLastDisk > 0 ? localAt % TVolumeSetStream::kDiskStride : localAt);
  bool encrypted = false;
  const bool localThere = VerSig(LocalZipHeader.SignAtr, THeaderType::htLocal, encrypted) == THeaderType::htLocal;
  const int64_t extraAt = static_cast<int64_t>(TLocal::kSize) + LocalZipHeader.ZC.FileNameLen;
  if (localThere) Info.DataOffset = Info.LocalHeaderOffset + static_cast<uint64_t>(extraAt) + LocalZipHeader.ZC.ExtraFieldLen;

  if (central) {
    const TCentral& record = HeaderList->Header[Index];
    Info.VersionMadeBy = record.VersionMadeBy;
    Info.VersionNeeded = record.MinVerNum;
    Info.InternalAttributes = record.InternalAttr;
    const uint8_t host = record.HostSystem();
    const uint32_t mode = Info.Attributes >> 16;
    if ((host == kHostUnix || host == kHostOsX) && mode != 0) Info.UnixMode = static_cast<int32_t>(mode);
    DescribeExtraArea(extras->Extra, Info);
    Info.Comment = DecodeStoredText(CommentBytes(extras->Comment, extras->Extra), host == kHostMsDos);
    return;
  }
  // No central record: what the local header holds is all there is.
  Info.VersionNeeded = LocalZipHeader.VersionNeededToExtract;
  if (!localThere || LocalZipHeader.ZC.ExtraFieldLen == 0) return;
  std::string area(LocalZipHeader.ZC.ExtraFieldLen, '\0');
  if (Archive.Seek(localAt + extraAt, SeekOrigin::Begin) != localAt + extraAt) return;
  area.resize(std::min(Archive.Read(area.data(), area.size()), area.size()));
  DescribeExtraArea(area, Info);
}

}  // namespace vt
