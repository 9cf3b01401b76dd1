// The one-line progress display on stderr: archive and file percent, speed and
// the current entry, redrawn in place at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vtunzip {

class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;

  // A disabled bar draws nothing; every call is then a no-op.
  explicit ProgressBar(bool enabled) : enabled_(enabled) {}

  bool Enabled() const { return enabled_; }
  void Start() { start_ = Clock::now(); }
  void SetEntry(const std::string& name) { entry_ = name; }
  // Redraws unless the last drawing is less than 100 ms old.
  void Update(uint8_t byFile, uint8_t byArchive, int64_t bytesDone);
  // Wipes the line so ordinary output can take its place.
  void Clear();

  // The line for a terminal of `columns` columns (never wider than columns - 1,
  // so the cursor does not wrap). A negative speed is left blank.
  static std::string Render(uint8_t byFile, uint8_t byArchive, double bytesPerSecond, const std::string& entry,
                            int columns);
  static std::string FormatRate(double bytesPerSecond);

 private:
  bool enabled_;
  bool drawn_ = false;
  size_t drawnWidth_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_{};
  std::string entry_;
};

}  // namespace vtunzip
