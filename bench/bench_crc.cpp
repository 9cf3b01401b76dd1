// CRC-32 throughput: our dispatched and sliced paths against a byte-wise table
// loop, zlib and libdeflate, on buffers the size of a small member, an output
// window and a large stored entry.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crc.h"

namespace {

const std::vector<uint8_t>& RandomBuffer(size_t n) {
  static std::map<size_t, std::vector<uint8_t>> cache;
  auto& buf = cache[n];
  if (buf.size() != n) {
    std::mt19937 gen(static_cast<uint32_t>(n));
    buf.resize(n);
    for (auto& b : buf) b = static_cast<uint8_t>(gen());
  }
  return buf;
}

template <typename F>
void RunCrc(benchmark::State& state, F crc) {
  const auto& buf = RandomBuffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    uint32_t c = crc(buf.data(), buf.size());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32Ours(benchmark::State& state) {
  state.SetLabel(vt::Crc32Implementation());
  RunCrc(state, [](const uint8_t* p, size_t n) { return vt::Crc32Update(vt::kCrcMask, p, n) ^ vt::kCrcMask; });
}

void BM_Crc32OursSliced(benchmark::State& state) {
  RunCrc(state, [](const uint8_t* p, size_t n) { return vt::Crc32UpdateSliced(vt::kCrcMask, p, n) ^ vt::kCrcMask; });
}

void BM_Crc32Bytewise(benchmark::State& state) {
  RunCrc(state, [](const uint8_t* p, size_t n) {
    uint32_t reg = vt::kCrcMask;
    for (size_t i = 0; i < n; ++i) reg = vt::kCrc32Table[(reg ^ p[i]) & 0xFFu] ^ (reg >> 8);
    return reg ^ vt::kCrcMask;
  });
}

void BM_Crc32Zlib(benchmark::State& state) {
  RunCrc(state, [](const uint8_t* p, size_t n) { return static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(n))); });
}

void BM_Crc32Libdeflate(benchmark::State& state) {
  RunCrc(state, [](const uint8_t* p, size_t n) { return libdeflate_crc32(0, p, n); });
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20); }

BENCHMARK(BM_Crc32Ours)->Apply(Sizes);
BENCHMARK(BM_Crc32OursSliced)->Apply(Sizes);
BENCHMARK(BM_Crc32Bytewise)->Apply(Sizes);
BENCHMARK(BM_Crc32Zlib)->Apply(Sizes);
BENCHMARK(BM_Crc32Libdeflate)->Apply(Sizes);

// Each folding path the processor can run, to see what the dispatcher's choice
// is worth against the others.
const bool kPathsRegistered = [] {
  for (const vt::TCrc32Path& path : vt::Crc32Paths()) {
    auto* update = path.Update;
    benchmark::RegisterBenchmark((std::string("BM_Crc32Path/") + path.Name).c_str(),
                                 [update](benchmark::State& state) {
                                   RunCrc(state, [update](const uint8_t* p, size_t n) {
                                     return update(vt::kCrcMask, p, n) ^ vt::kCrcMask;
                                   });
                                 })
        ->Apply(Sizes);
  }
  return true;
}();

}  // namespace
