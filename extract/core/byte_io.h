// What every decoder works over: a source of compressed bytes, a sink for the
// decoded ones, and the one result it ends with. A decoder knows nothing else
// of its caller: where the bytes come from (an archive, deciphered or not),
// where they go (a file, memory, nowhere), the progress display, the cancel
// button and the limits on output all live behind these two interfaces.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace vt
