// The ZIP records the engine reads, their signatures, the entry record the
// decoders read and the list of entries one extraction run builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "byte_order.h"

namespace vt {

// Signatures as read (little-endian 32-bit). Besides the standard "PK" form the
// engine knows three variants: M (plain) and the header-encrypted L and N.
namespace sig {
constexpr uint32_t kLocalK = 0x04034B50, kLocalM = 0x04034D50, kLocalL = 0x04034C50, kLocalN = 0x04034E50;
constexpr uint32_t kCentralK = 0x02014B50, kCentralM = 0x02014D50, kCentralL = 0x02014C50,
                   kCentralN = 0x02014E50;
// The end record's M and N forms sit 0x1000 above its K and L forms.
constexpr uint32_t kEndK = 0x06054B50, kEndM = 0x06055B50, kEndL = 0x06054C50, kEndN = 0x06055C50;
constexpr uint32_t kZip64Locator = 0x07064B50;
constexpr uint32_t kZip64End = 0x06064B50;
constexpr uint32_t kSpanMarker = 0x08074B50;
}  // namespace sig

enum class THeaderType : uint8_t { htLocal, htCentral, htEnding, htLocator, htEnding64, htSfx, htNone };

// A set of THeaderType values.
class THeaderTypeState {
 public:
  constexpr THeaderTypeState() = default;
  constexpr THeaderTypeState(std::initializer_list<THeaderType> types) {
    for (auto t : types) Include(t);
  }
  constexpr void Include(THeaderType t) { bits_ = static_cast<uint8_t>(bits_ | Bit(t)); }
  constexpr void Exclude(THeaderType t) { bits_ = static_cast<uint8_t>(bits_ & ~Bit(t)); }
  constexpr bool Contains(THeaderType t) const { return (bits_ & Bit(t)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr void Clear() { bits_ = 0; }
  friend constexpr bool operator==(THeaderTypeState, THeaderTypeState) = default;

 private:
  static constexpr uint8_t Bit(THeaderType t) { return static_cast<uint8_t>(1u << static_cast<unsigned>(t)); }
  uint8_t bits_ = 0;
};

// General-purpose bit flag bits the engine looks at.
namespace flag {
constexpr uint16_t kEncrypted = 0x0001;
constexpr uint16_t kDataDescriptor = 0x0008;
constexpr uint16_t kStrongEncryption = 0x0040;
constexpr uint16_t kUtf8 = 0x0800;
}  // namespace flag

// The part shared by local and central headers (24 bytes).
struct Tzc {
  static constexpr size_t kSize = 24;
  uint16_t BitFlag = 0;
  uint16_t CompressType = 0;
  uint32_t FileDate = 0;  // DOS time in the low word, DOS date in the high word
  uint32_t CRC32 = 0;
  uint32_t PackedSize = 0;
  uint32_t UnpackedSize = 0;
  uint16_t FileNameLen = 0;
  uint16_t ExtraFieldLen = 0;

  void Read(ByteReader& r) noexcept;
  void Write(uint8_t* out) const noexcept;
};

struct TLocal {
  static constexpr size_t kSize = 30;
  uint32_t SignAtr = 0;
  uint16_t VersionNeededToExtract = 0;
  Tzc ZC;

  // Parses the record from the start of `bytes`; returns false when fewer than
  // kSize bytes were given (the fields then hold what was there, rest zero).
  bool Parse(std::span<const uint8_t> bytes) noexcept;
  void Serialize(uint8_t (&out)[kSize]) const noexcept;
};

struct TCentral {
  static constexpr size_t kSize = 46;
  uint32_t SignAtr = 0;
  uint16_t VersionMadeBy = 0;  // high byte: host system, 0 = MS-DOS
  uint16_t MinVerNum = 0;
  Tzc ZC;
  uint16_t CommentLen = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalAttr = 0;
  uint32_t ExternalAttr = 0;
  uint32_t RelativeOffsetOfLocalHeader = 0;

  uint8_t HostSystem() const noexcept { return static_cast<uint8_t>(VersionMadeBy >> 8); }
  bool Parse(std::span<const uint8_t> bytes) noexcept;
  void Serialize(uint8_t (&out)[kSize]) const noexcept;
};

struct Tze {
  uint32_t SignAtr = 0;
  uint16_t NumberOfThisDisk = 0;
  uint16_t DiskWithStartOfCentral = 0;
  uint16_t EntriesOnDisk = 0;
  uint16_t TotalEntries = 0;
  int32_t SizeOfCentralDir = 0;
};

struct TEnd {
  static constexpr size_t kSize = 22;
  Tze ze;
  uint32_t CentralDirOffset = 0;
  uint16_t CommentLen = 0;

  bool Parse(std::span<const uint8_t> bytes) noexcept;
  void Serialize(uint8_t (&out)[kSize]) const noexcept;
};

struct TWZipLocator {
  static constexpr size_t kSize = 20;
  uint32_t SignAtr = 0;
  uint32_t DiskWithStartOfCentral = 0;
  uint64_t RelativeOffsetOfCentralHeader = 0;  // per the format: offset of the Zip64 end record
  uint32_t TotalNumberOfDisks = 0;

  bool Parse(std::span<const uint8_t> bytes) noexcept;
  void Serialize(uint8_t (&out)[kSize]) const noexcept;
};

struct TWZip_END64 {
  static constexpr size_t kSize = 56;
  uint32_t SignAtr = 0;
  uint64_t SizeOf_TWZIP_END64 = 0;
  uint16_t VersionMadeBy = 0;
  uint16_t VersionRequired = 0;
  uint32_t NumberOfThisDisk = 0;
  uint32_t DiskWithStartOfCentral = 0;
  uint64_t EntriesInCentralDirThisDisk = 0;
  uint64_t EntriesInCentralDirTotal = 0;
  uint64_t SizeOfCentralDir = 0;
  uint64_t RelativeOffsetOfCentralHeader = 0;

  bool Parse(std::span<const uint8_t> bytes) noexcept;
  void Serialize(uint8_t (&out)[kSize]) const noexcept;
};

// The entry record the decoders read.
struct TInflateRec {
  uint16_t BitFlag = 0;
  uint32_t CompressType = 0;
  int64_t PackedSize = 0;
  int64_t UnpackedSize = 0;
  int64_t TotalArchiveSize = 0;
};

// Where one listed entry lives.
struct TUnBaseFileInfo {
  uint32_t FileAttr = 0;
  uint32_t DiskWithThisFile = 0;
  int64_t OffsetOfLocalHeader = 0;
  int64_t OffsetToData = 0;
};

// The run's list of entries: a location record per entry and, on the central
// directory path, a copy of the entry's central header.
class THeaderObj {
 public:
  uint8_t MemSize = 0;
  uint32_t FileCount = 0;
  std::vector<TCentral> Header;
  std::vector<TUnBaseFileInfo> DataLocation;

  void Init();
  // Appends a copy of InRec and, when pHeader is given, of the central header.
  // Returns false when memory runs out.
  bool AddItem(const TUnBaseFileInfo& InRec, const TCentral* pHeader);
  const TUnBaseFileInfo& FileLocationData(uint32_t Index) const { return DataLocation.at(Index); }
  void CLEAR_LIST();
  void DONE();
};

class TUnBaseHeaderObj : public THeaderObj {};

// Signature classification; these read nothing from the archive.
THeaderType VerSig(uint32_t Sig, THeaderType HT, bool& Encrypted) noexcept;
bool IsZipCompatible(uint32_t Sig) noexcept;
bool IsHeaderEncrypted(uint32_t Sig) noexcept;
bool HeaderStateIsBlank(THeaderTypeState state) noexcept;

}  // namespace vt
