// Compression methods: the dispatch from an entry's method code to its decoder,
// the stored copy, and the display names of the methods.
#include <algorithm>
#include <vector>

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

void TUnZip::DispatchMethod(TStream32& inStream, TStream32*& outStream) {
  LegacyIo.Reset(&inStream, &outStream, InflateRec.UnpackedSize);
  Engine.Crc.Reset();
  FileProgressPos = 0;
  if (InflateRec.BitFlag & flag::kEncrypted) {
    if (EncryptionMethod == TEncryptionMethod::emZip_V2)
      InflateRec.PackedSize -= 12;
    else if (IsWinZipAes(EncryptionMethod))
      InflateRec.PackedSize -= AesOverhead(AesHeader.Strength);
  }
  Bytes_To_Go = InflateRec.PackedSize;
  if (Bytes_To_Go <= 0) {
    LegacyIo.Source = nullptr;
    LegacyIo.Target = nullptr;
    return;
  }

  // A WinZip AES entry is decoded by the method its AES field names, even when
  // it did not shrink: copying such an entry as stored would hand out its raw
  // compressed bytes, and with AE-2 (no CRC) nothing would notice.
  uint32_t method = InflateRec.CompressType;
  if (method == 99 && AesHeader.ExtendedFieldHdr.HeadId == extra_id::kWinZipAes) method = AesHeader.CompressType;

  // Whatever a decoder did, what it left in the shared output buffer is
  // written, and the shrink and reduce tables go.
  const auto finish = [this] {
    ShrinkTables.reset();
    ReduceTables.reset();
    LegacyFlush();
    LegacyIo.Source = nullptr;
    LegacyIo.Target = nullptr;
  };
  try {
    switch (method) {
      case 0:
        Unstore(inStream, outStream);
        break;
      case 1:
        Unshrink();
        break;
      case 2:
      case 3:
      case 4:
      case 5:
        Unreduce(static_cast<int>(method) - 1);
        break;
      case 6:
        Explode(inStream, outStream, LegacyCallbacks(), InflateRec);
        break;
      case 8:
      case 9: {
        TStream32* inStreamPtr = &inStream;
        InflateEntry(inStreamPtr, outStream, -15, method == 9);
        break;
      }
      case 12:
        UnBzip2(inStream, outStream);
        break;
      default:
        RaiseErrorStr(WritesToFiles() ? FileName : ActualFileName, "", fVolumeName, err::kUnsupportedMethod);
        break;
    }
  } catch (...) {
    try {
      finish();
    } catch (...) {
      // The decoder's own failure is the one to report.
    }
    throw;
  }
  finish();
}

TBlockCallbacks TUnZip::LegacyCallbacks() {
  TBlockCallbacks callbacks;
  callbacks.Component = this;
  callbacks.RemainingBytes = &ProgressPosUnpacked;
  callbacks.Cancel = pCancel;
  callbacks.Progress = [this](uint8_t byFile, uint8_t byArchive) {
    try {
      PercentByFile = byFile;
      PercentByArchive = byArchive;
      ReportProgress(byFile, byArchive);
    } catch (...) {
      // A progress display that fails must not stop the extraction.
    }
  };
  return callbacks;
}

int64_t TUnZip::Unstore(TStream32& inStream, TStream32*& outStream) {
  // A small entry gets a buffer of its own size, not one of a whole chunk.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(Bytes_To_Go, 1, kStoredChunk)));
  const bool encrypted = (InflateRec.BitFlag & flag::kEncrypted) != 0;
  while (Bytes_To_Go > 0) {
    const auto want = static_cast<uint32_t>(std::min<int64_t>(Bytes_To_Go, kStoredChunk));
    const uint32_t got = ReadBlock(inStream, nullptr, buffer.data(), false, 0, want, TDataType::dtData);
    if (got == 0) break;
    Bytes_To_Go -= got;
    ProgressPosUnpacked -= got;
    // The block writer has reported a short write; going on would put the
    // rest of the entry out of place and report it again for every chunk.
    if (ExtractWriteBlock(outStream, buffer.data(), encrypted, 32, got, TDataType::dtData) != got) break;
    FileProgressPos += got;
    if (Bytes_To_Go > 0)
      BranchProgress(FileProgressPos, InflateRec.UnpackedSize, fTotalUnpackedSize);
    else
      ProcessMessages();
    if (GetCancel()) break;
  }
  return Bytes_To_Go;
}

}  // namespace vt
