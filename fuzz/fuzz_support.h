// What the fuzz targets share: the scratch folder of those that touch the
// file system, the corpus passwords, and the cancel a run meets where its
// input says.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "unzip.h"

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

// Where a run sets its cancel flag, chosen by the input. A cancelled run's
// reports return instead of raising, so every decoder must then stop by
// itself, whatever its tables and buffers hold; a cancel in the middle of an
// output flush, with input still buffered, is where vtunzip's Ctrl-C comes.
//
// The choice is a small number; 0 (what the seeds made before it existed
// carry) never cancels, and the first eight values fit in three bits:
//   0      never
//   1      from the error event, at its first report
//   2      from the host's message pump, at its first call
//   3      as the first entry's data starts: at its first read where the
//          target feeds the data itself, else when the run hands out the
//          entry's stream
//   4..15  from the progress event, at report 1..12
class CancelPlan {
 public:
  explicit CancelPlan(uint32_t choice) : choice_(choice & 15) {}

  bool Never() const { return choice_ == 0; }
  // True once: at the first read of the entry's data, when that is the plan.
  bool CancelAtRead() {
    if (choice_ != 3 || spent_) return false;
    spent_ = true;
    return true;
  }

  // Sets the component's events for one input: onError hears every report,
  // and the events cancel as planned (a component kept from input to input
  // starts each one uncancelled). Targets that feed an entry's data
  // themselves pass byRead and cancel on CancelAtRead.
  void Arm(TDecompressClass& zip, TOnError onError = {}, bool byRead = false) {
    zip.SetCancel(false);
    zip.OnProgress = nullptr;
    zip.OnGetStream = nullptr;
    zip.Hooks.ProcessMessages = nullptr;
    zip.OnError = std::move(onError);
    if (choice_ == 1) {
      zip.OnError = [heard = std::move(zip.OnError)](TZipCommon& z, const std::string& file, const std::string& ext,
                                                     const std::string& volume, int32_t code) {
        if (heard) heard(z, file, ext, volume, code);
        // The cancel is reported through this same event.
        if (!z.GetCancel()) z.SetCancel(true);
      };
    } else if (choice_ == 2) {
      zip.Hooks.ProcessMessages = [&zip, done = false]() mutable {
        if (done) return;
        done = true;
        zip.SetCancel(true);
      };
    } else if (choice_ == 3 && !byRead) {
      // The event also hands out the archive as a run opens it; an entry's
      // turn is when the run has one in hand.
      zip.OnGetStream = [&zip, done = false](TZipCommon&, TStream32&) mutable {
        if (done || zip.pUBFI == nullptr) return;
        done = true;
        zip.SetCancel(true);
      };
    } else if (choice_ >= 4) {
      zip.OnProgress = [at = choice_ - 3, seen = 0u](TZipCommon& z, uint8_t, uint8_t) mutable {
        if (++seen == at) z.SetCancel(true);
      };
    }
  }

 private:
  uint32_t choice_;
  bool spent_ = false;
};

// A target that counts what reaches it and keeps nothing; what arrives after
// the run was cancelled is counted apart.
class CountingStream : public TStream32 {
 public:
  explicit CountingStream(const TZipCommon& zip) : zip_(zip) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t Count) override {
    written += Count;
    if (zip_.GetCancel()) writtenAfterCancel += Count;
    return Count;
  }
  int64_t Seek(int64_t, SeekOrigin) override { return 0; }
  size_t written = 0;
  size_t writtenAfterCancel = 0;

 private:
  const TZipCommon& zip_;
};

// A cancelled decoder ends within the flush the cancel came in: past it, at
// most the rest of one window or buffer (64 KiB at most), what one refill
// already read, and the last flush of what was decoded.
constexpr size_t kMostWrittenAfterCancel = 3 * 64 * 1024;

inline void CheckStoppedAfterCancel(const CountingStream& out) {
  if (out.writtenAfterCancel <= kMostWrittenAfterCancel) return;
  std::fprintf(stderr, "wrote %zu bytes after the run was cancelled\n", out.writtenAfterCancel);
  std::abort();
}

}  // namespace vt::fuzzing
