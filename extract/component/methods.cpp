// Compression methods: the dispatch from an entry's method code to its decoder
// (the one place that joins the component and the codecs), the stored copy,
// and the display names of the methods.
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "block_decoder.h"
#include "bzip2.h"
#include "inflate.h"
#include "legacy_decoders.h"
#include "unzip.h"

namespace vt {

namespace {
constexpr size_t kStoredChunk = 32768;
}  // namespace

std::string TUnZip::GetCompressMethodStr(uint16_t Method, uint16_t Flag) const {
  if (!IsZipFamily(fArcType)) return "";
  switch (Method) {
    case 0:
      return "Stored";
    case 1:
      return "Shrunk";
    case 2:
    case 3:
    case 4:
    case 5:
      return "Reduce-" + std::to_string(Method - 1);
    case 6:
      return "Imploded";
    case 7:
      return "Tokened";
    case 8:
    case 9: {
      static const char* const kOptions[] = {"DFLT-N", "DFLT-X", "DFLT-F", "DFLT-S"};
      const std::string name = kOptions[(Flag >> 1) & 3];
      return name.empty() ? "Deflate" : name;
    }
    case 10:
      return "DCL-implode";
    case 12:
      return "BZip2";
    case 99:
      if (AesHeader.ExtendedFieldHdr.HeadId == extra_id::kWinZipAes && AesHeader.CompressType != 99)
        return GetCompressMethodStr(AesHeader.CompressType, Flag);
      return "Unsupported";
    default:
      return (CentralZipHeader.ExternalAttr & attr::kDirectory) ? "<Dir>" : "Unsupported";
  }
}

// The entry's compressed data as its decoder sees it: no more than its
// packed size, deciphered once read, and nothing at all once the run is
// cancelled.
class TUnZip::TEntryDataSource final : public TByteSource {
 public:
  TEntryDataSource(TUnZip& owner, TStream32& archive, TDecipher* decipher)
      : owner_(owner), archive_(archive), decipher_(decipher) {}

  size_t Read(uint8_t* buffer, size_t count) override {
    if (owner_.GetCancel()) owner_.Bytes_To_Go = 0;
    const auto want = static_cast<size_t>(std::clamp<int64_t>(owner_.Bytes_To_Go, 0, static_cast<int64_t>(count)));
    if (want == 0) return 0;
    size_t got = 0;
    try {
      got = std::min(archive_.Read(buffer, want), want);
    } catch (const EReadError&) {
      got = 0;
    }
    if (decipher_ != nullptr && got > 0) decipher_->Decrypt(buffer, got);
    owner_.Bytes_To_Go -= static_cast<int64_t>(got);
    return got;
  }

  // Input a decoder read past the end of its stream belongs to whatever
  // follows the entry's data.
  void GiveBack(size_t count) override {
    if (count == 0) return;
    archive_.Seek(-static_cast<int64_t>(count), SeekOrigin::Current);
    owner_.Bytes_To_Go += static_cast<int64_t>(count);
  }

 private:
  TUnZip& owner_;
  TStream32& archive_;
  TDecipher* decipher_;
};

// Where the decoded bytes go: the block writer (guards, target, CRC), then
// the progress counters and the report. Exceptions of the writer (a full
// disk) are held here and raised again once the decoder has returned, so no
// decoder ever unwinds.
class TUnZip::TEntryOutputSink final : public TByteSink {
 public:
  TEntryOutputSink(TUnZip& owner, TStream32*& target) : owner_(owner), target_(target) {}

  bool Write(const uint8_t* data, size_t count) override {
    if (failure_) return false;
    const auto n = static_cast<uint32_t>(count);
    uint32_t written = 0;
    try {
      written = owner_.ExtractWriteBlock(target_, const_cast<uint8_t*>(data), false, 32, n, TDataType::dtData);
    } catch (const E_RAISE& e) {
      failure_ = e.Code;
      return false;
    }
    owner_.ProgressPosUnpacked -= written;
    owner_.FileProgressPos += written;
    owner_.BranchProgress(owner_.FileProgressPos, owner_.InflateRec.UnpackedSize, owner_.fTotalUnpackedSize);
    if (written == n) return true;
    // A guard that stopped the entry has said why; anything else is a
    // write that failed, which the block writer has reported.
    if (!owner_.fEntryStopped) writeFailed_ = true;
    return false;
  }
  bool Cancelled() const override { return owner_.GetCancel(); }

  // The writer's exception, raised again outside the decoder; a failed write
  // ends the entry as the engine's own failure.
  void RaiseHeld() const {
    if (failure_) throw E_RAISE(*failure_);
    if (writeFailed_) throw E_RAISE(err::kWriteError);
  }

