// Arbitrary bytes as the data of a Deflate64 entry, encrypted or not. The
// block inflater must stay inside its buffers, end, and write no more than the
// entry's declared size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "unzip.h"

namespace {

// Counts what reaches it and keeps nothing.
class CountingStream : public vt::TStream32 {
 public:
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t Count) override {
    written += Count;
    return Count;
  }
  int64_t Seek(int64_t, vt::SeekOrigin) override { return 0; }
  size_t written = 0;
};

class ArrayStream : public vt::TCustomMemoryStream32 {
 public:
  ArrayStream(const uint8_t* p, size_t n) { SetPointer(const_cast<uint8_t*>(p), n); }
  size_t Write(const void*, size_t) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // The first bytes choose the declared size and whether the data is enciphered.
  const int64_t declared = (static_cast<int64_t>(data[0]) << 12) | (static_cast<int64_t>(data[1]) << 4);
  const bool encrypted = (data[2] & 1) != 0;
  data += 3;
  size -= 3;

  static vt::TUnZip* unzip = [] {
    auto* u = new vt::TUnZip;
    u->WriteMethod = vt::TFileAccessMethod::faUserStream;
    u->fArcType = vt::TArcType::atZip;
    return u;
  }();
  ArrayStream in(data, size);
  CountingStream out;
  unzip->fUserStream = &out;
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
  unzip->InflateEntry(inPtr, outPtr, -15, true);
  if (out.written > static_cast<size_t>(declared)) {
    std::fprintf(stderr, "wrote %zu bytes of a %lld-byte entry\n", out.written, static_cast<long long>(declared));
    std::abort();
  }
  return 0;
}
