// The legacy decoders (shrink, reduce, implode) and bzip2: every such archive
// of the corpus through the component, then hand-built streams for the cases
// the corpus does not reach.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "crc.h"
#include "reference_codecs.h"
#include "test_util.h"
#include "unzip.h"
#include "zip_builder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A folder of its own under the system's temporary folder. Its name is
// random: ctest runs tests of one binary side by side in processes whose
// addresses repeat, so neither an address nor a counter tells them apart.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("vt-legacy-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------------------
// SHA-256, for the manifest's content digests

std::string Sha256Hex(const uint8_t* data, size_t size) {
  static constexpr std::array<uint32_t, 64> k = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Bytes msg(data, data + size);
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<uint8_t>(bits >> (i * 8)));
  const auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t block = 0; block < msg.size(); block += 64) {
    std::array<uint32_t, 64> w{};
    for (size_t i = 0; i < 16; ++i)
      w[i] = static_cast<uint32_t>(msg[block + 4 * i]) << 24 | static_cast<uint32_t>(msg[block + 4 * i + 1]) << 16 |
             static_cast<uint32_t>(msg[block + 4 * i + 2]) << 8 | msg[block + 4 * i + 3];
    for (size_t i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    auto [a, b, c, d, e, f, g, hh] = h;
    for (size_t i = 0; i < 64; ++i) {
      const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    const std::array<uint32_t, 8> add = {a, b, c, d, e, f, g, hh};
    for (size_t i = 0; i < 8; ++i) h[i] += add[i];
  }
  static const char* const digits = "0123456789abcdef";
  std::string hex;
  for (uint32_t v : h)
    for (int i = 28; i >= 0; i -= 4) hex.push_back(digits[(v >> i) & 15]);
  return hex;
}

TEST(LegacyTestHelpers, Sha256MatchesKnownDigests) {
  EXPECT_EQ(Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---------------------------------------------------------------------------
// Just enough JSON for the corpus manifest

struct Json {
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>, std::map<std::string, Json>> v;

  const Json* Get(const std::string& key) const {
    const auto* o = std::get_if<std::map<std::string, Json>>(&v);
    if (o == nullptr) return nullptr;
    const auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
  }
  std::string Str() const {
    const auto* s = std::get_if<std::string>(&v);
    return s != nullptr ? *s : std::string();
  }
  const std::vector<Json>& Arr() const {
    static const std::vector<Json> none;
    const auto* a = std::get_if<std::vector<Json>>(&v);
    return a != nullptr ? *a : none;
  }
  double Num() const {
    const auto* d = std::get_if<double>(&v);
    return d != nullptr ? *d : -1;
  }
};

class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : s_(text) {}
  Json Parse() {
    Skip();
    Json j;
    if (Peek() == '{') {
      ++i_;
      std::map<std::string, Json> o;
      Skip();
      if (Peek() == '}') {
        ++i_;
      } else {
        for (;;) {
          Skip();
          std::string key = String();
          Skip();
          ++i_;  // ':'
          o.emplace(std::move(key), Parse());
          Skip();
          if (s_.at(i_++) == '}') break;
        }
      }
      j.v = std::move(o);
    } else if (Peek() == '[') {
      ++i_;
      std::vector<Json> a;
      Skip();
      if (Peek() == ']') {
        ++i_;
      } else {
        for (;;) {
          a.push_back(Parse());
          Skip();
          if (s_.at(i_++) == ']') break;
        }
      }
      j.v = std::move(a);
    } else if (Peek() == '"') {
      j.v = String();
    } else if (s_.compare(i_, 4, "null") == 0) {
      i_ += 4;
    } else if (s_.compare(i_, 4, "true") == 0) {
      i_ += 4;
      j.v = true;
    } else if (s_.compare(i_, 5, "false") == 0) {
      i_ += 5;
      j.v = false;
    } else {
      size_t used = 0;
      j.v = std::stod(s_.substr(i_, 32), &used);
      i_ += used;
    }
    return j;
  }

 private:
  char Peek() const { return s_.at(i_); }
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  static void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  std::string String() {
    ++i_;  // opening quote
    std::string out;
    while (s_.at(i_) != '"') {
      char c = s_[i_++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      c = s_.at(i_++);
      switch (c) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'u': {
          uint32_t cp = static_cast<uint32_t>(std::stoul(s_.substr(i_, 4), nullptr, 16));
          i_ += 4;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
            const auto low = static_cast<uint32_t>(std::stoul(s_.substr(i_ + 2, 4), nullptr, 16));
            i_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          PutUtf8(out, cp);
          break;
        }
        default: out.push_back(c); break;
      }
    }
    ++i_;
    return out;
  }

  const std::string& s_;
  size_t i_ = 0;
};

// ---------------------------------------------------------------------------
// The corpus

const std::set<std::string> kLegacyFeatures = {
    "shrink", "reduce1", "reduce2", "reduce3", "reduce4", "implode-4k-2trees", "implode-4k-3trees",
    "implode-8k-2trees", "implode-8k-3trees", "bzip2"};

struct CorpusArchive {
  std::string archive;
  Json record;
};

std::vector<CorpusArchive> LegacyArchives() {
  std::vector<CorpusArchive> out;
  std::ifstream in(test::CorpusPath("manifest.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Json record = JsonParser(line).Parse();
    bool mine = false;
    if (const Json* features = record.Get("features"))
      for (const Json& f : features->Arr()) mine = mine || kLegacyFeatures.count(f.Str()) > 0;
    if (mine) out.push_back({record.Get("archive")->Str(), std::move(record)});
  }
  return out;
}

void PrintTo(const CorpusArchive& c, std::ostream* os) { *os << c.archive; }

class LegacyCorpus : public ::testing::TestWithParam<CorpusArchive> {};

TEST(LegacyCorpusSelection, FindsTheArchives) { EXPECT_FALSE(LegacyArchives().empty()); }

TEST_P(LegacyCorpus, ExtractsAsTheManifestSays) {
  const CorpusArchive& c = GetParam();
  ScratchFolder folder;
  const fs::path out = folder.Path() / "out";
  TUnZip zip;
  std::vector<int32_t> errors;
  int failedChecks = 0;
  zip.OnError = [&](TZipCommon&, const std::string&, const std::string&, const std::string&, int32_t code) {
    errors.push_back(code);
  };
  zip.OnEnd = [&](TZipCommon&, const std::string&, bool pass) { failedChecks += pass ? 0 : 1; };
  zip.SetArchiveFile(test::CorpusPath(c.archive));
  zip.SetExtractDir(out.string());
  zip.FileSpec = {"*.*"};
  zip.CreateStoredDirs = true;
  zip.Extract();
  EXPECT_TRUE(errors.empty()) << "first error " << (errors.empty() ? 0 : errors.front());
  EXPECT_EQ(failedChecks, 0);

  for (const Json& entry : c.record.Get("entries")->Arr()) {
    const std::string name = entry.Get("name")->Str();
    SCOPED_TRACE(name);
    const fs::path path = out / fs::path(name).relative_path();
    if (entry.Get("type")->Str() == "dir") {
      EXPECT_TRUE(fs::is_directory(path));
      continue;
    }
    ASSERT_TRUE(fs::is_regular_file(path));
    const Bytes data = test::ReadWholeFile(path.string());
    EXPECT_EQ(static_cast<double>(data.size()), entry.Get("size")->Num());
    EXPECT_EQ(Sha256Hex(data.data(), data.size()), entry.Get("sha256")->Str());
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, LegacyCorpus, ::testing::ValuesIn(LegacyArchives()),
                         [](const ::testing::TestParamInfo<CorpusArchive>& p) {
                           std::string name = p.param.archive;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// ---------------------------------------------------------------------------
// Hand-built streams through the dispatch

using test::BitWriter;

uint32_t Crc32Of(const Bytes& data) { return Crc32Update(kCrcMask, data.data(), data.size()) ^ kCrcMask; }

class RefusingStream : public TMemoryStream32 {
 public:
  size_t Write(const void*, size_t) override { return 0; }
};

// One entry's data through DispatchMethod, as the entry extraction hands it over.
struct Decoded {
  Bytes out;
  std::vector<int32_t> errors;
  bool raised = false;
  uint32_t crcRegister = 0;
};

Decoded Decode(uint32_t method, uint16_t bitFlag, const Bytes& data, int64_t unpacked,
               TStream32* target = nullptr) {
  TUnZip zip;
  Decoded d;
  zip.OnError = [&](TZipCommon&, const std::string&, const std::string&, const std::string&, int32_t code) {
    d.errors.push_back(code);
  };
  zip.WriteMethod = TFileAccessMethod::faFile;
  zip.fArcType = TArcType::atZip;
  zip.InflateRec.BitFlag = bitFlag;
  zip.InflateRec.CompressType = method;
  zip.InflateRec.PackedSize = static_cast<int64_t>(data.size());
  zip.InflateRec.UnpackedSize = unpacked;
  zip.InflateRec.TotalArchiveSize = unpacked;
  zip.fTotalUnpackedSize = unpacked;
  zip.ProgressPosUnpacked = unpacked;
  TMemoryStream32 in;
  in.Write(data.data(), data.size());
  in.SetPosition(0);
  TMemoryStream32 out;
  TStream32* outPtr = target != nullptr ? target : &out;
  try {
    zip.DispatchMethod(in, outPtr);
  } catch (const E_RAISE&) {
    d.raised = true;
  }
  d.out.assign(out.Memory(), out.Memory() + out.GetSize());
  d.crcRegister = zip.Engine.Crc.Crc32Register;
  return d;
}

Bytes Text(const std::string& s) { return {s.begin(), s.end()}; }

// --- shrink ------------------------------------------------------------------

struct ShrinkCase {
  const char* what;
  std::vector<std::pair<uint32_t, uint32_t>> codes;  // (code, bits)
  std::string expected;
  int32_t error;  // 0: none
};

std::ostream& operator<<(std::ostream& os, const ShrinkCase& c) { return os << c.what; }

class Unshrink : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(Unshrink, DecodesOrRaises) {
  const ShrinkCase& c = GetParam();
  BitWriter w;
  for (const auto& [code, bits] : c.codes) w.Put(code, bits);
  const Decoded d = Decode(1, 0, w.Data(), 1000);
  EXPECT_EQ(std::string(d.out.begin(), d.out.end()), c.expected);
  if (c.error == 0) {
    EXPECT_FALSE(d.raised);
    EXPECT_TRUE(d.errors.empty());
    EXPECT_EQ(d.crcRegister ^ kCrcMask, Crc32Of(Text(c.expected)));
  } else {
    EXPECT_TRUE(d.raised);
    EXPECT_EQ(d.errors, std::vector<int32_t>{c.error});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Unshrink,
    ::testing::Values(
        ShrinkCase{"first code missing", {{'a', 8}}, "", err::kBadBlock},
        ShrinkCase{"control code other than 1 or 2", {{'a', 9}, {256, 9}, {3, 9}}, "a", err::kBadBlock},
        // A code not yet in the table is the previous string plus its first byte.
        ShrinkCase{"code defined by its own use", {{'a', 9}, {257, 9}, {257, 9}}, "aaaaa", 0},
        ShrinkCase{"wider codes after a size step",
                   {{'a', 9}, {256, 9}, {1, 9}, {'b', 10}, {257, 10}, {258, 10}},
                   "ababba",
                   0},
        // 257 "ab" and 258 "bc" are leaves; cleared, they are handed out
        // again smallest first: 257 "cd", then 258 "de".
        ShrinkCase{"partial clear reuses the freed codes smallest first",
                   {{'a', 9}, {'b', 9}, {'c', 9}, {256, 9}, {2, 9}, {'d', 9}, {'e', 9}, {257, 9}, {258, 9}},
                   "abcdecdde",
                   0},
        ShrinkCase{"code above the table",
                   {{'a', 9}, {256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12},
                    {256, 13}, {1, 13}, {9000, 14}},
                   "a",
                   err::kBadBlock},
        // 257 "ab" and 258 "ba" are cleared while 257 is the previous code;
        // the next entry then takes 257 itself as its parent, a loop that
        // fills the decoding stack. What was decoded is still written.
        ShrinkCase{"a code that is its own parent",
                   {{'a', 9}, {'b', 9}, {257, 9}, {256, 9}, {2, 9}, {'c', 9}, {257, 9}},
                   "ababc",
                   err::kStackOverflow}));

// --- reduce --------------------------------------------------------------------

// Reduced data whose follower sets are all empty: every byte is 8 plain bits.
Bytes ReduceEmptySets(const Bytes& bytes) {
  BitWriter w;
  for (int i = 0; i < 256; ++i) w.Put(0, 6);
  for (uint8_t b : bytes) w.Put(b, 8);
  return w.Data();
}

// The escape-coded form of a copy of `length` (>= 3) bytes from `distance` back.
void PutMatch(Bytes& raw, int factor, uint32_t distance, uint32_t length) {
  const uint32_t mask = 0xFFu >> factor;
  const uint32_t l = length - 3;
  raw.push_back(0x90);
  raw.push_back(static_cast<uint8_t>((((distance - 1) >> 8) << (8 - factor)) | std::min(l, mask)));
  if (l >= mask) raw.push_back(static_cast<uint8_t>(l - mask));
  raw.push_back(static_cast<uint8_t>(distance - 1));
}

void CopyBack(Bytes& out, uint32_t distance, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) out.push_back(out.size() >= distance ? out[out.size() - distance] : 0);
}

class UnreduceFactor : public ::testing::TestWithParam<int> {};

TEST_P(UnreduceFactor, EmptyFollowerSetsReadEveryByteFromEightBits) {
  const int factor = GetParam();
  const uint32_t mask = 0xFFu >> factor;
  const uint32_t farthest = (0xFFu >> (8 - factor)) * 256 + 256;  // 512, 1024, 2048, 4096
  Bytes raw;
  Bytes expected;
  for (uint8_t b : Text("reduce the byte 0x90 and runs: ")) {
    raw.push_back(b);
    expected.push_back(b);
  }
  raw.insert(raw.end(), {0x90, 0x00});  // the escape byte itself
  expected.push_back(0x90);
  struct Match {
    uint32_t distance, length;
  } matches[] = {{1, 4}, {5, mask + 2}, {31, mask + 3}, {7, mask + 3 + 200}, {farthest, 10}, {300, 258}};
  for (const Match& m : matches) {
    PutMatch(raw, factor, std::min(m.distance, farthest), m.length);
    CopyBack(expected, std::min(m.distance, farthest), m.length);
    raw.push_back('.');
    expected.push_back('.');
  }
  const Decoded d = Decode(static_cast<uint32_t>(factor + 1), 0, ReduceEmptySets(raw),
                           static_cast<int64_t>(expected.size()));
  EXPECT_FALSE(d.raised);
  EXPECT_TRUE(d.out == expected);
  EXPECT_EQ(d.crcRegister ^ kCrcMask, Crc32Of(expected));
}

INSTANTIATE_TEST_SUITE_P(Factors, UnreduceFactor, ::testing::Values(1, 2, 3, 4));

TEST(Unreduce, FollowerIndexesTakeAsFewBitsAsTheSetNeeds) {
  // Only byte 0 (the byte before the first) has followers: three, so an
  // index takes two bits.
  BitWriter w;
  for (int i = 255; i > 0; --i) w.Put(0, 6);
  w.Put(3, 6);
  for (char f : {'x', 'y', 'z'}) w.Put(static_cast<uint8_t>(f), 8);
  w.Put(0, 1);  // a follower of 0...
  w.Put(2, 2);  // ...the third: 'z'
  w.Put('k', 8);
  w.Put(0, 8);  // back to byte 0
  w.Put(1, 1);  // not one of its followers
  w.Put('q', 8);
  w.Put(0, 8);
  w.Put(0, 1);
  w.Put(0, 2);  // 'x'
  const Bytes expected = {'z', 'k', 0, 'q', 0, 'x'};
  const Decoded d = Decode(2, 0, w.Data(), static_cast<int64_t>(expected.size()));
  EXPECT_TRUE(d.out == expected);
}

TEST(Unreduce, AShortWriteRaisesTheWriteError) {
  RefusingStream refusing;
  const Decoded d = Decode(3, 0, ReduceEmptySets(Text("some bytes")), 10, &refusing);
  EXPECT_TRUE(d.raised);
  ASSERT_FALSE(d.errors.empty());
  EXPECT_EQ(d.errors.back(), err::kWriteError);
}

// --- implode ---------------------------------------------------------------------

// A Shannon-Fano tree as implode stores it: each code is the complement of
// the canonical code of its length.
struct ImplodeTree {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;

  explicit ImplodeTree(std::vector<uint8_t> l) : lengths(std::move(l)), codes(lengths.size()) {
    uint32_t count[17] = {};
    for (uint8_t len : lengths) ++count[len];
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
      next[len] = code;
      code = (code + count[len]) << 1;
    }
    for (size_t s = 0; s < lengths.size(); ++s)
      codes[s] = ~next[lengths[s]]++ & ((1u << lengths[s]) - 1);
  }

  void Describe(BitWriter& w) const {
    std::vector<uint8_t> runs;
    for (size_t i = 0; i < lengths.size();) {
      size_t n = 1;
      while (i + n < lengths.size() && n < 16 && lengths[i + n] == lengths[i]) ++n;
      runs.push_back(static_cast<uint8_t>(((n - 1) << 4) | (lengths[i] - 1u)));
      i += n;
    }
    w.Put(static_cast<uint32_t>(runs.size() - 1), 8);
    for (uint8_t r : runs) w.Put(r, 8);
  }
  void Put(BitWriter& w, size_t symbol) const { w.PutCode(codes[symbol], lengths[symbol]); }
};

// Complete trees with codes from 1 to 13 bits, spread over the symbols so
// that equal lengths are not neighbours.
std::vector<uint8_t> Spread(std::vector<uint8_t> lengths, size_t step) {
  std::vector<uint8_t> out(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) out[(i * step) % lengths.size()] = lengths[i];
  return out;
}

std::vector<uint8_t> Repeat(std::initializer_list<std::pair<uint8_t, size_t>> runs) {
  std::vector<uint8_t> out;
  for (const auto& [len, n] : runs) out.insert(out.end(), n, len);
  return out;
}

const ImplodeTree& LiteralTree() {
  static const ImplodeTree t(Spread(Repeat({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {11, 4}, {12, 248}}), 97));
  return t;
}
const ImplodeTree& LengthTree() {
  static const ImplodeTree t(
      Spread(Repeat({{2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {11, 12}, {12, 40}}), 37));
  return t;
}
const ImplodeTree& DistanceTree() {
  static const ImplodeTree t(
      Spread(Repeat({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {10, 1}, {13, 56}}), 21));
  return t;
}

struct ImplodeCase {
  const char* what;
  bool literalTree;
  bool largeDictionary;
  size_t tokens;
  bool overTwoHundredK;  // the stream must come out above 200000 bytes
};

std::ostream& operator<<(std::ostream& os, const ImplodeCase& c) { return os << c.what; }

struct Imploded {
  Bytes stream;
  Bytes expected;
};

Imploded Implode(const ImplodeCase& c) {
  Imploded r;
  BitWriter w;
  if (c.literalTree) LiteralTree().Describe(w);
  LengthTree().Describe(w);
  DistanceTree().Describe(w);
  const uint32_t minLength = c.literalTree ? 3 : 2;
  const uint32_t lowBits = c.largeDictionary ? 7 : 6;
  const uint32_t dictionary = c.largeDictionary ? 8192 : 4096;
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (size_t i = 0; i < c.tokens; ++i) {
    const uint32_t kind = next() % 4;
    if (kind != 0 && i > 2) {
      uint32_t length = minLength + next() % 70;
      if (i % 50 == 0) length = minLength + 63 + next() % 256;  // the longest codes, with 8 extra bits
      uint32_t distance = 1 + next() % (i % 3 == 0 ? 40 : dictionary);
      if (i == 3) distance = dictionary;  // reaches before the output: zeros
      w.Put(0, 1);
      w.Put((distance - 1) & ((1u << lowBits) - 1), lowBits);
      DistanceTree().Put(w, (distance - 1) >> lowBits);
      const uint32_t l = length - minLength;
      LengthTree().Put(w, std::min<uint32_t>(l, 63));
      if (l >= 63) w.Put(l - 63, 8);
      CopyBack(r.expected, distance, length);
    } else {
      const auto b = static_cast<uint8_t>(next());
      w.Put(1, 1);
      if (c.literalTree)
        LiteralTree().Put(w, b);
      else
        w.Put(b, 8);
      r.expected.push_back(b);
    }
  }
  r.stream = w.Data();
  return r;
}

class Explode : public ::testing::TestWithParam<ImplodeCase> {};

TEST_P(Explode, DecodesTreesDictionariesAndLengths) {
  const ImplodeCase& c = GetParam();
  const Imploded im = Implode(c);
  EXPECT_EQ(im.stream.size() > 200000, c.overTwoHundredK) << im.stream.size();
  const auto flags = static_cast<uint16_t>((c.largeDictionary ? 2 : 0) | (c.literalTree ? 4 : 0));
  const Decoded d = Decode(6, flags, im.stream, static_cast<int64_t>(im.expected.size()));
  EXPECT_FALSE(d.raised);
  ASSERT_EQ(d.out.size(), im.expected.size());
  EXPECT_TRUE(d.out == im.expected);
  EXPECT_EQ(d.crcRegister ^ kCrcMask, Crc32Of(im.expected));
}

INSTANTIATE_TEST_SUITE_P(Streams, Explode,
                         ::testing::Values(ImplodeCase{"two trees, 4 KiB", false, false, 3000, false},
                                           ImplodeCase{"three trees, 8 KiB", true, true, 3000, false},
                                           ImplodeCase{"three trees, 4 KiB, large", true, false, 80000, true},
                                           ImplodeCase{"two trees, 8 KiB, large", false, true, 80000, true}));

TEST(ExplodeTrees, ATreeThatDoesNotCoverItsCodesEndsTheEntry) {
  const Imploded good = Implode({"", false, false, 200, false});
  const auto expectNothing = [&](const Bytes& stream) {
    const Decoded d = Decode(6, 0, stream, static_cast<int64_t>(good.expected.size()));
    EXPECT_FALSE(d.raised);
    EXPECT_TRUE(d.out.empty());
    EXPECT_NE(d.crcRegister ^ kCrcMask, Crc32Of(good.expected));
  };
  {
    SCOPED_TRACE("runs that stop short of the codes");
    Bytes bad = good.stream;
    --bad[0];  // the length tree's last run left out
    expectNothing(bad);
  }
  {
    SCOPED_TRACE("lengths that over-fill the tree");
    BitWriter w;
    w.Put(3, 8);
    for (int i = 0; i < 4; ++i) w.Put(0xF4, 8);  // 64 codes of 5 bits
    Bytes stream = w.Data();
    stream.insert(stream.end(), good.stream.begin() + 1 + 1 + static_cast<ptrdiff_t>(good.stream[0]),
                  good.stream.end());
    expectNothing(stream);
  }
}

TEST(ExplodeTrees, InputThatEndsEarlyWritesOnlyWhatWasDecoded) {
  const Imploded im = Implode({"", true, true, 20000, false});
  const Bytes cut(im.stream.begin(), im.stream.begin() + static_cast<ptrdiff_t>(im.stream.size() / 2));
  const Decoded d = Decode(6, 6, cut, static_cast<int64_t>(im.expected.size()));
  EXPECT_FALSE(d.raised);
  EXPECT_LT(d.out.size(), im.expected.size());
  EXPECT_GT(d.out.size(), 0u);
  EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), im.expected.begin()));
}

// --- bzip2 -----------------------------------------------------------------------

Bytes MixedData(size_t n) {
  Bytes out;
  uint32_t seed = 7;
  while (out.size() < n) {
    seed = seed * 1664525u + 1013904223u;
    if (seed % 3 == 0) {
      for (char ch : std::string("bzip2 is a block-sorting compressor; "))
        out.push_back(static_cast<uint8_t>(ch));
    } else {
      for (int i = 0; i < 40; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out.push_back(static_cast<uint8_t>(seed >> 24));
      }
    }
  }
  out.resize(n);
  return out;
}

TEST(Bzip2, DecodesAcrossManyRefills) {
  const Bytes plain = MixedData(300000);
  const Bytes packed = test::Bzip2Compress(plain);
  ASSERT_GT(packed.size(), 3u * 16384);
  const Decoded d = Decode(12, 0, packed, static_cast<int64_t>(plain.size()));
  EXPECT_FALSE(d.raised);
  EXPECT_TRUE(d.errors.empty());
  EXPECT_TRUE(d.out == plain);
  EXPECT_EQ(d.crcRegister ^ kCrcMask, Crc32Of(plain));
}

TEST(Bzip2, DamagedDataLeavesTheRegisterSoThatTheCheckFails) {
  const Bytes plain = MixedData(100000);
  const Bytes packed = test::Bzip2Compress(plain);
  struct Damage {
    const char* what;
    Bytes data;
    int64_t unpacked;
  };
  Bytes flipped = packed;
  flipped[packed.size() / 2] ^= 0x55;
  Bytes badMagic = packed;
  badMagic[0] = 'X';
  const std::vector<Damage> cases = {
      {"a flipped byte", flipped, static_cast<int64_t>(plain.size())},
      {"no bzip2 signature", badMagic, static_cast<int64_t>(plain.size())},
      {"more output than the entry declares", packed, static_cast<int64_t>(plain.size()) - 1}};
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(12, 0, c.data, c.unpacked);
    EXPECT_FALSE(d.raised);
    EXPECT_EQ(d.crcRegister, kCrcMask);
    EXPECT_LE(static_cast<int64_t>(d.out.size()), c.unpacked);
  }
}

// Whole archives: damaged and enciphered entries among good ones.
class LegacyArchive : public ::testing::Test {
 protected:
  struct Result {
    std::vector<int32_t> errors;
    std::map<std::string, bool> passed;
    std::vector<std::string> shown;  // messages of the engine's own exceptions
  };

  Result Run(const Bytes& archive, const std::string& password = {}) {
    const std::string path = folder.File("archive.zip");
    test::WriteFile(path, archive);
    TUnZip zip;
    Result r;
    zip.OnError = [&](TZipCommon&, const std::string&, const std::string&, const std::string&, int32_t code) {
      r.errors.push_back(code);
    };
    zip.OnEnd = [&](TZipCommon&, const std::string& name, bool pass) {
      r.passed[name.substr(name.find_last_of("\\/") + 1)] = pass;
    };
    zip.Hooks.ShowMessage = [&](const std::string& text) { r.shown.push_back(text); };
    if (!password.empty()) zip.SetPasswords({password});
    zip.SetArchiveFile(path);
    zip.SetExtractDir(Out().string());
    zip.FileSpec = {"*.*"};
    EXPECT_NO_THROW(zip.Extract());
    return r;
  }
  fs::path Out() const { return folder.Path() / "out"; }
  Bytes Written(const std::string& name) const { return test::ReadWholeFile((Out() / name).string()); }

  ScratchFolder folder;
};

std::string Str(const Bytes& b) { return {b.begin(), b.end()}; }

TEST_F(LegacyArchive, ADamagedBzip2EntryFailsItsCheckAndTheRunGoesOn) {
  const Bytes first = MixedData(50000);
  const Bytes second = MixedData(70000);
  Bytes damaged = test::Bzip2Compress(second);
  damaged[damaged.size() / 3] ^= 0xA5;
  const Result r = Run(test::BuildZip(
      {{.name = "good.bin", .data = Str(test::Bzip2Compress(first)), .plainData = Str(first), .method = 12},
       {.name = "bad.bin", .data = Str(damaged), .plainData = Str(second), .method = 12},
       {.name = "after.txt", .data = "still extracted"}}));
  EXPECT_EQ(r.errors, std::vector<int32_t>{err::kCrcError});
  EXPECT_EQ(r.passed, (std::map<std::string, bool>{{"good.bin", true}, {"bad.bin", false}, {"after.txt", true}}));
  EXPECT_TRUE(Written("good.bin") == first);
  EXPECT_EQ(Str(Written("after.txt")), "still extracted");
}

TEST_F(LegacyArchive, EncipheredEntriesAreDecipheredAsTheyAreRead) {
  const Bytes plain = MixedData(120000);
  const Imploded im = Implode({"", true, true, 30000, false});
  Bytes rawReduce;
  for (uint8_t b : plain) {
    rawReduce.push_back(b);
    if (b == 0x90) rawReduce.push_back(0);
  }
  const Result r = Run(
      test::BuildZip({{.name = "b.bin", .data = Str(test::Bzip2Compress(plain)), .plainData = Str(plain), .method = 12,
                       .password = "pw"},
                      {.name = "r.bin", .data = Str(ReduceEmptySets(rawReduce)), .plainData = Str(plain), .method = 4,
                       .password = "pw"}}),
      "pw");
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.passed, (std::map<std::string, bool>{{"b.bin", true}, {"r.bin", true}}));
  EXPECT_TRUE(Written("b.bin") == plain);
  EXPECT_TRUE(Written("r.bin") == plain);

  // Explode reads through the block decoder's refills; its options live in
  // flag bits that the builder does not set, so they are patched in.
  Bytes archive = test::BuildZip({{.name = "i.bin", .data = Str(im.stream), .plainData = Str(im.expected),
                                   .method = 6, .password = "pw"}});
  const auto patchFlags = [&archive](size_t at) { archive[at] = static_cast<uint8_t>(archive[at] | 6); };
  patchFlags(6);  // local header
  for (size_t i = archive.size() - 22; i-- > 0;)
    if (LoadLE32(&archive[i]) == sig::kCentralK) patchFlags(i + 8);
  const Result ri = Run(archive, "pw");
  EXPECT_TRUE(ri.errors.empty());
  EXPECT_TRUE(Written("i.bin") == im.expected);
}

TEST_F(LegacyArchive, AShrunkEntryWithoutItsFirstCodeReportsBadBlock) {
  const Result r = Run(test::BuildZip({{.name = "s.txt", .data = "a", .plainData = "abc", .method = 1},
                                       {.name = "after.txt", .data = "fine"}}));
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors.front(), err::kBadBlock);
  EXPECT_EQ(r.shown, std::vector<std::string>{"Bad block"});
  EXPECT_FALSE(r.passed.at("s.txt"));
  EXPECT_TRUE(r.passed.at("after.txt"));
}

}  // namespace
}  // namespace vt
