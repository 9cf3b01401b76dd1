// The streaming raw inflater behind method 8, the entry decoder over a byte
// source and sink, and TDecompressStream, a stream face over it.
//
// The inflater can stop at any byte of input and any byte of output and carry
// on when the caller brings more of either, so the caller may refill input and
// drain output in chunks of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_io.h"
#include "streams.h"

namespace vt {

// Results of the inflater.
constexpr int kInflateOk = 0;            // progress made
constexpr int kInflateStreamEnd = 1;     // the final block has ended
constexpr int kInflateStreamError = -2;  // the record is not usable (not initialised, bad pointers)
constexpr int kInflateDataError = -3;    // the compressed data breaks the format
constexpr int kInflateMemError = -4;     // an allocation (or the table space) ran out
constexpr int kInflateBufError = -5;     // no progress possible: no input, or no output room
constexpr int kInflateSizeError = -6;    // the caller's record is not the size this build expects

// Zero-filled allocation of items * size bytes, and its release.
using TQvxAlloc = void* (*)(void* opaque, uint32_t items, uint32_t size);
using TQvxFree = void (*)(void* opaque, void* address);

struct internal_state;

struct qvx_stream_plus {
  uint32_t CRC = 0;
  int64_t* pArchivePos = nullptr;
  bool* pCancel = nullptr;
  bool IsEof = false;  // the deflate stream has ended
};

struct qvx_stream {
  const uint8_t* next_in = nullptr;
  int32_t avail_in = 0;
  int64_t total_in = 0;
  uint8_t* next_out = nullptr;
  uint32_t avail_out = 0;
  int64_t total_out = 0;  // since the last reset
  internal_state* state = nullptr;
  TQvxAlloc ZALLOC = nullptr;  // nullptr: the C heap
  TQvxFree ZFREE = nullptr;
  void* opaque = nullptr;
  int32_t data_type = 0;
  uint32_t adler = 0;
  uint32_t Reserved = 0;
  qvx_stream_plus cb;
};

// Why the inflater refused the data, for diagnostics and for the differential
// fuzzer, which must tell our deliberate refusals from real disagreements.
enum class TInflateFault : uint8_t {
  None,
  BadBlockType,
  StoredLength,         // NLEN is not the complement of LEN
  TooManyCodes,         // HLIT or HDIST beyond 286 / 30 codes
  CodeLengthCode,       // the code-length code is over-subscribed, incomplete or empty
  RepeatWithoutLength,  // code 16 before any length
  RepeatOverrun,        // a repeat runs past the declared lengths
  LitLenOversubscribed,
  LitLenIncomplete,
  MissingEndOfBlock,
  DistOversubscribed,
  DistIncomplete,
  EmptyDistWithLengths,  // no distance codes although length codes were declared
  InvalidLitLenCode,     // 286 or 287
  InvalidDistCode,       // 30 or 31, or any code of an empty distance table
  DistanceTooFar,        // reaches before the first byte of the entry
  TableSpace,
};
const char* InflateFaultText(TInflateFault f) noexcept;

// windowBits must be -8..-15: raw deflate with a 2^-windowBits window.
// The zlib-wrapped form is never used by extraction and is refused.
int QvxInflateInit(qvx_stream& z, int windowBits, size_t recordSize = sizeof(qvx_stream));
int QvxInflate(qvx_stream& z);
int QvxInflateReset(qvx_stream& z);
int QvxInflateEnd(qvx_stream& z);
TInflateFault QvxInflateFault(const qvx_stream& z) noexcept;

// Method 8: inflates the source into the sink until the stream ends or
// `expected` bytes are out (Ok), in chunks of up to 32 KiB; a chunk the input
// ran out in the middle of is dropped (InputEnded). With offerExcess, a stream
// that goes on past `expected` bytes has its next byte offered to the sink,
// whose limit then speaks. Input read past the stream's end is given back.
TDecodeResult Inflate(TByteSource& source, TByteSink& sink, int64_t expected, bool offerExcess);

// Inflates what it reads from Source, deciphering each refill in place when
// given a decipher.
class TDecompressStream : public TStream32 {
 public:
  static constexpr size_t kInputBufferSize = 131070;

  TDecompressStream(TStream32& Source, int WindowBits, TDecipher* Decipher = nullptr);
  // Gives back input fetched but not consumed by moving the source back.
  ~TDecompressStream() override;

  // Fills Buffer with up to Uncompressed bytes, fetching at most Compressed
  // bytes from the source during this call. Returns the bytes placed, or a
  // negative inflater result.
  int32_t ReadInflate(uint8_t* Buffer, uint32_t Compressed, uint32_t Uncompressed);

  size_t Read(void* Buffer, size_t Count) override;
  // The stream cannot be written: always SIZE_MAX (the -1 of the interface).
  size_t Write(const void* Buffer, size_t Count) override;
  // Offset 0 from the beginning restarts; forward moves decode and discard.
  // Returns the output position.
  int64_t Seek(int64_t Offset, SeekOrigin Origin) override;

  // Result of the initialisation; anything but kInflateOk leaves the stream unusable.
  int InitResult() const { return fInitResult; }

  uint32_t FileBytesRead = 0;
  qvx_stream FZRec;

 private:
  // Fetches up to Limit bytes into the empty input buffer and deciphers them.
  uint32_t Refill(uint32_t Limit);

  // The input buffer grows on demand up to kInputBufferSize: a small entry
  // never pays for clearing the full size.
  std::vector<uint8_t> fBuffer;
  TStream32& fStrm;
  int64_t fStrmPos = 0;
  TDecipher* fDecipher;
  int fInitResult = kInflateStreamError;
};

}  // namespace vt
