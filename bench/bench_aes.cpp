// WinZip AES: the per-byte cost of an entry (authentication and counter-mode
// decryption in one call, as the decoders make it) and the per-entry cost of
// the key derivation, on the fastest implementations this processor has and
// on the portable ones.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "aes.h"
#include "sha1.h"
#include "streams.h"
#include "winzip_aes.h"

namespace {

constexpr char kPassword[] = "Corpus-Shared-Pw1";
constexpr size_t kPasswordLen = sizeof kPassword - 1;

// range(0): 0 the fastest implementations, 1 the portable ones.
const vt::TAesPath& AesPathOf(const benchmark::State& state) {
  return state.range(0) == 0 ? vt::AesPaths().front() : vt::AesPaths().back();
}
vt::TSha1Compress* Sha1PathOf(const benchmark::State& state) {
  return state.range(0) == 0 ? vt::Sha1Paths().front().Compress : vt::Sha1Paths().back().Compress;
}
std::string PathLabel(const benchmark::State& state) {
  const size_t i = state.range(0) == 0 ? 0 : 1;
  return std::string(i == 0 ? vt::AesPaths().front().Name : vt::AesPaths().back().Name) + "+" +
         (i == 0 ? vt::Sha1Paths().front().Name : vt::Sha1Paths().back().Name);
}

// Salt and the matching verifier for a strength, as an archive would hold them.
std::vector<uint8_t> EntryHeader(uint8_t strength) {
  const size_t salt = vt::AesSaltLength(strength), key = vt::AesKeyLength(strength);
  std::vector<uint8_t> header(salt + 2);
  for (size_t i = 0; i < salt; ++i) header[i] = static_cast<uint8_t>(i * 29 + 3);
  uint8_t material[66];
  vt::Pbkdf2HmacSha1(reinterpret_cast<const uint8_t*>(kPassword), kPasswordLen, header.data(), salt,
                     vt::kAesKeyIterations, material, 2 * key + 2);
  std::memcpy(header.data() + salt, material + 2 * key, 2);
  return header;
}

void BM_AesEntryDecrypt(benchmark::State& state) {
  const auto strength = static_cast<uint8_t>(state.range(1));
  const std::vector<uint8_t> header = EntryHeader(strength);
  vt::TMemoryStream32 in;
  in.Write(header.data(), header.size());
  in.SetPosition(0);
  vt::TAesFileCipher cipher(&in, nullptr, &AesPathOf(state), Sha1PathOf(state));
  uint32_t extra = 0;
  if (!cipher.qvxDecryptInit(kPassword, kPasswordLen, strength, extra)) {
    state.SkipWithError("password check failed");
    return;
  }
  std::vector<uint8_t> buffer(size_t{1} << 20);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 131u + 7u);
  for (auto _ : state) {
    cipher.qvxDecryptBuf(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
  state.SetLabel(PathLabel(state));
}
BENCHMARK(BM_AesEntryDecrypt)->ArgNames({"portable", "strength"})->Args({0, 3})->Args({1, 3})->Args({0, 1});

// One password test: salt read, PBKDF2 (1000 iterations), verifier compared,
// key schedule and authentication key set up.
void BM_AesKeyDerivation(benchmark::State& state) {
  const auto strength = static_cast<uint8_t>(state.range(1));
  const std::vector<uint8_t> header = EntryHeader(strength);
  vt::TMemoryStream32 in;
  in.Write(header.data(), header.size());
  vt::TAesFileCipher cipher(&in, nullptr, &AesPathOf(state), Sha1PathOf(state));
  for (auto _ : state) {
    in.SetPosition(0);
    uint32_t extra = 0;
    benchmark::DoNotOptimize(cipher.qvxDecryptInit(kPassword, kPasswordLen, strength, extra));
  }
  state.SetLabel(PathLabel(state));
}
BENCHMARK(BM_AesKeyDerivation)
    ->ArgNames({"portable", "strength"})
    ->Args({0, 1})
    ->Args({0, 3})
    ->Args({1, 3})
    ->Unit(benchmark::kMicrosecond);

// The two halves on their own, to see which one bounds the entry.
void BM_AesCtrOnly(benchmark::State& state) {
  const vt::TAesPath& path = AesPathOf(state);
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  vt::TAesSchedule ks;
  vt::AesExpandKey(ks, key, sizeof key);
  std::vector<uint8_t> buffer(size_t{1} << 20, 0x5A);
  uint64_t counter = 0;
  for (auto _ : state) {
    counter = path.CtrXor(ks, counter, buffer.data(), buffer.size() / vt::kAesBlockSize);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
  state.SetLabel(path.Name);
}
BENCHMARK(BM_AesCtrOnly)->ArgName("portable")->Arg(0)->Arg(1);

void BM_HmacSha1Only(benchmark::State& state) {
  vt::THmacSha1 hmac(Sha1PathOf(state));
  const uint8_t key[32] = {1, 2, 3};
  hmac.SetKey(key, sizeof key);
  std::vector<uint8_t> buffer(size_t{1} << 20, 0xA5);
  for (auto _ : state) {
    hmac.Update(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
  state.SetLabel(state.range(0) == 0 ? vt::Sha1Paths().front().Name : vt::Sha1Paths().back().Name);
}
BENCHMARK(BM_HmacSha1Only)->ArgName("portable")->Arg(0)->Arg(1);

}  // namespace
