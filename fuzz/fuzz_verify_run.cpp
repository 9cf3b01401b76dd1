// A whole extraction run over arbitrary bytes, to the verify target: directory
// passes, password search, decoders and the CRC check, nothing written. Byte 0
// says where the run is cancelled (vt::fuzzing::CancelPlan; 0 never); the
// rest is the archive.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "unzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t cancel = data[0];
  // One file per fuzzing process, rewritten for every input.
  static const std::string path = (vt::fuzzing::MakeScratchFolder("verify") / "archive.zip").string();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }

  vt::TUnZip zip;
  uint64_t reports = 0;
  vt::fuzzing::CancelPlan(cancel).Arm(
      zip, [&reports](vt::TZipCommon&, const std::string&, const std::string&, const std::string&, int32_t) {
        ++reports;
      });
  zip.Hooks.ShowMessage = [](const std::string&) {};
  zip.SetPasswords(vt::fuzzing::CorpusPasswords());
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
