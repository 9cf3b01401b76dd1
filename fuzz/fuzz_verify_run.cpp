// A whole extraction run over arbitrary bytes, to the verify target: directory
// passes, password search, decoders and the CRC check, nothing written. Byte 0
// says where the run is cancelled (vt::fuzzing::CancelPlan; 0 never); the
// rest is the archive. An input of odd length is also run by two components
// on two threads that share its entries (ClaimEntry), as vtunzip's workers do.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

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

  // False when the archive cannot even be classified.
  const auto prepare = [](vt::TUnZip& zip) {
    zip.Hooks.ShowMessage = [](const std::string&) {};
    zip.SetPasswords(vt::fuzzing::CorpusPasswords());
    zip.SetFileSpec({"*.*"});
    try {
      zip.SetArchiveFile(path);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  };

  vt::TUnZip zip;
  uint64_t reports = 0;
  vt::fuzzing::CancelPlan(cancel).Arm(
      zip, [&reports](vt::TZipCommon&, const std::string&, const std::string&, const std::string&, int32_t) {
        ++reports;
      });
  if (!prepare(zip)) return 0;
  const int32_t count = zip.ExtractToVerify();
  if (count < -1) __builtin_trap();  // at most the first encrypted entry takes one back
  if (size % 2 == 0) return 0;

  std::mutex lock;
  std::set<uint32_t> claimed;
  vt::TUnZip workers[2];
  for (vt::TUnZip& worker : workers) {
    if (!prepare(worker)) return 0;
    worker.ClaimEntry = [&lock, &claimed](uint32_t index) {
      const std::lock_guard<std::mutex> held(lock);
      return claimed.insert(index).second;
    };
  }
  std::thread other([&workers] { workers[1].ExtractToVerify(); });
  workers[0].ExtractToVerify();
  other.join();
  return 0;
}
