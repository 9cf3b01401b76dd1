// Split and spanned sets: which file or disk holds each volume, and asking
// the host for the ones that are not where they should be.
//
// A split set (zip -s) is name.z01, name.z02, ..., name.zip, the last one
// holding the end record and usually the directory. A spanned set has one
// file of the same name on each of several removable disks labelled
// "PKBACK# 001", "PKBACK# 002", ... The run reads either through one
// TVolumeSetStream, which calls OpenVolume whenever a read moves into
// another volume; everything above the stream reads the set as one archive.

#include <cctype>
#include <string>
#include <vector>

#include "streams.h"
#include "unzip.h"
#include "volume_stream.h"

namespace vt {

namespace {

// "name.z07" -> 7, "NAME.Z12" -> 12; 0 when the name is no such volume.
uint32_t SplitVolumeNumber(const std::string& Name, size_t& ExtensionAt) {
  const size_t dot = Name.rfind('.');
  if (dot == std::string::npos || Name.find_first_of("\\/", dot) != std::string::npos) return 0;
  if (Name.size() < dot + 4 || (Name[dot + 1] != 'z' && Name[dot + 1] != 'Z')) return 0;
  uint32_t number = 0;
  for (size_t i = dot + 2; i < Name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(Name[i])) || number > 65535) return 0;
    number = number * 10 + static_cast<uint32_t>(Name[i] - '0');
  }
  ExtensionAt = dot;
  return number;
}

