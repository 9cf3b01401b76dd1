// A whole extraction run over arbitrary bytes into a real folder: what an
// archive from a stranger can make the engine write. Byte 0 chooses the set-up
// (bit 0: the overlap and declared-size guards on, as vtunzip runs; bit 1:
// stored folders dropped; bit 2: folder entries make their folders); the rest
// is the archive. Whatever it holds, everything written stays inside the
// extraction folder, as plain files and folders, and the run's output stays
// within the total-size limit.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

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
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }

  {
    vt::TUnZip zip;
    zip.OnError = [](vt::TZipCommon&, const std::string&, const std::string&, const std::string&, int32_t) {};
    zip.Hooks.ShowMessage = [](const std::string&) {};
    zip.SetPasswords(vt::fuzzing::CorpusPasswords());
    zip.SetFileSpec({"*.*"});
    zip.Guards.RefuseOverlap = (setup & 1) != 0;
    zip.Guards.EnforceDeclaredSize = (setup & 1) != 0;
    zip.Guards.MaxTotalSize = kMaxTotalSize;
    zip.UseStoredDirs = (setup & 2) == 0;
    zip.CreateStoredDirs = (setup & 4) != 0;
    zip.OverwriteMode = vt::TOverwriteMode::omOverwrite;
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
    Check(e.path() == archive || e.path() == out, "written outside the extraction folder", e.path().string());
  int64_t total = 0;
  if (fs::exists(out)) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(out)) {
      const fs::file_type type = e.symlink_status().type();
      Check(type == fs::file_type::regular || type == fs::file_type::directory, "neither a file nor a folder",
            e.path().string());
      if (type == fs::file_type::regular) total += static_cast<int64_t>(e.file_size());
    }
    Check(total <= kMaxTotalSize, "more output than the total-size limit", out.string());
    fs::remove_all(out);
  }
  return 0;
}
