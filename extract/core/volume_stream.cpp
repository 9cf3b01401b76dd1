#include "volume_stream.h"

#include <algorithm>
#include <utility>

namespace vt {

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
    if (volume_->Seek(offset, SeekOrigin::Begin) != offset) break;
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Count - done), volume_size_ - offset));
    const size_t got = volume_->Read(out + done, want);
    done += got;
    pos_ += static_cast<int64_t>(got);
    if (got < want) {
      if (volume_->ReadFailure != 0) ReadFailure = volume_->ReadFailure;
      break;
    }
  }
  return done;
}

size_t TVolumeSetStream::Write(const void*, size_t) { return 0; }

int64_t TVolumeSetStream::Seek(int64_t Offset, SeekOrigin Origin) {
  int64_t base = 0;
  switch (Origin) {
    case SeekOrigin::Begin:
      break;
    case SeekOrigin::Current:
      base = pos_;
      break;
    case SeekOrigin::End:
      base = GetSize();
      break;
  }
  const int64_t target = base + Offset;
  if (target < 0) return -1;
  pos_ = target;
  return pos_;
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
    const int64_t offset = pos_ - starts_[index];
    if (open_->Seek(offset, SeekOrigin::Begin) != offset) break;
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(Count - done), end - pos_));
    const size_t got = open_->Read(out + done, want);
    done += got;
    pos_ += static_cast<int64_t>(got);
    if (got < want) {
      if (open_->ReadFailure != 0) ReadFailure = open_->ReadFailure;
      break;
    }
  }
  return done;
}

size_t TPiecesStream::Write(const void*, size_t) { return 0; }

int64_t TPiecesStream::Seek(int64_t Offset, SeekOrigin Origin) {
  const int64_t base = Origin == SeekOrigin::Begin ? 0 : Origin == SeekOrigin::Current ? pos_ : size_;
  if (base + Offset < 0) return -1;
  pos_ = base + Offset;
  return pos_;
}

}  // namespace vt
