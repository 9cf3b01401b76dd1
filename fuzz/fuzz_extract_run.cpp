// A whole extraction run over arbitrary bytes into a real folder: what an
// archive from a stranger can make the engine write. Byte 0 chooses the set-up
// (bit 0: the overlap and declared-size guards on, as vtunzip runs; bit 1:
// stored folders dropped; bit 2: folder entries make their folders; bit 3:
// verified output; bit 4: Unix modes restored; bits 5 to 7: where the run is
// cancelled, vt::fuzzing::CancelPlan's first eight choices); the rest is the
// archive, or a split set: "VTSET", then per volume a 32-bit little-endian
// length and its bytes, the last volume last (written as archive.z01, ...,
// archive.zip, so that the run reads across volume files).
// Whatever it holds, everything written stays inside the extraction folder,
// as plain files and folders without setuid, setgid or sticky bits, no
// temporary file of verified output is left, and the run's output stays
// within the total-size limit.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "byte_order.h"
#include "fuzz_support.h"
#include "unzip.h"

namespace {

namespace fs = std::filesystem;
using vt::fuzzing::Check;

// Small enough that a bomb costs a fuzzing process milliseconds, not minutes.
constexpr int64_t kMaxTotalSize = 8 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t setup = data[0];
  static const fs::path root = vt::fuzzing::MakeScratchFolder("extract");
  const fs::path archive = root / "archive.zip";
  const fs::path out = root / "out";
  for (const fs::directory_entry& e : fs::directory_iterator(root))
    if (e.path() != out) fs::remove(e.path());
  const auto write = [](const fs::path& path, const uint8_t* bytes, size_t count) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    if (count > 0) std::fwrite(bytes, 1, count, f);
    std::fclose(f);
    return true;
  };
  static constexpr char kSetMagic[] = "VTSET";
  std::set<fs::path> volumes;
  if (size > 6 && std::memcmp(data + 1, kSetMagic, 5) == 0) {
    std::vector<std::pair<const uint8_t*, size_t>> parts;
    for (size_t at = 6; at + 4 <= size && parts.size() < 99;) {
      const size_t length = std::min<size_t>(vt::LoadLE32(data + at), size - at - 4);
      parts.emplace_back(data + at + 4, length);
      at += 4 + length;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "archive.z%02zu", i + 1);
      const fs::path path = i + 1 == parts.size() ? archive : root / name;
      if (!write(path, parts[i].first, parts[i].second)) return 0;
      volumes.insert(path);
    }
    if (parts.empty()) return 0;
  } else {
    if (!write(archive, data + 1, size - 1)) return 0;
    volumes.insert(archive);
  }

  // Files the run vouched for: an entry may itself be named like a temporary.
  std::set<std::string> passed;
  {
    vt::TUnZip zip;
    zip.OnEnd = [&passed](vt::TZipCommon&, const std::string& name, bool pass) {
      if (!pass) return;
      std::string native = name;
      for (char& c : native)
        if (c == '\\') c = '/';
      passed.insert(native);
    };
    vt::fuzzing::CancelPlan(setup >> 5)
        .Arm(zip, [](vt::TZipCommon&, const std::string&, const std::string&, const std::string&, int32_t) {});
    zip.Hooks.ShowMessage = [](const std::string&) {};
    zip.SetPasswords(vt::fuzzing::CorpusPasswords());
    zip.SetFileSpec({"*.*"});
    zip.Guards.RefuseOverlap = (setup & 1) != 0;
    zip.Guards.EnforceDeclaredSize = (setup & 1) != 0;
    zip.Guards.MaxTotalSize = kMaxTotalSize;
    zip.UseStoredDirs = (setup & 2) == 0;
    zip.CreateStoredDirs = (setup & 4) != 0;
    zip.OverwriteMode = vt::TOverwriteMode::omOverwrite;
    zip.OutputRules.VerifiedOnly = (setup & 8) != 0;
    zip.OutputRules.RestoreUnixModes = (setup & 16) != 0;
    try {
      zip.SetArchiveFile(archive.string());
      zip.SetExtractDir(out.string());
    } catch (const std::exception&) {
      return 0;
    }
    zip.Extract();
  }

  // Nothing beside the archive and the extraction folder, nothing but plain
  // files and folders inside it, and no more bytes than the limit lets through.
  for (const fs::directory_entry& e : fs::directory_iterator(root))
    Check(volumes.count(e.path()) != 0 || e.path() == out, "written outside the extraction folder",
          e.path().string());
  int64_t total = 0;
  if (fs::exists(out)) {
    // Restored modes may have closed folders; the walk below must get in.
    fs::permissions(out, fs::perms::owner_all, fs::perm_options::add);
    for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
      const fs::directory_entry& e = *it;
      const fs::file_status status = e.symlink_status();
      const fs::file_type type = status.type();
      Check(type == fs::file_type::regular || type == fs::file_type::directory, "neither a file nor a folder",
            e.path().string());
      Check((status.permissions() & (fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit)) ==
                fs::perms::none,
            "a setuid, setgid or sticky bit", e.path().string());
      if ((setup & 8) != 0) {
        const std::string name = e.path().filename().string();
        const bool temporary = name.rfind(".vt", 0) == 0 && name.size() == 15 && name.compare(11, 4, ".tmp") == 0;
        Check(!temporary || passed.count(e.path().string()) != 0, "a temporary file of verified output left behind",
              e.path().string());
      }
      if (type == fs::file_type::directory)
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
      if (type == fs::file_type::regular) total += static_cast<int64_t>(e.file_size());
    }
    Check(total <= kMaxTotalSize, "more output than the total-size limit", out.string());
    fs::remove_all(out);
  }
  return 0;
}
