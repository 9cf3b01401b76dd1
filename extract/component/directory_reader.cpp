// The ZIP directory reader of TUnZip: what kind of archive a file is, where its
// directory starts, the two passes that list entries (central directory, or
// local headers when there is no usable directory) and the re-reading of an
// entry's local header just before it is extracted.
//
// Everything here reads archives we did not write, so every position comes from
// the file and is checked before use: reads go through ReadAt, which refuses
// positions the stream cannot seek to, and a short read leaves zeros behind.
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "byte_order.h"
#include "crc.h"
#include "os.h"
#include "path_text.h"
#include "unzip.h"
#include "volume_stream.h"
#include "zip_cipher.h"

namespace vt {
namespace {

using HT = THeaderType;

// The end record is looked for in this many bytes at the end of the file; the
// local-header fallbacks read blocks of the same size.
constexpr int64_t kWindow = 32768;
constexpr int kFallbackBlocks = 4;

// A stub whose length was not added to the stored offsets is taken to be at
// least this long; the first local header after it is the stub's length.
constexpr int64_t kShiftSearchStart = 15000;

// Self-extractor stubs whose length is known.
constexpr int64_t kKnownStubSizes[] = {7612, 25661};
// The executable's string resources 1..7 may hold the archive's offset.
constexpr uint32_t kFirstOffsetString = 1;
constexpr uint32_t kLastOffsetString = 7;
constexpr size_t kOffsetDigits = 5;
// The last resort: a byte search past the stub's headers.
constexpr int64_t kByteSearchStart = 1500;
constexpr int kByteSearchBlocks = 11;
// A local signature followed by this value is a look-alike that stubs carry
// in their own bytes, not the start of an appended archive.
constexpr uint32_t kStubCodeFollower = 0x003D0B74;
// A directory this early belongs to something inside the stub, not to an
// archive appended to it.
constexpr int64_t kEarliestSfxDirectory = 10000;

constexpr uint8_t kSigFirstByte = 0x50;  // 'P'

// Bytes after the signature that a header-encrypted record enciphers.
constexpr size_t kLocalCipherBytes = 26;
constexpr size_t kCentralCipherBytes = 42;
constexpr size_t kEndLCipherBytes = 18;
constexpr size_t kEndNCipherBytes = 42;

// A Zip64 locator stands right before the end record.
constexpr int64_t kLocatorDistance = 20;

constexpr uint32_t kZip64Marker = 0xFFFFFFFFu;
constexpr int64_t kTraditionalHeaderSize = 12;
constexpr int64_t kAesVerifierSize = 2;

// Reads up to `count` bytes at `pos`. A position the stream refuses to seek to
// reads nothing: a file stream that fails a seek stays where it was, and
// reading there would hand back bytes from the wrong place.
size_t ReadAt(TStream32& s, int64_t pos, void* buf, size_t count) {
  if (pos < 0 || s.Seek(pos, SeekOrigin::Begin) != pos) return 0;
  return s.Read(buf, count);
}

bool ReadU32At(TStream32& s, int64_t pos, uint32_t& value) {
  uint8_t b[4];
  if (ReadAt(s, pos, b, sizeof b) != sizeof b) return false;
  value = LoadLE32(b);
  return true;
}

bool Is(uint32_t sig, HT kind) {
  bool encrypted = false;
  return VerSig(sig, kind, encrypted) == kind;
}

bool Is(uint32_t sig, HT kind, bool& encrypted) { return VerSig(sig, kind, encrypted) == kind; }

// The Zip64 end record in front of a locator standing at `locator` in `buf`:
// normally right before it, but the record may carry extensible data, so its
// own length field must bring it to the locator. Positions, not stored
// offsets, so that a stub in front of the archive does not matter.
std::optional<size_t> FindZip64End(const uint8_t* buf, size_t locator) {
  const auto endsAtLocator = [&](size_t at) {
    return LoadLE32(&buf[at]) == sig::kZip64End &&
           LoadLE64(&buf[at + 4]) == static_cast<uint64_t>(locator - at - 12);
  };
  if (locator < static_cast<size_t>(TWZip_END64::kSize)) return std::nullopt;
  // Right before the locator the signature alone decides, as it always has:
  // some writers get the record's length field wrong.
  const size_t usual = locator - TWZip_END64::kSize;
  if (LoadLE32(&buf[usual]) == sig::kZip64End) return usual;
  for (size_t at = usual; at-- > 0;)
    if (endsAtLocator(at)) return at;
  return std::nullopt;
}

// Saturating: a hostile directory can claim sizes whose sum leaves 64 bits.
int64_t AddClamped(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

// A size or offset as its header declares it, all 64 bits: what reports and
// listings show.
uint64_t Join64(uint32_t high, uint32_t low) { return (static_cast<uint64_t>(high) << 32) | low; }

// No file reaches 2^48 bytes; sizes and offsets the engine counts with stop
// there, so that sums over a run's entries stay far from overflowing. Larger
// values are no position and no size any data can have: they fail as such,
// and the reports take the declared value from Join64.
constexpr int64_t kLargestCounted = (int64_t{1} << 48) - 1;

int64_t Capped(uint64_t v) {
  return v > static_cast<uint64_t>(kLargestCounted) ? kLargestCounted : static_cast<int64_t>(v);
}

int64_t Join48(uint32_t high, uint32_t low) { return Capped(Join64(high, low)); }

// What sits in front of an entry's data and is not part of its packed size as
// the progress display counts it.
int64_t EncryptionHeaderSize(TEncryptionMethod m) {
  if (m == TEncryptionMethod::emZip_V2) return kTraditionalHeaderSize;
  if (IsWinZipAes(m)) {
    const auto strength =
        static_cast<int64_t>(static_cast<unsigned>(m) - static_cast<unsigned>(TEncryptionMethod::emAes1_128)) % 3 + 1;
    return 4 * strength + 4 + kAesVerifierSize;  // salt, then the password verifier
  }
  return 0;
}

// Searches must not move a progress display that watches the stream.
class ProgressHookDetached {
 public:
  explicit ProgressHookDetached(TStream32& s) : s_(s), saved_(std::move(s.TmpFileProgressProc)) {
    s_.TmpFileProgressProc = nullptr;
  }
  ~ProgressHookDetached() { s_.TmpFileProgressProc = std::move(saved_); }
  ProgressHookDetached(const ProgressHookDetached&) = delete;
  ProgressHookDetached& operator=(const ProgressHookDetached&) = delete;

 private:
  TStream32& s_;
  TNotifyEvent saved_;
};

// Reading a directory is not part of the measured extraction time.
class TimerPaused {
 public:
  explicit TimerPaused(TZipCommon& z) : z_(z), active_(static_cast<bool>(z.OnElapsedTime)) {
    if (active_) z_.ZipTimer.Suspend();
  }
  ~TimerPaused() {
    if (active_) z_.ZipTimer.Resume();
  }
  TimerPaused(const TimerPaused&) = delete;
  TimerPaused& operator=(const TimerPaused&) = delete;

 private:
  TZipCommon& z_;
  bool active_;
};

// How the first signature of a file is read.
enum class TSigClass : uint8_t { None, Zip, Spanned, Foreign };

TSigClass ClassifySignature(uint32_t sig) {
  const auto low = static_cast<uint16_t>(sig);
  const auto high = static_cast<uint16_t>(sig >> 16);
  if (low != 0x4B50 && low != 0x4C50 && low != 0x4D50 && low != 0x4E50) return TSigClass::None;
  if (high == 0x0201 || high == 0x0807) return TSigClass::Spanned;
  if (high == 0x3447 || high == 0x4943) return TSigClass::Foreign;
  return TSigClass::Zip;
}

bool HasJarExtension(const std::string& name) {
  const size_t sep = name.find_last_of("\\/");
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return false;
  std::string ext = name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return ext == ".jar";
}

uint32_t ArchiveDosDate(const std::string& name) {
  const uint32_t t = name.empty() ? 0 : os::GetFileDosTime(name);
  return (t == 0 || t == 0xFFFFFFFFu) ? kEarliestDosDate : t;
}

// The comment of an end record too far from the end of the file for the
// directory search's window to hold it: a comment of 32 KiB or more. Only a
// plain end record whose comment runs exactly to the end of the file counts,
// as nothing else vouches for bytes found this far back. The record stands
// within the last 65557 bytes, as a comment has 65535 at most.
std::string CommentBeyondWindow(TStream32& s, int64_t size) {
  constexpr int64_t kLongestTail = static_cast<int64_t>(TEnd::kSize) + 0xFFFF;
  if (size <= kWindow) return {};
  const int64_t from = std::max<int64_t>(0, size - kLongestTail);
  std::vector<uint8_t> buf(static_cast<size_t>(size - from));
  if (ReadAt(s, from, buf.data(), buf.size()) != buf.size()) return {};
  // Records nearer the end are the search's to find.
  const size_t last = static_cast<size_t>(size - kWindow - from);
  for (size_t o = last + 1; o-- > 0;) {
    if (buf[o] != kSigFirstByte || o + TEnd::kSize > buf.size()) continue;
    const uint32_t signature = LoadLE32(&buf[o]);
    if (signature != sig::kEndK && signature != sig::kEndM) continue;
    const size_t length = LoadLE16(&buf[o + 20]);
    if (o + TEnd::kSize + length == buf.size())
      return std::string(reinterpret_cast<const char*>(&buf[o + TEnd::kSize]), length);
  }
  return {};
}

// --- the executable's string table ---------------------------------------------------------
//
// Self-extractor builders may record the archive's offset as a decimal string
// resource of the stub. The resource tree is read from the file bytes, so this
// works the same on every platform and for stubs of any machine type.

constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kRtString = 6;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr uint32_t kNamedEntryBit = 0x80000000u;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kStringsPerBlock = 16;

struct TSection {
  uint32_t VirtualAddress = 0;
  uint32_t Span = 0;  // the larger of the virtual and the raw size
  uint32_t RawPointer = 0;
};

class TResourceReader {
 public:
  TResourceReader(TStream32& s, int64_t size) : s_(s), size_(size) {}

  // The decimal offsets held by string resources first..last (in order),
  // leaving out strings that are absent or not numbers.
  std::vector<int64_t> OffsetStrings(uint32_t first, uint32_t last) {
    std::vector<int64_t> result;
    if (!LoadSections()) return result;
    const std::optional<int64_t> root = RvaToOffset(resourceRva_);
    if (!root) return result;
    root_ = *root;
    // All of first..last live in one block of sixteen strings.
    const uint32_t block = first / kStringsPerBlock + 1;
    const auto typeDir = Find(0, kRtString, true);
    if (!typeDir) return result;
    const auto nameDir = Find(*typeDir, block, true);
    if (!nameDir) return result;
    const auto leaf = Find(*nameDir, std::nullopt, false);  // whatever language comes first
    if (!leaf) return result;
    uint8_t entry[8];
    if (!Read(root_ + *leaf, entry, sizeof entry)) return result;
    const std::optional<int64_t> data = RvaToOffset(LoadLE32(entry));
    if (!data) return result;
    const int64_t end = *data + LoadLE32(entry + 4);

    int64_t pos = *data;
    for (uint32_t index = 0; index < kStringsPerBlock && pos + 2 <= end; ++index) {
      uint8_t lenBytes[2];
      if (!Read(pos, lenBytes, sizeof lenBytes)) break;
      const uint16_t len = LoadLE16(lenBytes);
      const uint32_t id = (block - 1) * kStringsPerBlock + index;
      if (id >= first && id <= last && len > 0) {
        const size_t take = std::min<size_t>(len, kOffsetDigits);
        uint8_t chars[2 * kOffsetDigits];
        if (pos + 2 + static_cast<int64_t>(2 * take) <= end && Read(pos + 2, chars, 2 * take)) {
          if (auto v = ParseDigits(chars, take)) result.push_back(*v);
        }
      }
      pos += 2 + 2 * static_cast<int64_t>(len);
    }
    return result;
  }

 private:
  bool Read(int64_t pos, uint8_t* buf, size_t n) { return pos >= 0 && pos <= size_ && ReadAt(s_, pos, buf, n) == n; }

  static std::optional<int64_t> ParseDigits(const uint8_t* utf16, size_t count) {
    int64_t v = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint16_t c = LoadLE16(utf16 + 2 * i);
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  }

  bool LoadSections() {
    uint8_t dos[64];
    if (!Read(0, dos, sizeof dos)) return false;
    const int64_t pe = LoadLE32(dos + 0x3C);
    uint8_t coff[24];
    if (!Read(pe, coff, sizeof coff) || LoadLE32(coff) != kPeSignature) return false;
    const uint16_t sectionCount = LoadLE16(coff + 6);
    const uint16_t optionalSize = LoadLE16(coff + 20);

    std::vector<uint8_t> opt(optionalSize);
    if (optionalSize < 2 || !Read(pe + 24, opt.data(), opt.size())) return false;
    const uint16_t magic = LoadLE16(opt.data());
    const size_t dirs = magic == kPe32Magic ? 96 : magic == kPe32PlusMagic ? 112 : 0;
    const size_t resourceDir = dirs + 8 * kResourceDirectoryIndex;
    if (dirs == 0 || opt.size() < resourceDir + 8) return false;
    if (LoadLE32(&opt[dirs - 4]) <= kResourceDirectoryIndex) return false;
    resourceRva_ = LoadLE32(&opt[resourceDir]);
    if (resourceRva_ == 0) return false;

    const int64_t table = pe + 24 + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
      uint8_t h[kSectionHeaderSize];
      if (!Read(table + static_cast<int64_t>(i) * static_cast<int64_t>(kSectionHeaderSize), h, sizeof h)) break;
      sections_.push_back({LoadLE32(h + 12), std::max(LoadLE32(h + 8), LoadLE32(h + 16)), LoadLE32(h + 20)});
    }
    return !sections_.empty();
  }

  std::optional<int64_t> RvaToOffset(uint32_t rva) const {
    for (const TSection& sec : sections_) {
      if (rva >= sec.VirtualAddress && rva - sec.VirtualAddress < sec.Span)
        return static_cast<int64_t>(sec.RawPointer) + (rva - sec.VirtualAddress);
    }
    return std::nullopt;
  }

  // The entry of directory `dir` (relative to the tree's root) with numeric id
  // `id`, or its first entry when no id is given; returns where it points,
  // relative to the root. `subdirectory` says which kind of target is wanted.
  std::optional<int64_t> Find(int64_t dir, std::optional<uint32_t> id, bool subdirectory) {
    uint8_t head[16];
    if (!Read(root_ + dir, head, sizeof head)) return std::nullopt;
    const uint32_t count = static_cast<uint32_t>(LoadLE16(head + 12)) + LoadLE16(head + 14);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t e[8];
      if (!Read(root_ + dir + 16 + 8 * static_cast<int64_t>(i), e, sizeof e)) return std::nullopt;
      const uint32_t name = LoadLE32(e);
      const uint32_t target = LoadLE32(e + 4);
      if (id && ((name & kNamedEntryBit) != 0 || name != *id)) continue;
      if (((target & kSubdirectoryBit) != 0) != subdirectory) return std::nullopt;
      return static_cast<int64_t>(target & ~kSubdirectoryBit);
    }
    return std::nullopt;
  }

