// What every decoder works over: a source of compressed bytes, a sink for the
// decoded ones, and the one result it ends with. A decoder knows nothing else
// of its caller: where the bytes come from (an archive, deciphered or not),
// where they go (a file, memory, nowhere), the progress display, the cancel
// button and the limits on output all live behind these two interfaces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vt {

// How a decoder, or a reader of records, ended.
enum class TDecodeResult : uint8_t {
  Ok,             // the data ended where its format says (or the expected output was made)
  InputEnded,     // the compressed data ran out first
  BadData,        // the data breaks its format
  StackOverflow,  // a code stands for a longer string than the tables can hold
  SinkStopped,    // the sink took less than it was offered: it failed, or a limit stopped it
  Cancelled,      // the sink's owner asked to stop
  NoMemory,
};

constexpr const char* DecodeResultText(TDecodeResult r) noexcept {
  switch (r) {
    case TDecodeResult::Ok: return "ok";
    case TDecodeResult::InputEnded: return "input ended";
    case TDecodeResult::BadData: return "bad data";
    case TDecodeResult::StackOverflow: return "stack overflow";
    case TDecodeResult::SinkStopped: return "output stopped";
    case TDecodeResult::Cancelled: return "cancelled";
    case TDecodeResult::NoMemory: return "out of memory";
  }
  return "?";
}

class TByteSource {
 public:
  virtual ~TByteSource() = default;
  // Up to count bytes; 0 when the data has ended (or the source can give no
  // more, which to a decoder is the same).
  virtual size_t Read(uint8_t* buffer, size_t count) = 0;
  // A decoder that read ahead past the end of its stream hands the last
  // count bytes back, so that whatever follows is read from where it starts.
  virtual void GiveBack(size_t /*count*/) {}
};

class TByteSink {
 public:
  virtual ~TByteSink() = default;
  // Takes count decoded bytes. False when it took fewer: the sink has said
  // why (a failed write, a limit), and the decoder stops.
  virtual bool Write(const uint8_t* data, size_t count) = 0;
  // True once the owner wants the decoding to end; decoders look between
  // blocks of work, never per byte.
  virtual bool Cancelled() const { return false; }
};

// Deciphers entry data in place as it is read. An encrypted entry's cipher
// (traditional or WinZip AES) is chosen once and put under its decoder.
class TDecipher {
 public:
  virtual ~TDecipher() = default;
  virtual void Decrypt(uint8_t* data, size_t count) = 0;
};

// A source over bytes in memory; what tests, fuzzers and benchmarks feed.
class TSpanSource final : public TByteSource {
 public:
  explicit TSpanSource(std::span<const uint8_t> data) : data_(data) {}
  size_t Read(uint8_t* buffer, size_t count) override {
    const size_t n = std::min(count, data_.size() - pos_);
    if (n > 0) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void GiveBack(size_t count) override { pos_ -= std::min(count, pos_); }
  size_t Position() const { return pos_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// A sink that keeps everything, up to an optional limit past which it refuses.
class TVectorSink final : public TByteSink {
 public:
  explicit TVectorSink(size_t limit = SIZE_MAX) : limit_(limit) {}
  bool Write(const uint8_t* data, size_t count) override {
    const size_t n = std::min(count, limit_ - std::min(limit_, bytes.size()));
    bytes.insert(bytes.end(), data, data + n);
    return n == count;
  }
  std::vector<uint8_t> bytes;

 private:
  size_t limit_;
};

}  // namespace vt
