// The byte and bit reader and the output buffer that unshrink and unreduce
// share.
#include <algorithm>

#include "unzip.h"

namespace vt {

int TUnZip::LegacyReadByte() {
  TLegacyBuffers& io = LegacyIo;
  if (io.InPos == io.InFill) {
    if (*pCancel) Bytes_To_Go = 0;
    if (Bytes_To_Go <= 0 || io.Source == nullptr) return -1;
    const auto want = static_cast<uint32_t>(std::min<int64_t>(Bytes_To_Go, TLegacyBuffers::kSize));
    const uint32_t got = ReadBlock(*io.Source, nullptr, io.In.data(), (InflateRec.BitFlag & flag::kEncrypted) != 0,
                                   0, want, TDataType::dtData);
    io.InPos = 0;
    io.InFill = std::min(got, want);
    if (io.InFill == 0) return -1;
  }
  --Bytes_To_Go;
  ++io.InCount;
  return io.In[io.InPos++];
}

int TUnZip::LegacyReadBits(uint32_t n) {
  TLegacyBuffers& io = LegacyIo;
  while (io.BitsLeft < n) {
    const int b = LegacyReadByte();
    if (b < 0) return -1;
    io.BitHold |= static_cast<uint32_t>(b) << io.BitsLeft;
    io.BitsLeft += 8;
  }
  const auto value = static_cast<int>(io.BitHold & ((1u << n) - 1));
  io.BitHold >>= n;
  io.BitsLeft -= n;
  return value;
}

void TUnZip::LegacyPutByte(uint8_t b) {
  TLegacyBuffers& io = LegacyIo;
  if (io.OutCount >= io.OutLimit) return;
  io.Out[io.OutFill++] = b;
  ++io.OutCount;
  if (io.OutFill == TLegacyBuffers::kSize) LegacyFlush();
}

void TUnZip::LegacyFlush() {
  TLegacyBuffers& io = LegacyIo;
  const uint32_t count = io.OutFill;
  if (count == 0 || io.Target == nullptr) return;
  io.OutFill = 0;
  // The block writer has reported the short write; this only ends the entry.
  if (ExtractWriteBlock(*io.Target, io.Out.data(), false, 32, count, TDataType::dtData) != count)
    throw E_RAISE(err::kWriteError);
  ProgressPosUnpacked -= count;
  FileProgressPos += count;
  BranchProgress(FileProgressPos, InflateRec.UnpackedSize, fTotalUnpackedSize);
  // A cancel from the progress report (Ctrl-C in vtunzip) ends the entry at
  // this flush, however much input is still buffered.
  if (*pCancel) io.Stop();
}

}  // namespace vt