  TStream32& s_;
  int64_t size_;
  uint32_t resourceRva_ = 0;
  int64_t root_ = 0;
  std::vector<TSection> sections_;
};

// The first local signature in up to `blocks` consecutive blocks of
// `blockSize` bytes from `start`, as an offset from `start`. A signature split
// across two blocks is not seen. Returns nullopt when nothing was found, and
// sets `firstEmpty` when the very first block read nothing.
std::optional<int64_t> FindLocalSignature(TStream32& s, int64_t start, int64_t blockSize, int blocks,
                                          bool& encrypted, bool& firstEmpty) {
  firstEmpty = false;
  if (blockSize <= 0 || start < 0 || s.Seek(start, SeekOrigin::Begin) != start) {
    firstEmpty = true;
    return std::nullopt;
  }
  std::vector<uint8_t> block(static_cast<size_t>(blockSize));
  for (int b = 0; b < blocks; ++b) {
    const size_t n = s.Read(block.data(), block.size());
    if (n == 0) {
      firstEmpty = b == 0;
      return std::nullopt;
    }
    for (size_t o = 0; o + 4 <= n; ++o) {
      if (block[o] == kSigFirstByte && Is(LoadLE32(&block[o]), HT::htLocal, encrypted))
        return static_cast<int64_t>(b) * blockSize + static_cast<int64_t>(o);
    }
  }
  return std::nullopt;
}

bool SelectedForRun(TUnZip& z, const std::string& name) {
  // A caller's memory pointer is sized for one entry: a mask that matches
  // more than one must not write the next one behind it.
  if (z.WriteMethod == TFileAccessMethod::faPointer && z.HeaderList != nullptr && z.HeaderList->FileCount > 0)
    return false;
  return z.fListAll ? !name.empty() : z.MatchesFileSpec(name);
}

// Deciphers the name just read for a header-encrypted record, continuing the
// record's key stream.
void DecipherName(TUnZip& z, uint16_t storedLength) {
  auto* bytes = reinterpret_cast<uint8_t*>(z.UTF8Name.data());
  z.DecryptHeaderName(bytes, z.UTF8Name.size());
  // A Unicode path field is checked against the name its writer saw, which
  // is the plain one; a name the file ends inside cannot be checked at all.
  if (z.UTF8Name.size() == storedLength)
    z.StoredNameCrc = Crc32Update(kCrcMask, bytes, z.UTF8Name.size()) ^ kCrcMask;
}

// Where the next record stands after the data descriptor at `pos` (with or
// without its signature, with 32- or 64-bit sizes); `pos` itself when no
// record follows any of those shapes.
int64_t AfterDataDescriptor(TStream32& s, int64_t pos) {
  const auto recordAt = [&](int64_t at) {
    uint32_t v = 0;
    return ReadU32At(s, at, v) && (Is(v, HT::htLocal) || Is(v, HT::htCentral) || Is(v, HT::htEnding));
  };
  uint32_t first = 0;
  const int64_t signatureSize = ReadU32At(s, pos, first) && first == sig::kSpanMarker ? 4 : 0;
  for (const int64_t size : {signatureSize + 12, signatureSize + 20})
    if (recordAt(pos + size)) return pos + size;
  return pos;
}

// Walks central records from `pos` to what follows them: true when that is an
// end record (or a Zip64 one with its locator and the end record behind it),
// false when the file ends first or something else stands there. Enciphered
// records hide their lengths and are taken on trust.
bool DirectoryReachesEndRecord(TStream32& s, int64_t pos) {
  uint8_t record[TCentral::kSize];
  for (;;) {
    const size_t got = ReadAt(s, pos, record, sizeof record);
    if (got < 4) return false;
    const uint32_t signature = LoadLE32(record);
    bool encrypted = false;
    if (Is(signature, HT::htCentral, encrypted)) {
      if (encrypted) return true;
      if (got < sizeof record) return false;
      TCentral central;
      central.Parse(record);
      pos += static_cast<int64_t>(TCentral::kSize) + central.ZC.FileNameLen + central.ZC.ExtraFieldLen +
             central.CommentLen;
      continue;
    }
    if (signature == sig::kZip64End) {
      // An archive cut behind its Zip64 end record has lost the records
      // that close it.
      uint8_t size[8];
      if (ReadAt(s, pos + 4, size, sizeof size) != sizeof size) return false;
      const uint64_t length = LoadLE64(size);
      if (length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - pos - 12)) return false;
      pos += 12 + static_cast<int64_t>(length);
      uint32_t locator = 0;
      if (!ReadU32At(s, pos, locator) || locator != sig::kZip64Locator) return false;
      pos += kLocatorDistance;
      continue;
    }
    return Is(signature, HT::htEnding) && got >= TEnd::kSize;
  }
}

