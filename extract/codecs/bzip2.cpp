// Method 12: bzip2 data decoded by libbzip2's low-level interface.
#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "bzip2.h"
#include "bzip2_blocks.h"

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

// The stream in order through one decompressor: what every other way of
// decoding it has to match, byte for byte and result for result.
TDecodeResult DecodeInOrder(TByteSource& source, TByteSink& sink, int64_t outputLimit) {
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

// --- Blocks decoded at once ------------------------------------------------------
//
// Each block is cut out at its magic, given a stream header and an end
// marker of its own and decoded alone; the outputs are written in order. The
// decoding in order stays the measure: a block that does not decode alone
// (damage, or a magic that was only a pattern inside another block's data),
// an input that ends, a header that is no bzip2 header, all go back to it from
// the last block boundary known for sure, so errors and output match it.

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
// A block whose next marker is not within this many bytes is left to the
// decoding in order; libbzip2 writes none near so long.
constexpr uint64_t kMaxBlockSpan = 8u << 20;
constexpr size_t kReadStep = 256u << 10;

// What the sink is given, cut where the decoding in order cuts it: 16 KiB
// chunks counted from the start of the stream, each checked against the
// room left and followed by a look at the cancel button.
class TChunkedOutput {
 public:
  TChunkedOutput(TByteSink& sink, int64_t outputLimit) : sink_(sink), room_(std::max<int64_t>(outputLimit, 0)) {}

  // False once the output has stopped; Stopped() says why.
  bool Put(const uint8_t* p, size_t n) {
    if (stopped_) return false;
    if (fill_ > 0) {
      const size_t take = std::min(n, kBzChunk - fill_);
      std::memcpy(held_.data() + fill_, p, take);
      fill_ += take;
      p += take;
      n -= take;
      if (fill_ < kBzChunk) return true;
      fill_ = 0;
      if (!Emit(held_.data(), kBzChunk, true)) return false;
    }
    for (; n >= kBzChunk; p += kBzChunk, n -= kBzChunk)
      if (!Emit(p, kBzChunk, true)) return false;
    std::memcpy(held_.data(), p, n);
    fill_ = n;
    return true;
  }
  // The short last chunk, written as the stream or the input ends.
  bool Flush() {
    if (stopped_) return false;
    const size_t n = std::exchange(fill_, 0);
    return n == 0 || Emit(held_.data(), n, false);
  }
  bool IsStopped() const { return stopped_; }
  TDecodeResult Stopped() const { return why_; }
  int64_t Room() const { return room_; }

 private:
  bool Emit(const uint8_t* p, size_t n, bool lookAtCancel) {
    if (static_cast<int64_t>(n) > room_) return Stop(TDecodeResult::BadData);
    if (!sink_.Write(p, n)) return Stop(TDecodeResult::SinkStopped);
    room_ -= static_cast<int64_t>(n);
    if (lookAtCancel && sink_.Cancelled()) return Stop(TDecodeResult::Cancelled);
    return true;
  }
  bool Stop(TDecodeResult why) {
    stopped_ = true;
    why_ = why;
    return false;
  }

  TByteSink& sink_;
  int64_t room_;
  std::array<uint8_t, kBzChunk> held_{};
  size_t fill_ = 0;
  bool stopped_ = false;
  TDecodeResult why_ = TDecodeResult::Ok;
};

// The compressed bytes read ahead, addressed by their offset from the start
// of the stream.
class TInputWindow {
 public:
  explicit TInputWindow(TByteSource& source) : source_(source) {}

  // Reads until the bytes before `end` are held or the input ends.
  void FillTo(uint64_t end) {
    while (!dry_ && End() < end) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(end - End(), kReadStep));
      const size_t old = bytes_.size();
      bytes_.resize(old + want);
      const size_t got = source_.Read(bytes_.data() + old, want);
      bytes_.resize(old + got);
      dry_ = got == 0;
    }
  }
  void DropBefore(uint64_t offset) {
    if (offset <= base_) return;
    const auto n = static_cast<size_t>(std::min<uint64_t>(offset - base_, bytes_.size()));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(n));
    base_ += n;
  }
  const uint8_t* At(uint64_t offset) const { return bytes_.data() + static_cast<size_t>(offset - base_); }
  uint64_t Base() const { return base_; }
  uint64_t End() const { return base_ + bytes_.size(); }
  bool Dry() const { return dry_; }
  TByteSource& Source() { return source_; }

 private:
  TByteSource& source_;
  std::vector<uint8_t> bytes_;
  uint64_t base_ = 0;
  bool dry_ = false;
};

