// Method 12: bzip2 data decoded by libbzip2's low-level interface, fed from
// the archive in deciphered refills.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "unzip.h"
#include "zip_cipher.h"

// Last: on Windows the library's header brings in the system headers.
#include <bzlib.h>

namespace vt {

namespace {

constexpr uint32_t kBzChunk = 16384;

// The library's own failures. They end the entry inside UnBzip2 and never
// leave it.
class EBzip2Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

const char* const kBzNoMemory = "The bz2 engine have not enough memory to initialize !";
const char* const kBzFatal = "The bz2 engine reports a fatal error during decompression process.";

extern "C" void* BzAlloc(void* /*opaque*/, int items, int size) {
  if (items <= 0 || size <= 0) return nullptr;
  const auto n = static_cast<size_t>(items);
  const auto s = static_cast<size_t>(size);
  if (n > SIZE_MAX / s) return nullptr;
  return std::malloc(n * s);
}

extern "C" void BzFree(void* /*opaque*/, void* p) { std::free(p); }

// One entry's compressed stream as libbzip2 sees it.
class TBzip2Stream {
 public:
  TBzip2Stream(TUnZip& owner, TStream32& archive, int64_t budget)
      : owner_(owner), archive_(archive), packed_(budget), budget_(budget), input_(kBzChunk) {
    strm_.bzalloc = BzAlloc;
    strm_.bzfree = BzFree;
    strm_.opaque = nullptr;
    init_ = BZ2_bzDecompressInit(&strm_, 0, 0);
    closed_ = init_ != BZ_OK;
  }
  ~TBzip2Stream() { Close(); }
  TBzip2Stream(const TBzip2Stream&) = delete;
  TBzip2Stream& operator=(const TBzip2Stream&) = delete;

  // Up to count decoded bytes; fewer when the stream ended, was found
  // damaged, or the compressed bytes ran out.
  uint32_t Read(uint8_t* buffer, uint32_t count) {
    if (init_ != BZ_OK) {
      // The initialiser's failure shows here, once.
      const int init = init_;
      init_ = BZ_OK;
      ended_ = true;
      throw EBzip2Error(init == BZ_MEM_ERROR ? kBzNoMemory : kBzFatal);
    }
    if (ended_) return 0;
    strm_.next_out = reinterpret_cast<char*>(buffer);
    strm_.avail_out = count;
    while (strm_.avail_out > 0) {
      if (strm_.avail_in == 0 && !Refill()) break;
      const int r = BZ2_bzDecompress(&strm_);
      if (r == BZ_STREAM_END) {
        ended_ = true;
        Close();
        break;
      }
      if (r == BZ_DATA_ERROR || r == BZ_DATA_ERROR_MAGIC) {
        ended_ = true;
        bad_ = true;
        Close();
        break;
      }
      if (r == BZ_MEM_ERROR) throw EBzip2Error(kBzNoMemory);
      if (r != BZ_OK) throw EBzip2Error(kBzFatal);
    }
    return count - strm_.avail_out;
  }

  bool Ended() const { return ended_; }
  bool Bad() const { return bad_; }
  int64_t Budget() const { return budget_; }

 private:
  bool Refill() {
    // A cancelled run reads no further: a block of up to 900 KB could
    // otherwise keep taking input (and reporting it) long after the cancel.
    if (owner_.GetCancel()) return false;
    const auto want = static_cast<uint32_t>(std::clamp<int64_t>(budget_, 0, kBzChunk));
    uint32_t got = 0;
    if (want > 0) {
      try {
        got = static_cast<uint32_t>(std::min<size_t>(archive_.Read(input_.data(), want), want));
      } catch (const EReadError&) {
        got = 0;
      }
    }
    if (got == 0) {
      // The archive has nothing more to give: whatever the budget still
      // says, no later refill can do better.
      budget_ = 0;
      return false;
    }
    budget_ -= got;
    taken_ += got;
    owner_.ProgressPosPacked -= got;
    owner_.PercentByFile = Percent(taken_, packed_);
    owner_.PercentByArchive = Percent(owner_.fTotalPackedSize - owner_.ProgressPosPacked, owner_.fTotalPackedSize);
    try {
      owner_.ReportProgress(owner_.PercentByFile, owner_.PercentByArchive);
    } catch (...) {
      // A progress display that fails must not stop the extraction.
    }
    if (owner_.InflateRec.BitFlag & flag::kEncrypted) {
      if (IsWinZipAes(owner_.EncryptionMethod))
        owner_.AesDecryptBuffer(input_.data(), got);
      else if (owner_.EncryptionMethod == TEncryptionMethod::emZip_V2)
        DecryptBuffer(owner_.Engine.Keys.DataWorking, input_.data(), got);
    }
    strm_.next_in = reinterpret_cast<char*>(input_.data());
    strm_.avail_in = got;
    return true;
  }

  void Close() {
    if (!closed_) {
      BZ2_bzDecompressEnd(&strm_);
      closed_ = true;
    }
  }

  TUnZip& owner_;
  TStream32& archive_;
  const int64_t packed_;
  int64_t budget_;
  int64_t taken_ = 0;
  bz_stream strm_{};
  std::vector<uint8_t> input_;
  int init_ = BZ_OK;
  bool closed_ = false;
  bool ended_ = false;
  bool bad_ = false;
};

}  // namespace

bool TUnZip::UnBzip2(TStream32& inStream, TStream32*& outStream) {
  if (InflateRec.PackedSize <= 0) return true;
  bool ok = false;
  try {
    TBzip2Stream stream(*this, inStream, InflateRec.PackedSize);
    std::vector<uint8_t> buffer(kBzChunk);
    // With the declared size enforced, the block writer stops the entry at it
    // and says so.
    int64_t room = DeclaredSizeEnforced() ? std::numeric_limits<int64_t>::max()
                                          : std::max<int64_t>(InflateRec.UnpackedSize, 0);
    uint32_t n = 0;
    do {
      n = stream.Read(buffer.data(), kBzChunk);
      // More output than the entry declares cannot be the entry's data; it
      // is not written, and the entry fails like damaged data does.
      const bool overlong = n > room;
      if (stream.Bad() || overlong) {
        Engine.Crc.Crc32Register = kCrcMask;
        break;
      }
      if (n > 0) {
        const uint32_t written = ExtractWriteBlock(outStream, buffer.data(), false, 32, n, TDataType::dtData);
        ProgressPosUnpacked -= n;
        FileProgressPos += n;
        room -= n;
        // The block writer has reported the short write.
        if (written != n) break;
      }
      ok = stream.Ended();
    } while ((n > 0 || stream.Budget() > 0) && !stream.Ended() && !GetCancel());
  } catch (const E_RAISE&) {
    // The block writer's own failure (a full disk) ends the entry as it does
    // for every other method, so that it is shown to a person.
    throw;
  } catch (...) {
    ok = false;
  }
  return ok;
}

}  // namespace vt