// --- entries read from their local headers ------------------------------------------------------
//
// A damaged central directory leaves the local headers to list what it no
// longer names, and an archive without a directory has nothing else. Each
// header gives its entry's name and, unless a data descriptor holds them,
// its sizes, which lead to the next header.

constexpr uint32_t kDigitalSignature = 0x05054B50;
// Data searched for a descriptor is read in blocks of this size.
constexpr int64_t kSearchBlock = 65536;
// A descriptor without a signature is read this far in front of the record
// that follows it (CRC and two 64-bit sizes); a signed one this far from its
// signature to the record after it.
constexpr int64_t kDescriptorBehind = 20;
constexpr int64_t kDescriptorAhead = 28;

// Records that end the data area: the directory and what follows it.
bool IsDirectoryRecord(uint32_t v) {
  return Is(v, HT::htCentral) || Is(v, HT::htEnding) || v == sig::kZip64End || v == sig::kZip64Locator ||
         v == kDigitalSignature;
}

bool IsRecordSignature(uint32_t v) { return Is(v, HT::htLocal) || IsDirectoryRecord(v); }

// What a data descriptor says of the entry it ends.
struct TDescriptor {
  uint32_t Crc = 0;
  int64_t Packed = 0;
  uint64_t Unpacked = 0;
  int64_t End = 0;  // the first byte after it
};

// The data descriptor standing at `at`, for an entry whose data starts at
// `dataStart`: with or without its signature, with 32- or 64-bit sizes. Data
// may hold anything, so a descriptor counts only when its compressed size is
// its own distance from the data's start and a record follows it (or the
// end of the data area, `limit`, or of the file). A signed one whose size
// fits is taken without that, as the record after it may be the damage; its
// sizes then have the width `zip64` (a Zip64 field in the local header)
// suggests, when both would fit.
std::optional<TDescriptor> DescriptorAt(TStream32& s, int64_t at, int64_t dataStart, int64_t limit, bool zip64) {
  if (at < dataStart) return std::nullopt;
  uint8_t d[kDescriptorAhead] = {};
  const size_t got = ReadAt(s, at, d, sizeof d);
  const int64_t distance = at - dataStart;
  const int64_t size = s.GetSize();
  const auto followed = [&](int64_t next) {
    if (next == limit || next == size) return true;
    const int64_t inBuffer = next - at;
    if (inBuffer + 4 <= static_cast<int64_t>(got)) return IsRecordSignature(LoadLE32(d + inBuffer));
    uint32_t v = 0;
    return ReadU32At(s, next, v) && IsRecordSignature(v);
  };
  const auto has = [&](size_t n) { return got >= n; };
  // 32-bit sizes carry the distance's low bits: a writer that wrote no Zip64
  // descriptor for an entry past 4 GiB still ends it there.
  const auto low = static_cast<uint32_t>(distance);
  const auto u64 = static_cast<uint64_t>(distance);
  if (has(4) && LoadLE32(d) == sig::kSpanMarker) {
    if (has(16) && LoadLE32(d + 8) == low && followed(at + 16))
      return TDescriptor{LoadLE32(d + 4), distance, LoadLE32(d + 12), at + 16};
    if (has(24) && LoadLE64(d + 8) == u64 && followed(at + 24))
      return TDescriptor{LoadLE32(d + 4), distance, LoadLE64(d + 16), at + 24};
    // Writers that stream put a Zip64 field in front of data that may still
    // get a descriptor with 32-bit sizes: the other width is tried second.
    const bool wide64 = has(24) && LoadLE64(d + 8) == u64;
    const bool wide32 = has(16) && LoadLE32(d + 8) == low;
    if (wide64 && zip64) return TDescriptor{LoadLE32(d + 4), distance, LoadLE64(d + 16), at + 24};
    if (wide32) return TDescriptor{LoadLE32(d + 4), distance, LoadLE32(d + 12), at + 16};
  }
  if (has(12) && LoadLE32(d + 4) == low && followed(at + 12))
    return TDescriptor{LoadLE32(d), distance, LoadLE32(d + 8), at + 12};
  if (has(20) && LoadLE64(d + 4) == u64 && followed(at + 20))
    return TDescriptor{LoadLE32(d), distance, LoadLE64(d + 12), at + 20};
  return std::nullopt;
}

// The descriptor that ends an entry whose local header left its sizes to
// one: the first place after `dataStart`, before `limit`, where DescriptorAt
// finds one. Only a signature, or a record right behind a descriptor without
// one, can mark such a place, so the search looks at nothing else.
std::optional<TDescriptor> FindDataDescriptor(TUnZip& z, TStream32& s, int64_t dataStart, int64_t limit, bool zip64) {
  const int64_t end = std::min(limit, s.GetSize());
  std::vector<uint8_t> buf;
  for (int64_t block = dataStart; block <= end; block += kSearchBlock) {
    if (z.GetCancel()) return std::nullopt;
    const int64_t last = std::min(end, block + kSearchBlock - 1);  // the block's last position
    buf.resize(static_cast<size_t>(last - block + 4));
    buf.resize(ReadAt(s, block, buf.data(), buf.size()));
    for (size_t o = 0; o + 4 <= buf.size(); ++o) {
      const void* hit = std::memchr(&buf[o], kSigFirstByte, buf.size() - 3 - o);
      if (hit == nullptr) break;
      o = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf.data());
      const uint32_t v = LoadLE32(&buf[o]);
      const int64_t at = block + static_cast<int64_t>(o);
      std::optional<TDescriptor> d;
      if (v == sig::kSpanMarker) d = DescriptorAt(s, at, dataStart, limit, zip64);
      if (!d && IsRecordSignature(v)) {
        d = DescriptorAt(s, at - 12, dataStart, limit, zip64);
        if (!d) d = DescriptorAt(s, at - kDescriptorBehind, dataStart, limit, zip64);
      }
      if (d) return d;
    }
    // The data area may end in a descriptor without a signature, with no
    // record behind it.
    if (last == end) {
      for (const int64_t back : {int64_t{12}, kDescriptorBehind}) {
        const auto d = DescriptorAt(s, end - back, dataStart, limit, zip64);
        if (d && d->End == end) return d;
      }
    }
  }
  return std::nullopt;
}

// The first local header at or after `from`, or the first directory record
// when that comes first; nullopt when neither stands before `limit`.
std::optional<int64_t> NextRecord(TStream32& s, int64_t from, int64_t limit) {
  std::vector<uint8_t> buf;
  for (int64_t block = from; block < limit; block += kSearchBlock) {
    buf.resize(static_cast<size_t>(std::min(limit - block, kSearchBlock) + 3));
    buf.resize(ReadAt(s, block, buf.data(), buf.size()));
    for (size_t o = 0; o + 4 <= buf.size(); ++o) {
      const void* hit = std::memchr(&buf[o], kSigFirstByte, buf.size() - 3 - o);
      if (hit == nullptr) break;
      o = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf.data());
      const int64_t at = block + static_cast<int64_t>(o);
      if (at >= limit) return std::nullopt;
      if (IsRecordSignature(LoadLE32(&buf[o]))) return at;
    }
    if (buf.size() < 4) break;
  }
  return std::nullopt;
}

// An entry as its local header, and the data descriptor that header may
// leave its sizes to, describe it.
struct TLocalEntry {
  TCentral Record;  // a central record made of the two, for the entry loops
  std::string Name;
  int64_t DataStart = 0;
  uint64_t DeclaredPacked = 0;  // as the header or descriptor gives them
  uint64_t DeclaredUnpacked = 0;
  int64_t Packed = 0;  // as the engine counts them
  int64_t Unpacked = 0;
  int64_t Next = 0;  // where the record after it should stand
};

// Reads the local header at `pos` into the component's LocalZipHeader, name
// and extra-field records. False when the header, its name or the end of its
// data cannot be made out before `limit`: cut by the end of the file, or
// sizes left to a descriptor that is not there. An entry listed with the
// zero sizes of its header would come out empty and pass its check.
bool ReadLocalEntry(TUnZip& z, TStream32& s, int64_t pos, int64_t limit, TLocalEntry& e) {
  uint8_t raw[TLocal::kSize] = {};
  if (ReadAt(s, pos, raw, sizeof raw) != sizeof raw) return false;
  z.LocalZipHeader.Parse(raw);
  bool encrypted = false;
  if (!Is(z.LocalZipHeader.SignAtr, HT::htLocal, encrypted)) return false;
  if (encrypted) {
    z.DecryptHeader(raw, sizeof raw, HT::htLocal);
    z.LocalZipHeader.Parse(raw);
  }
  // Zip64 values of the extra field land in these fields, so they are read
  // after it.
  const Tzc& zc = z.LocalZipHeader.ZC;
  e.DataStart = pos + static_cast<int64_t>(TLocal::kSize) + zc.FileNameLen + zc.ExtraFieldLen;
  // A name cut by the end of the file would be a made-up one ("a.t" of
  // "a.txt"), extracted under a name the archive never held.
  if (e.DataStart > s.GetSize()) return false;
  s.Seek(pos + static_cast<int64_t>(TLocal::kSize), SeekOrigin::Begin);
  z.ReadStoredName(s, zc.FileNameLen);
  if (encrypted) DecipherName(z, zc.FileNameLen);
  z.ReadExtraField(s, zc.ExtraFieldLen, false);
  e.Name = z.DecodeUTF8Str(z.fArcType, nullptr, false, z.UnicodeFilenames(), z.ForceOemEncoding(), z.UTF8Name);
  e.DeclaredPacked = Join64(z.Central64Hdr.HiPackedSize, zc.PackedSize);
  e.DeclaredUnpacked = Join64(z.Central64Hdr.HiUnpackedSize, zc.UnpackedSize);
  e.Packed = Capped(e.DeclaredPacked);
  uint32_t crc = zc.CRC32;
  e.Next = AddClamped(e.DataStart, e.Packed);
  if ((zc.BitFlag & flag::kDataDescriptor) != 0) {
    // Sizes the header gives lead to the descriptor; zero sizes are
    // looked for. Either way the CRC is the descriptor's.
    const bool zip64 = z.Central64Hdr.ExtendedFieldHdr.HeadId == extra_id::kZip64;
    std::optional<TDescriptor> d = e.Packed != 0 ? DescriptorAt(s, e.Next, e.DataStart, limit, zip64)
                                                 : FindDataDescriptor(z, s, e.DataStart, limit, zip64);
    if (d) {
      crc = d->Crc;
      e.Packed = d->Packed;
      e.DeclaredPacked = static_cast<uint64_t>(d->Packed);
      if (e.DeclaredUnpacked == 0) e.DeclaredUnpacked = d->Unpacked;
      e.Next = d->End;
    } else if (e.Packed == 0) {
      return false;
    } else {
      e.Next = AfterDataDescriptor(s, e.Next);
    }
  }

  e.Unpacked = Capped(e.DeclaredUnpacked);
  const auto field = [](int64_t v) { return v > int64_t{kZip64Marker} ? kZip64Marker : static_cast<uint32_t>(v); };
  TCentral& c = e.Record;
  c = {};
  c.SignAtr = sig::kCentralK;
  // The writer's host is not in a local header: none is claimed (MS-DOS, 0).
  c.VersionMadeBy = c.MinVerNum = static_cast<uint16_t>(z.LocalZipHeader.VersionNeededToExtract & 0xFF);
  c.ZC = zc;
  c.ZC.CRC32 = crc;
  c.ZC.PackedSize = field(e.Packed);
  c.ZC.UnpackedSize = field(e.Unpacked);
  c.RelativeOffsetOfLocalHeader = field(pos);
  return true;
}

