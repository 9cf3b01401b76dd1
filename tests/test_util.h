// Small helpers shared by the unit tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "byte_order.h"
#include "records.h"

namespace vt::test {

// The shared conformance corpus (VT_CORPUS_DIR, ../shared/corpus beside the repository by
// default): its manifest and the archives too large to keep with the tests. A clone without
// it fails the tests that read it.
inline std::string CorpusPath(const std::string& relative) { return std::string(VT_CORPUS_DIR) + "/" + relative; }

// Files kept with the tests, in tests/data.
inline std::string DataPath(const std::string& relative) { return std::string(VT_TEST_DATA_DIR) + "/" + relative; }

// A small archive of the shared corpus, copied into tests/data/corpus under its corpus name
// (tests/data/README.md says where each came from), so that the tests reading it need
// nothing beside the repository.
inline std::string CorpusCopyPath(const std::string& relative) { return DataPath("corpus/" + relative); }

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

inline std::string Slurp(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

// Engine form of a host path: the engine only ever sees backslashes.
inline std::string EngineForm(const std::string& hostPath) {
  std::string p = hostPath;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// Bytes from a hexadecimal string ("c3a9" -> "\xc3\xa9").
inline std::string Hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// A central-directory entry as a test sees it: enough to reach the entry's
// data without the engine's own directory reader.
struct TestEntry {
  TCentral central;
  std::string name;
  TLocal local;
  size_t dataOffset = 0;  // first byte after the local header, name and extra field
};

// Walks the central directory of a small, well-formed archive.
inline std::vector<TestEntry> ListEntries(const std::vector<uint8_t>& zip) {
  std::vector<TestEntry> entries;
  if (zip.size() < TEnd::kSize) return entries;
  size_t endPos = zip.size() - TEnd::kSize;
  while (endPos > 0 && LoadLE32(&zip[endPos]) != sig::kEndK) --endPos;
  TEnd end;
  end.Parse({zip.data() + endPos, TEnd::kSize});
  size_t pos = end.CentralDirOffset;
  while (pos + TCentral::kSize <= zip.size() && LoadLE32(&zip[pos]) == sig::kCentralK) {
    TestEntry e;
    e.central.Parse({zip.data() + pos, TCentral::kSize});
    e.name.assign(reinterpret_cast<const char*>(&zip[pos + TCentral::kSize]), e.central.ZC.FileNameLen);
    const size_t lh = e.central.RelativeOffsetOfLocalHeader;
    e.local.Parse({zip.data() + lh, TLocal::kSize});
    e.dataOffset = lh + TLocal::kSize + e.local.ZC.FileNameLen + e.local.ZC.ExtraFieldLen;
    entries.push_back(e);
    pos += TCentral::kSize + e.central.ZC.FileNameLen + e.central.ZC.ExtraFieldLen + e.central.CommentLen;
  }
  return entries;
}

// A folder under the system's temporary folder, removed with its contents.
// What a name becomes where the systems differ: a colon makes a drive (and
// ends a folder) only on Windows, and only there does a '\' in a name that
// also has '/' separate; on POSIX both are characters of the name.
constexpr const char* PosixElseWindows(const char* posix, [[maybe_unused]] const char* windows) {
#ifdef _WIN32
  return windows;
#else
  return posix;
#endif
}

// Bytes that do not compress.
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Compressible text of words drawn at random.
inline std::vector<uint8_t> WordText(size_t n, uint32_t seed) {
  static constexpr std::string_view kWords[] = {"setup ",  "archive ", "entry ", "folder ",
                                                "cipher ", "window ",  "flush ", "\n"};
  std::mt19937 rng(seed);
  std::vector<uint8_t> b;
  while (b.size() < n) {
    const std::string_view w = kWords[rng() % std::size(kWords)];
    b.insert(b.end(), w.begin(), w.end());
  }
  b.resize(n);
  return b;
}

// Bits least significant first, as shrink, reduce and implode read them.
class BitWriter {
 public:
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = 0; i < bits; ++i) {
      if (used_ == 0) out_.push_back(0);
      out_.back() = static_cast<uint8_t>(out_.back() | (((value >> i) & 1u) << used_));
      used_ = (used_ + 1) & 7;
    }
  }
  // A code whose first bit is its most significant one.
  void PutCode(uint32_t code, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) Put((code >> i) & 1u, 1);
  }
  const std::vector<uint8_t>& Data() const { return out_; }

 private:
  std::vector<uint8_t> out_;
  uint32_t used_ = 0;
};

class TempFolder {
 public:
  TempFolder() {
    // Test processes run side by side (ctest -j) and sanitizer builds reuse
    // addresses across processes: a random part keeps their folders apart.
    static std::mt19937_64 random{std::random_device{}()};
    path_ = std::filesystem::temp_directory_path() /
            ("vt-test-" + std::to_string(random()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

}  // namespace vt::test
