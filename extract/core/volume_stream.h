// An archive split into volumes, read as one stream.
//
// A split or spanned set places every record by (disk, offset within that
// disk's file), and an entry's data runs on from the end of one volume into
// the next. This stream gives every disk its own stretch of positions,
// disk d starting at d * kDiskStride, so that the directory's (disk, offset)
// pairs become positions without knowing how long the earlier volumes are.
// A position past the end of a volume's bytes is the same byte counted on
// into the volumes after it: a read that runs off one volume goes on in the
// next, and "position + length" from any record stays right across volume
// ends. That is what lets every reader above (the directory reader, the entry
// loops, each decoder's refill, the stored copy) stay unaware of volumes.
//
// Exactly one volume is open at a time, as on a drive that holds one disk.
// Which file (or disk) holds volume d is the host's business: the stream asks
// through OpenVolume whenever it needs another one, and a host that cannot
// or will not give it ends the read there (Failed() says so).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "streams.h"

namespace vt {

class TVolumeSetStream : public TStream32 {
 public:
  // Far beyond any volume (a volume's offsets are 32-bit, or 48-bit with
  // Zip64), and 65536 disks still fit 64 bits.
  static constexpr int64_t kDiskStride = int64_t{1} << 40;
  // The last disk a position can stand for with room to spare; a Zip64 end
  // record can claim 32-bit disk numbers, which no set that exists comes near
  // and whose positions would not fit.
  static constexpr uint32_t kMaxDisk = (uint32_t{1} << 22) - 1;
  // Opens volume Disk (0-based); nullptr when it cannot be had.
  using TOpenVolume = std::function<std::unique_ptr<TStream32>(uint32_t Disk)>;

  // LastVolume is the open last volume (disk LastDisk), which holds the end
  // record; the run starts there.
  TVolumeSetStream(uint32_t LastDisk, std::unique_ptr<TStream32> LastVolume, TOpenVolume OpenVolume);

  static int64_t Address(uint32_t Disk, int64_t Offset) { return static_cast<int64_t>(Disk) * kDiskStride + Offset; }
  static uint32_t DiskOf(int64_t Position) { return static_cast<uint32_t>(Position / kDiskStride); }

  int64_t GetSize() override;
  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void* Buffer, size_t Count) override;
  int64_t Seek(int64_t Offset, SeekOrigin Origin) override;

  uint32_t LastDisk() const { return last_disk_; }
  // The disk whose volume is open now.
  uint32_t CurrentDisk() const { return disk_; }
  // A volume was needed and not given since the last ClearFailed().
  bool Failed() const { return failed_; }
  void ClearFailed() { failed_ = false; }

 private:
  // Makes Disk's volume the open one; false when it cannot be had.
  bool Show(uint32_t Disk);

  uint32_t last_disk_;
  TOpenVolume open_volume_;
  std::unique_ptr<TStream32> volume_;
  uint32_t disk_;
  int64_t volume_size_ = 0;
  int64_t last_size_ = 0;
  int64_t pos_ = 0;
  bool failed_ = false;
};

// One archive cut into pieces by bytes alone (7-Zip's name.zip.001,
// name.zip.002, ...): unlike a split set, its records know nothing of the
// cut, so the pieces are simply read one after the other. Every piece's
// length is taken when the stream is made; one piece is open at a time.
class TPiecesStream : public TStream32 {
 public:
  // Pieces in order; the names as the OS layer takes them.
  explicit TPiecesStream(std::vector<std::string> Pieces);

  // Whether every piece could be opened and measured.
  bool Valid() const { return valid_; }
  int64_t GetSize() override { return size_; }
  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void* Buffer, size_t Count) override;
  int64_t Seek(int64_t Offset, SeekOrigin Origin) override;

 private:
  std::vector<std::string> pieces_;
  std::vector<int64_t> starts_;  // where each piece begins in the whole
  std::unique_ptr<TStream32> open_;
  size_t open_index_ = 0;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  bool valid_ = true;
};

}  // namespace vt