// Lists an entry read from its local header as the directory pass lists one
// of its records; `centralTotals` counts its packed size as that pass does
// (without the encryption header). False when the list takes no more.
bool ListLocalEntry(TUnZip& z, const TLocalEntry& e, int64_t pos, uint32_t disk, bool centralTotals) {
  if (e.Name.empty() || !SelectedForRun(z, e.Name)) return true;
  z.EncryptionMethod = z.DoGetEncryptionMethod(e.Record.ZC.BitFlag);
  if (z.EncryptionMethod == TEncryptionMethod::emUnsupported) {
    z.RaiseErrorStr(e.Name, "", z.fVolumeName, err::kUnsupportedEncryption);
    return true;
  }
  TUnBaseFileInfo info;
  info.DiskWithThisFile = disk;
  info.OffsetOfLocalHeader = pos;
  info.OffsetToData = e.DataStart;
  info.FileAttr = 0;
  if (!z.HeaderList->AddItem(info, &e.Record)) return false;
  z.fCentralExtras.push_back({e.Name, e.DeclaredPacked, e.DeclaredUnpacked});
  z.fMaxAge = std::max(z.fMaxAge, static_cast<int32_t>(e.Record.ZC.FileDate));
  int64_t packed = e.Packed;
  if (centralTotals && (e.Record.ZC.BitFlag & flag::kEncrypted) != 0) packed -= EncryptionHeaderSize(z.EncryptionMethod);
  z.fTotalPackedSize = AddClamped(z.fTotalPackedSize, packed);
  z.fTotalUnpackedSize = AddClamped(z.fTotalUnpackedSize, e.Unpacked);
  return true;
}

// Where the entry whose local header stands at `pos` ends, its compressed
// size known from the directory; `pos` when no local header stands there.
int64_t PastNamedEntry(TUnZip& z, TStream32& s, int64_t pos, int64_t packed) {
  uint8_t raw[TLocal::kSize] = {};
  if (ReadAt(s, pos, raw, sizeof raw) != sizeof raw) return pos;
  TLocal local;
  local.Parse(raw);
  bool encrypted = false;
  if (!Is(local.SignAtr, HT::htLocal, encrypted)) return pos;
  if (encrypted) {
    z.DecryptHeader(raw, sizeof raw, HT::htLocal);
    local.Parse(raw);
  }
  const int64_t dataEnd = AddClamped(
      pos + static_cast<int64_t>(TLocal::kSize) + local.ZC.FileNameLen + local.ZC.ExtraFieldLen, packed);
  return (local.ZC.BitFlag & flag::kDataDescriptor) != 0 ? AfterDataDescriptor(s, dataEnd) : dataEnd;
}

// What a walk over local headers found.
struct TLocalWalk {
  int64_t Stop = 0;    // where it ended
  uint32_t Found = 0;  // entries read that no intact central record names
  bool Lost = false;   // an entry whose end could not be made out, or bytes that are no record
  bool Full = false;   // the list took no more
};

// Walks the local headers from `start` to `limit` (the end of the data area),
// listing each entry that `named` (local-header offset -> compressed size, of
// the entries intact central records name) does not hold; those are passed
// over. A directory record ends the walk. While `recovering`, bytes that are
// no record, or an entry whose end cannot be made out, are passed over to
// the next local header; otherwise the walk ends there.
TLocalWalk WalkLocalHeaders(TUnZip& z, TStream32& s, int64_t start, int64_t limit,
                            const std::map<int64_t, int64_t>& named, bool recovering, uint32_t disk,
                            bool centralTotals) {
  TLocalWalk walk;
  int64_t pos = start;
  const auto passOver = [&](int64_t from) {
    walk.Lost = true;
    if (!recovering) return false;
    const auto next = NextRecord(s, from, limit);
    pos = next.value_or(limit);
    return next.has_value();
  };
  while (pos >= 0 && pos < limit) {
    if (z.GetCancel()) break;
    uint32_t v = 0;
    if (!ReadU32At(s, pos, v)) break;
    if (!Is(v, HT::htLocal)) {
      if (IsDirectoryRecord(v) || !passOver(pos + 1)) break;
      continue;
    }
    if (const auto it = named.find(pos); it != named.end()) {
      const int64_t past = PastNamedEntry(z, s, pos, it->second);
      pos = past > pos ? past : pos + 4;
      continue;
    }
    TLocalEntry e;
    if (!ReadLocalEntry(z, s, pos, limit, e)) {
      if (!passOver(pos + 4)) break;
      continue;
    }
    ++walk.Found;
    if (!ListLocalEntry(z, e, pos, disk, centralTotals)) {
      walk.Full = true;
      break;
    }
    pos = e.Next;
  }
  walk.Stop = pos;
  return walk;
}

// Where the end record stands, found as the search for it finds it (the
// last one in reach), less the Zip64 locator in front of it: no central
// record may reach past it. The file's size when there is none.
int64_t DirectoryLimit(TStream32& s) {
  const int64_t size = s.GetSize();
  const int64_t window = std::min(size > kWindow ? kWindow : size - 1, size);
  if (window <= 0) return size;
  std::vector<uint8_t> buf(static_cast<size_t>(window));
  const size_t n = ReadAt(s, size - window, buf.data(), buf.size());
  if (n < 4) return size;
  for (size_t o = n - 4; o >= 1; --o) {
    if (n - o < TEnd::kSize || !Is(LoadLE32(&buf[o]), HT::htEnding)) continue;
    int64_t end = size - window + static_cast<int64_t>(o);
    if (o >= kLocatorDistance && LoadLE32(&buf[o - kLocatorDistance]) == sig::kZip64Locator) end -= kLocatorDistance;
    return end;
  }
  return size;
}

// The entries the end records count; the Zip64 record's count when there is one.
uint64_t DeclaredEntries(const TUnZip& z) {
  if (z.HeaderTypeState.Contains(HT::htEnding64) || z.WZip_End64.SignAtr == sig::kZip64End)
    return z.WZip_End64.EntriesInCentralDirTotal;
  return z.EndZipHeader.ze.TotalEntries;
}

bool CountsAgree(uint64_t records, uint64_t declared, bool zip64) {
  if (records == declared) return true;
  // Without a Zip64 record the count has 16 bits: writers that make none for
  // a larger directory keep the count's low bits, or its highest value.
  return !zip64 && records > 0xFFFF && (declared == (records & 0xFFFF) || declared == 0xFFFF);
}

// Why a listed entry's local header is not where its record says, for the
// report: past the end, into the directory, or simply not there.
std::string LocalHeaderMissDetail(int64_t offset, int64_t directoryStart, int64_t size) {
  if (offset >= size) return "it points past the end of the archive, which has " + std::to_string(size) + " bytes";
  if (directoryStart >= 0 && offset >= directoryStart) return "it points into the central directory";
  return "no local header at offset " + std::to_string(offset);
}

// The method an AES entry's headers name; its own method is in the AES field.
constexpr uint16_t kAesMethod = 99;

// The most output one byte of a method's data can make, where the format
// bounds it (0: no bound known). Stored data is its own output. A deflate
// stream spends two bits at least on each match of at most 258 bytes;
// Deflate64's longest match, 65538 bytes, costs 18 bits at least.
uint64_t MostOutputPerByte(uint16_t method) {
  switch (method) {
    case 0: return 1;
    case 8: return 1032;
    case 9: return 29128;
    default: return 0;
  }
}

const char* MethodWord(uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 8: return "deflated";
    default: return "Deflate64";
  }
}

