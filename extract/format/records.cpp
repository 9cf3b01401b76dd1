#include "records.h"

#include <new>

#include "byte_order.h"

namespace vt {

void Tzc::Read(ByteReader& r) noexcept {
  BitFlag = r.U16();
  CompressType = r.U16();
  FileDate = r.U32();
  CRC32 = r.U32();
  PackedSize = r.U32();
  UnpackedSize = r.U32();
  FileNameLen = r.U16();
  ExtraFieldLen = r.U16();
}

void Tzc::Write(uint8_t* out) const noexcept {
  StoreLE16(out + 0, BitFlag);
  StoreLE16(out + 2, CompressType);
  StoreLE32(out + 4, FileDate);
  StoreLE32(out + 8, CRC32);
  StoreLE32(out + 12, PackedSize);
  StoreLE32(out + 16, UnpackedSize);
  StoreLE16(out + 20, FileNameLen);
  StoreLE16(out + 22, ExtraFieldLen);
}

bool TLocal::Parse(std::span<const uint8_t> bytes) noexcept {
  ByteReader r(bytes.first(bytes.size() < kSize ? bytes.size() : kSize));
  SignAtr = r.U32();
  VersionNeededToExtract = r.U16();
  ZC.Read(r);
  return !r.Short();
}

void TLocal::Serialize(uint8_t (&out)[kSize]) const noexcept {
  StoreLE32(out, SignAtr);
  StoreLE16(out + 4, VersionNeededToExtract);
  ZC.Write(out + 6);
}

bool TCentral::Parse(std::span<const uint8_t> bytes) noexcept {
  ByteReader r(bytes.first(bytes.size() < kSize ? bytes.size() : kSize));
  SignAtr = r.U32();
  VersionMadeBy = r.U16();
  MinVerNum = r.U16();
  ZC.Read(r);
  CommentLen = r.U16();
  DiskNumberStart = r.U16();
  InternalAttr = r.U16();
  ExternalAttr = r.U32();
  RelativeOffsetOfLocalHeader = r.U32();
  return !r.Short();
}

void TCentral::Serialize(uint8_t (&out)[kSize]) const noexcept {
  StoreLE32(out, SignAtr);
  StoreLE16(out + 4, VersionMadeBy);
  StoreLE16(out + 6, MinVerNum);
  ZC.Write(out + 8);
  StoreLE16(out + 32, CommentLen);
  StoreLE16(out + 34, DiskNumberStart);
  StoreLE16(out + 36, InternalAttr);
  StoreLE32(out + 38, ExternalAttr);
  StoreLE32(out + 42, RelativeOffsetOfLocalHeader);
}

bool TEnd::Parse(std::span<const uint8_t> bytes) noexcept {
  ByteReader r(bytes.first(bytes.size() < kSize ? bytes.size() : kSize));
  ze.SignAtr = r.U32();
  ze.NumberOfThisDisk = r.U16();
  ze.DiskWithStartOfCentral = r.U16();
  ze.EntriesOnDisk = r.U16();
  ze.TotalEntries = r.U16();
  ze.SizeOfCentralDir = r.I32();
  CentralDirOffset = r.U32();
  CommentLen = r.U16();
  return !r.Short();
}

void TEnd::Serialize(uint8_t (&out)[kSize]) const noexcept {
  StoreLE32(out, ze.SignAtr);
  StoreLE16(out + 4, ze.NumberOfThisDisk);
  StoreLE16(out + 6, ze.DiskWithStartOfCentral);
  StoreLE16(out + 8, ze.EntriesOnDisk);
  StoreLE16(out + 10, ze.TotalEntries);
  StoreLE32(out + 12, static_cast<uint32_t>(ze.SizeOfCentralDir));
  StoreLE32(out + 16, CentralDirOffset);
  StoreLE16(out + 20, CommentLen);
}

bool TWZipLocator::Parse(std::span<const uint8_t> bytes) noexcept {
  ByteReader r(bytes.first(bytes.size() < kSize ? bytes.size() : kSize));
  SignAtr = r.U32();
  DiskWithStartOfCentral = r.U32();
  RelativeOffsetOfCentralHeader = r.U64();
  TotalNumberOfDisks = r.U32();
  return !r.Short();
}

void TWZipLocator::Serialize(uint8_t (&out)[kSize]) const noexcept {
  StoreLE32(out, SignAtr);
  StoreLE32(out + 4, DiskWithStartOfCentral);
  StoreLE64(out + 8, RelativeOffsetOfCentralHeader);
  StoreLE32(out + 16, TotalNumberOfDisks);
}

bool TWZip_END64::Parse(std::span<const uint8_t> bytes) noexcept {
  ByteReader r(bytes.first(bytes.size() < kSize ? bytes.size() : kSize));
  SignAtr = r.U32();
  SizeOf_TWZIP_END64 = r.U64();
  VersionMadeBy = r.U16();
  VersionRequired = r.U16();
  NumberOfThisDisk = r.U32();
  DiskWithStartOfCentral = r.U32();
  EntriesInCentralDirThisDisk = r.U64();
  EntriesInCentralDirTotal = r.U64();
  SizeOfCentralDir = r.U64();
  RelativeOffsetOfCentralHeader = r.U64();
  return !r.Short();
}

void TWZip_END64::Serialize(uint8_t (&out)[kSize]) const noexcept {
  StoreLE32(out, SignAtr);
  StoreLE64(out + 4, SizeOf_TWZIP_END64);
  StoreLE16(out + 12, VersionMadeBy);
  StoreLE16(out + 14, VersionRequired);
  StoreLE32(out + 16, NumberOfThisDisk);
  StoreLE32(out + 20, DiskWithStartOfCentral);
  StoreLE64(out + 24, EntriesInCentralDirThisDisk);
  StoreLE64(out + 32, EntriesInCentralDirTotal);
  StoreLE64(out + 40, SizeOfCentralDir);
  StoreLE64(out + 48, RelativeOffsetOfCentralHeader);
}

void THeaderObj::Init() {
  MemSize = static_cast<uint8_t>(sizeof(TUnBaseFileInfo));
  FileCount = 0;
  Header.clear();
  DataLocation.clear();
}

bool THeaderObj::AddItem(const TUnBaseFileInfo& InRec, const TCentral* pHeader) {
  try {
    DataLocation.push_back(InRec);
    if (pHeader != nullptr) Header.push_back(*pHeader);
  } catch (const std::bad_alloc&) {
    if (DataLocation.size() > FileCount) DataLocation.pop_back();
    return false;
  }
  ++FileCount;
  return true;
}

void THeaderObj::CLEAR_LIST() {
  Header.clear();
  DataLocation.clear();
  FileCount = 0;
}

void THeaderObj::DONE() {
  CLEAR_LIST();
  Header.shrink_to_fit();
  DataLocation.shrink_to_fit();
}

namespace {
struct SignatureForms {
  uint32_t k, m, l, n;
};

constexpr SignatureForms FormsOf(THeaderType ht) {
  switch (ht) {
    case THeaderType::htLocal:
      return {sig::kLocalK, sig::kLocalM, sig::kLocalL, sig::kLocalN};
    case THeaderType::htCentral:
      return {sig::kCentralK, sig::kCentralM, sig::kCentralL, sig::kCentralN};
    case THeaderType::htEnding:
      return {sig::kEndK, sig::kEndM, sig::kEndL, sig::kEndN};
    default:
      return {0, 0, 0, 0};
  }
}
}  // namespace

THeaderType VerSig(uint32_t Sig, THeaderType HT, bool& Encrypted) noexcept {
  Encrypted = false;
  const SignatureForms f = FormsOf(HT);
  if (f.k == 0) return THeaderType::htNone;
  if (Sig == f.k || Sig == f.m) return HT;
  if (Sig == f.l || Sig == f.n) {
    Encrypted = true;
    return HT;
  }
  return THeaderType::htNone;
}

bool IsZipCompatible(uint32_t Sig) noexcept {
  return Sig == sig::kLocalK || Sig == sig::kLocalL || Sig == sig::kCentralK || Sig == sig::kCentralL;
}

bool IsHeaderEncrypted(uint32_t Sig) noexcept {
  return Sig == sig::kLocalL || Sig == sig::kLocalN || Sig == sig::kCentralL || Sig == sig::kCentralN ||
         Sig == sig::kEndL || Sig == sig::kEndN;
}

bool HeaderStateIsBlank(THeaderTypeState state) noexcept {
  THeaderTypeState rest = state;
  rest.Exclude(THeaderType::htSfx);
  return rest.Empty();
}

}  // namespace vt
