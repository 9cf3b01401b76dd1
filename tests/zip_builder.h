// Builds small ZIP archives in memory for tests: stored (or pre-packed) data,
// optional traditional encryption, data-descriptor flag, extra fields, a
// comment and a prefix in front of the archive. Hostile archives come from the
// same builder: header fields that disagree with the data or with each other,
// central records that share another entry's data, and end records (Zip64 too)
// that say what the test wants them to say.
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
  // The local header's own view, when it differs from the central record's.
  std::optional<std::string> localName{};
  std::optional<uint16_t> localMethod{};
  std::optional<uint16_t> localFlags{};
  // Sizes both headers declare, then the local header alone.
  std::optional<uint32_t> packedSize{};
  std::optional<uint32_t> unpackedSize{};
  std::optional<uint32_t> localPackedSize{};
  std::optional<uint32_t> localUnpackedSize{};
  // The central record's extra field when it differs from the local one.
  std::optional<std::vector<uint8_t>> centralExtra{};
  // No local header or data of its own: the central record points at the
  // local header of entry N (an earlier one) and copies its fields.
  std::optional<size_t> sharesDataOf{};
  // The local-header offset the central record stores, whatever was written.
  std::optional<uint32_t> localHeaderOffset{};
};

struct BuildOptions {
  std::string comment{};
  size_t prefixBytes = 0;   // non-archive bytes in front
  bool adjustOffsets = true;  // false: stored offsets ignore the prefix
  // End record fields, as stored, whatever the directory holds.
  std::optional<uint16_t> entryCount{};
  std::optional<uint32_t> centralDirOffset{};
  std::optional<uint32_t> centralDirSize{};
  // A Zip64 end record and its locator in front of the end record; each field
  // defaults to the truth.
  bool zip64End = false;
  std::optional<uint64_t> zip64EntryCount{};
  std::optional<uint64_t> zip64CentralDirOffset{};
  std::optional<uint64_t> zip64CentralDirSize{};
  std::optional<uint64_t> zip64EndOffset{};  // where the locator says the Zip64 end record is
};

// A Zip64 extra field (0x0001) carrying the given 64-bit values in order.
inline std::vector<uint8_t> Zip64Extra(const std::vector<uint64_t>& values) {
  std::vector<uint8_t> field(4 + 8 * values.size());
  StoreLE16(field.data(), 0x0001);
  StoreLE16(field.data() + 2, static_cast<uint16_t>(8 * values.size()));
  for (size_t i = 0; i < values.size(); ++i) StoreLE64(field.data() + 4 + 8 * i, values[i]);
  return field;
}