// Why a declared size is one no data could reach, or "": more than any file
// can hold, or more than the method can make of the compressed bytes the
// entry has (its packed size, and no more than the archive holds after its
// header).
std::string ImpossibleSizeDetail(uint64_t unpacked, uint64_t packed, int64_t bytesLeft, uint16_t method) {
  if (unpacked > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::to_string(unpacked) + " bytes declared, more than any file can hold";
  const uint64_t perByte = MostOutputPerByte(method);
  if (perByte == 0) return {};
  const uint64_t reach = std::min(packed, static_cast<uint64_t>(bytesLeft));
  const uint64_t most = reach > std::numeric_limits<uint64_t>::max() / perByte ? std::numeric_limits<uint64_t>::max()
                                                                              : reach * perByte;
  if (unpacked <= most) return {};
  std::string why = std::to_string(unpacked) + " bytes declared, more than " + std::to_string(reach) + " bytes of " +
                    MethodWord(method) + " data can make";
  if (perByte > 1) why += " (at most " + std::to_string(most) + ")";
  return why;
}

using TLocate = std::function<TArcType(TArcType kind, int64_t start)>;

// The probes for an archive inside an executable, cheapest and most specific
// first; the first that yields a ZIP kind decides.
TArcType FindArchiveInExecutable(TUnZip& z, TStream32& s, const std::vector<uint8_t>& head, const TLocate& locate) {
  const int64_t size = z.fArchiveSize;
  uint32_t signature = 0;

  for (const int64_t stub : kKnownStubSizes) {
    if (ReadU32At(s, stub, signature) && Is(signature, HT::htLocal)) return locate(TArcType::atZipExe, stub);
  }

  TResourceReader resources(s, size);
  for (const int64_t offset : resources.OffsetStrings(kFirstOffsetString, kLastOffsetString)) {
    if (offset >= size || !ReadU32At(s, offset, signature)) continue;
    const TSigClass c = ClassifySignature(signature);
    if (c == TSigClass::Zip || c == TSigClass::Spanned) return locate(TArcType::atZipExe, offset);
  }

  // The image end the DOS header declares. A plain local header there is left
  // to the probes below, which check it against a directory.
  const int64_t imageEnd =
      head.size() < 6 ? -1 : static_cast<int64_t>(LoadLE16(&head[4])) * 512 + LoadLE16(&head[2]) - 512;
  if (imageEnd >= 0 && imageEnd < size && ReadU32At(s, imageEnd, signature) && signature != sig::kLocalK) {
    const TSigClass c = ClassifySignature(signature);
    if (c == TSigClass::Zip || c == TSigClass::Spanned) return locate(TArcType::atZipExe, imageEnd);
  }

  const int64_t found = z.GetCentralDirOffset(s, 0, size);
  if (found != 0) {
    z.fOffsetStart = found;
    return found == -1 ? TArcType::atUnsupported : TArcType::atZipExe;
  }

  // The whole search range in one buffer, so that a signature is found wherever
  // it falls; a few hundred KiB at most.
  const int64_t span = std::clamp<int64_t>(size - kByteSearchStart, 0, kByteSearchBlocks * kWindow);
  std::vector<uint8_t> bytes(static_cast<size_t>(span));
  bytes.resize(ReadAt(s, kByteSearchStart, bytes.data(), bytes.size()));
  for (size_t o = 0; o + 4 <= bytes.size(); ++o) {
    if (LoadLE32(&bytes[o]) != sig::kLocalK) continue;
    if (o + 8 <= bytes.size() && LoadLE32(&bytes[o + 4]) == kStubCodeFollower) continue;
    const int64_t start = kByteSearchStart + static_cast<int64_t>(o);
    TArcType kind = locate(TArcType::atZipExe, start);
    if (kind == TArcType::atZipExe && z.HeaderTypeState.Contains(HT::htCentral) &&
        z.fOffsetStart < kEarliestSfxDirectory)
      kind = TArcType::atUnsupported;
    return kind;
  }
  return TArcType::atNA;
}

}  // namespace

// ---------------------------------------------------------------------------
// Header-encrypted records

void TUnZip::DecryptHeader(uint8_t* Record, size_t RecordSize, THeaderType Kind) {
  Engine.Keys.HeaderWorking = Engine.Keys.HeaderSeed;
  if (Record == nullptr || RecordSize <= 4) return;
  size_t count = 0;
  switch (Kind) {
    case HT::htLocal: count = kLocalCipherBytes; break;
    case HT::htCentral: count = kCentralCipherBytes; break;
    case HT::htEnding: {
      const uint32_t sig = LoadLE32(Record);
      if (sig == sig::kEndL) count = kEndLCipherBytes;
      else if (sig == sig::kEndN) count = kEndNCipherBytes;
      break;
    }
    default: break;
  }
  DecryptBuffer(Engine.Keys.HeaderWorking, Record + 4, std::min(count, RecordSize - 4));
}

void TUnZip::DecryptHeaderName(uint8_t* Name, size_t NameCount) {
  if (Name != nullptr) DecryptBuffer(Engine.Keys.HeaderWorking, Name, NameCount);
}

// ---------------------------------------------------------------------------
// Archive kind

TArcType TUnZip::GetArcType(TStream32& Stream) {
  ProgressHookDetached detached(Stream);
  ZipSFX_OffsetAdjustment = 0;
  fOffsetStart = -1;
  HeaderTypeState.Clear();
  // Whether an end record was found is told by these, also when the search
  // finds none: nothing of an archive classified before may stay in them.
  EndZipHeader = {};
  WZipLocator = {};
  WZip_End64 = {};
  fLastDisk = 0;
  fArchiveSize = Stream.GetSize();
  fArchiveDate = ArchiveDosDate(ArchiveFile);
  // An end record the search below finds replaces this.
  ArchiveComment = DecodeStoredText(CommentBeyondWindow(Stream, fArchiveSize), true);
  if (fArchiveSize < 20) return TArcType::atNA;

  std::vector<uint8_t> head(static_cast<size_t>(std::min(fArchiveSize, kWindow)));
  head.resize(ReadAt(Stream, 0, head.data(), head.size()));

  // Finds the directory of a ZIP kind whose archive starts at `start`; without
  // an end record the local headers are read from there.
  const auto locate = [&](TArcType kind, int64_t start) {
    fOffsetStart = GetCentralDirOffset(Stream, 0, fArchiveSize);
    if (fOffsetStart == -1) return TArcType::atUnsupported;
    if (fOffsetStart == 0 && !HeaderTypeState.Contains(HT::htLocal)) {
      fOffsetStart = start;
      HeaderTypeState.Include(HT::htLocal);
    }
    return kind;
  };

  TArcType kind = TArcType::atNA;
  if (head.size() >= 2 && head[0] == 'M' && head[1] == 'Z') {
    HeaderTypeState.Include(HT::htSfx);
    kind = FindArchiveInExecutable(*this, Stream, head, locate);
  } else {
    size_t lead = 0;
    while (lead < head.size() && head[lead] == 0) ++lead;
    if (lead + 4 > head.size()) return TArcType::atNA;
    const uint32_t signature = LoadLE32(&head[lead]);
    switch (ClassifySignature(signature)) {
      case TSigClass::Zip:
        kind = locate(TArcType::atZip, static_cast<int64_t>(lead));
        break;
      case TSigClass::Spanned:
        // Telling a disk set from a set of files needs the drive's type and
        // label, which the OS layer does not offer: treated as files.
        kind = TArcType::atZipMV;
        if ((signature >> 16) == 0x0201) {
          try {
            GetCentralDirOffset(Stream, 0, fArchiveSize);
          } catch (const std::exception&) {
            kind = TArcType::atUnsupported;
          }
        }
        if (kind == TArcType::atZipMV) {
          if (GetCentralDirOffset(Stream, 0, fArchiveSize) == -1) kind = TArcType::atUnsupported;
          else if (HeaderStateIsBlank()) HeaderTypeState = {HT::htLocal};
        }
        break;
      case TSigClass::Foreign:
        return TArcType::atNA;
      case TSigClass::None:
        // Self-extractors for other systems (an ELF or script stub) carry the
        // archive behind bytes that are no signature at all; a complete
        // directory at the end still makes the file a ZIP archive.
        if (GetCentralDirOffset(Stream, 0, fArchiveSize) > 0 && HeaderTypeState.Contains(HT::htCentral)) {
          fOffsetStart = GetCentralDirOffset(Stream, 0, fArchiveSize);
          kind = TArcType::atZipExe;
          break;
        }
        HeaderTypeState.Clear();
        return TArcType::atNA;
    }
  }

  // The last volume of a split or spanned set: its end record says so,
  // whatever bytes the volume happens to start with.
  if (fLastDisk > 0 && (IsZipFamily(kind) || kind == TArcType::atZipMV || kind == TArcType::atZipDS)) {
    const os::DriveInfo drive = os::DriveOf(ArchiveFile);
    kind = drive.Removable && IsSpannedDiskLabel(drive.Label) ? TArcType::atZipDS : TArcType::atZipMV;
    // A volume that starts with the spanning marker was classified without
    // keeping where its directory is.
    if (fOffsetStart < 0) fOffsetStart = GetCentralDirOffset(Stream, 0, fArchiveSize);
    return kind;
  }
  if (kind == TArcType::atZipMV) {
    const os::DriveInfo drive = os::DriveOf(ArchiveFile);
    if (drive.Removable && IsSpannedDiskLabel(drive.Label)) kind = TArcType::atZipDS;
  }
  if (IsZipFamily(kind) && HasJarExtension(ArchiveFile)) kind = TArcType::atJar;
  if (IsZipFamily(kind) && fOffsetStart == -1) fOffsetStart = 0;
  return kind;
}

// ---------------------------------------------------------------------------
// End record and central directory