// A rebuilt start (given as bytes) and then the stream's own bytes from
// `from` on, through the window, which keeps only what may still be given
// back.
class TReplaySource final : public TByteSource {
 public:
  TReplaySource(std::vector<uint8_t> lead, TInputWindow& window, uint64_t from)
      : lead_(std::move(lead)), window_(window), pos_(from) {}

  size_t Read(uint8_t* buffer, size_t count) override {
    if (leadPos_ < lead_.size()) {
      const size_t n = std::min(count, lead_.size() - leadPos_);
      std::memcpy(buffer, lead_.data() + leadPos_, n);
      leadPos_ += n;
      return n;
    }
    // The decoder gives back only from its last read: what came before is gone.
    window_.DropBefore(pos_);
    if (pos_ >= window_.End()) window_.FillTo(pos_ + count);
    lastRead_ = 0;
    if (pos_ >= window_.End()) return 0;
    const auto n = static_cast<size_t>(std::min<uint64_t>(count, window_.End() - pos_));
    if (n > 0) std::memcpy(buffer, window_.At(pos_), n);
    pos_ += n;
    lastRead_ = n;
    return n;
  }
  void GiveBack(size_t count) override { pos_ -= std::min<uint64_t>(count, lastRead_); }
  uint64_t Pos() const { return pos_; }

 private:
  std::vector<uint8_t> lead_;
  size_t leadPos_ = 0;
  TInputWindow& window_;
  uint64_t pos_;
  size_t lastRead_ = 0;
};

// The decoding in order's output, less what the rebuilt start made, into the
// chunked output.
class TTailSink final : public TByteSink {
 public:
  TTailSink(TChunkedOutput& out, TByteSink& sink, size_t skip) : out_(out), sink_(sink), skip_(skip) {}
  bool Write(const uint8_t* data, size_t count) override {
    const size_t drop = std::min(skip_, count);
    skip_ -= drop;
    return out_.Put(data + drop, count - drop);
  }
  bool Cancelled() const override { return sink_.Cancelled(); }

 private:
  TChunkedOutput& out_;
  TByteSink& sink_;
  size_t skip_;
};

// A block of our own making to stand first in a stream rebuilt from a block
// boundary: it leaves libbzip2's running stream CRC where the blocks before
// the boundary left it, so the end marker's check comes out as it would
// have, and it is as long, modulo 8 bits, as the stream before the boundary,
// so the stream's bytes that follow stay whole and can be handed back.
struct TLeadBlock {
  std::vector<uint8_t> bits;  // stream header and block, the last byte partly filled
  unsigned tailBits = 0;      // bits used of the last byte (0: all)
  size_t plainSize = 0;       // what it decodes to
};

