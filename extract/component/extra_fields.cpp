// The extra-field area of local and central headers. The area is read in one
// piece and parsed from memory: a damaged length then costs nothing but the
// fields it garbles, and the stream ends up after the area whatever was inside.
#include <algorithm>
#include <span>
#include <vector>

#include "byte_order.h"
#include "zip_common.h"

namespace vt {
namespace {

constexpr uint32_t kZip64Marker = 0xFFFFFFFFu;
constexpr uint8_t kUnicodePathVersion = 1;
constexpr size_t kUnicodePathPrefix = 5;  // version byte and CRC-32 of the stored name
constexpr size_t kFieldHeaderSize = 4;

using Bytes = std::span<const uint8_t>;

// Zip64 values come in a fixed order, each present only when its 32-bit field
// is the marker. A value is taken only when the field holds all eight bytes
// of it: a half value would be a made-up size, whereas the marker left in
// place fails the entry later in a way that names the damage.
class Zip64Values {
 public:
  explicit Zip64Values(Bytes data) : r_(data) {}

  // Low 32 bits replace the header's field, the high 32 go to the high word:
  // all 64, so that an absurd size is reported as the size it claims.
  void Take(uint32_t& low, uint32_t& high) {
    if (low != kZip64Marker || r_.Remaining() < 8) return;
    const uint64_t v = r_.U64();
    low = static_cast<uint32_t>(v);
    high = static_cast<uint32_t>(v >> 32);
  }

 private:
  ByteReader r_;
};

void ReadZip64(TZipCommon& z, TExtendedFieldHdr hdr, Bytes data, bool central) {
  z.Central64Hdr.ExtendedFieldHdr = hdr;
  Zip64Values values(data);
  if (central) {
    Tzc& zc = z.CentralZipHeader.ZC;
    values.Take(zc.UnpackedSize, z.Central64Hdr.HiUnpackedSize);
    values.Take(zc.PackedSize, z.Central64Hdr.HiPackedSize);
    values.Take(z.CentralZipHeader.RelativeOffsetOfLocalHeader, z.Central64Hdr.HiOffsetToLocal);
    // The disk number that may follow is of no use to a single-volume reader.
  } else {
    Tzc& zc = z.LocalZipHeader.ZC;
    values.Take(zc.UnpackedSize, z.Central64Hdr.HiUnpackedSize);
    values.Take(zc.PackedSize, z.Central64Hdr.HiPackedSize);
  }
}

// The fixed-layout fields below take what the field holds; bytes it lacks read
// as zero, as a short read of any record does.
void ReadStrongEncryption(TZipCommon& z, TExtendedFieldHdr hdr, Bytes data) {
  z.AesHeader.ExtendedFieldHdr = hdr;
  z.PkAesHeader.ExtendedFieldHdr = hdr;
  ByteReader r(data);
  z.PkAesHeader.Format = r.U16();
  z.PkAesHeader.AlgId = r.U16();
  z.PkAesHeader.BitLen = r.U16();
  z.PkAesHeader.flags = r.U16();
}

void ReadHighWords(TZipCommon& z, TExtendedFieldHdr hdr, Bytes data) {
  z.Central64Hdr.ExtendedFieldHdr = hdr;
  ByteReader r(data);
  z.Central64Hdr.HiPackedSize = r.U16();
  z.Central64Hdr.HiUnpackedSize = r.U16();
  z.Central64Hdr.HiOffsetToLocal = r.U16();
  z.Central64Hdr.MV_HiOffsetToLocal = r.U16();
}

void ReadWinZipAes(TZipCommon& z, TExtendedFieldHdr hdr, Bytes data) {
  z.AesHeader.ExtendedFieldHdr = hdr;
  ByteReader r(data);
  z.AesHeader.VendorVersion = r.U16();
  z.AesHeader.VendorID = r.U16();
  z.AesHeader.Strength = r.U8();
  z.AesHeader.CompressType = r.U16();
}

// Writers update the stored name and forget this field (renaming tools do), so
// the field is believed only while its CRC still describes the stored name.
void ReadUnicodePath(TZipCommon& z, Bytes data) {
  if (data.size() <= kUnicodePathPrefix) return;  // an empty path names nothing
  ByteReader r(data);
  const uint8_t version = r.U8();
  const uint32_t nameCrc = r.U32();
  if (version != kUnicodePathVersion || nameCrc != z.StoredNameCrc) return;
  const Bytes name = data.subspan(kUnicodePathPrefix);
  // Whole, as the stored name it stands for: the field's own length bounds it.
  z.UTF8Name.assign(reinterpret_cast<const char*>(name.data()), name.size());
}

void InterpretField(TZipCommon& z, TExtendedFieldHdr hdr, Bytes data, bool central) {
  switch (hdr.HeadId) {
    case extra_id::kZip64: ReadZip64(z, hdr, data, central); break;
    case extra_id::kStrongEncryption: ReadStrongEncryption(z, hdr, data); break;
    case extra_id::kHighWords: ReadHighWords(z, hdr, data); break;
    case extra_id::kUnicodePath: ReadUnicodePath(z, data); break;
    case extra_id::kWinZipAes: ReadWinZipAes(z, hdr, data); break;
    default: break;
  }
}

}  // namespace

void TZipCommon::ReadExtraField(TStream32& Stream, uint16_t Len, bool Central) {
  AesHeader = {};
  Central64Hdr = {};
  PkAesHeader = {};

  const int64_t start = Stream.Position();
  std::vector<uint8_t> buffer(std::max<size_t>(Len, 1));
  const size_t got = Len == 0 ? 0 : Stream.Read(buffer.data(), Len);
  // Only what came is parsed: bytes the stream did not have are not fields.
  const Bytes area(buffer.data(), std::min<size_t>(got, Len));

  size_t pos = 0;
  // A last header with no room for data after it carries nothing worth reading.
  while (area.size() - pos > kFieldHeaderSize) {
    const TExtendedFieldHdr hdr{LoadLE16(&area[pos]), LoadLE16(&area[pos + 2])};
    pos += kFieldHeaderSize;
    // A field claiming more than the area holds is not believed; its header may
    // be garbage, so what follows the header is read as the next field.
    if (hdr.HeadSize <= area.size() - pos) {
      InterpretField(*this, hdr, area.subspan(pos, hdr.HeadSize), Central);
      pos += hdr.HeadSize;
    }
  }

  if (start >= 0)
    Stream.Seek(start + Len, SeekOrigin::Begin);
  else
    Stream.Seek(static_cast<int64_t>(Len) - static_cast<int64_t>(area.size()), SeekOrigin::Current);
}

}  // namespace vt
