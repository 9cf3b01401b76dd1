// Inflate throughput, in MB/s of output: our streaming inflater against zlib's
// and libdeflate's raw inflaters on the same deflate stream, and the method 8
// and 9 entry paths (with the block writer and CRC) as extraction runs them.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../tests/test_util.h"
#include "inflate.h"
#include "unzip.h"

namespace {

using Bytes = std::vector<uint8_t>;

// About 12 MiB of what an installer carries: prose and markup, structured
// binary (tables of little-endian numbers), compressed-looking random runs,
// repeated blocks and short runs of one byte between random bytes.
Bytes SampleData() {
  std::mt19937 gen(2024);
  auto rng = [&gen] { return static_cast<uint32_t>(gen()); };
  static const char* const kWords[] = {
      "the ",     "of ",      "and ",       "to ",        "window ",  "file ",      "setup ",  "<div class=\"",
      "Van ",     "Torel ",   "project ",   "settings ",  "</span>",  "\r\n",         "return ", "value",
      "install ", "folder ",  "shortcut ",  "license ",   "user ",    "application ", "data ",   "version ",
      "{\n  ",    "\"name\": ", "= 0;\n",   "if (",       ") {\n",    "}\n",          "print",   "1.0.3 "};
  Bytes out;
  const size_t size = 12u << 20;
  out.reserve(size);
  while (out.size() < size) {
    const uint32_t kind = rng() % 10;
    const size_t len = 2000 + rng() % 30000;
    const size_t end = std::min(size, out.size() + len);
    if (kind < 5) {
      while (out.size() < end) {
        // Skewed word choice, as in real text.
        const uint32_t r = rng() % 1024;
        const size_t w = r < 512 ? r % 4 : r < 768 ? 4 + r % 8 : 12 + r % 20;
        for (const char* p = kWords[w]; *p != 0 && out.size() < end; ++p) out.push_back(static_cast<uint8_t>(*p));
      }
    } else if (kind < 7) {
      uint32_t v = rng() % 65536;
      while (out.size() + 4 <= end) {
        v += rng() % 16;
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
      }
    } else if (kind == 7) {
      while (out.size() < end) out.push_back(static_cast<uint8_t>(rng()));
    } else if (kind == 8 && out.size() > 100000) {
      const size_t from = out.size() - 1000 - rng() % 30000;
      for (size_t i = 0; out.size() < end; ++i) out.push_back(out[from + i]);
    } else {
      // Short runs of one byte, as padding and blank areas give.
      while (out.size() < end) {
        const size_t run = std::min<size_t>(end - out.size(), 4 + rng() % 200);
        out.insert(out.end(), run, static_cast<uint8_t>(rng()));
        for (uint32_t i = rng() % 64; i > 0 && out.size() < end; --i) out.push_back(static_cast<uint8_t>(rng()));
      }
    }
  }
  return out;
}

struct Sample {
  Bytes data = SampleData();
  Bytes stream = Compress(data);

  static Bytes Compress(const Bytes& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }
};

const Sample& GetSample() {
  static const Sample sample;
  return sample;
}

void Report(benchmark::State& state, size_t outputBytes, size_t inputBytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(outputBytes));
  state.counters["ratio"] = static_cast<double>(inputBytes) / static_cast<double>(outputBytes);
}

// Our inflater with all the output room at once (the decoder still goes
// through its window).
void BM_InflateOurs(benchmark::State& state) {
  const Sample& s = GetSample();
  Bytes out(s.data.size());
  const auto chunk = static_cast<uint32_t>(state.range(0) == 0 ? out.size() : static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    vt::qvx_stream z;
    vt::QvxInflateInit(z, -15);
    z.next_in = s.stream.data();
    z.avail_in = static_cast<int32_t>(s.stream.size());
    size_t done = 0;
    int r = vt::kInflateOk;
    while (r == vt::kInflateOk) {
      z.next_out = out.data() + done;
      z.avail_out = static_cast<uint32_t>(std::min<size_t>(chunk, out.size() - done));
      r = vt::QvxInflate(z);
      done = static_cast<size_t>(z.total_out);
    }
    vt::QvxInflateEnd(z);
    if (r != vt::kInflateStreamEnd || done != s.data.size()) state.SkipWithError("bad decode");
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, s.data.size(), s.stream.size());
}
BENCHMARK(BM_InflateOurs)->Arg(0)->Arg(32768)->ArgName("chunk")->Unit(benchmark::kMillisecond);

