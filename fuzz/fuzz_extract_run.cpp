// A whole extraction run over arbitrary bytes into a real folder: what an
// archive from a stranger can make the engine write. Byte 0 chooses the set-up
// (bit 0: the overlap and declared-size guards on, as vtunzip runs; bit 1:
// stored folders dropped; bit 2: folder entries make their folders); the rest
// is the archive. Whatever it holds, everything written stays inside the
// extraction folder, as plain files and folders, and the run's output stays
// within the total-size limit.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "unzip.h"

namespace {

namespace fs = std::filesystem;

// Small enough that a bomb costs a fuzzing process milliseconds, not minutes.
constexpr int64_t kMaxTotalSize = 8 << 20;

void Check(bool ok, const char* what, const fs::path& path) {
  if (ok) return;
  std::fprintf(stderr, "%s: \"%s\"\n", what, path.c_str());
  std::abort();
}

// One folder per fuzzing process, holding the archive and the extraction
// folder and nothing else; removed at the end.
const fs::path& Root() {
  static const fs::path root = [] {
    fs::path r = "/tmp/vt-fuzz-extract-" + std::to_string(getpid());
    fs::remove_all(r);
    fs::create_directories(r);
    return r;
  }();
  static const bool removedAtExit = std::atexit([] {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }) == 0;
  (void)removedAtExit;
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t setup = data[0];
  const fs::path& root = Root();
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
    zip.SetPasswords({"pw", "Corpus-Shared-Pw1"});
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
    Check(e.path() == archive || e.path() == out, "written outside the extraction folder", e.path());
  int64_t total = 0;
  if (fs::exists(out)) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(out)) {
      const fs::file_type type = e.symlink_status().type();
      Check(type == fs::file_type::regular || type == fs::file_type::directory, "neither a file nor a folder",
            e.path());
      if (type == fs::file_type::regular) total += static_cast<int64_t>(e.file_size());
    }
    Check(total <= kMaxTotalSize, "more output than the total-size limit", out);
    fs::remove_all(out);
  }
  return 0;
}