 private:
  TUnZip& owner_;
  TStream32*& target_;
  std::optional<int32_t> failure_;
  bool writeFailed_ = false;
};

namespace {

TDecodeResult CopyStored(TByteSource& source, TByteSink& sink, int64_t packed) {
  // A small entry gets a buffer of its own size, not one of a whole chunk.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(packed, 1, static_cast<int64_t>(kStoredChunk))));
  for (;;) {
    const size_t got = source.Read(buffer.data(), buffer.size());
    if (got == 0) return TDecodeResult::Ok;
    if (!sink.Write(buffer.data(), got)) return TDecodeResult::SinkStopped;
    if (sink.Cancelled()) return TDecodeResult::Cancelled;
  }
}

}  // namespace

TDecipher* TZipCommon::EntryDecipher() {
  // The entry's own extra field decides, not the method a password setting
  // last chose: an archive may mix AES and traditional entries.
  const uint16_t id = AesHeader.ExtendedFieldHdr.HeadId;
  if (id == extra_id::kWinZipAes || IsWinZipAes(EncryptionMethod)) return Engine.Aes.get();
  if (id == extra_id::kStrongEncryption || EncryptionMethod == TEncryptionMethod::emUnsupported) return nullptr;
  fTraditionalDecipher.Keys = &Engine.Keys.DataWorking;
  return &fTraditionalDecipher;
}

TDecodeResult TUnZip::DispatchMethod(TStream32& inStream, TStream32*& outStream) {
  Engine.Crc.Reset();
  FileProgressPos = 0;
  const bool encrypted = (InflateRec.BitFlag & flag::kEncrypted) != 0;
  if (encrypted) {
    if (EncryptionMethod == TEncryptionMethod::emZip_V2)
      InflateRec.PackedSize -= 12;
    else if (IsWinZipAes(EncryptionMethod))
      InflateRec.PackedSize -= AesOverhead(AesHeader.Strength);
  }
  Bytes_To_Go = InflateRec.PackedSize;
  if (Bytes_To_Go <= 0) return TDecodeResult::Ok;

  // A WinZip AES entry is decoded by the method its AES field names, even when
  // it did not shrink: copying such an entry as stored would hand out its raw
  // compressed bytes, and with AE-2 (no CRC) nothing would notice.
  uint32_t method = InflateRec.CompressType;
  if (method == 99 && AesHeader.ExtendedFieldHdr.HeadId == extra_id::kWinZipAes) method = AesHeader.CompressType;

  TEntryDataSource source(*this, inStream, encrypted ? EntryDecipher() : nullptr);
  TEntryOutputSink sink(*this, outStream);
  const int64_t declared = InflateRec.UnpackedSize;
  // With the declared size enforced, the block writer stops the entry at it
  // and says so; a decoder's own limit would drop the rest unnoticed.
  const bool enforced = DeclaredSizeEnforced();
  const int64_t limit = enforced ? std::numeric_limits<int64_t>::max() : std::max<int64_t>(declared, 0);

  TDecodeResult result = TDecodeResult::Ok;
  switch (method) {
    case 0:
      result = CopyStored(source, sink, InflateRec.PackedSize);
      break;
    case 1:
      result = Unshrink(source, sink, declared);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
      result = Unreduce(source, sink, static_cast<int>(method) - 1, declared);
      break;
    case 6:
      result = Explode(source, sink, {InflateRec.BitFlag, InflateRec.PackedSize, declared});
      break;
    case 8:
      result = Inflate(source, sink, declared, enforced);
      break;
    case 9:
      result = Inflate64(source, sink, limit);
      break;
    case 12:
      result = Bunzip2(source, sink, limit, Hooks.Parallelism);
      break;
    default:
      RaiseErrorStr(WritesToFiles() ? FileName : ActualFileName, "", fVolumeName, err::kUnsupportedMethod);
      return TDecodeResult::BadData;
  }
  sink.RaiseHeld();
  FinishDecoding(method, result);
  return result;
}

void TUnZip::FinishDecoding(uint32_t Method, TDecodeResult Result) {
  switch (Result) {
    case TDecodeResult::StackOverflow:
      RaiseError(FileName, "", ArchiveFile, err::kStackOverflow);
      break;
    case TDecodeResult::BadData:
      // Shrunk data names its own faults; the other methods leave the
      // verdict to the entry's check. Bzip2 output past the entry's size is
      // damage the CRC might not see, so the register is spoilt for it.
      if (Method == 1) RaiseError(FileName, "", ArchiveFile, err::kBadBlock);
      if (Method == 12) Engine.Crc.Crc32Register = kCrcMask;
      break;
    default:
      break;
  }
  // An entry over short of its size: what it still owed leaves the counters
  // so the run's progress stays whole. The entry's check reports it.
  if (Result != TDecodeResult::Ok && FileProgressPos < InflateRec.UnpackedSize) {
    ProgressPosUnpacked -= InflateRec.UnpackedSize - FileProgressPos;
    FileProgressPos = InflateRec.UnpackedSize;
    Bytes_To_Go = 0;
  }
}

}  // namespace vt
