#include "volume_stream.h"

#include <algorithm>
#include <utility>

namespace vt {

namespace {

// Reads up to Want bytes of one file of a set at Offset; a short read keeps
// the file's failure code, if any, in Failure.
size_t ReadPart(TStream32& Part, int64_t Offset, uint8_t* Out, size_t Want, uint32_t& Failure) {
  if (Part.Seek(Offset, SeekOrigin::Begin) != Offset) return 0;
  const size_t got = Part.Read(Out, Want);
  if (got < Want && Part.ReadFailure != 0) Failure = Part.ReadFailure;
  return got;
}

// Where a whole stream over several files stands after a seek; -1 before its start.
int64_t SeekTarget(int64_t Position, int64_t Size, int64_t Offset, SeekOrigin Origin) {
  const int64_t base = Origin == SeekOrigin::Begin ? 0 : Origin == SeekOrigin::Current ? Position : Size;
  return base + Offset < 0 ? -1 : base + Offset;
}

}  // namespace

TVolumeSetStream::TVolumeSetStream(uint32_t LastDisk, std::unique_ptr<TStream32> LastVolume, TOpenVolume OpenVolume)
    : last_disk_(LastDisk), open_volume_(std::move(OpenVolume)), volume_(std::move(LastVolume)), disk_(LastDisk) {
  volume_size_ = last_size_ = volume_ ? volume_->GetSize() : 0;
}

int64_t TVolumeSetStream::GetSize() { return Address(last_disk_, last_size_); }

bool TVolumeSetStream::Show(uint32_t Disk) {
  if (volume_ && disk_ == Disk) return true;
  // One volume at a time: the drive of a spanned set holds one disk, and the
  // host may ask for the next file while the last one is closed.
  volume_.reset();
  std::unique_ptr<TStream32> next = open_volume_ ? open_volume_(Disk) : nullptr;
  if (!next) {
    failed_ = true;
    return false;
  }
  volume_ = std::move(next);
  disk_ = Disk;
  volume_size_ = volume_->GetSize();
  if (Disk == last_disk_) last_size_ = volume_size_;
  return true;
}

size_t TVolumeSetStream::Read(void* Buffer, size_t Count) {
  auto* out = static_cast<uint8_t*>(Buffer);
  size_t done = 0;
  while (done < Count) {
    uint32_t disk = DiskOf(pos_);
    const int64_t offset = pos_ - Address(disk, 0);
    if (disk > last_disk_) break;
    if (!Show(disk)) break;
    if (offset >= volume_size_) {
      // Counted on into the next volume.
      if (disk == last_disk_) break;
      pos_ = Address(disk + 1, offset - volume_size_);
      continue;
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Count - done), volume_size_ - offset));
    const size_t got = ReadPart(*volume_, offset, out + done, want, ReadFailure);
    done += got;
    pos_ += static_cast<int64_t>(got);
    if (got < want) break;
  }
  return done;
}

size_t TVolumeSetStream::Write(const void*, size_t) { return 0; }

int64_t TVolumeSetStream::Seek(int64_t Offset, SeekOrigin Origin) {
  const int64_t target = SeekTarget(pos_, GetSize(), Offset, Origin);
  if (target >= 0) pos_ = target;
  return target;
}

TPiecesStream::TPiecesStream(std::vector<std::string> Pieces) : pieces_(std::move(Pieces)) {
  for (const std::string& piece : pieces_) {
    TCachedFileStream32 file(piece, kModeReadDenyWrite);
    valid_ = valid_ && file.Valid();
    starts_.push_back(size_);
    if (file.Valid()) size_ += file.GetSize();
  }
  valid_ = valid_ && !pieces_.empty();
}

size_t TPiecesStream::Read(void* Buffer, size_t Count) {
  auto* out = static_cast<uint8_t*>(Buffer);
  size_t done = 0;
  while (done < Count && pos_ < size_) {
    // The last piece that begins at or before the position holds it.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), pos_);
    const auto index = static_cast<size_t>(after - starts_.begin()) - 1;
    const int64_t end = index + 1 < starts_.size() ? starts_[index + 1] : size_;
    if (!open_ || open_index_ != index) {
      open_.reset();
      auto file = std::make_unique<TCachedFileStream32>(pieces_[index], kModeReadDenyWrite);
      if (!file->Valid()) break;
      open_ = std::move(file);
      open_index_ = index;
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Count - done), end - pos_));
    const size_t got = ReadPart(*open_, pos_ - starts_[index], out + done, want, ReadFailure);
    done += got;
    pos_ += static_cast<int64_t>(got);
    if (got < want) break;
  }
  return done;
}

size_t TPiecesStream::Write(const void*, size_t) { return 0; }

int64_t TPiecesStream::Seek(int64_t Offset, SeekOrigin Origin) {
  const int64_t target = SeekTarget(pos_, size_, Offset, Origin);
  if (target >= 0) pos_ = target;
  return target;
}

}  // namespace vt
