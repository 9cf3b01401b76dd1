// Method 12: bzip2 data decoded by libbzip2's low-level interface.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "bzip2.h"

// Last: on Windows the library's header brings in the system headers.
#include <bzlib.h>

namespace vt {

namespace {

constexpr uint32_t kBzChunk = 16384;

extern "C" void* BzAlloc(void* /*opaque*/, int items, int size) {
  if (items <= 0 || size <= 0) return nullptr;
  const auto n = static_cast<size_t>(items);
  const auto s = static_cast<size_t>(size);
  if (n > SIZE_MAX / s) return nullptr;
  return std::malloc(n * s);
}

extern "C" void BzFree(void* /*opaque*/, void* p) { std::free(p); }

// The library's decompressor, ended whichever way the decoding leaves.
class TBzDecompressor {
 public:
  TBzDecompressor() {
    strm.bzalloc = BzAlloc;
    strm.bzfree = BzFree;
    strm.opaque = nullptr;
    init = BZ2_bzDecompressInit(&strm, 0, 0);
  }
  ~TBzDecompressor() {
    if (init == BZ_OK) BZ2_bzDecompressEnd(&strm);
  }
  TBzDecompressor(const TBzDecompressor&) = delete;
  TBzDecompressor& operator=(const TBzDecompressor&) = delete;

  bz_stream strm{};
  int init;
};

}  // namespace

TDecodeResult Bunzip2(TByteSource& source, TByteSink& sink, int64_t outputLimit) {
  try {
    TBzDecompressor bz;
    if (bz.init != BZ_OK) return bz.init == BZ_MEM_ERROR ? TDecodeResult::NoMemory : TDecodeResult::BadData;
    std::vector<uint8_t> input(kBzChunk);
    std::vector<uint8_t> output(kBzChunk);
    int64_t room = std::max<int64_t>(outputLimit, 0);
    bool sourceDry = false;
    for (;;) {
      bz.strm.next_out = reinterpret_cast<char*>(output.data());
      bz.strm.avail_out = kBzChunk;
      bool ended = false;
      while (bz.strm.avail_out > 0) {
        if (bz.strm.avail_in == 0 && !sourceDry) {
          // A cancelled run reads no further: a block of up to 900 KB could
          // otherwise keep taking input long after the cancel.
          if (sink.Cancelled()) break;
          const size_t got = source.Read(input.data(), kBzChunk);
          sourceDry = got == 0;
          bz.strm.next_in = reinterpret_cast<char*>(input.data());
          bz.strm.avail_in = static_cast<unsigned>(got);
        }
        const unsigned roomBefore = bz.strm.avail_out;
        const int r = BZ2_bzDecompress(&bz.strm);
        if (r == BZ_STREAM_END) {
          ended = true;
          break;
        }
        if (r == BZ_DATA_ERROR || r == BZ_DATA_ERROR_MAGIC) return TDecodeResult::BadData;
        if (r == BZ_MEM_ERROR) return TDecodeResult::NoMemory;
        if (r != BZ_OK) return TDecodeResult::BadData;
        // With the input used up, the library gives what it still holds and
        // then nothing: that is where the data ends.
        if (sourceDry && bz.strm.avail_in == 0 && bz.strm.avail_out == roomBefore) break;
      }
      const uint32_t n = kBzChunk - bz.strm.avail_out;
      // More output than the entry may have cannot be the entry's data; it
      // is not written, and the entry fails like damaged data does.
      if (n > room) return TDecodeResult::BadData;
      if (n > 0 && !sink.Write(output.data(), n)) return TDecodeResult::SinkStopped;
      room -= n;
      if (ended) {
        if (bz.strm.avail_in > 0) source.GiveBack(bz.strm.avail_in);
        return TDecodeResult::Ok;
      }
      if (sink.Cancelled()) return TDecodeResult::Cancelled;
      if (n == 0 && sourceDry) return TDecodeResult::InputEnded;
    }
  } catch (const std::bad_alloc&) {
    return TDecodeResult::NoMemory;
  }
}

}  // namespace vt
