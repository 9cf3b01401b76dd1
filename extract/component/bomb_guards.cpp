// The defences against zip bombs (TUnZip::Guards): limits on what
// entries write, checked in the block writer that all entry data passes, and
// the layout test over the listed entries before a run extracts anything
// (data past the end of the archive, shared, or running into the directory).
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "unzip.h"
#include "volume_stream.h"

namespace vt {
namespace {

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

int64_t SaturatingProduct(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  return a > kNoLimit / b ? kNoLimit : a * b;
}

int64_t SaturatingSum(int64_t a, int64_t b) { return b > 0 && a > kNoLimit - b ? kNoLimit : a + b; }

}  // namespace

bool TUnZip::DeclaredSizeEnforced() const {
  return Guards.EnforceDeclaredSize || WriteMethod == TFileAccessMethod::faPointer;
}

uint32_t TUnZip::ExtractWriteBlock(TStream32*& f, void* Buf, bool isEncrypted, uint8_t size,
                                   uint32_t count, TDataType WriteType) {
  if (WriteType != TDataType::dtData || count == 0)
    return TZipCommon::ExtractWriteBlock(f, Buf, isEncrypted, size, count, WriteType);
  // Once a guard has stopped the entry, nothing more of it goes out.
  if (fEntryStopped) return count;

  int64_t allowed = count;
  std::string why;
  bool endsRun = false;
  if (DeclaredSizeEnforced()) {
    const int64_t room = std::max<int64_t>(InflateRec.UnpackedSize - fEntryOutput, 0);
    if (allowed > room) {
      allowed = room;
      why = "more than the declared " + std::to_string(std::max<int64_t>(InflateRec.UnpackedSize, 0)) + " bytes";
    }
  }
  if (Guards.MaxRatio > 0) {
    const int64_t most = SaturatingProduct(Guards.MaxRatio, std::max<int64_t>(InflateRec.PackedSize, 1));
    const int64_t room = std::max<int64_t>(most - fEntryOutput, 0);
    if (allowed > room) {
      allowed = room;
      why = "more than " + std::to_string(Guards.MaxRatio) + " times its compressed size";
    }
  }
  if (Guards.MaxTotalSize > 0) {
    const int64_t room = std::max<int64_t>(Guards.MaxTotalSize - fRunOutput, 0);
    if (allowed > room) {
      allowed = room;
      why = "the run's output would pass " + std::to_string(Guards.MaxTotalSize) + " bytes";
      endsRun = true;
    }
  }

  const uint32_t written =
      allowed > 0
          ? TZipCommon::ExtractWriteBlock(f, Buf, isEncrypted, size, static_cast<uint32_t>(allowed), WriteType)
          : 0;
  fEntryOutput = SaturatingSum(fEntryOutput, written);
  fRunOutput = SaturatingSum(fRunOutput, written);
  if (allowed == count) return written;

  fEntryStopped = true;
  fRunStopped = fRunStopped || endsRun;
  RaiseErrorStr(WritesToFiles() ? FileName : ActualFileName, why, fVolumeName, err::kMaxFileSizeExceeded);
  // The short count ends the decoder; the entry's verdict comes as for any
  // entry that ended early.
  return written;
}

bool TUnZip::EntriesOverlap() {
  const bool multiVolume = fArcType == TArcType::atZipDS || fArcType == TArcType::atZipMV;
  const bool inSet = multiVolume && fLastDisk > 0;
  // Without its last volume's end record a set's places say nothing checkable.
  if (HeaderList == nullptr || (multiVolume && !inSet)) return false;

  // A set's places are (disk, offset) pairs in the set stream's spacing. With
  // every volume's length known they become places in the set's bytes end to
  // end, and the checks below are those of one file. Without (a volume not
  // there yet, disks not in the drive) they stay in the stream's spacing,
  // where an entry's data running past its volume's end runs into room no
  // other volume uses: entries sharing bytes within one volume still collide,
  // none collide that do not, and nothing is said of the set's end. The local
  // header's name and extra field are not read here, so the data is taken to
  // start right after a header with none: a lower bound on where it ends.
  std::vector<int64_t> bases;
  int64_t setSize = 0;
  const bool measured = inSet && MeasureVolumes(bases, setSize);
  const auto place = [&](int64_t at) {
    if (!measured) return at;
    const uint32_t disk = TVolumeSetStream::DiskOf(at);
    // A disk past the last one lies past the end of the set.
    return disk < bases.size() ? bases[disk] + at % TVolumeSetStream::kDiskStride : setSize + 1;
  };
  const int64_t end = measured ? setSize : fEndOffset;
  const int64_t directory = inSet ? place(fOffsetStart) : fOffsetStart;

  struct TExtent {
    int64_t Start;
    int64_t End;  // after the entry's data
    uint32_t Index;
  };
  const auto name = [this](uint32_t i) -> const std::string& { return fCentralExtras[i].Name; };
  std::vector<TExtent> extents;
  extents.reserve(HeaderList->FileCount);
  for (uint32_t i = 0; i < HeaderList->FileCount && i < fCentralExtras.size(); ++i) {
    const TUnBaseFileInfo& info = HeaderList->FileLocationData(i);
    const uint64_t packed = fCentralExtras[i].PackedSize;
    // A size that runs past the end of the archive says nothing about where
    // the entry's data ends; it is reported as what it is, before it could
    // pass for an overlap with whatever follows.
    const int64_t start = place(info.OffsetOfLocalHeader);
    const int64_t dataStart = inSet ? start + static_cast<int64_t>(TLocal::kSize) : info.OffsetToData;
    const int64_t room = std::max<int64_t>(end - dataStart, 0);
    if ((!inSet || measured) && packed > static_cast<uint64_t>(room)) {
      RaiseErrorStr(name(i),
                    std::to_string(packed) + " bytes of data declared, " + std::to_string(room) +
                        " left in the archive after its header",
                    fVolumeName, err::kDataPastEnd);
      return true;
    }
    if (inSet && packed > static_cast<uint64_t>(TVolumeSetStream::kDiskStride)) continue;
    extents.push_back({start, dataStart + static_cast<int64_t>(packed), i});
  }
  std::sort(extents.begin(), extents.end(), [](const TExtent& a, const TExtent& b) {
    return a.Start != b.Start ? a.Start < b.Start : a.Index < b.Index;
  });

  // The entry reaching furthest so far: a later one starting before its end
  // shares its bytes, however many entries lie between them.
  const TExtent* furthest = nullptr;
  for (const TExtent& e : extents) {
    if (furthest != nullptr && e.Start < furthest->End) {
      RaiseErrorStr(name(e.Index), "its data overlaps that of " + name(furthest->Index), fVolumeName,
                    err::kSharedData);
      return true;
    }
    if (furthest == nullptr || e.End > furthest->End) furthest = &e;
  }
  if (furthest != nullptr && directory >= 0 && furthest->End > directory) {
    RaiseErrorStr(name(furthest->Index),
                  "its data ends " + std::to_string(furthest->End - directory) +
                      " bytes into the central directory",
                  fVolumeName, err::kDataIntoDirectory);
    return true;
  }
  return false;
}

}  // namespace vt
