// bzip2 throughput, in MB/s of output: the method-12 entry path (16 KiB
// refills, block writer and CRC) against one call of libbzip2's buffer
// decompressor on the same stream, and the decoder alone with its blocks
// decoded at once on 1 (in order), 2 and 4 workers.
#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bzip2.h"
#include "unzip.h"
#include "parallel_runner.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 4 MiB of text-like words, little-endian tables and random runs.
const Bytes& Plain() {
  static const Bytes data = [] {
    std::mt19937 engine(12);
    const auto gen = [&engine] { return static_cast<uint32_t>(engine()); };
    static const char* const kWords[] = {"setup ", "folder ", "the ", "of ", "Van ", "Torel ", "\r\n", "value = "};
    Bytes out;
    const size_t size = 4u << 20;
    while (out.size() < size) {
      const uint32_t kind = gen() % 4;
      const size_t end = std::min(size, out.size() + 1000 + gen() % 20000);
      if (kind < 2) {
        while (out.size() < end)
          for (const char* p = kWords[gen() % 8]; *p != 0; ++p) out.push_back(static_cast<uint8_t>(*p));
      } else if (kind == 2) {
        uint32_t v = gen() % 65536;
        while (out.size() + 4 <= end) {
          v += gen() % 16;
          for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
      } else {
        while (out.size() < end) out.push_back(static_cast<uint8_t>(gen()));
      }
    }
    out.resize(size);
    return out;
  }();
  return data;
}

const Bytes& Packed() {
  static const Bytes data = [] {
    const Bytes& plain = Plain();
    Bytes out(plain.size() + plain.size() / 100 + 1024);
    auto size = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                             const_cast<char*>(reinterpret_cast<const char*>(plain.data())),
                             static_cast<unsigned>(plain.size()), 9, 0, 0);
    out.resize(size);
    return out;
  }();
  return data;
}

class NullStream : public vt::TStream32 {
 public:
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t Count) override { return Count; }
  int64_t Seek(int64_t, vt::SeekOrigin) override { return 0; }
};

void Bzip2Entry(benchmark::State& state) {
  const Bytes& packed = Packed();
  const auto unpacked = static_cast<int64_t>(Plain().size());
  vt::TUnZip unzip;
  unzip.WriteMethod = vt::TFileAccessMethod::faUserStream;
  unzip.fArcType = vt::TArcType::atZip;
  NullStream out;
  unzip.OutputTarget = vt::TUserStreamTarget{&out};
  vt::TMemoryStream32 in;
  in.Write(packed.data(), packed.size());
  for (auto _ : state) {
    in.SetPosition(0);
    unzip.InflateRec = {};
    unzip.InflateRec.CompressType = 12;
    unzip.InflateRec.PackedSize = static_cast<int64_t>(packed.size());
    unzip.InflateRec.UnpackedSize = unpacked;
    vt::TStream32* outPtr = &out;
    unzip.DispatchMethod(in, outPtr);
    benchmark::DoNotOptimize(unzip.Engine.Crc.Crc32Register);
  }
  state.SetBytesProcessed(state.iterations() * unpacked);
}

void Bzip2Library(benchmark::State& state) {
  const Bytes& packed = Packed();
  Bytes out(Plain().size());
  for (auto _ : state) {
    auto size = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &size,
                               const_cast<char*>(reinterpret_cast<const char*>(packed.data())),
                               static_cast<unsigned>(packed.size()), 0, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}

class BufferSource final : public vt::TByteSource {
 public:
  explicit BufferSource(const Bytes& data) : data_(data) {}
  size_t Read(uint8_t* buffer, size_t count) override {
    const size_t n = std::min(count, data_.size() - pos_);
    std::copy_n(data_.begin() + static_cast<ptrdiff_t>(pos_), n, buffer);
    pos_ += n;
    return n;
  }
  void GiveBack(size_t count) override { pos_ -= count; }

 private:
  const Bytes& data_;
  size_t pos_ = 0;
};

class DiscardSink final : public vt::TByteSink {
 public:
  bool Write(const uint8_t* data, size_t count) override {
    benchmark::DoNotOptimize(data);
    written += count;
    return true;
  }
  size_t written = 0;
};

void Bzip2Blocks(benchmark::State& state) {
  const Bytes& packed = Packed();
  const auto unpacked = static_cast<int64_t>(Plain().size());
  const vt::TParallelism parallelism = vt::MakeParallelism(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    BufferSource in(packed);
    DiscardSink out;
    if (vt::Bunzip2(in, out, unpacked, parallelism) != vt::TDecodeResult::Ok) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(out.written);
  }
  state.SetBytesProcessed(state.iterations() * unpacked);
}

BENCHMARK(Bzip2Entry)->Unit(benchmark::kMillisecond);
BENCHMARK(Bzip2Blocks)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Bzip2Library)->Unit(benchmark::kMillisecond);

}  // namespace
