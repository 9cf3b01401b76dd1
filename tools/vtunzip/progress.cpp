#include "progress.h"

#include <cstdio>

#include "terminal.h"

namespace vtunzip {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarCells = 20;

// Terminal columns taken by UTF-8 text, one per code point: close enough for
// names, and never splits a character when cutting.
size_t Columns(const std::string& s) {
  size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) ++n;
  return n;
}

// The last `keep` columns of s, "..." in front when something was cut.
std::string KeepTail(const std::string& s, size_t keep) {
  const size_t have = Columns(s);
  if (have <= keep) return s;
  if (keep <= 3) return std::string(keep, '.');
  size_t skip = have - (keep - 3);
  size_t i = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0u) != 0x80u) {
      if (skip == 0) break;
      --skip;
    }
    ++i;
  }
  return "..." + s.substr(i);
}

}  // namespace

std::string ProgressBar::FormatRate(double bytesPerSecond) {
  static const char* const kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s", "TiB/s"};
  size_t unit = 0;
  double v = bytesPerSecond;
  while (v >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    v /= 1024.0;
    ++unit;
  }
  char buf[32];
  if (unit == 0)
    std::snprintf(buf, sizeof buf, "%.0f %s", v, kUnits[unit]);
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
  return buf;
}

std::string ProgressBar::Render(uint8_t byFile, uint8_t byArchive, double bytesPerSecond, const std::string& entry,
                                int columns) {
  const int filled = byArchive >= 100 ? kBarCells : byArchive * kBarCells / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarCells - filled), '-');
  char head[96];
  std::snprintf(head, sizeof head, "%3u%% [%s] file %3u%% %11s ", static_cast<unsigned>(byArchive), bar.c_str(),
                static_cast<unsigned>(byFile), bytesPerSecond < 0 ? "" : FormatRate(bytesPerSecond).c_str());
  std::string line = head;
  const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
  if (Columns(line) >= width) return KeepTail(line, width);
  line += KeepTail(entry, width - Columns(line));
  return line;
}

void ProgressBar::Update(uint8_t byFile, uint8_t byArchive, int64_t bytesDone) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The first moments give wild figures; the speed shows once it means something.
  const double rate = seconds >= 0.25 ? static_cast<double>(bytesDone) / seconds : -1.0;
  const std::string line = Render(byFile, byArchive, rate, entry_, term::StderrColumns());
  const size_t width = Columns(line);
  // Pad over whatever a longer previous line left behind.
  std::string padding(drawnWidth_ > width ? drawnWidth_ - width : 0, ' ');
  std::fprintf(stderr, "\r%s%s", line.c_str(), padding.c_str());
  std::fflush(stderr);
  drawn_ = true;
  drawnWidth_ = width;
}

void ProgressBar::Clear() {
  if (!enabled_ || !drawn_) return;
  std::fprintf(stderr, "\r%s\r", std::string(drawnWidth_, ' ').c_str());
  std::fflush(stderr);
  drawn_ = false;
  drawnWidth_ = 0;
}

}  // namespace vtunzip
