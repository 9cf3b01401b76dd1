// What the fuzz targets that touch the file system share.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vt::fuzzing {

// Ends the process when `ok` is false, naming the broken rule and the path,
// so that libFuzzer keeps the input.
inline void Check(bool ok, const char* what, const std::string& path) {
  if (ok) return;
  std::fprintf(stderr, "%s: \"%s\"\n", what, path.c_str());
  std::abort();
}

// A folder of this fuzzing process alone under /tmp (two processes of one
// target never meet), empty when made and removed when the process ends.
inline std::filesystem::path MakeScratchFolder(const std::string& tag) {
  static std::vector<std::filesystem::path> folders;
  if (folders.empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const auto& folder : folders) std::filesystem::remove_all(folder, ignored);
    });
  }
  std::filesystem::path folder = "/tmp/vt-fuzz-" + tag + "-" + std::to_string(getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  folders.push_back(folder);
  return folder;
}

// The passwords the shared corpus's encrypted archives were made with.
inline std::vector<std::string> CorpusPasswords() { return {"pw", "Corpus-Shared-Pw1"}; }

}  // namespace vt::fuzzing