// The disk number a spanned set's label carries ("PKBACK# 003" -> 3); 0 for
// a label of such a set without a number, -1 for any other label.
int SpannedDiskNumber(const std::string& Label) {
  std::string word = Label.substr(0, Label.find(' '));
  // ASCII only: a label is compared as the disk shows it, whatever the locale.
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (word != "PKBACK#") return -1;
  int number = 0;
  for (size_t i = word.size(); i < Label.size(); ++i) {
    const char c = Label[i];
    if (c == ' ') continue;
    if (!std::isdigit(static_cast<unsigned char>(c)) || number > 65535) return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

std::string SplitSetLastVolumeName(const std::string& AnyVolume) {
  size_t dot = 0;
  if (SplitVolumeNumber(AnyVolume, dot) == 0) return {};
  // The last volume's letters follow the others': NAME.Z01 goes with NAME.ZIP.
  return AnyVolume.substr(0, dot) + (AnyVolume[dot + 1] == 'Z' ? ".ZIP" : ".zip");
}

std::string SplitSetLastVolume(const std::string& AnyVolume) {
  const std::string last = SplitSetLastVolumeName(AnyVolume);
  if (last.empty()) return AnyVolume;
  if (os::FileExists(last)) return last;
  // Either letter case will do when the expected one is not there.
  std::string other = last;
  const size_t dot = other.size() - 4;
  other.replace(dot, 4, other[dot + 1] == 'Z' ? ".zip" : ".ZIP");
  return os::FileExists(other) ? other : AnyVolume;
}

bool IsSpannedDiskLabel(const std::string& Label) { return SpannedDiskNumber(Label) >= 0; }

std::string TUnZip::VolumeFileName(uint32_t Disk) const {
  if (Disk >= fLastDisk) return ArchiveFile;
  const size_t dot = ArchiveFile.rfind('.');
  const bool hasExtension = dot != std::string::npos && ArchiveFile.find('\\', dot) == std::string::npos;
  const std::string stem = hasExtension ? ArchiveFile.substr(0, dot) : ArchiveFile;
  // The volumes' letter follows the last volume's: NAME.ZIP goes with NAME.Z01.
  const bool upper = hasExtension && dot + 1 < ArchiveFile.size() && ArchiveFile[dot + 1] == 'Z';
  std::string number = std::to_string(Disk + 1);
  if (number.size() < 2) number.insert(0, 1, '0');
  return stem + (upper ? ".Z" : ".z") + number;
}

std::vector<std::string> ArchivePieces(const std::string& AnyPiece) {
  const size_t dot = AnyPiece.rfind('.');
  if (dot == std::string::npos || AnyPiece.size() - dot != 4) return {};
  for (size_t i = dot + 1; i < AnyPiece.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(AnyPiece[i]))) return {};
  const std::string stem = AnyPiece.substr(0, dot + 1);
  std::vector<std::string> pieces;
  for (int number = 1; number <= 999; ++number) {
    std::string name = std::to_string(number);
    name = stem + std::string(3 - name.size(), '0') + name;
    if (!os::FileExists(name)) break;
    pieces.push_back(name);
  }
  // One piece alone is an archive that happens to be numbered.
  if (pieces.size() < 2) pieces.clear();
  return pieces;
}

std::unique_ptr<TStream32> TDecompressClass::OpenArchiveStream() {
  if (!fPieces.empty()) {
    auto pieces = std::make_unique<TPiecesStream>(fPieces);
    if (!pieces->Valid()) return nullptr;
    return pieces;
  }
  auto stream = std::make_unique<TCachedFileStream32>(ArchiveFile, kModeReadDenyWrite);
  if (!stream->Valid()) return nullptr;
  return stream;
}

std::unique_ptr<TStream32> TUnZip::OpenArchiveStream() {
  const bool spanned = fArcType == TArcType::atZipDS;
  if (spanned && fLastDisk == 0 && !AskForLastDisk()) return nullptr;
  // A spanned set starts on its last disk, which may have left the drive
  // since the archive was assigned.
  std::unique_ptr<TStream32> archive =
      spanned ? OpenSpannedDisk(fLastDisk) : TDecompressClass::OpenArchiveStream();
  if (!archive || fLastDisk == 0 || (fArcType != TArcType::atZipMV && !spanned)) return archive;
  fVolumeFiles.clear();
  fVolumeFiles[fLastDisk] = ArchiveFile;
  return std::make_unique<TVolumeSetStream>(fLastDisk, std::move(archive),
                                            [this](uint32_t Disk) { return OpenVolume(Disk); });
}

std::unique_ptr<TStream32> TUnZip::OpenVolume(uint32_t Disk) {
  if (GetCancel()) return nullptr;
  std::unique_ptr<TStream32> volume;
  // Called from inside a decoder's read: a handler's exception must not
  // unwind through it. It ends the run, as it would anywhere else.
  try {
    volume = fArcType == TArcType::atZipDS ? OpenSpannedDisk(Disk) : OpenSplitVolume(Disk);
  } catch (...) {
    *pCancel = true;
    return nullptr;
  }
  if (volume) fVolNum = static_cast<int32_t>(Disk);
  return volume;
}

std::unique_ptr<TStream32> TUnZip::OpenSplitVolume(uint32_t Disk) {
  const auto known = fVolumeFiles.find(Disk);
  std::string name = known != fVolumeFiles.end() ? known->second : VolumeFileName(Disk);
  if (OnNextVolume) {
    // The host hears of every move to another volume and may point it
    // elsewhere; a file that is not there is asked for again.
    bool cancel = false;
    for (;;) {
      OnNextVolume(*this, name, static_cast<int32_t>(Disk + 1), os::FileExists(name), cancel);
      if (cancel) {
        SetCancel(true);
        return nullptr;
      }
      if (os::FileExists(name)) break;
    }
  } else if (!os::FileExists(name)) {
    // Without a handler there is nobody to ask; a volume that is where it
    // belongs needs no asking.
    RaiseErrorStr(FileName, "OnNextVolume", name, err::kEventNotAssigned);
    *pCancel = true;
    return nullptr;
  }
  auto stream = std::make_unique<TCachedFileStream32>(name, kModeReadDenyWrite);
  if (!stream->Valid()) {
    RaiseErrorStr(name, "", name, err::kOpenError);
    *pCancel = true;
    return nullptr;
  }
  fVolumeFiles[Disk] = name;
  fVolumeName = name;
  return stream;
}

std::unique_ptr<TStream32> TUnZip::OpenSpannedDisk(uint32_t Disk) {
  for (;;) {
    const os::DriveInfo drive = os::DriveOf(ArchiveFile);
    if (drive.Readable && SpannedDiskNumber(drive.Label) == static_cast<int>(Disk + 1) &&
        os::FileExists(ArchiveFile)) {
      auto stream = std::make_unique<TCachedFileStream32>(ArchiveFile, kModeReadDenyWrite);
      if (stream->Valid()) {
        fVolumeName = ArchiveFile;
        return stream;
      }
    }
    if (!drive.Readable) RaiseErrorStr(drive.Root.empty() ? ArchiveFile : drive.Root, "", "", err::kNotAccessible);
    // The first and the last disk have events of their own; the others are
    // asked for by number.
    bool cancel = true;
    bool asked = true;
    std::string event;
    if (Disk == fLastDisk) {
      event = "OnGetZipLastDisk";
      if (OnGetZipLastDisk) OnGetZipLastDisk(*this, cancel); else asked = false;
    } else if (Disk == 0) {
      event = "OnGetZipFirstDisk";
      if (OnGetZipFirstDisk) OnGetZipFirstDisk(*this, cancel); else asked = false;
    } else {
      event = "OnGetZipNextDisk";
      if (OnGetZipNextDisk) OnGetZipNextDisk(*this, std::to_string(Disk + 1), cancel); else asked = false;
    }
    if (!asked) {
      RaiseErrorStr(FileName, event, ArchiveFile, err::kEventNotAssigned);
      *pCancel = true;
      return nullptr;
    }
    if (cancel) {
      SetCancel(true);
      return nullptr;
    }
  }
}

bool TUnZip::MeasureVolumes(std::vector<int64_t>& Bases, int64_t& Total) {
  Bases.clear();
  Total = 0;
  // Disks other than the one in the drive cannot be measured.
  if (fArcType != TArcType::atZipMV || fLastDisk == 0) return false;
  for (uint32_t disk = 0; disk <= fLastDisk; ++disk) {
    const auto known = fVolumeFiles.find(disk);
    TCachedFileStream32 volume(known != fVolumeFiles.end() ? known->second : VolumeFileName(disk), kModeReadShareAll);
    if (!volume.Valid()) return false;
    Bases.push_back(Total);
    Total += volume.GetSize();
  }
  return true;
}

bool TUnZip::AskForLastDisk() {
  for (;;) {
    const os::DriveInfo drive = os::DriveOf(ArchiveFile);
    if (drive.Readable && os::FileExists(ArchiveFile)) {
      TCachedFileStream32 stream(ArchiveFile, kModeReadShareAll);
      if (stream.Valid()) {
        const TArcType kind = GetArcType(stream);
        if (fLastDisk > 0) {
          fArcType = kind;
          return true;
        }
      }
    }
    if (!drive.Readable) RaiseErrorStr(drive.Root.empty() ? ArchiveFile : drive.Root, "", "", err::kNotAccessible);
    if (!OnGetZipLastDisk) {
      RaiseErrorStr(FileName, "OnGetZipLastDisk", ArchiveFile, err::kEventNotAssigned);
      *pCancel = true;
      return false;
    }
    bool cancel = true;
    OnGetZipLastDisk(*this, cancel);
    if (cancel) {
      SetCancel(true);
      return false;
    }
  }
}

}  // namespace vt