int64_t TUnZip::GetCentralDirOffset(TStream32& Stream, int64_t BeginPos, int64_t EndPos) {
  const int64_t size = Stream.GetSize();
  if (size <= 0 || BeginPos >= size || BeginPos >= EndPos) return 0;
  BeginPos = std::max<int64_t>(BeginPos, 0);

  HeaderTypeState.Clear();
  ProgressHookDetached detached(Stream);

  // A short file's window leaves out its first byte, so an end record at
  // offset 0 (an archive with no entries) is never taken for a directory.
  const int64_t window = std::min(size > kWindow ? kWindow : EndPos - 1, EndPos);
  if (window <= 0) return 0;
  const int64_t windowStart = EndPos - window;
  std::vector<uint8_t> buf(static_cast<size_t>(window));
  const size_t n = ReadAt(Stream, windowStart, buf.data(), buf.size());
  if (n < 4) return 0;

  for (size_t o = n - 4; o >= 1; --o) {
    bool encrypted = false;
    const uint32_t signature = LoadLE32(&buf[o]);
    if (!Is(signature, HT::htEnding, encrypted)) continue;
    // An end record cut by the end of the file is no end record: its
    // missing fields would read as zeros and point nowhere.
    if (n - o < TEnd::kSize) continue;

    HeaderTypeState = {HT::htEnding};
    EndZipHeader.ze.SignAtr = signature;
    if (encrypted) DecryptHeader(&buf[o], n - o, HT::htEnding);

    WZipLocator.SignAtr = 0;
    WZip_End64.SignAtr = 0;
    int64_t zip64End = -1;  // where the Zip64 end record really stands
    if (o >= kLocatorDistance && LoadLE32(&buf[o - kLocatorDistance]) == sig::kZip64Locator) {
      HeaderTypeState.Include(HT::htLocator);
      WZipLocator.Parse({&buf[o - kLocatorDistance], TWZipLocator::kSize});
      const auto at = FindZip64End(buf.data(), o - kLocatorDistance);
      if (at) {
        WZip_End64.Parse({&buf[*at], TWZip_END64::kSize});
        HeaderTypeState.Include(HT::htEnding64);
        zip64End = windowStart + static_cast<int64_t>(*at);
      }
    }

    const int64_t endOffset = windowStart + static_cast<int64_t>(o);
    EndZipHeader.Parse({&buf[o], n - o});
    // The comment runs to the end of the window at most, which is the end of
    // the file: one that claims more was cut with the file.
    const size_t commentAt = o + TEnd::kSize;
    const std::string comment(reinterpret_cast<const char*>(&buf[commentAt]),
                              std::min<size_t>(EndZipHeader.CommentLen, n - commentAt));
    ArchiveComment = DecodeStoredText(comment, true);
    // The last volume of a set: the directory stands at (disk, offset) as the
    // records store them, which the set's stream reads as one position; it
    // may begin in an earlier volume than this one.
    const bool zip64Disks = zip64End >= 0 && EndZipHeader.ze.NumberOfThisDisk == 0xFFFF;
    const uint32_t lastDisk = zip64Disks ? WZip_End64.NumberOfThisDisk : EndZipHeader.ze.NumberOfThisDisk;
    if (lastDisk > 0) {
      const bool zip64Directory = zip64End >= 0 && (EndZipHeader.CentralDirOffset == kZip64Marker ||
                                                    EndZipHeader.ze.DiskWithStartOfCentral == 0xFFFF);
      const uint32_t cdDisk =
          zip64Directory ? WZip_End64.DiskWithStartOfCentral : EndZipHeader.ze.DiskWithStartOfCentral;
      const uint64_t cdOffset = zip64Directory ? WZip_End64.RelativeOffsetOfCentralHeader
                                               : EndZipHeader.CentralDirOffset;
      if (lastDisk > TVolumeSetStream::kMaxDisk || cdDisk > lastDisk ||
          cdOffset >= static_cast<uint64_t>(TVolumeSetStream::kDiskStride))
        return -1;
      fLastDisk = lastDisk;
      ZipSFX_OffsetAdjustment = 0;
      HeaderTypeState.Include(HT::htCentral);
      return TVolumeSetStream::Address(cdDisk, static_cast<int64_t>(cdOffset));
    }
    // The directory is found from where the end records stand, not from the
    // offsets they store, so that a stub in front of the archive does not
    // matter: the directory ends where the Zip64 end record (or, without
    // one, the end record) begins.
    const int64_t fromEnd = endOffset - EndZipHeader.ze.SizeOfCentralDir;
    int64_t cd = fromEnd;
    if (zip64End >= 0) {
      cd = WZip_End64.SizeOfCentralDir <= static_cast<uint64_t>(zip64End)
               ? zip64End - static_cast<int64_t>(WZip_End64.SizeOfCentralDir)
               : -1;
      // Some writers leave a gap before the Zip64 end record: the offset the
      // locator stores then still finds the directory of an archive with no
      // stub.
      uint32_t atCd = 0;
      if (cd < 0 || !ReadU32At(Stream, cd, atCd) || !Is(atCd, HT::htCentral)) {
        const uint64_t stored = WZipLocator.RelativeOffsetOfCentralHeader - WZip_End64.SizeOfCentralDir;
        if (WZip_End64.SizeOfCentralDir <= WZipLocator.RelativeOffsetOfCentralHeader &&
            stored < static_cast<uint64_t>(size))
          cd = static_cast<int64_t>(stored);
      }
      if (cd < 0) cd = fromEnd;
    }

    uint8_t raw[TCentral::kSize];
    const auto readCentral = [&](int64_t pos) {
      std::memset(raw, 0, sizeof raw);
      const size_t got = ReadAt(Stream, pos, raw, sizeof raw);
      CentralZipHeader.Parse(raw);
      return got == sizeof raw;
    };

    if (!readCentral(cd)) {
      cd = fromEnd;
      if (!readCentral(cd)) return 0;
    }
    bool found = Is(CentralZipHeader.SignAtr, HT::htCentral);
    if (found) {
      ZipSFX_OffsetAdjustment = 0;
    } else {
      cd = fromEnd;
      if (!readCentral(cd)) return 0;
      found = Is(CentralZipHeader.SignAtr, HT::htCentral);
      ZipSFX_OffsetAdjustment = found ? static_cast<uint32_t>(cd) - EndZipHeader.CentralDirOffset : 0;
    }

    if (!found) {
      // No directory where the end record says: read the local headers from
      // the first one instead.
      bool localEncrypted = false;
      bool firstEmpty = false;
      const auto local = FindLocalSignature(Stream, BeginPos, window, kFallbackBlocks, localEncrypted, firstEmpty);
      if (local) {
        HeaderTypeState = {HT::htLocal};
        return *local;
      }
      return firstEmpty ? 0 : -1;
    }

    HeaderTypeState.Include(HT::htCentral);
    bool centralEncrypted = false;
    if (Is(CentralZipHeader.SignAtr, HT::htCentral, centralEncrypted) && centralEncrypted) {
      DecryptHeader(raw, sizeof raw, HT::htCentral);
      CentralZipHeader.Parse(raw);
      if (!Is(CentralZipHeader.SignAtr, HT::htCentral)) return -1;
    }

    // The first entry's local header as the record stores it. Writers that
    // mark an offset as Zip64 keep the real one in the record's extra field;
    // the marker itself is no position.
    int64_t storedLocal = CentralZipHeader.RelativeOffsetOfLocalHeader;
    if (CentralZipHeader.RelativeOffsetOfLocalHeader == kZip64Marker) {
      Stream.Seek(cd + static_cast<int64_t>(TCentral::kSize) + CentralZipHeader.ZC.FileNameLen, SeekOrigin::Begin);
      ReadExtraField(Stream, CentralZipHeader.ZC.ExtraFieldLen, true);
      storedLocal = Join48(Central64Hdr.HiOffsetToLocal, CentralZipHeader.RelativeOffsetOfLocalHeader);
    }

    // A stub put in front of an archive whose offsets were not adjusted moves
    // everything by the stub's length, and the directory's real position
    // against the offset it stores tells that length (the Zip64 record's
    // offset when there is one: the end record then holds a marker).
    // Searching for the first local header instead can land on a later entry
    // when the stub is short.
    const bool zip64Offsets = HeaderTypeState.Contains(HT::htEnding64) &&
                              (EndZipHeader.CentralDirOffset == kZip64Marker ||
                               WZip_End64.RelativeOffsetOfCentralHeader > EndZipHeader.CentralDirOffset);
    const uint64_t storedCd = zip64Offsets ? WZip_End64.RelativeOffsetOfCentralHeader : EndZipHeader.CentralDirOffset;
    if (ZipSFX_OffsetAdjustment == 0 && (zip64Offsets || !HeaderTypeState.Contains(HT::htEnding64)) &&
        static_cast<uint64_t>(cd) > storedCd && static_cast<uint64_t>(cd) - storedCd <= UINT32_MAX) {
      const auto delta = static_cast<uint32_t>(static_cast<uint64_t>(cd) - storedCd);
      uint32_t atStored = 0, atShifted = 0;
      if ((!ReadU32At(Stream, storedLocal, atStored) || !Is(atStored, HT::htLocal)) &&
          ReadU32At(Stream, storedLocal + delta, atShifted) && Is(atShifted, HT::htLocal))
        ZipSFX_OffsetAdjustment = delta;
    }

    const int64_t local = CentralZipHeader.RelativeOffsetOfLocalHeader == kZip64Marker
                              ? storedLocal + ZipSFX_OffsetAdjustment
                              : static_cast<uint32_t>(storedLocal + ZipSFX_OffsetAdjustment);
    if (local > size) return -1;
    LocalZipHeader = {};
    uint8_t localRaw[TLocal::kSize] = {};
    const size_t got = ReadAt(Stream, local, localRaw, sizeof localRaw);
    LocalZipHeader.Parse({localRaw, got});
    if (got == sizeof localRaw && Is(LocalZipHeader.SignAtr, HT::htLocal)) HeaderTypeState.Include(HT::htLocal);
    return cd;
  }
  return 0;
}

int64_t TUnZip::GetLocalDirOffset(TStream32& Stream, bool& IsEncrypted) {
  ProgressHookDetached detached(Stream);
  bool firstEmpty = false;
  const auto found = FindLocalSignature(Stream, kShiftSearchStart, kWindow, kFallbackBlocks, IsEncrypted, firstEmpty);
  if (!found) return -1;
  HeaderTypeState = {HT::htLocal};
  return kShiftSearchStart + *found;
}

// ---------------------------------------------------------------------------
// The passes

