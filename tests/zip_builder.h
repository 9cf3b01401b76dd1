// Builds small ZIP archives in memory for tests: stored (or pre-packed) data,
// optional traditional encryption, data-descriptor flag, extra fields, a
// comment and a prefix in front of the archive.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "byte_order.h"
#include "crc.h"
#include "records.h"
#include "zip_cipher.h"

namespace vt::test {

struct BuildEntry {
  std::string name{};
  std::string data{};       // what goes into the archive (already packed when method != 0)
  std::string plainData{};  // the unpacked content when it differs from `data` (method != 0)
  uint16_t method = 0;
  std::string password{};   // non-empty: traditional encryption
  bool descriptor = false;
  uint32_t dosDateTime = 0x5A216000;  // 2025-01-01 12:00:00
  uint32_t externalAttr = 0x20;
  uint8_t host = 0;  // 0 MS-DOS, 3 Unix, 11 NTFS
  std::vector<uint8_t> extra{};
  std::optional<uint32_t> crcOverride{};
};

struct BuildOptions {
  std::string comment{};
  size_t prefixBytes = 0;   // non-archive bytes in front
  bool adjustOffsets = true;  // false: stored offsets ignore the prefix
};

inline void Append(std::vector<uint8_t>& out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

inline std::vector<uint8_t> BuildZip(const std::vector<BuildEntry>& entries, const BuildOptions& options = {}) {
  std::vector<uint8_t> out(options.prefixBytes, 'x');
  std::vector<std::vector<uint8_t>> centrals;
  for (const auto& e : entries) {
    const std::string& plain = e.plainData.empty() && e.method == 0 ? e.data : e.plainData;
    const uint32_t crc = e.crcOverride.value_or(
        Crc32Update(kCrcMask, reinterpret_cast<const uint8_t*>(plain.data()), plain.size()) ^ kCrcMask);
    std::vector<uint8_t> body(e.data.begin(), e.data.end());
    uint16_t flags = e.descriptor ? flag::kDataDescriptor : 0;
    if (!e.password.empty()) {
      flags |= flag::kEncrypted;
      TCipherState s;
      InitKeysFromPassword(s, e.password);
      std::vector<uint8_t> enc;
      for (int i = 0; i < 11; ++i) enc.push_back(EncryptByte(s.DataWorking, static_cast<uint8_t>(0x31 * i + 7)));
      const uint8_t check = e.descriptor ? static_cast<uint8_t>(e.dosDateTime >> 8) : static_cast<uint8_t>(crc >> 24);
      enc.push_back(EncryptByte(s.DataWorking, check));
      for (uint8_t b : body) enc.push_back(EncryptByte(s.DataWorking, b));
      body = enc;
    }
    const size_t localOffset = out.size() - (options.adjustOffsets ? 0 : options.prefixBytes);
    Tzc zc;
    zc.BitFlag = flags;
    zc.CompressType = e.method;
    zc.FileDate = e.dosDateTime;
    zc.CRC32 = e.descriptor ? 0 : crc;
    zc.PackedSize = e.descriptor ? 0 : static_cast<uint32_t>(body.size());
    zc.UnpackedSize = e.descriptor ? 0 : static_cast<uint32_t>(plain.size());
    zc.FileNameLen = static_cast<uint16_t>(e.name.size());
    zc.ExtraFieldLen = static_cast<uint16_t>(e.extra.size());
    TLocal local;
    local.SignAtr = sig::kLocalK;
    local.VersionNeededToExtract = 20;
    local.ZC = zc;
    uint8_t lh[TLocal::kSize];
    local.Serialize(lh);
    Append(out, lh, sizeof lh);
    Append(out, e.name.data(), e.name.size());
    Append(out, e.extra.data(), e.extra.size());
    Append(out, body.data(), body.size());
    if (e.descriptor) {
      uint8_t dd[16];
      StoreLE32(dd, sig::kSpanMarker);
      StoreLE32(dd + 4, crc);
      StoreLE32(dd + 8, static_cast<uint32_t>(body.size()));
      StoreLE32(dd + 12, static_cast<uint32_t>(plain.size()));
      Append(out, dd, sizeof dd);
    }
    TCentral c;
    c.SignAtr = sig::kCentralK;
    c.VersionMadeBy = static_cast<uint16_t>((e.host << 8) | 20);
    c.MinVerNum = 20;
    c.ZC = zc;
    c.ZC.CRC32 = crc;
    c.ZC.PackedSize = static_cast<uint32_t>(body.size());
    c.ZC.UnpackedSize = static_cast<uint32_t>(plain.size());
    c.ExternalAttr = e.externalAttr;
    c.RelativeOffsetOfLocalHeader = static_cast<uint32_t>(localOffset);
    uint8_t ch[TCentral::kSize];
    c.Serialize(ch);
    std::vector<uint8_t> central(ch, ch + sizeof ch);
    Append(central, e.name.data(), e.name.size());
    Append(central, e.extra.data(), e.extra.size());
    centrals.push_back(central);
  }
  const size_t cdStart = out.size();
  for (const auto& c : centrals) Append(out, c.data(), c.size());
  TEnd end;
  end.ze.SignAtr = sig::kEndK;
  end.ze.EntriesOnDisk = end.ze.TotalEntries = static_cast<uint16_t>(entries.size());
  end.ze.SizeOfCentralDir = static_cast<int32_t>(out.size() - cdStart);
  end.CentralDirOffset = static_cast<uint32_t>(cdStart - (options.adjustOffsets ? 0 : options.prefixBytes));
  end.CommentLen = static_cast<uint16_t>(options.comment.size());
  uint8_t eh[TEnd::kSize];
  end.Serialize(eh);
  Append(out, eh, sizeof eh);
  Append(out, options.comment.data(), options.comment.size());
  return out;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vt::test