bool MakeLeadBlock(uint8_t level, uint32_t combined, unsigned alignBits, TLeadBlock& lead) {
  std::vector<uint8_t> plain;
  std::vector<uint8_t> packed;
  for (unsigned filler = 0; filler < 512; ++filler) {
    plain.assign(filler, static_cast<uint8_t>(filler * 37u));
    const uint32_t reg = bz::BlockCrcUpdate(0xFFFFFFFFu, plain.data(), plain.size());
    const std::array<uint8_t, 4> tail = bz::ForgeCrcTail(reg, combined);
    plain.insert(plain.end(), tail.begin(), tail.end());
    if (~bz::BlockCrcUpdate(0xFFFFFFFFu, plain.data(), plain.size()) != combined) return false;
    packed.assign(plain.size() + 700, 0);
    auto size = static_cast<unsigned>(packed.size());
    if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &size,
                                 reinterpret_cast<char*>(plain.data()), static_cast<unsigned>(plain.size()), 1, 0,
                                 0) != BZ_OK)
      return false;
    // The block ends where the end marker starts: 80 bits and 0 to 7 of
    // padding before the end.
    const uint64_t total = static_cast<uint64_t>(size) * 8;
    for (unsigned pad = 0; pad < 8; ++pad) {
      const uint64_t mark = total - pad - bz::kEndBits;
      if (bz::PeekBits(packed.data(), mark, 48) != bz::kEndMagic ||
          bz::PeekBits(packed.data(), mark + 48, 32) != combined)
        continue;
      if (mark % 8 != alignBits) break;
      lead.bits.clear();
      bz::TBitWriter w(lead.bits);
      w.Put(0x425A68u, 24);  // "BZh"
      w.Put(level, 8);
      w.Copy(packed.data(), bz::kHeaderBits, mark);
      lead.tailBits = w.Live();
      w.Finish();
      lead.plainSize = plain.size();
      return true;
    }
  }
  return false;
}

struct TPiece {
  uint64_t from = 0;  // bit of its block magic
  uint64_t to = 0;    // bit of the next marker
  uint32_t blockCrc = 0;
  std::vector<uint8_t> out;
  bool decoded = false;  // decoded alone, every check passed
  bool capped = false;   // stopped at the output cap: only its start is there
};

// One block as a stream of its own: header, the block's bits, an end marker
// whose CRC is the block's. libbzip2 must end that stream exactly at its
// last byte, or the block did not end where the cut said.
void DecodePiece(const TInputWindow& window, uint8_t level, size_t outCap, TPiece& piece) {
  try {
    const uint64_t baseBit = window.Base() * 8;
    const uint8_t* data = window.At(window.Base());
    std::vector<uint8_t> stream;
    stream.reserve(static_cast<size_t>((piece.to - piece.from) / 8 + 16));
    bz::TBitWriter w(stream);
    w.Put(0x425A68u, 24);
    w.Put(level, 8);
    w.Copy(data, piece.from - baseBit, piece.to - baseBit);
    w.Put(bz::kEndMagic >> 16, 32);
    w.Put(bz::kEndMagic & 0xFFFFu, 16);
    w.Put(piece.blockCrc, 32);
    w.Finish();

    TBzDecompressor bz;
    if (bz.init != BZ_OK) return;
    bz.strm.next_in = reinterpret_cast<char*>(stream.data());
    bz.strm.avail_in = static_cast<unsigned>(stream.size());
    std::vector<uint8_t>& out = piece.out;
    out.resize(std::min(outCap, std::max<size_t>(stream.size() * 4, 1u << 16)));
    size_t made = 0;
    for (;;) {
      if (made == out.size()) {
        if (out.size() >= outCap) {
          piece.capped = true;
          piece.decoded = true;
          return;
        }
        out.resize(std::min(outCap, out.size() * 2));
      }
      const size_t room = std::min<size_t>(out.size() - made, 1u << 30);
      bz.strm.next_out = reinterpret_cast<char*>(out.data() + made);
      bz.strm.avail_out = static_cast<unsigned>(room);
      const int r = BZ2_bzDecompress(&bz.strm);
      made += room - bz.strm.avail_out;
      if (r == BZ_STREAM_END) {
        out.resize(made);
        piece.decoded = bz.strm.avail_in == 0;
        return;
      }
      if (r != BZ_OK) return;
      // All of the stream given and nothing more coming out: it is cut short.
      if (bz.strm.avail_in == 0 && room == bz.strm.avail_out) return;
    }
  } catch (const std::bad_alloc&) {
    piece.out = {};
  }
}

class TBlocksAtOnce {
 public:
  TBlocksAtOnce(TByteSource& source, TByteSink& sink, int64_t outputLimit, const TParallelism& parallelism)
      : window_(source),
        sink_(sink),
        limit_(outputLimit),
        run_(parallelism.Run),
        batch_(2 * std::min(parallelism.Workers, 64u)),
        out_(sink, outputLimit) {}