uint32_t TUnZip::ReadCentralDirectory(TStream32& Stream) {
  if (HeaderList == nullptr) return 0;
  TimerPaused paused(*this);

  fCentralExtras.clear();
  DirectoryDamage = {};
  int64_t pos = fOffsetStart;
  int64_t shift = 0;
  bool shifted = false;
  const bool multiVolume = fArcType == TArcType::atZipDS || fArcType == TArcType::atZipMV;
  // A record reaching past this point borrows its name or fields from the
  // records after it.
  const int64_t directoryLimit = multiVolume ? std::numeric_limits<int64_t>::max() : DirectoryLimit(Stream);
  // Where every record read says its entry stands, and its compressed size:
  // what a walk over the local headers finds there is no entry to recover.
  std::vector<std::pair<int64_t, int64_t>> named;

  uint8_t raw[TCentral::kSize];
  const auto readCentral = [&]() {
    std::memset(raw, 0, sizeof raw);
    ReadAt(Stream, pos, raw, sizeof raw);
    CentralZipHeader.Parse(raw);
  };
  // Reads the local header an entry points at; true when it is one.
  const auto localHeaderAt = [&](int64_t offset) {
    LocalZipHeader.SignAtr = 0;
    uint8_t localRaw[TLocal::kSize] = {};
    const size_t got = ReadAt(Stream, offset, localRaw, sizeof localRaw);
    LocalZipHeader.Parse({localRaw, got});
    bool encrypted = false;
    if (!Is(LocalZipHeader.SignAtr, HT::htLocal, encrypted)) return false;
    if (encrypted) {
      DecryptHeader(localRaw, sizeof localRaw, HT::htLocal);
      LocalZipHeader.Parse({localRaw, got});
    }
    return true;
  };

  const int passes = static_cast<int>(EndZipHeader.ze.NumberOfThisDisk) -
                     static_cast<int>(EndZipHeader.ze.DiskWithStartOfCentral) + 1;
  bool stop = false;
  bool overrun = false;
  uint64_t records = 0;
  for (int disk = 0; disk < passes && !stop && !overrun; ++disk) {
    const int64_t passStart = pos;
    readCentral();
    bool encrypted = false;
    while (Is(CentralZipHeader.SignAtr, HT::htCentral, encrypted)) {
      if (GetCancel()) {
        stop = true;
        break;
      }
      if (encrypted) {
        DecryptHeader(raw, sizeof raw, HT::htCentral);
        CentralZipHeader.Parse(raw);
      }
      const Tzc& zc = CentralZipHeader.ZC;
      const int64_t recordEnd =
          pos + static_cast<int64_t>(TCentral::kSize) + zc.FileNameLen + zc.ExtraFieldLen + CentralZipHeader.CommentLen;
      if (recordEnd > directoryLimit) {
        overrun = true;
        break;
      }
      ++records;
      Stream.Seek(pos + static_cast<int64_t>(TCentral::kSize), SeekOrigin::Begin);
      ReadStoredName(Stream, zc.FileNameLen);
      if (encrypted) DecipherName(*this, zc.FileNameLen);
      ReadExtraField(Stream, zc.ExtraFieldLen, true);
      ActualFileName = DecodeUTF8Str(fArcType, &CentralZipHeader, false, UnicodeFilenames(), ForceOemEncoding(),
                                     UTF8Name);
      const int64_t storedOffset = Join48(Central64Hdr.HiOffsetToLocal, CentralZipHeader.RelativeOffsetOfLocalHeader);
      const int64_t recordPacked = Join48(Central64Hdr.HiPackedSize, zc.PackedSize);

      if (SelectedForRun(*this, ActualFileName)) {
        EncryptionMethod = DoGetEncryptionMethod(zc.BitFlag);
        if (EncryptionMethod == TEncryptionMethod::emUnsupported) {
          RaiseErrorStr(ActualFileName, "", fVolumeName, err::kUnsupportedEncryption);
        } else {
          TUnBaseFileInfo info;
          info.DiskWithThisFile =
              static_cast<uint32_t>(CentralZipHeader.DiskNumberStart) + (fArcType == TArcType::atZipDS ? 1u : 0u);
          info.OffsetOfLocalHeader = fLastDisk > 0
                                         ? TVolumeSetStream::Address(CentralZipHeader.DiskNumberStart, storedOffset)
                                         : storedOffset + ZipSFX_OffsetAdjustment + shift;
          info.FileAttr = CentralZipHeader.ExternalAttr;

          bool listed = true;
          if (!multiVolume) {
            bool ok = localHeaderAt(info.OffsetOfLocalHeader);
            // A stub length already measured from the directory's position
            // leaves nothing for a search to find: only this entry is wrong.
            if (!ok && !shifted && ZipSFX_OffsetAdjustment == 0) {
              // The stored offsets may leave out a stub in front of the
              // archive; its length is where the first local header stands.
              const THeaderTypeState state = HeaderTypeState;
              bool shiftEncrypted = false;
              shift = GetLocalDirOffset(Stream, shiftEncrypted);
              // The search's own bookkeeping must not send a later run of this
              // archive down the local-header path.
              HeaderTypeState = state;
              // One search settles it for the whole archive. Without a shift
              // this entry is reported like any other whose offset is wrong:
              // ending the pass quietly would pass the entries it drops off
              // as a complete extraction.
              shifted = true;
              if (shift > 0) {
                info.OffsetOfLocalHeader += shift;
                ok = localHeaderAt(info.OffsetOfLocalHeader);
              } else {
                shift = 0;
              }
            }
            if (shift > 0) CentralZipHeader.RelativeOffsetOfLocalHeader += static_cast<uint32_t>(shift);
            if (!ok) {
              RaiseErrorStr(ActualFileName,
                            LocalHeaderMissDetail(info.OffsetOfLocalHeader, fOffsetStart, Stream.GetSize()),
                            fVolumeName, err::kBadLocalHeaderOffset);
              listed = false;
            } else {
              info.OffsetToData = info.OffsetOfLocalHeader + static_cast<int64_t>(TLocal::kSize) +
                                  LocalZipHeader.ZC.FileNameLen + LocalZipHeader.ZC.ExtraFieldLen;
            }
          }

          if (listed) {
            if (!HeaderList->AddItem(info, &CentralZipHeader)) {
              stop = true;
              break;
            }
            TCentralExtras extras;
            extras.Name = ActualFileName;
            extras.PackedSize = Join64(Central64Hdr.HiPackedSize, zc.PackedSize);
            extras.UnpackedSize = Join64(Central64Hdr.HiUnpackedSize, zc.UnpackedSize);
            extras.Central = true;
            if (fListAll) {
              // What only a listing shows, kept while the record is at hand:
              // the record ends inside the directory, so both are bounded.
              const int64_t extraAt = pos + static_cast<int64_t>(TCentral::kSize) + zc.FileNameLen;
              std::string tail(static_cast<size_t>(zc.ExtraFieldLen) + CentralZipHeader.CommentLen, '\0');
              tail.resize(ReadAt(Stream, extraAt, tail.data(), tail.size()));
              extras.Extra = tail.substr(0, std::min<size_t>(tail.size(), zc.ExtraFieldLen));
              if (tail.size() > zc.ExtraFieldLen) extras.Comment = tail.substr(zc.ExtraFieldLen);
            }
            fCentralExtras.push_back(std::move(extras));
            fMaxAge = std::max(fMaxAge, static_cast<int32_t>(zc.FileDate));
            int64_t packed = recordPacked;
            if ((zc.BitFlag & flag::kEncrypted) != 0) packed -= EncryptionHeaderSize(EncryptionMethod);
            fTotalPackedSize = AddClamped(fTotalPackedSize, packed);
            fTotalUnpackedSize = AddClamped(fTotalUnpackedSize, Join48(Central64Hdr.HiUnpackedSize, zc.UnpackedSize));
          }
        }
      }
      named.emplace_back(AddClamped(storedOffset, int64_t{ZipSFX_OffsetAdjustment} + shift), recordPacked);
      if (GetCancel()) {
        stop = true;
        break;
      }

      pos = recordEnd;
      readCentral();
    }
    // A set's stream reads the directory on from one volume into the next,
    // so the first pass reads all of it; one that consumed no record shows
    // that the rest would not either.
    if (pos == passStart) break;
  }
  if (!stop && !multiVolume && !GetCancel()) RecoverFromLocalHeaders(Stream, pos, overrun, records, named);
  // A set's directory is not where its end record places it (volumes joined
  // into one file, a last volume from another set): an empty list would pass
  // for an empty archive.
  if (multiVolume && records == 0 && DeclaredEntries(*this) > 0 && !GetCancel()) {
    RaiseErrorStr(fVolumeName,
                  "no central record at offset " + std::to_string(fOffsetStart % TVolumeSetStream::kDiskStride) +
                      " of volume " + std::to_string(TVolumeSetStream::DiskOf(fOffsetStart) + 1) +
                      ", where the end record of this set's last volume places the directory",
                  fVolumeName, err::kUnableToReadFileList);
  }
  return HeaderList->FileCount;
}

// A directory that breaks off before its end record (a record that is none,
// or reaches past the directory), or that holds another number of records
// than the end record counts, is damaged: the entries its intact records do
// not name are looked for in the local headers, as the local-header pass
// would find them, and the damage is reported.
void TUnZip::RecoverFromLocalHeaders(TStream32& Stream, int64_t Stop, bool Overrun, uint64_t Records,
                                     const std::vector<std::pair<int64_t, int64_t>>& Named) {
  uint32_t atStop = 0;
  const bool reachedEnd = !Overrun && ReadU32At(Stream, Stop, atStop) && IsDirectoryRecord(atStop) &&
                          !Is(atStop, HT::htCentral);
  const uint64_t declared = DeclaredEntries(*this);
  const bool countsAgree =
      CountsAgree(Records, declared, HeaderTypeState.Contains(HT::htEnding64) || WZip_End64.SignAtr == sig::kZip64End);
  if (reachedEnd && countsAgree) return;

  // Only offsets where a local header stands: a record's garbled offset must
  // not hide an entry from the walk.
  std::map<int64_t, int64_t> named;
  for (const auto& [offset, packed] : Named) {
    uint32_t v = 0;
    if (ReadU32At(Stream, offset, v) && Is(v, HT::htLocal)) named.emplace(offset, packed);
  }
  // The data area lies between the archive's first entry and its directory.
  // Without a record to go by, the directory is not where the end record
  // places it and the walk runs on until it meets the directory.
  int64_t start = fOffsetStart;
  int64_t limit = DirectoryLimit(Stream);
  if (Records > 0) {
    start = named.empty() ? int64_t{ZipSFX_OffsetAdjustment} : named.begin()->first;
    limit = std::min(limit, fOffsetStart);
  }
  const uint32_t disk = fArcType == TArcType::atZipDS ? 1u : 0u;
  const TLocalWalk walk = WalkLocalHeaders(*this, Stream, start, limit, named, true, disk, true);
  if (GetCancel()) return;
  // Bytes between the last record and the end record that are no record,
  // under a count that agrees and with nothing left to recover, are a gap
  // some writers leave, not damage.
  if (countsAgree && walk.Found == 0) return;

  DirectoryDamage.Damaged = true;
  DirectoryDamage.Broken = !reachedEnd;
  DirectoryDamage.Declared = declared;
  DirectoryDamage.Intact = Records;
  DirectoryDamage.Recovered = walk.Found;
  if (Records == 0) DirectoryDamage.DataAreaEnd = walk.Stop;
  // No record where the end record places the directory: the archive's list
  // could not be read at all.
  RaiseErrorStr(fVolumeName, DescribeDirectoryDamage(DirectoryDamage), fVolumeName,
                Records == 0 ? err::kUnableToReadFileList : err::kDamagedDirectory);
}

