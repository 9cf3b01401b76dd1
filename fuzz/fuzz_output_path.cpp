// Arbitrary bytes as a decoded stored name, through the output path builder
// with stored folders kept and dropped. Whatever the name, the output path is
// refused (empty) or lies below the extraction folder, even once the system
// has resolved every "." and ".." in it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "os.h"
#include "unzip.h"

namespace {

using vt::fuzzing::Check;

// A segment Windows may read as the parent folder: dots and spaces, two dots or more.
bool ClimbsUp(const std::string& segment) {
  size_t dots = 0;
  for (const char c : segment) {
    if (c == '.')
      ++dots;
    else if (c != ' ')
      return false;
  }
  return dots >= 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool storedDirs = (data[0] & 1) != 0;
  const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);

  // One extraction folder per fuzzing process, made once and removed at the
  // end; nothing is written in it.
  static vt::TUnZip* zip = [] {
    auto* z = new vt::TUnZip;
    z->SetExtractDir((vt::fuzzing::MakeScratchFolder("output-path") / "out").string());
    return z;
  }();
  const std::string& base = zip->GetExtractDir();
  zip->UseStoredDirs = storedDirs;
  zip->SetFileName(name);
  const std::string& path = zip->FileName;
  Check(path.empty() == (name.empty() || zip->FileNameRefused()), "refusal and empty path disagree", path);
  if (path.empty()) return 0;

  Check(path.compare(0, base.size(), base) == 0, "outside the extraction folder", path);
  const std::string below = path.substr(base.size());
  size_t start = 0;
  for (;;) {
    const size_t end = below.find('\\', start);
    Check(!ClimbsUp(below.substr(start, end == std::string::npos ? std::string::npos : end - start)),
          "a segment that climbs up", path);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!storedDirs) Check(below.find('\\') == std::string::npos, "a stored folder kept", path);
  // "." alone resolves to the folder itself, which no file can replace.
  std::string resolved = vt::os::FullPath(path);
  if (resolved.back() != '\\') resolved += '\\';
  Check(resolved.compare(0, base.size(), base) == 0, "resolves outside the extraction folder", resolved);
  return 0;
}