  TDecodeResult Decode() {
    if (sink_.Cancelled()) return TDecodeResult::Cancelled;
    window_.FillTo(4 + batch_ * 900000ull);
    const uint8_t* head = window_.At(0);
    if (window_.End() < 4 || head[0] != 'B' || head[1] != 'Z' || head[2] != 'h' || head[3] < '1' || head[3] > '9')
      return InOrderFromStart();
    level_ = head[3];
    blockBytes_ = (level_ - uint64_t{'0'}) * 100000;
    Scan();
    // A stream of a block or two gains nothing from being cut.
    if (window_.Dry()) {
      size_t blocks = 0;
      for (const bz::TMark& m : marks_) {
        if (m.kind == bz::TMarkKind::End) break;
        ++blocks;
      }
      if (blocks < 3) return InOrderFromStart();
    }

    uint64_t cur = bz::kHeaderBits;
    uint32_t combined = 0;
    std::vector<TPiece> pieces;
    for (;;) {
      if (sink_.Cancelled()) return out_.Flush() ? TDecodeResult::Cancelled : out_.Stopped();
      window_.DropBefore(cur / 8);
      uint64_t ahead = batch_ * blockBytes_ + blockBytes_ / 8;
      pieces.clear();
      for (;;) {
        window_.FillTo(cur / 8 + ahead);
        Scan();
        marks_.erase(marks_.begin(), std::find_if(marks_.begin(), marks_.end(),
                                                   [cur](const bz::TMark& m) { return m.bit >= cur; }));
        if (marks_.empty() || marks_[0].bit != cur) {
          // What stands at a block boundary is no marker: the decoding in
          // order says what it makes of it.
          if (window_.End() * 8 >= cur + 48 || window_.Dry()) return InOrderFrom(cur, combined);
          ahead += blockBytes_;
          continue;
        }
        if (marks_[0].kind == bz::TMarkKind::End) return StreamEnd(cur, combined);
        for (size_t i = 0; i + 1 < marks_.size() && pieces.size() < batch_; ++i) {
          if (marks_[i].kind != bz::TMarkKind::Block) break;
          TPiece& p = pieces.emplace_back();
          p.from = marks_[i].bit;
          p.to = marks_[i + 1].bit;
          if (p.to - p.from >= bz::kEndBits) p.blockCrc = static_cast<uint32_t>(bz::PeekBits(window_.At(window_.Base()), p.from + 48 - window_.Base() * 8, 32));
        }
        if (!pieces.empty()) break;
        if (window_.Dry() || window_.End() - cur / 8 > kMaxBlockSpan) return InOrderFrom(cur, combined);
        ahead += blockBytes_;
      }

      // Each output may stop a little past the room left: the chunk that
      // crosses it is then complete, and it stops the entry.
      const auto cap = static_cast<size_t>(
          std::min<int64_t>(out_.Room(), std::numeric_limits<size_t>::max() / 4) + 2 * int64_t{kBzChunk});
      const uint8_t level = level_;
      const TInputWindow& window = window_;
      try {
        run_(pieces.size(), [&pieces, &window, level, cap](size_t i) {
          if (pieces[i].to - pieces[i].from >= bz::kEndBits) DecodePiece(window, level, cap, pieces[i]);
        });
      } catch (...) {
        // A runner that failed has said nothing about any block: in order.
        return InOrderFrom(cur, combined);
      }
      for (TPiece& p : pieces) {
        if (!p.decoded) return InOrderFrom(cur, combined);
        if (!out_.Put(p.out.data(), p.out.size())) return out_.Stopped();
        // A capped output is longer than the room left and has stopped the
        // output above; the check stands in case it has not.
        if (p.capped) return TDecodeResult::BadData;
        std::vector<uint8_t>().swap(p.out);
        combined = bz::CombineCrc(combined, p.blockCrc);
        cur = p.to;
      }
    }
  }