uint32_t TUnZip::ScanLocalHeaders(TStream32& Stream) {
  if (HeaderList == nullptr) return 0;
  TimerPaused paused(*this);
  fCentralExtras.clear();
  DirectoryDamage = {};
  if (OnCorruptZipHeader) {
    bool cancel = true;
    OnCorruptZipHeader(*this, HeaderTypeState, cancel);
    if (cancel) return HeaderList->FileCount;
  }

  int64_t start = fOffsetStart;
  uint32_t first = 0;
  if (ReadU32At(Stream, start, first) && first == sig::kSpanMarker) start += 4;

  // An end record was found, but no directory where it places one: the
  // directory is damaged (or cut short), and the local headers are all that
  // is left to read the entries by.
  const bool multiVolume = fArcType == TArcType::atZipDS || fArcType == TArcType::atZipMV;
  const bool directoryLost = !multiVolume && Is(EndZipHeader.ze.SignAtr, HT::htEnding);
  const TLocalWalk walk = WalkLocalHeaders(*this, Stream, start, Stream.GetSize(), {}, directoryLost, 1, false);
  if (GetCancel()) return HeaderList->FileCount;
  if (directoryLost) {
    DirectoryDamage.Damaged = DirectoryDamage.Broken = true;
    DirectoryDamage.Declared = DeclaredEntries(*this);
    DirectoryDamage.Recovered = walk.Found;
    RaiseErrorStr(fVolumeName, DescribeDirectoryDamage(DirectoryDamage), fVolumeName, err::kDamagedDirectory);
  } else if (walk.Lost || !DirectoryReachesEndRecord(Stream, walk.Stop)) {
    // Where the walk stopped tells whether the archive is whole. A local
    // header cut short, the end of the file or bytes that are no record mean
    // the directory is missing: listing what came before without a word
    // would pass the damage off as a complete extraction. A directory that
    // runs on to its end record is no damage: the end record only lay out
    // of the search's reach (behind a long comment).
    // Pieces found up to a number that is missing read as an archive cut
    // short; which piece they end with tells what to look for.
    const std::string detail =
        fPieces.empty() ? std::string()
                        : "its pieces end with " + FilePart(fPieces.back()) + "; the next one may be missing";
    RaiseErrorStr(fVolumeName, detail, fVolumeName, err::kUnexpectedEnd);
  }
  return HeaderList->FileCount;
}

std::string DescribeDirectoryDamage(const TUnZip::TDirectoryDamage& Damage) {
  const auto entries = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); };
  std::string text;
  if (Damage.Intact == 0 && Damage.Broken)
    text = "no central record where the end record places the directory";
  else if (Damage.Broken && Damage.Intact < Damage.Declared)
    text = "it breaks off after " + std::to_string(Damage.Intact) + " of the " + entries(Damage.Declared) +
           " its end record counts";
  else if (Damage.Broken)
    text = "it breaks off after " + entries(Damage.Intact) + "; its end record counts " +
           std::to_string(Damage.Declared);
  else
    text = "its end record counts " + entries(Damage.Declared) + ", it holds " + std::to_string(Damage.Intact);
  if (Damage.Recovered == 0)
    text += "; no other entry found in the local headers";
  else
    text += "; " + entries(Damage.Recovered) + " recovered from " +
            (Damage.Recovered == 1 ? "its local header" : "their local headers");
  return text;
}

void TUnZip::LoadEntryRecord(TStream32& Stream, uint32_t Index, bool CentralPath) {
  if (HeaderList == nullptr || Index >= HeaderList->DataLocation.size()) return;
  const TUnBaseFileInfo& info = HeaderList->FileLocationData(Index);
  const bool haveCentral = CentralPath && Index < HeaderList->Header.size();
  if (haveCentral) CentralZipHeader = HeaderList->Header[Index];

  LocalZipHeader = {};
  uint8_t raw[TLocal::kSize] = {};
  ReadAt(Stream, info.OffsetOfLocalHeader, raw, sizeof raw);
  LocalZipHeader.Parse(raw);
  // The pass already tested the signature; here it only says whether the
  // header was enciphered.
  bool encrypted = false;
  const bool isLocal = Is(LocalZipHeader.SignAtr, HT::htLocal, encrypted);
  // The pass cannot test a set's local headers without opening every volume:
  // a volume swapped for another file, or cut short, shows here.
  fLocalMissing.clear();
  if (!isLocal && fLastDisk > 0 && !GetCancel())
    fLocalMissing = "no local header at offset " +
                    std::to_string(info.OffsetOfLocalHeader % TVolumeSetStream::kDiskStride) + " of volume " +
                    std::to_string(TVolumeSetStream::DiskOf(info.OffsetOfLocalHeader) + 1);
  if (encrypted) {
    DecryptHeader(raw, sizeof raw, HT::htLocal);
    LocalZipHeader.Parse(raw);
  }

  const Tzc& zc = LocalZipHeader.ZC;
  Stream.Seek(info.OffsetOfLocalHeader + static_cast<int64_t>(TLocal::kSize), SeekOrigin::Begin);
  ReadStoredName(Stream, zc.FileNameLen);
  if (encrypted) DecipherName(*this, zc.FileNameLen);
  ReadExtraField(Stream, zc.ExtraFieldLen, false);

  const bool haveExtras = haveCentral && Index < fCentralExtras.size();
  // The directory's name is the one the entry was selected by; writers that
  // rewrite names (or leave a stale Unicode field behind) update the directory
  // and not always the local copy, so the local name would put the entry
  // under another name than the one listed.
  ActualFileName = haveExtras ? fCentralExtras[Index].Name
                              : DecodeUTF8Str(fArcType, haveCentral ? &CentralZipHeader : nullptr, false,
                                              UnicodeFilenames(), ForceOemEncoding(), UTF8Name);
  EncryptionMethod = DoGetEncryptionMethod(zc.BitFlag);

  InflateRec.BitFlag = zc.BitFlag;
  InflateRec.CompressType = zc.CompressType;
  uint64_t packed = Join64(Central64Hdr.HiPackedSize, zc.PackedSize);
  uint64_t unpacked = Join64(Central64Hdr.HiUnpackedSize, zc.UnpackedSize);
  fLocalConflict.clear();
  if (haveCentral) {
    // Writers that stream leave the local sizes 0 and put them in the
    // directory (and a data descriptor, which is never read); a local marker
    // without its Zip64 field leaves them to the directory as well. The
    // directory's own 64-bit sizes are used, as the local extra field of such
    // an entry carries no Zip64 values to borrow high words from.
    const Tzc& czc = CentralZipHeader.ZC;
    const uint64_t centralPacked = haveExtras ? fCentralExtras[Index].PackedSize : czc.PackedSize;
    const uint64_t centralUnpacked = haveExtras ? fCentralExtras[Index].UnpackedSize : czc.UnpackedSize;
    const auto leftToDirectory = [](uint64_t local) { return local == 0 || local == kZip64Marker; };
    // Two readers of one entry must not get two different files: one that
    // goes by the directory (a listing, a scanner) and one that goes by the
    // local header (this engine).
    const auto sizeDiffers = [&](uint64_t local, uint64_t central) {
      return !leftToDirectory(local) && local != central;
    };
    if (zc.CompressType != czc.CompressType)
      fLocalConflict = "method " + std::to_string(zc.CompressType) + " here, " + std::to_string(czc.CompressType) +
                       " in the directory";
    else if (((zc.BitFlag ^ czc.BitFlag) & flag::kEncrypted) != 0)
      fLocalConflict = "encrypted in one of its headers only";
    else if (sizeDiffers(packed, centralPacked) || sizeDiffers(unpacked, centralUnpacked))
      fLocalConflict = "sizes differ from the directory's";
    if (leftToDirectory(packed)) packed = centralPacked;
    if (leftToDirectory(unpacked)) unpacked = centralUnpacked;
  }
  fDeclaredPackedSize = packed;
  fDeclaredUnpackedSize = unpacked;
  InflateRec.PackedSize = Capped(packed);
  InflateRec.UnpackedSize = Capped(unpacked);

  // The stream stands at the entry's data: what the archive holds from here
  // bounds what any decoder can make of it.
  fImpossibleSize.clear();
  const bool multiVolume = fArcType == TArcType::atZipDS || fArcType == TArcType::atZipMV;
  const bool folder = !ActualFileName.empty() && (ActualFileName.back() == '\\' || ActualFileName.back() == '/');
  if (DeclaredSizeEnforced() && !multiVolume && !folder) {
    const uint16_t method = zc.CompressType == kAesMethod && AesHeader.ExtendedFieldHdr.HeadId == extra_id::kWinZipAes
                                ? AesHeader.CompressType
                                : zc.CompressType;
    fImpossibleSize = ImpossibleSizeDetail(unpacked, packed, std::max<int64_t>(Stream.GetSize() - Stream.Position(), 0),
                                           method);
  }
}

}  // namespace vt
