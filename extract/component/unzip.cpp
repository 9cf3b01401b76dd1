#include "unzip.h"

#include <cfenv>
#include <cmath>
#include <utility>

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

int32_t TDecompressClass::ExtractToMemoryStream(TDecompMemoryStream* MemStrm) {
  if (RefusedDuringRun("")) return 0;
  if (MemStrm == nullptr) {
    RaiseErrorStr("", "", ArchiveFile, err::kNoMemoryStream);
    return 0;
  }
  OutputTarget = TMemoryTarget{MemStrm};
  const int32_t result = RunWithTarget(TFileAccessMethod::faMemoryStream);
  OutputTarget = {};
  return result;
}

int32_t TDecompressClass::ExtractToTempStream(TDecompTempStream* TempStrm) {
  if (RefusedDuringRun("")) return 0;
  if (TempStrm == nullptr) {
    RaiseErrorStr("", "", ArchiveFile, err::kNoMemoryStream);
    return 0;
  }
  OutputTarget = TTempTarget{TempStrm};
  const int32_t result = RunWithTarget(TFileAccessMethod::faTempStream);
  OutputTarget = {};
  return result;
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

}  // namespace vt
