// Method 12 (bzip2) through libbzip2: arbitrary bytes as an entry's data.
// When the input's last byte is odd, the same bytes also go through the
// blocks decoded at once on two threads, which must write what the decoding
// in order writes and end the same way.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bzip2.h"
#include "legacy_entry_fuzz.h"
#include "parallel_runner.h"

namespace {

class Source final : public vt::TByteSource {
 public:
  Source(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Read(uint8_t* buffer, size_t count) override {
    // Odd read sizes, so that block cuts fall across reads.
    const size_t n = std::min({count, size_ - pos_, size_t{4093}});
    std::copy_n(data_ + pos_, n, buffer);
    pos_ += n;
    return n;
  }
  void GiveBack(size_t count) override { pos_ -= count; }
  size_t Pos() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class Sink final : public vt::TByteSink {
 public:
  bool Write(const uint8_t* data, size_t count) override {
    out.insert(out.end(), data, data + count);
    return true;
  }
  std::vector<uint8_t> out;
};

void CompareWithBlocksAtOnce(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const int64_t limit =
      (static_cast<int64_t>(data[1]) | static_cast<int64_t>(data[2]) << 8 | static_cast<int64_t>(data[3]) << 16) << 2;
  static const vt::TParallelism two = vt::MakeParallelism(2);
  Source inOrderIn(data + 4, size - 4), atOnceIn(data + 4, size - 4);
  Sink inOrderOut, atOnceOut;
  const vt::TDecodeResult a = vt::Bunzip2(inOrderIn, inOrderOut, limit);
  const vt::TDecodeResult b = vt::Bunzip2(atOnceIn, atOnceOut, limit, two);
  if (a != b || inOrderOut.out != atOnceOut.out || (a == vt::TDecodeResult::Ok && inOrderIn.Pos() != atOnceIn.Pos())) {
    std::fprintf(stderr, "blocks at once: result %d, %zu bytes, input at %zu; in order: %d, %zu bytes, at %zu\n",
                 static_cast<int>(b), atOnceOut.out.size(), atOnceIn.Pos(), static_cast<int>(a),
                 inOrderOut.out.size(), inOrderIn.Pos());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && (data[size - 1] & 1) != 0) CompareWithBlocksAtOnce(data, size);
  return vt::fuzz::RunEntry(12, data, size);
}
