// Differential fuzzing of the method-8 inflater against zlib's raw inflater.
//
// Wherever zlib decodes a stream to its end, we must give the same bytes and
// take the same input; wherever zlib finds bad data we must refuse the stream
// too; where zlib runs out of input we must have decoded exactly what it did.
// Two refusals are ours alone (see ownRefusal below); then our output must be
// a prefix of zlib's. Every way of
// feeding the input and draining the output must give the one-shot result.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "inflate.h"

namespace {

constexpr size_t kOutputCap = 1 << 16;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

enum class Outcome { End, DataError, NeedInput, OutputFull };

struct Result {
  Outcome outcome = Outcome::NeedInput;
  std::vector<uint8_t> out;
  int64_t consumed = 0;
  vt::TInflateFault fault = vt::TInflateFault::None;
};

Result Zlib(const uint8_t* data, size_t size) {
  Result r;
  z_stream z{};
  inflateInit2(&z, -15);
  r.out.resize(kOutputCap);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = r.out.data();
  z.avail_out = static_cast<uInt>(kOutputCap);
  const int code = inflate(&z, Z_NO_FLUSH);
  r.out.resize(z.total_out);
  r.consumed = static_cast<int64_t>(z.total_in);
  if (code == Z_STREAM_END)
    r.outcome = Outcome::End;
  else if (code == Z_DATA_ERROR)
    r.outcome = Outcome::DataError;
  else if (z.avail_out == 0)
    r.outcome = Outcome::OutputFull;
  else
    r.outcome = Outcome::NeedInput;
  inflateEnd(&z);
  return r;
}

Result Ours(const uint8_t* data, size_t size, size_t inChunk, size_t outChunk) {
  Result r;
  vt::qvx_stream z;
  Check(vt::QvxInflateInit(z, -15) == vt::kInflateOk, "init");
  std::vector<uint8_t> buf(outChunk);
  size_t fed = 0;
  int code = vt::kInflateOk;
  for (;;) {
    if (z.avail_in == 0 && fed < size) {
      const size_t n = std::min(inChunk, size - fed);
      z.next_in = data + fed;
      z.avail_in = static_cast<int32_t>(n);
      fed += n;
    }
    const size_t room = std::min(outChunk, kOutputCap - r.out.size());
    z.next_out = buf.data();
    z.avail_out = static_cast<uint32_t>(room);
    code = vt::QvxInflate(z);
    const size_t made = room - z.avail_out;
    r.out.insert(r.out.end(), buf.data(), buf.data() + made);
    if (code == vt::kInflateStreamEnd || (code < 0 && code != vt::kInflateBufError)) break;
    if (code == vt::kInflateBufError) {
      // With the output at the cap, what follows needs room. Otherwise no
      // progress is only allowed once the input is all in and used up.
      if (r.out.size() == kOutputCap) break;
      Check(z.avail_in == 0 && fed == size, "no progress with input and room left");
      break;
    }
    // At the cap the run goes on without room, as zlib's does: an end of block,
    // a block header or bad data right after the last byte is still read,
    // however the input was cut, so the verdict cannot hang on whether those
    // bits had arrived when the room ran out.
  }
  r.consumed = z.total_in;
  r.fault = vt::QvxInflateFault(z);
  if (code == vt::kInflateStreamEnd)
    r.outcome = Outcome::End;
  else if (code == vt::kInflateDataError)
    r.outcome = Outcome::DataError;
  else if (r.out.size() == kOutputCap)
    r.outcome = Outcome::OutputFull;
  else
    r.outcome = Outcome::NeedInput;
  Check(code != vt::kInflateStreamError && code != vt::kInflateMemError, "unexpected result");
  Check(z.total_out == static_cast<int64_t>(r.out.size()), "total_out");
  vt::QvxInflateEnd(z);
  return r;
}

bool IsPrefix(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the chunk sizes of the chunked run.
  const size_t inChunk = 1 + data[0] % 16;
  const size_t outChunk = 1 + static_cast<size_t>(data[1]) * 37;
  data += 2;
  size -= 2;

  const Result z = Zlib(data, size);
  const Result whole = Ours(data, size, SIZE_MAX, kOutputCap);
  const Result chunked = Ours(data, size, inChunk, outChunk);

  Check(chunked.outcome == whole.outcome, "chunked outcome");
  Check(chunked.out == whole.out, "chunked output");
  Check(chunked.fault == whole.fault, "chunked fault");
  if (whole.outcome == Outcome::End) Check(chunked.consumed == whole.consumed, "chunked input taken");

  // Our own refusals: a block with length codes but no distance code (zlib
  // goes on until a distance is used), and an empty code-length code (zlib
  // reads every length as 0 first, and refuses only when the lengths are in).
  const bool ownRefusal =
      whole.outcome == Outcome::DataError &&
      ((whole.fault == vt::TInflateFault::EmptyDistWithLengths && z.outcome != Outcome::DataError) ||
       (whole.fault == vt::TInflateFault::CodeLengthCode && z.outcome == Outcome::NeedInput));
  if (ownRefusal) {
    Check(IsPrefix(whole.out, z.out), "output before our own refusal");
    return 0;
  }
  if (z.outcome == Outcome::OutputFull || whole.outcome == Outcome::OutputFull) {
    Check(IsPrefix(whole.out, z.out) || IsPrefix(z.out, whole.out), "output up to the cap");
    return 0;
  }
  Check(whole.outcome == z.outcome, "outcome differs from zlib");
  if (z.outcome == Outcome::DataError) {
    Check(IsPrefix(whole.out, z.out), "output before the error");
  } else {
    Check(whole.out == z.out, "output differs from zlib");
  }
  if (z.outcome == Outcome::End) Check(whole.consumed == z.consumed, "input taken differs from zlib");
  return 0;
}
