// Shared by the legacy and bzip2 fuzz targets: arbitrary bytes as one entry's
// data, handed to the method dispatch as the entry extraction does. The
// decoders must stay inside their buffers, end, and write no more than the
// entry's declared size; their own failures arrive as E_RAISE or not at all,
// also when the run was cancelled on the way (its reports then return).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "unzip.h"

namespace vt::fuzz {

// The entry's data; cancels the run while it is read, when that is the plan.
class ArrayStream : public TCustomMemoryStream32 {
 public:
  ArrayStream(const uint8_t* p, size_t n, TZipCommon& zip, fuzzing::CancelPlan& plan) : zip_(zip), plan_(plan) {
    SetPointer(const_cast<uint8_t*>(p), n);
  }
  size_t Read(void* Buffer, size_t Count) override {
    const size_t n = TCustomMemoryStream32::Read(Buffer, Count);
    if (plan_.CancelAtRead()) zip_.SetCancel(true);
    return n;
  }
  size_t Write(const void*, size_t) override { return 0; }

 private:
  TZipCommon& zip_;
  fuzzing::CancelPlan& plan_;
};

// Input layout: one byte of options (bit 0 enciphered, bits 1 and 2 the
// method's flag bits, bit 3 a packed size that claims more than there is,
// bits 4 to 7 where the run is cancelled: fuzzing::CancelPlan), three bytes
// of declared size (at most 1 MiB), then the entry's data.
inline int RunEntry(uint32_t method, const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t options = data[0];
  const int64_t declared =
      (static_cast<int64_t>(data[1]) | static_cast<int64_t>(data[2]) << 8 | static_cast<int64_t>(data[3]) << 16) &
      0xFFFFF;
  data += 4;
  size -= 4;

  // One component for every input, as one run reuses it for every entry.
  static TUnZip* unzip = [] {
    auto* u = new TUnZip;
    u->WriteMethod = TFileAccessMethod::faUserStream;
    u->fArcType = TArcType::atZip;
    return u;
  }();
  fuzzing::CancelPlan plan(options >> 4);
  plan.Arm(*unzip, {}, true);
  ArrayStream in(data, size, *unzip, plan);
  fuzzing::CountingStream out(*unzip);
  unzip->OutputTarget = vt::TUserStreamTarget{&out};
  unzip->Engine.ResetSeeds();
  unzip->EncryptionMethod = (options & 1) ? TEncryptionMethod::emZip_V2 : TEncryptionMethod::emNone;
  unzip->InflateRec = {};
  unzip->InflateRec.BitFlag = static_cast<uint16_t>(options & 7);
  unzip->InflateRec.CompressType = method;
  // The dispatch takes the cipher header's 12 bytes off an enciphered entry.
  unzip->InflateRec.PackedSize = static_cast<int64_t>(size) + ((options & 1) ? 12 : 0) + ((options & 8) ? 200000 : 0);
  unzip->InflateRec.UnpackedSize = declared;
  unzip->InflateRec.TotalArchiveSize = declared;
  unzip->ProgressPosUnpacked = declared;
  unzip->fTotalUnpackedSize = declared;
  TStream32* outPtr = &out;
  try {
    unzip->DispatchMethod(in, outPtr);
  } catch (const E_RAISE&) {
    // "Bad block", "Stack overflow": the entry ends, the run goes on.
  }
  if (out.written > static_cast<size_t>(declared)) {
    std::fprintf(stderr, "wrote %zu bytes of an entry declared as %lld\n", out.written,
                 static_cast<long long>(declared));
    std::abort();
  }
  fuzzing::CheckStoppedAfterCancel(out);
  return 0;
}

}  // namespace vt::fuzz
