// Extracting the listed entries one by one: the output path, the begin and
// overwrite rules, the output target, the decoding frame, date and attributes,
// and the CRC verdict.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "os.h"
#include "path_text.h"
#include "unzip.h"

namespace vt {
namespace {

// A drive letter exists only on Windows; on POSIX only a leading separator
// roots a path.
bool HasDrive([[maybe_unused]] const std::string& path) {
#ifdef _WIN32
  return path.find(':') != std::string::npos;
#else
  return false;
#endif
}

bool IsRooted(const std::string& path) { return (!path.empty() && path[0] == '\\') || HasDrive(path); }

// A segment the file system may read as "the parent folder". Besides "..",
// Windows drops trailing dots and spaces from a segment, so ". ." and "... "
// can end up meaning the same; we refuse every segment made only of dots and
// spaces that holds at least two dots.
bool ClimbsUp(const std::string& segment) {
  size_t dots = 0;
  for (const char c : segment) {
    if (c == '.')
      ++dots;
    else if (c != ' ')
      return false;
  }
  return dots >= 2;
}

// The system reads a name only up to a NUL, so what follows one would never
// have been checked; the other control characters name no file anyone meant
// (Windows refuses them) and would reach a terminal that shows the name.
bool HasControlCharacter(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool HasParentSegment(const std::string& relative) {
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t end = relative.find('\\', start);
    const size_t stop = end == std::string::npos ? relative.size() : end;
    if (ClimbsUp(relative.substr(start, stop - start))) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// An output file whose closing can fail visibly: a failed close may mean the
// last writes never reached the disk, and that is reported.
class TOutputFileStream final : public THandleStream32 {
 public:
  explicit TOutputFileStream(os::NativeHandle h) : THandleStream32(h), file_(h) {}
  ~TOutputFileStream() override { fHandle = os::kInvalidHandle; }
  TOutputFileStream(const TOutputFileStream&) = delete;
  TOutputFileStream& operator=(const TOutputFileStream&) = delete;

  bool Close() {
    fHandle = os::kInvalidHandle;
    return file_.Reset();
  }

 private:
  os::File file_;
};

// Output files are created under the long-path prefix, as the engine's file
// streams create theirs, so deep trees are not cut off at the old length limit.
std::string LongName(const std::string& name) {
  if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') return name;
  return "\\\\?\\" + name;
}

// Whether something other than a folder stands at an output path: a link,
// dangling or not, counts as an existing file (it will be replaced, never
// written through), and so does a FIFO or a device.
bool OutputNameTaken(const std::string& path) {
  const os::PathKind kind = os::KindOf(LongName(path));
  return kind != os::PathKind::Missing && kind != os::PathKind::Folder;
}

// A path below the extraction folder as a message shows it.
std::string ShownBelowRoot(std::string relative) {
#ifndef _WIN32
  std::replace(relative.begin(), relative.end(), '\\', '/');
  for (size_t at = relative.find(os::kLiteralBackslash); at != std::string::npos;
       at = relative.find(os::kLiteralBackslash, at + 1))
    relative.replace(at, sizeof os::kLiteralBackslash - 1, 1, '\\');
#endif
  return relative;
}

constexpr uint8_t kHostUnix = 3;

}  // namespace

// ---------------------------------------------------------------------------
// The output path

void TUnZip::SetFileName(const std::string& v) {
  fFileNameRefused = false;
  if (v.empty()) {
    FileName.clear();
    return;
  }
  if (HasControlCharacter(v)) {
    FileName.clear();
    fFileNameRefused = true;
    return;
  }
  std::string value = v;
  for (char& c : value)
    if (c == '/') c = '\\';

  // A stored folder loses the run of dots it starts with, and the separator
  // after them, so "..\x" and ".cache\x" stay below the extraction folder.
  std::string folder = FolderPart(value);
  std::string name;
  if (!folder.empty()) {
    const std::string file = value.substr(folder.size());
    folder.erase(0, folder.find_first_not_of('.'));
    if (!folder.empty() && folder[0] == '\\') folder.erase(0, 1);
    name = folder + file;
  } else {
    name = value;
  }

  if (fExtractDir.empty()) {
    SetExtractDir("");
    if (fExtractDir.empty()) SetExtractDir(os::CurrentDirectory());
  }
  std::string base = WithTrailingBackslash(fExtractDir);
  // A relative folder would become a root-relative one once a separator is
  // put in front of it below; settle it against the current folder instead.
  if (!base.empty() && !IsRooted(base)) base = WithTrailingBackslash(os::FullPath(base));
  if (base.empty()) {
    // With nowhere to put it, the entry would land at the root.
    FileName.clear();
    fFileNameRefused = true;
    return;
  }

  std::string below;
  if (!UseStoredDirs) {
    below.clear();
  } else if (!HasDrive(name)) {
    if (!name.empty() && name[0] == '\\') name.erase(0, 1);
    below = FolderPart(name);
  } else if (name.find('\\') == 2) {
    // Drive and root ("C:\dir\x"): the folder without them.
    below = folder.size() > 3 ? folder.substr(3) : std::string();
  } else {
    // Drive without root ("C:dir\x").
    name.erase(0, 2);
    below = FolderPart(name);
  }
  // Separators left at the front would make the rest a root of its own.
  below.erase(0, below.find_first_not_of('\\'));

  const std::string relative = WithTrailingBackslash(below) + FilePart(name);
  if (HasParentSegment(relative)) {
    FileName.clear();
    fFileNameRefused = true;
    return;
  }
  FileName = base + relative;
}

bool TUnZip::IsFolderEntry() const {
  const std::string& name = WritesToFiles() ? FileName : ActualFileName;
  return !name.empty() && (name.back() == '\\' || name.back() == '/');
}

// ---------------------------------------------------------------------------
// The entry loops

void TUnZip::ProcessHeaders(TStream32*& inStream, TStream32* outStream) {
  ProgressPosUnpacked = fTotalUnpackedSize;
  ProgressPosPacked = fTotalPackedSize;
  InflateRec.TotalArchiveSize = fTotalUnpackedSize;
  if (HeaderList == nullptr || inStream == nullptr) return;

  // A shared run starts the largest entries first, so that one big entry
  // met last does not finish the run on one thread while the others idle.
  std::vector<uint32_t> order(HeaderList->FileCount);
  for (uint32_t i = 0; i < HeaderList->FileCount; ++i) order[i] = i;
  if (ClaimEntry && HeaderList->Header.size() == HeaderList->FileCount) {
    const std::vector<TCentral>& records = HeaderList->Header;
    std::stable_sort(order.begin(), order.end(), [&records](uint32_t a, uint32_t b) {
      return records[a].ZC.PackedSize > records[b].ZC.PackedSize;
    });
  }
  for (const uint32_t i : order) {
    if (GetCancel() || fRunStopped) break;
    if (ClaimEntry && !ClaimEntry(i)) continue;
    fEntryIndex = i;
    // One entry's failure is that entry's; the next one is independent.
    RanToEnd([&] {
      pUBFI = &HeaderList->FileLocationData(i);
      LoadEntryRecord(*inStream, i, true);
      // The volume holding the entry could not be had: the run ends here.
      if (GetCancel()) return;
      InflateRec.TotalArchiveSize = fTotalUnpackedSize;
      if (WritesToFiles()) {
        SetFileName(ActualFileName);
      } else {
        FileName = ActualFileName;
        fFileNameRefused = false;
      }
      OpenAndExtractFile(inStream, outStream, TEntryJob{i, pUBFI->FileAttr, pUBFI});
    });
  }
  pUBFI = nullptr;
  if (!ClaimEntry) ApplyFolderModes();
  // Holding a folder open past the run would keep the user from moving it.
  fOutputFolder.Close();
  fOutputRoot.Close();
}

void TUnZip::ExtractLocalEntries(TStream32*& inStream, TStream32* outStream) {
  ProgressPosUnpacked = fTotalUnpackedSize;
  InflateRec.TotalArchiveSize = fTotalUnpackedSize;
  if (HeaderList == nullptr || inStream == nullptr) return;

  for (uint32_t i = 0; i < HeaderList->FileCount; ++i) {
    if (GetCancel() || fRunStopped) break;
    // As on the central path: the loop goes on.
    RanToEnd([&] {
      pUBFI = &HeaderList->FileLocationData(i);
      // The local-header pass lists each entry with a central record made
      // of its header and data descriptor: sizes and CRC left to the
      // descriptor come from there. Without one, a previous entry's record
      // must not lend its CRC.
      const bool made = HeaderList->Header.size() == HeaderList->FileCount;
      if (!made) CentralZipHeader = TCentral{};
      LoadEntryRecord(*inStream, i, made);
      InflateRec.TotalArchiveSize = fTotalUnpackedSize;
      SetFileName(ActualFileName);
      OpenAndExtractFile(inStream, outStream, TEntryJob{i, pUBFI->FileAttr, pUBFI});
    });
  }
  pUBFI = nullptr;
  ApplyFolderModes();
  fOutputFolder.Close();
  fOutputRoot.Close();
}

// ---------------------------------------------------------------------------
// One entry

bool TUnZip::OpenAndExtractFile(TStream32*& inStream, TStream32* outStream, const TEntryJob& Job) {
  const uint32_t FileAttr = Job.FileAttr;
  // An AES entry's keys go with the entry, by whichever way it ends.
  struct TAesRelease {
    TEngineContext& Context;
    ~TAesRelease() { Context.Aes.reset(); }
  } aesRelease{Engine};
  bool result = false;
  std::unique_ptr<TStream32> outFile;
  // A file written under a temporary name that never reached its end check
  // (something threw on the way) is not left behind.
  struct TPendingRemoval {
    TUnZip& Zip;
    std::unique_ptr<TStream32>& Out;
    ~TPendingRemoval() {
      if (Zip.fPendingName.empty()) return;
      Out.reset();
      Zip.fOutputFolder.Remove(Zip.fPendingName);
      Zip.fPendingName.clear();
    }
  } pendingRemoval{*this, outFile};
  fPendingName.clear();
  fEntryDecoded = fEntryStopped = false;
  const auto extractEntry = [&]() -> bool {
    if (fFileNameRefused && WritesToFiles()) {
      RaiseErrorStr(ActualFileName, "", fVolumeName, err::kInvalidFileName);
      AdjustProgress(InflateRec.UnpackedSize);
      return false;
    }
    if (!fLocalMissing.empty()) {
      RaiseErrorStr(ActualFileName, fLocalMissing, fVolumeName, err::kBadLocalHeaderOffset);
      AdjustProgress(InflateRec.UnpackedSize);
      return false;
    }
    if (!fLocalConflict.empty()) {
      RaiseErrorStr(ActualFileName, fLocalConflict, fVolumeName, err::kInconsistentLocalHeader);
      AdjustProgress(InflateRec.UnpackedSize);
      return false;
    }
    if (!fImpossibleSize.empty()) {
      RaiseErrorStr(ActualFileName, fImpossibleSize, fVolumeName, err::kImpossibleSize);
      AdjustProgress(InflateRec.UnpackedSize);
      return false;
    }

    const bool isFolder = IsFolderEntry();
    uint32_t fa = isFolder ? attr::kDirectory : FileAttr;

    if (!doOnBegin(isFolder)) {
      AdjustProgress(InflateRec.UnpackedSize);
      if (OnSkipFile && inStream != nullptr) {
        const TUnBaseFileInfo noLocation;
        OnSkipFile(*this, LocalZipHeader, CentralZipHeader, Job.Location != nullptr ? *Job.Location : noLocation,
                   *inStream);
      }
      return false;
    }

    if (!PasswordGate(isFolder)) return false;

    if (OnGetStream && inStream != nullptr) OnGetStream(*this, *inStream);

    if (fArcType == TArcType::atJar || fArcType == TArcType::atJarExe)
      fa = FilePart(FileName).empty() ? attr::kDirectory : attr::kArchive;

    if (isFolder) {
      if (WritesToFiles() && CreateStoredDirs) {
        std::string none;
        if (!OpenOutputFolder(FileName, true, none)) {
          fReportedOsError = fOutputOsError;
          RaiseErrorStr(FileName, fOutputProblem, fVolumeName, err::kCreateDirError);
          return false;
        }
        if (const int32_t mode = StoredUnixMode(FileAttr); mode >= 0)
          fFolderModes.push_back(
              {fOutputFolder.Root(), fOutputFolder.Relative(), static_cast<uint32_t>(mode), fEntryIndex});
      }
      // A folder has no data to check; make its verdict a pass.
      Engine.Crc.Crc32Register = LocalZipHeader.ZC.CRC32;
      return doOnEnd(32, LocalZipHeader.ZC.CRC32);
    }

    fOutputProblem.clear();
    fOutputOsError = 0;
    if (!Open_OutFile(outFile, FileName, ActualFileName)) {
      if (WriteMethod == TFileAccessMethod::faFile) {
        fReportedOsError = fOutputOsError;
        RaiseErrorStr(FileName, fOutputProblem, fVolumeName, err::kOpenError);
        --Count;
      }
      AdjustProgress(InflateRec.UnpackedSize);
      return false;
    }

    const bool noPassword = Encrypted && PasswordAttemptFailed;
    // The file is closed and judged below all the same; what was written
    // stays on disk.
    RanToEnd([&] {
      if (noPassword) {
        AdjustProgress(InflateRec.UnpackedSize);
        Engine.Crc.Crc32Register = 1;  // matches no stored CRC: the end check fails
      } else {
        // Writers that stream their output leave the local CRC empty; the
        // central record has the real one.
        if (CentralZipHeader.ZC.PackedSize != 0 && LocalZipHeader.ZC.CRC32 == 0)
          LocalZipHeader.ZC.CRC32 = CentralZipHeader.ZC.CRC32;
        ExtractFile(inStream, outFile ? outFile.get() : outStream);
        if (Encrypted && IsWinZipAes(EncryptionMethod)) {
          // WinZip AES entries are vouched for by their authentication code,
          // not by the CRC (AE-2 stores none). The decoders leave the archive
          // right after the ciphertext, where the stored code is.
          const bool authentic = Engine.Aes != nullptr && Engine.Aes->qvxDecryptEnd();
          Engine.Crc.Crc32Register = authentic ? LocalZipHeader.ZC.CRC32 : 1;
        } else {
          Engine.Crc.Finish();
        }
      }
    });

    RanToEnd([&] {
      if (noPassword)
        FileName = ActualFileName;
      else
        CloseAndSetDate(outFile, FileName, LocalZipHeader.ZC.FileDate, fa);
    });
    return doOnEnd(32, LocalZipHeader.ZC.CRC32);
  };
  // Nothing of one entry may stop the run.
  RanToEnd([&] { result = extractEntry(); });
  return result;
}

bool TUnZip::ExtractFile(TStream32*& inStream, TStream32* outStream) {
  Engine.Crc.Reset();
  fEntryOutput = 0;
  fEntryStopped = false;
  fEntryDecoded = true;
  TStream32* target = outStream;
  TStream32* const archive = inStream;
  if (archive != nullptr) archive->ReadFailure = 0;
  try {
    if (inStream != nullptr) DispatchMethod(*inStream, target);
  } catch (const E_RAISE& e) {
    // The engine's own failures (a full disk, say) must reach a person even
    // when the host listens to no error event.
    if (Hooks.ShowMessage)
      Hooks.ShowMessage(e.what());
    else
      std::fprintf(stderr, "%s\n", e.what());
  }
  // The decoders see a failing medium as data that ends early and the CRC
  // check would blame the archive; the entry is not counted, as when its
  // writing fails.
  if (archive != nullptr && archive->ReadFailure != 0) {
    archive->ReadFailure = 0;
    if (Count > 0) --Count;
    RaiseErrorStr(FileName, "", fVolumeName, err::kReadError);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Begin and end of an entry

bool TUnZip::doOnBegin(bool BypassReturnTrue) {
  if (BypassReturnTrue) {
    if (OnBegin) {
      bool ignored = true;
      OnBegin(*this, WritesToFiles() ? FileName : ActualFileName, Count + 1, ignored);
    }
    return true;
  }

  TTimerPause pause(ZipTimer, static_cast<bool>(OnElapsedTime));
  bool extract = true;
  if (OnBegin) {
    if (WritesToFiles() && OnRenameFile) {
      std::string newName = FileName;
      OnRenameFile(*this, FileName, newName);
      if (!newName.empty()) {
        CreateFolderPath(FolderPart(newName));
        FileName = newName;
      }
    }
    OnBegin(*this, WritesToFiles() ? FileName : ActualFileName, Count + 1, extract);
  }

  if (GetCancel() || !extract) return false;
  if (!WritesToFiles() || !OutputNameTaken(FileName)) {
    ++Count;
    return true;
  }

  if (!ConfirmOverwrites) {
    // The existing file is left as it is: a read-only one then fails to open.
    const bool overwrite = OverwriteMode == TOverwriteMode::omOverwrite;
    if (overwrite) ++Count;
    return overwrite;
  }

  const uint32_t firstAttributes = os::GetAttributes(FileName);
  if (!OnFileExists) {
    RaiseErrorStr(FileName, "OnFileExists", fVolumeName, err::kEventNotAssigned);
    OverwriteMode = TOverwriteMode::omSkip;
  } else {
    do {
      std::string newName;
      OnFileExists(*this, FileName, newName, OverwriteMode);
      if (GetCancel()) break;
      if (newName.empty())
        newName = FileName;
      else if (FolderPart(newName).empty())
        newName = FolderPart(FileName) + newName;
      // A new name is a request to write, whatever mode came with it.
      if (OverwriteMode == TOverwriteMode::omSkip && newName != FileName)
        OverwriteMode = TOverwriteMode::omOverwrite;
      if (OverwriteMode == TOverwriteMode::omOverwrite) CreateFolderPath(FolderPart(newName));
      if (SameFileName(newName, FileName)) break;
      FileName = newName;
      if (OverwriteMode == TOverwriteMode::omSkip) break;
    } while (OutputNameTaken(FileName));
  }

  if (!GetCancel() && OverwriteMode != TOverwriteMode::omSkip) {
    if (firstAttributes != UINT32_MAX && (firstAttributes & attr::kSystem) != 0) {
      RaiseErrorStr(FileName, "", fVolumeName, err::kUnsupportedOverwriteAttr);
      return false;
    }
    // Only a plain file: a link's target is not ours to change (the link
    // itself is replaced when the file is made).
    if (os::KindOf(LongName(FileName)) == os::PathKind::File) os::SetAttributes(LongName(FileName), attr::kNormal);
  }

  const bool begin = !GetCancel() && OverwriteMode == TOverwriteMode::omOverwrite && !FileName.empty();
  if (begin) ++Count;
  return begin;
}

bool TUnZip::doOnEnd(uint8_t BitSize, uint32_t CRC) {
  bool pass = false;
  if (!GetCancel()) pass = BitSize == 16 ? Engine.Crc.Matches16(CRC) : Engine.Crc.Matches(CRC);
  // A guard that stopped the entry has said why. Output that misses the
  // declared size fails even with a matching CRC when the size is enforced:
  // the CRC only vouches for what was written.
  const bool stopped = fEntryStopped;
  const bool sizeMissed = pass && fEntryDecoded && DeclaredSizeEnforced() && fEntryOutput != InflateRec.UnpackedSize;
  if (stopped || sizeMissed) pass = false;
  fEntryDecoded = fEntryStopped = false;
  const std::string name = WritesToFiles() ? FileName : ActualFileName;
  // A verified file gets its name only now; one that fails leaves nothing.
  const bool unsettled = !fPendingName.empty() && !SettleOutput(pass, name) && pass;
  if (unsettled) pass = false;
  if (OnEnd) OnEnd(*this, name, pass);
  if (unsettled) {
    // Reported by SettleOutput; the data itself was right.
  } else if (sizeMissed)
    RaiseErrorStr(name,
                  std::to_string(fEntryOutput) + " bytes written, " + std::to_string(fDeclaredUnpackedSize) +
                      " declared",
                  fVolumeName, err::kFileSizeDifferent);
  else if (!pass && !stopped)
    RaiseErrorStr(name, "", fVolumeName, err::kCrcError);
  return pass;
}

// ---------------------------------------------------------------------------
// The output

bool TUnZip::Open_OutFile(std::unique_ptr<TStream32>& Outfile, const std::string& OutName,
                          const std::string& OriginalFilename) {
  if (Encrypted && PasswordAttemptFailed) return true;
  if (OutName.empty()) return false;

  switch (WriteMethod) {
    case TFileAccessMethod::faFile:
    case TFileAccessMethod::faRun: {
      std::string name;
      if (!OpenOutputFolder(OutName, true, name)) return false;
      if (name.empty()) return false;
      // A folder of that name is reported on its own (25215 follows without
      // a detail). Checked first only for verified output, whose temporary
      // file would otherwise be written in vain; a plain create says so itself.
      const auto blockedByFolder = [&] {
        if (fOutputFolder.KindOf(name) != os::PathKind::Folder) return false;
        RaiseErrorStr(OutName, "", "", err::kFileIsDirectory);
        return true;
      };
      if (OutputRules.VerifiedOnly && blockedByFolder()) return false;
      const os::NativeHandle handle =
          OutputRules.VerifiedOnly ? fOutputFolder.CreateTemporary(fPendingName) : fOutputFolder.CreateOutputFile(name);
      if (handle == os::kInvalidHandle) {
        const uint32_t why = os::LastError();
        fPendingName.clear();
        if (!OutputRules.VerifiedOnly && blockedByFolder()) return false;
        switch (fOutputFolder.Failure()) {
          case os::OutputFailure::NameTooLong:
            fOutputProblem = "the name is longer than the system allows";
            break;
          case os::OutputFailure::NotAFile:
            fOutputProblem = "a FIFO, device or socket stands at that name; it is left alone";
            break;
          default:
            fOutputProblem = os::ErrorText(why);
            fOutputOsError = why;
            break;
        }
        return false;
      }
      fOutputName = name;
      Outfile = std::make_unique<TOutputFileStream>(handle);
      return true;
    }

    case TFileAccessMethod::faAppend: {
      const auto open = [&] { return os::OpenExisting(LongName(OutName), os::Access::ReadWrite, os::Share::None); };
      // The folder usually stands already (an earlier entry made it): it is
      // made only when the first open fails, which saves a look-up per file.
      os::NativeHandle handle = open();
      if (handle == os::kInvalidHandle) {
        CreateFolderPath(FolderPart(OutName));
        handle = open();
      }
      auto file = std::make_unique<TOutputFileStream>(handle);
      if (file->Valid()) file->Seek(0, SeekOrigin::End);
      if (file->Valid()) {
        Outfile = std::move(file);
        return true;
      }
      if (os::DirectoryExists(OutName)) RaiseErrorStr(OutName, "", "", err::kFileIsDirectory);
      return false;
    }

    case TFileAccessMethod::faMemoryStream:
    case TFileAccessMethod::faTempStream: {
      TStream32* stream = nullptr;
      TStreamFileList* list = nullptr;
      if (auto* m = std::get_if<TMemoryTarget>(&OutputTarget);
          WriteMethod == TFileAccessMethod::faMemoryStream && m != nullptr && m->Stream != nullptr) {
        stream = m->Stream;
        list = m->Stream;
      } else if (auto* t = std::get_if<TTempTarget>(&OutputTarget);
                 WriteMethod == TFileAccessMethod::faTempStream && t != nullptr && t->Stream != nullptr) {
        stream = t->Stream;
        list = t->Stream;
      }
      if (list == nullptr) return false;
      TStreamHeader header;
      header.Date = LocalZipHeader.ZC.FileDate;
      header.Size = InflateRec.UnpackedSize;
      header.Offset = stream->Position();
      header.FileName = OriginalFilename;
      list->AddItem(header);
      return true;
    }

    case TFileAccessMethod::faUserStream:
      return std::holds_alternative<TUserStreamTarget>(OutputTarget) &&
             std::get<TUserStreamTarget>(OutputTarget).Stream != nullptr;

    case TFileAccessMethod::faVerify:
      Outfile.reset();
      return true;

    default:
      return true;
  }
}

void TUnZip::CloseAndSetDate(std::unique_ptr<TStream32>& Outfile, const std::string& OutName, uint32_t dt,
                             uint32_t fa) {
  if (!WritesToFiles()) {
    FileName = ActualFileName;
    return;
  }
  const uint32_t date = GetDateTime(dt);

  // Date, mode and attributes go on through the handle we wrote with: by
  // name, a link swapped in meanwhile would carry them to another file.
  bool closed = true;
  if (auto* file = dynamic_cast<TOutputFileStream*>(Outfile.get())) {
    if (file->Valid()) {
      const os::NativeHandle h = file->Handle();
      os::SetHandleDosTime(h, date);
      if (const int32_t mode = StoredUnixMode(fa); mode >= 0) {
        os::SetHandleMode(h, static_cast<uint32_t>(mode));
      } else if (RestoreFileAttr && fa != attr::kArchive) {
#ifdef _WIN32
        os::SetHandleAttributes(h, fa);
#else
        // Here only read-only has a meaning; the rest of the DOS bits are
        // not ours to apply.
        os::SetHandleAttributes(h, fa & attr::kReadOnly);
#endif
      }
    }
    closed = file->Close();
  }
  Outfile.reset();

  if (!closed) {
    // The last writes may never have reached the disk: the entry is not
    // counted as extracted, as when a write fails.
    if (Count > 0) --Count;
    RaiseErrorStr(OutName, "", fVolumeName, err::kCloseError);
  }
}

uint32_t TUnZip::GetDateTime(uint32_t dt) const {
  switch (DateAttribute) {
    case TDateAttribute::daSysDate:
      return os::CurrentDosTime();
    case TDateAttribute::daMaxFileDate:
      return static_cast<uint32_t>(fMaxAge);
    case TDateAttribute::daFileDate:
      break;
  }
  return dt;
}

void TUnZip::SplitOutputPath(const std::string& Path, std::string& Root, std::string& Folder,
                             std::string& Name) const {
  std::string base = WithTrailingBackslash(fExtractDir);
  if (!base.empty() && !IsRooted(base)) base = WithTrailingBackslash(os::FullPath(base));
  std::string rest;
  if (!base.empty() && Path.size() >= base.size() && Path.compare(0, base.size(), base) == 0) {
    Root = base;
    rest = Path.substr(base.size());
  } else {
    // A name a handler chose outside the extraction folder: the handler
    // vouches for its folder.
    Root = FolderPart(Path);
    rest = Path.substr(Root.size());
    if (Root.empty()) Root = WithTrailingBackslash(os::CurrentDirectory());
  }
  Folder = FolderPart(rest);
  Name = rest.substr(Folder.size());
}

bool TUnZip::OpenOutputFolder(const std::string& Path, bool Create, std::string& Name) {
  std::string root;
  std::string folder;
  SplitOutputPath(Path, root, folder, Name);
  // Entries of one folder mostly follow each other: one walk serves them all.
  std::string key = root;
  key += '\n';
  key += folder;
  if (fOutputFolder.IsOpen() && key == fOutputFolderKey) return true;
  fOutputFolderKey.clear();
  os::OutputRules rules;
  rules.FollowFolderLinks = OutputRules.FollowFolderLinks;
  // The root stays open for the run, so each folder is one step from it
  // rather than a walk from the root's name.
  if (!fOutputRoot.IsOpen() || root != fOutputRootKey) {
    fOutputRootKey.clear();
    if (fOutputRoot.Open(root, "", Create, rules)) fOutputRootKey = root;
  }
  const bool opened = fOutputRoot.IsOpen() ? fOutputFolder.Open(fOutputRoot, folder, Create, rules)
                                           : fOutputFolder.Open(root, folder, Create, rules);
  if (opened) {
    fOutputFolderKey = std::move(key);
    return true;
  }
  switch (fOutputFolder.Failure()) {
    case os::OutputFailure::FolderLink:
      ++fFolderLinksRefused;
      fOutputProblem = "the folder " + ShownBelowRoot(fOutputFolder.FailedAt()) + " is a link, which is not followed";
      break;
    case os::OutputFailure::NameTooLong:
      fOutputProblem = "the path is longer than the system allows";
      break;
    default:
      fOutputOsError = os::LastError();
      fOutputProblem = os::ErrorText(fOutputOsError);
      break;
  }
  return false;
}

bool TUnZip::SettleOutput(bool Pass, const std::string& OutName) {
  const std::string temporary = std::move(fPendingName);
  fPendingName.clear();
  if (Pass && fOutputFolder.Rename(temporary, fOutputName)) return true;
  const uint32_t why = os::LastError();
  fOutputFolder.Remove(temporary);
  // Either way no file of this entry is left: it is not counted.
  if (Count > 0) --Count;
  if (!Pass) return true;
  fReportedOsError = why;
  RaiseErrorStr(OutName,
                fOutputFolder.Failure() == os::OutputFailure::NameTooLong ? "the name is longer than the system allows"
                                                                           : os::ErrorText(why),
                fVolumeName, err::kCreateFileError);
  return false;
}

void TUnZip::ApplyFolderModeList(std::vector<TFolderMode>& Modes, bool FollowFolderLinks) {
  // Deepest last in the archive, so first here: a folder that loses its
  // write or search bit must not stop the ones below it from being reached.
  os::OutputRules rules;
  rules.FollowFolderLinks = FollowFolderLinks;
  for (auto it = Modes.rbegin(); it != Modes.rend(); ++it) {
    os::OutputFolder folder;
    if (folder.Open(it->Root, it->Folder, false, rules)) folder.SetMode(it->Mode);
  }
  Modes.clear();
}

void TUnZip::ApplyFolderModes() { ApplyFolderModeList(fFolderModes, OutputRules.FollowFolderLinks); }

void ApplySharedFolderModes(const std::vector<TUnZip*>& Components) {
  std::vector<TUnZip::TFolderMode> modes;
  bool follow = false;
  for (TUnZip* zip : Components) {
    modes.insert(modes.end(), zip->fFolderModes.begin(), zip->fFolderModes.end());
    zip->fFolderModes.clear();
    follow = follow || zip->OutputRules.FollowFolderLinks;
  }
  std::stable_sort(modes.begin(), modes.end(),
                   [](const TUnZip::TFolderMode& a, const TUnZip::TFolderMode& b) { return a.Index < b.Index; });
  TUnZip::ApplyFolderModeList(modes, follow);
}

int32_t TUnZip::StoredUnixMode(uint32_t FileAttr) const {
#ifdef _WIN32
  (void)FileAttr;
  return -1;
#else
  if (!OutputRules.RestoreUnixModes || CentralZipHeader.HostSystem() != kHostUnix) return -1;
  const uint32_t mode = FileAttr >> 16;
  const uint32_t type = mode & 0170000u;
  // Links, FIFOs, devices and sockets come out as plain files with their
  // data; they keep the mode a new file gets.
  constexpr uint32_t kRegular = 0100000u;
  constexpr uint32_t kFolder = 0040000u;
  if (mode == 0 || (type != 0 && type != kRegular && type != kFolder)) return -1;
  return static_cast<int32_t>(mode & 0777u);
#endif
}

bool TUnZip::CreateFolderPath(const std::string& Folder) {
  if (os::DirectoryExists(Folder)) return true;
  os::CriticalErrorsSilenced silenced;
  const std::string full = WithTrailingBackslash(os::FullPath(Folder));
  // The part before the first separator is a drive or the root: never ours to make.
  const size_t first = full.find('\\');
  if (first == std::string::npos) return os::DirectoryExists(full);
  for (size_t pos = full.find('\\', first + 1); pos != std::string::npos; pos = full.find('\\', pos + 1)) {
    const std::string prefix = full.substr(0, pos);
    if (!os::DirectoryExists(prefix)) os::CreateDirectory(prefix);
  }
  return os::DirectoryExists(full);
}

}  // namespace vt
