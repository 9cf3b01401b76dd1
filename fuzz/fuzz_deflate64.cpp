// Arbitrary bytes as the data of a Deflate64 entry, encrypted or not, and a
// run cancelled where the input says. The block inflater must stay inside
// its buffers, end, write no more than the entry's declared size, and stop
// within the flush a cancel came in.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "unzip.h"

namespace {

// The entry's data; cancels the run while it is read, when that is the plan.
class ArrayStream : public vt::TCustomMemoryStream32 {
 public:
  ArrayStream(const uint8_t* p, size_t n, vt::TZipCommon& zip, vt::fuzzing::CancelPlan& plan) : zip_(zip), plan_(plan) {
    SetPointer(const_cast<uint8_t*>(p), n);
  }
  size_t Read(void* Buffer, size_t Count) override {
    const size_t n = vt::TCustomMemoryStream32::Read(Buffer, Count);
    if (plan_.CancelAtRead()) zip_.SetCancel(true);
    return n;
  }
  size_t Write(const void*, size_t) override { return 0; }

 private:
  vt::TZipCommon& zip_;
  vt::fuzzing::CancelPlan& plan_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The first bytes choose the declared size, whether the data is enciphered
  // (byte 2, bit 0) and where the run is cancelled (byte 2, bits 4 to 7:
  // vt::fuzzing::CancelPlan).
  const int64_t declared = (static_cast<int64_t>(data[0]) << 12) | (static_cast<int64_t>(data[1]) << 4);
  const bool encrypted = (data[2] & 1) != 0;
  vt::fuzzing::CancelPlan plan(data[2] >> 4);
  data += 3;
  size -= 3;

  static vt::TUnZip* unzip = [] {
    auto* u = new vt::TUnZip;
    u->WriteMethod = vt::TFileAccessMethod::faUserStream;
    u->fArcType = vt::TArcType::atZip;
    return u;
  }();
  plan.Arm(*unzip, {}, true);
  ArrayStream in(data, size, *unzip, plan);
  vt::fuzzing::CountingStream out(*unzip);
  unzip->OutputTarget = vt::TUserStreamTarget{&out};
  unzip->Engine.ResetSeeds();
  unzip->InflateRec = {};
  unzip->InflateRec.BitFlag = encrypted ? 1 : 0;
  unzip->InflateRec.CompressType = 9;
  unzip->InflateRec.PackedSize = static_cast<int64_t>(size);
  unzip->InflateRec.UnpackedSize = declared;
  unzip->InflateRec.TotalArchiveSize = declared;
  unzip->ProgressPosUnpacked = declared;
  vt::TStream32* inPtr = &in;
  vt::TStream32* outPtr = &out;
  unzip->DispatchMethod(*inPtr, outPtr);
  if (out.written > static_cast<size_t>(declared)) {
    std::fprintf(stderr, "wrote %zu bytes of a %lld-byte entry\n", out.written, static_cast<long long>(declared));
    std::abort();
  }
  vt::fuzzing::CheckStoppedAfterCancel(out);
  return 0;
}
