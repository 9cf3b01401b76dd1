// Test archives laid out as split sets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "byte_order.h"
#include "test_util.h"
#include "zip_builder.h"

namespace vt::test {

namespace fs = std::filesystem;

// Writes a one-file archive (no Zip64, no comment) as a split set the way zip -s
// lays one out: a spanning marker, then the data and the directory cut into
// volumes of VolumeSize bytes, the end record at the end of the last one. The
// directory's records and the end record are rewritten to (disk, offset)
// places; the directory may itself cross volumes. Returns the last volume.
inline std::string WriteSplitSet(const std::vector<uint8_t>& archive, size_t VolumeSize, const fs::path& folder,
                          const std::string& stem) {
  size_t end = archive.size() - 22;
  while (LoadLE32(&archive[end]) != 0x06054b50) --end;
  const uint32_t cdSize = LoadLE32(&archive[end + 12]);
  const uint32_t cdOffset = LoadLE32(&archive[end + 16]);
  const auto place = [&](uint64_t offset) {
    const uint64_t at = offset + 4;  // behind the marker
    return std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(at / VolumeSize),
                                         static_cast<uint32_t>(at % VolumeSize)};
  };

  std::vector<uint8_t> stream = {0x50, 0x4b, 0x07, 0x08};
  stream.insert(stream.end(), archive.begin(), archive.begin() + cdOffset);
  std::vector<uint8_t> directory(archive.begin() + cdOffset, archive.begin() + cdOffset + cdSize);
  for (size_t r = 0; r + 46 <= directory.size();) {
    const auto [disk, offset] = place(LoadLE32(&directory[r + 42]));
    StoreLE16(&directory[r + 34], static_cast<uint16_t>(disk));
    StoreLE32(&directory[r + 42], offset);
    r += 46u + LoadLE16(&directory[r + 28]) + LoadLE16(&directory[r + 30]) + LoadLE16(&directory[r + 32]);
  }
  stream.insert(stream.end(), directory.begin(), directory.end());

  std::vector<std::vector<uint8_t>> volumes;
  for (size_t at = 0; at < stream.size(); at += VolumeSize)
    volumes.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                         stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + VolumeSize)));
  const auto last = static_cast<uint16_t>(volumes.size() - 1);
  std::vector<uint8_t> record(archive.begin() + static_cast<std::ptrdiff_t>(end), archive.begin() + static_cast<std::ptrdiff_t>(end) + 22);
  const auto [cdDisk, cdAt] = place(cdOffset);
  StoreLE16(&record[4], last);
  StoreLE16(&record[6], static_cast<uint16_t>(cdDisk));
  StoreLE32(&record[16], cdAt);
  StoreLE16(&record[20], 0);
  volumes.back().insert(volumes.back().end(), record.begin(), record.end());

  for (size_t d = 0; d < volumes.size(); ++d) {
    std::string name = stem + ".zip";
    if (d < last) name = stem + (d < 9 ? ".z0" : ".z") + std::to_string(d + 1);
    test::WriteFile((folder / name).string(), volumes[d]);
  }
  return (folder / (stem + ".zip")).string();
}

// Cuts an archive into numbered pieces by bytes alone, as 7-Zip's -v does
// (stem.001, stem.002, ...), PieceSize bytes each; returns the first piece.
inline std::string WritePieces(const std::vector<uint8_t>& archive, size_t PieceSize, const fs::path& folder,
                               const std::string& stem) {
  for (size_t at = 0, number = 1; at < archive.size(); at += PieceSize, ++number) {
    std::string suffix = std::to_string(number);
    suffix.insert(0, 3 - suffix.size(), '0');
    const auto begin = archive.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = archive.begin() + static_cast<std::ptrdiff_t>(std::min(archive.size(), at + PieceSize));
    WriteFile((folder / (stem + "." + suffix)).string(), std::vector<uint8_t>(begin, end));
  }
  return (folder / (stem + ".001")).string();
}

}  // namespace vt::test