 private:
  // Finds the markers in what was read since the last look.
  void Scan() {
    const uint64_t endBit = window_.End() * 8;
    const uint64_t from = std::max(scanned_, window_.Base() * 8);
    if (endBit < from + 48) return;
    const uint64_t baseBit = window_.Base() * 8;
    std::vector<bz::TMark> found;
    bz::FindMarks(window_.At(window_.Base()), static_cast<size_t>(window_.End() - window_.Base()), from - baseBit,
                  endBit - baseBit, found);
    for (bz::TMark& m : found) {
      m.bit += baseBit;
      marks_.push_back(m);
    }
    scanned_ = endBit - 47;
  }

  TDecodeResult StreamEnd(uint64_t cur, uint32_t combined) {
    window_.FillTo((cur + bz::kEndBits + 7) / 8);
    if (window_.End() * 8 < cur + bz::kEndBits) return InOrderFrom(cur, combined);
    const auto stored =
        static_cast<uint32_t>(bz::PeekBits(window_.At(window_.Base()), cur + 48 - window_.Base() * 8, 32));
    if (stored != combined) return TDecodeResult::BadData;
    if (!out_.Flush()) return out_.Stopped();
    const uint64_t used = (cur + bz::kEndBits + 7) / 8;
    if (window_.End() > used) window_.Source().GiveBack(static_cast<size_t>(window_.End() - used));
    return TDecodeResult::Ok;
  }

  TDecodeResult InOrderFromStart() {
    TReplaySource replay({}, window_, 0);
    const TDecodeResult r = DecodeInOrder(replay, sink_, limit_);
    GiveBackAfter(r, replay);
    return r;
  }

  // From a block boundary on, the rest of the stream in order, through a
  // rebuilt start; its output joins the chunks already written.
  TDecodeResult InOrderFrom(uint64_t cur, uint32_t combined) {
    std::vector<uint8_t> lead;
    size_t skip = 0;
    if (cur == bz::kHeaderBits) {
      lead = {'B', 'Z', 'h', level_};
    } else {
      TLeadBlock block;
      if (!MakeLeadBlock(level_, combined, static_cast<unsigned>(cur % 8), block)) return TDecodeResult::NoMemory;
      lead = std::move(block.bits);
      skip = block.plainSize;
      if (block.tailBits != 0) {
        // The lead's last byte takes the stream's bits up to the next whole byte.
        const unsigned rest = 8 - block.tailBits;
        lead.back() = static_cast<uint8_t>(
            lead.back() | bz::PeekBits(window_.At(window_.Base()), cur - window_.Base() * 8, rest));
      }
    }
    TReplaySource replay(std::move(lead), window_, (cur + 7) / 8);
    TTailSink tail(out_, sink_, skip);
    TDecodeResult r = DecodeInOrder(replay, tail, kNoLimit);
    if (out_.IsStopped()) return out_.Stopped();
    if (r == TDecodeResult::Ok || r == TDecodeResult::InputEnded || r == TDecodeResult::Cancelled) {
      if (!out_.Flush()) return out_.Stopped();
    }
    GiveBackAfter(r, replay);
    return r;
  }

  void GiveBackAfter(TDecodeResult r, const TReplaySource& replay) {
    if (r == TDecodeResult::Ok && window_.End() > replay.Pos())
      window_.Source().GiveBack(static_cast<size_t>(window_.End() - replay.Pos()));
  }

  TInputWindow window_;
  TByteSink& sink_;
  int64_t limit_;
  const TParallelRunner& run_;
  size_t batch_;
  TChunkedOutput out_;
  uint8_t level_ = '9';
  uint64_t blockBytes_ = 900000;
  std::vector<bz::TMark> marks_;
  uint64_t scanned_ = 0;
};

}  // namespace

TDecodeResult Bunzip2(TByteSource& source, TByteSink& sink, int64_t outputLimit, const TParallelism& parallelism) {
  if (!parallelism.Parallel()) return DecodeInOrder(source, sink, outputLimit);
  try {
    TBlocksAtOnce blocks(source, sink, outputLimit, parallelism);
    return blocks.Decode();
  } catch (const std::bad_alloc&) {
    return TDecodeResult::NoMemory;
  }
}

}  // namespace vt