inline void Append(std::vector<uint8_t>& out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

inline std::vector<uint8_t> BuildZip(const std::vector<BuildEntry>& entries, const BuildOptions& options = {}) {
  std::vector<uint8_t> out(options.prefixBytes, 'x');
  std::vector<std::vector<uint8_t>> centrals;
  std::vector<Tzc> written;  // each entry's local fields, for entries that share them
  std::vector<size_t> localOffsets;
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
    const uint32_t packed = e.packedSize.value_or(static_cast<uint32_t>(body.size()));
    const uint32_t unpacked = e.unpackedSize.value_or(static_cast<uint32_t>(plain.size()));
    Tzc zc;
    zc.BitFlag = flags;
    zc.CompressType = e.method;
    zc.FileDate = e.dosDateTime;
    zc.CRC32 = crc;
    zc.PackedSize = packed;
    zc.UnpackedSize = unpacked;
    zc.FileNameLen = static_cast<uint16_t>(e.name.size());
    zc.ExtraFieldLen = static_cast<uint16_t>(e.extra.size());

    size_t localOffset = 0;
    if (e.sharesDataOf) {
      localOffset = localOffsets.at(*e.sharesDataOf);
      const Tzc& shared = written.at(*e.sharesDataOf);
      zc.BitFlag = shared.BitFlag;
      zc.CompressType = shared.CompressType;
      zc.CRC32 = shared.CRC32;
      zc.PackedSize = e.packedSize.value_or(shared.PackedSize);
      zc.UnpackedSize = e.unpackedSize.value_or(shared.UnpackedSize);
      written.push_back(shared);
    } else {
      localOffset = out.size() - (options.adjustOffsets ? 0 : options.prefixBytes);
      const std::string& localName = e.localName.value_or(e.name);
      TLocal local;
      local.SignAtr = sig::kLocalK;
      local.VersionNeededToExtract = 20;
      local.ZC = zc;
      local.ZC.BitFlag = e.localFlags.value_or(zc.BitFlag);
      local.ZC.CompressType = e.localMethod.value_or(zc.CompressType);
      local.ZC.CRC32 = e.descriptor ? 0 : crc;
      local.ZC.PackedSize = e.localPackedSize.value_or(e.descriptor ? 0 : packed);
      local.ZC.UnpackedSize = e.localUnpackedSize.value_or(e.descriptor ? 0 : unpacked);
      local.ZC.FileNameLen = static_cast<uint16_t>(localName.size());
      uint8_t lh[TLocal::kSize];
      local.Serialize(lh);
      Append(out, lh, sizeof lh);
      Append(out, localName.data(), localName.size());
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
      written.push_back(local.ZC);
    }
    localOffsets.push_back(localOffset);

    const std::vector<uint8_t>& centralExtra = e.centralExtra.value_or(e.extra);
    TCentral c;
    c.SignAtr = sig::kCentralK;
    c.VersionMadeBy = static_cast<uint16_t>((e.host << 8) | 20);
    c.MinVerNum = 20;
    c.ZC = zc;
    c.ZC.ExtraFieldLen = static_cast<uint16_t>(centralExtra.size());
    c.ExternalAttr = e.externalAttr;
    c.RelativeOffsetOfLocalHeader = e.localHeaderOffset.value_or(static_cast<uint32_t>(localOffset));
    uint8_t ch[TCentral::kSize];
    c.Serialize(ch);
    std::vector<uint8_t> central(ch, ch + sizeof ch);
    Append(central, e.name.data(), e.name.size());
    Append(central, centralExtra.data(), centralExtra.size());
    centrals.push_back(central);
  }
  const size_t cdStart = out.size();
  for (const auto& c : centrals) Append(out, c.data(), c.size());
  const size_t cdSize = out.size() - cdStart;
  const size_t storedCdStart = cdStart - (options.adjustOffsets ? 0 : options.prefixBytes);
  if (options.zip64End) {
    const size_t endOffset = out.size();
    TWZip_END64 end64;
    end64.SignAtr = sig::kZip64End;
    end64.SizeOf_TWZIP_END64 = TWZip_END64::kSize - 12;
    end64.VersionMadeBy = end64.VersionRequired = 45;
    end64.EntriesInCentralDirThisDisk = end64.EntriesInCentralDirTotal =
        options.zip64EntryCount.value_or(entries.size());
    end64.SizeOfCentralDir = options.zip64CentralDirSize.value_or(cdSize);
    end64.RelativeOffsetOfCentralHeader = options.zip64CentralDirOffset.value_or(storedCdStart);
    uint8_t e64[TWZip_END64::kSize];
    end64.Serialize(e64);
    Append(out, e64, sizeof e64);
    TWZipLocator locator;
    locator.SignAtr = sig::kZip64Locator;
    locator.RelativeOffsetOfCentralHeader = options.zip64EndOffset.value_or(endOffset);
    locator.TotalNumberOfDisks = 1;
    uint8_t loc[TWZipLocator::kSize];
    locator.Serialize(loc);
    Append(out, loc, sizeof loc);
  }
  TEnd end;
  end.ze.SignAtr = sig::kEndK;
  end.ze.EntriesOnDisk = end.ze.TotalEntries = options.entryCount.value_or(static_cast<uint16_t>(entries.size()));
  end.ze.SizeOfCentralDir = static_cast<int32_t>(options.centralDirSize.value_or(static_cast<uint32_t>(cdSize)));
  end.CentralDirOffset = options.centralDirOffset.value_or(static_cast<uint32_t>(storedCdStart));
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