void BM_InflateZlib(benchmark::State& state) {
  const Sample& s = GetSample();
  Bytes out(s.data.size());
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(s.stream.data());
    z.avail_in = static_cast<uInt>(s.stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (r != Z_STREAM_END) state.SkipWithError("bad decode");
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, s.data.size(), s.stream.size());
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

void BM_InflateLibdeflate(benchmark::State& state) {
  const Sample& s = GetSample();
  Bytes out(s.data.size());
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    size_t n = 0;
    if (libdeflate_deflate_decompress(d, s.stream.data(), s.stream.size(), out.data(), out.size(), &n) !=
        LIBDEFLATE_SUCCESS)
      state.SkipWithError("bad decode");
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  Report(state, s.data.size(), s.stream.size());
}
BENCHMARK(BM_InflateLibdeflate)->Unit(benchmark::kMillisecond);

// The extraction paths: the method dispatch over an archive in memory, writing to the
// null target (which still feeds the CRC).
struct EntrySource {
  Bytes archive;
  size_t offset = 0;
  int64_t packed = 0;
  int64_t unpacked = 0;
};

void RunEntry(benchmark::State& state, const EntrySource& e, bool deflate64) {
  vt::TUnZip unzip;
  unzip.WriteMethod = vt::TFileAccessMethod::faNul;
  unzip.fArcType = vt::TArcType::atZip;
  vt::TMemoryStream32 in;
  in.Write(e.archive.data(), e.archive.size());
  for (auto _ : state) {
    in.SetPosition(static_cast<int64_t>(e.offset));
    vt::TStream32* inPtr = &in;
    vt::TStream32* outPtr = nullptr;
    unzip.InflateRec = {};
    unzip.InflateRec.CompressType = deflate64 ? 9 : 8;
    unzip.InflateRec.PackedSize = e.packed;
    unzip.InflateRec.UnpackedSize = e.unpacked;
    unzip.InflateRec.TotalArchiveSize = e.unpacked;
    unzip.ProgressPosUnpacked = e.unpacked;
    unzip.FileProgressPos = 0;
    if (unzip.DispatchMethod(*inPtr, outPtr) != vt::TDecodeResult::Ok) state.SkipWithError("bad decode");
  }
  Report(state, static_cast<size_t>(e.unpacked), static_cast<size_t>(e.packed));
}

void BM_EntryDeflate(benchmark::State& state) {
  const Sample& s = GetSample();
  EntrySource e{s.stream, 0, static_cast<int64_t>(s.stream.size()), static_cast<int64_t>(s.data.size())};
  RunEntry(state, e, false);
}
BENCHMARK(BM_EntryDeflate)->Unit(benchmark::kMillisecond);

// The largest Deflate64 entry of the shared corpus.
void BM_EntryDeflate64(benchmark::State& state) {
  static const EntrySource source = [] {
    EntrySource best;
    for (const char* name : {"external/zip2-deflate64.zip", "tools/7zz-deflate64.zip", "tools/set2/7zz-deflate64.zip",
                             "external/commons-compress-lorem-ipsum-deflate64.zip"}) {
      const Bytes zip = vt::test::ReadWholeFile(vt::test::CorpusPath(name));
      for (const auto& entry : vt::test::ListEntries(zip)) {
        if (entry.central.ZC.CompressType != 9 || entry.central.ZC.UnpackedSize <= best.unpacked) continue;
        best = {zip, entry.dataOffset, entry.central.ZC.PackedSize, entry.central.ZC.UnpackedSize};
      }
    }
    return best;
  }();
  if (source.unpacked == 0) {
    state.SkipWithError("no Deflate64 entry in the corpus");
    return;
  }
  RunEntry(state, source, true);
}
BENCHMARK(BM_EntryDeflate64)->Unit(benchmark::kMillisecond);

}  // namespace
