// Throughput of the traditional cipher: one serial dependency chain per byte,
// so this is the ceiling for every encrypted entry of the installer's payload.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zip_cipher.h"

namespace {

void BM_TraditionalDecrypt(benchmark::State& state) {
  std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 131u + 7u);
  vt::TSeedKeyRecord keys = vt::kDefaultDataKeys;
  for (auto _ : state) {
    vt::DecryptBuffer(keys, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TraditionalDecrypt)->Arg(64 << 10)->Arg(1 << 20);

// The cost of testing one password candidate against an encryption header.
void BM_TraditionalPasswordTest(benchmark::State& state) {
  vt::TCipherState cipher;
  uint8_t header[24] = {};
  for (int i = 12; i < 24; ++i) header[i] = static_cast<uint8_t>(i * 37);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vt::TestEncryptionHeader(cipher, header, 0x0009, 0, "Corpus-Shared-Pw1", 0x12345678));
  }
}
BENCHMARK(BM_TraditionalPasswordTest);

}  // namespace
