// A whole extraction run over arbitrary bytes, to the verify target: directory
// passes, password search, decoders and the CRC check, nothing written.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "unzip.h"

namespace {

const std::string& ArchivePath() {
  // One file per fuzzing process, rewritten for every input and removed at the end.
  static const std::string path = "/tmp/vt-fuzz-verify-" + std::to_string(getpid()) + ".zip";
  // Registered after the name exists, so it runs before the name goes.
  static const bool removedAtExit = std::atexit([] { std::remove(path.c_str()); }) == 0;
  (void)removedAtExit;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ArchivePath();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }

  vt::TUnZip zip;
  uint64_t reports = 0;
  zip.OnError = [&reports](vt::TZipCommon&, const std::string&, const std::string&, const std::string&, int32_t) {
    ++reports;
  };
  zip.Hooks.ShowMessage = [](const std::string&) {};
  zip.SetPasswords({"pw", "Corpus-Shared-Pw1"});
  zip.SetFileSpec({"*.*"});
  try {
    zip.SetArchiveFile(path);
  } catch (const std::exception&) {
    return 0;
  }
  const int32_t count = zip.ExtractToVerify();
  if (count < -1) __builtin_trap();  // at most the first encrypted entry takes one back
  return 0;
}
