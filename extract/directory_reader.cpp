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
#include <optional>
#include <string>
#include <vector>

#include "byte_order.h"
#include "crc.h"
#include "os/os.h"
#include "unzip.h"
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

// A Zip64 end record stands right before its locator, which stands right
// before the end record.
constexpr int64_t kLocatorDistance = 20;
constexpr int64_t kZip64EndDistance = 76;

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

// Saturating: a hostile directory can claim sizes whose sum leaves 64 bits.
int64_t AddClamped(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

int64_t Join48(uint16_t high, uint32_t low) {
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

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

// True when a data descriptor of an empty entry (CRC and sizes zero, with or
// without its signature) stands at `pos`.
bool EmptyEntryDescriptorAt(TStream32& s, int64_t pos) {
  uint8_t d[16] = {};
  const size_t got = ReadAt(s, pos, d, sizeof d);
  const auto zeros = [&](size_t from, size_t to) {
    return got >= to && std::all_of(d + from, d + to, [](uint8_t b) { return b == 0; });
  };
  return LoadLE32(d) == sig::kSpanMarker ? zeros(4, 16) : zeros(0, 12);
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
// end record (or a Zip64 one), false when the file ends first or something
// else stands there. Enciphered records hide their lengths and are taken on
// trust.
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
    if (signature == sig::kZip64End) return true;
    return Is(signature, HT::htEnding) && got >= TEnd::kSize;
  }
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
  fArchiveSize = Stream.GetSize();
  fArchiveDate = ArchiveDosDate(ArchiveFile);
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
    if (o >= kLocatorDistance && LoadLE32(&buf[o - kLocatorDistance]) == sig::kZip64Locator) {
      HeaderTypeState.Include(HT::htLocator);
      WZipLocator.Parse({&buf[o - kLocatorDistance], TWZipLocator::kSize});
      if (o >= kZip64EndDistance && LoadLE32(&buf[o - kZip64EndDistance]) == sig::kZip64End) {
        WZip_End64.Parse({&buf[o - kZip64EndDistance], TWZip_END64::kSize});
        HeaderTypeState.Include(HT::htEnding64);
      }
    }

    const int64_t endOffset = windowStart + static_cast<int64_t>(o);
    EndZipHeader.Parse({&buf[o], n - o});
    // The directory is found from where the end record stands, not from the
    // offset it stores, so that a stub in front of the archive does not matter.
    const int64_t fromEnd = endOffset - EndZipHeader.ze.SizeOfCentralDir;
    int64_t cd = HeaderTypeState.Contains(HT::htEnding64)
                     ? static_cast<int64_t>(WZipLocator.RelativeOffsetOfCentralHeader - WZip_End64.SizeOfCentralDir)
                     : fromEnd;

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

    // A stub put in front of an archive whose offsets were not adjusted moves
    // everything by the stub's length, and the directory's real position
    // against the offset it stores tells that length. Searching for the first
    // local header instead can land on a later entry when the stub is short.
    if (ZipSFX_OffsetAdjustment == 0 && !HeaderTypeState.Contains(HT::htEnding64) &&
        cd > static_cast<int64_t>(EndZipHeader.CentralDirOffset) &&
        CentralZipHeader.RelativeOffsetOfLocalHeader != kZip64Marker) {
      const auto delta = static_cast<uint32_t>(cd - EndZipHeader.CentralDirOffset);
      uint32_t atStored = 0, atShifted = 0;
      const int64_t stored = CentralZipHeader.RelativeOffsetOfLocalHeader;
      if ((!ReadU32At(Stream, stored, atStored) || !Is(atStored, HT::htLocal)) &&
          ReadU32At(Stream, stored + delta, atShifted) && Is(atShifted, HT::htLocal))
        ZipSFX_OffsetAdjustment = delta;
    }

    int64_t local = static_cast<uint32_t>(CentralZipHeader.RelativeOffsetOfLocalHeader + ZipSFX_OffsetAdjustment);
    if (CentralZipHeader.RelativeOffsetOfLocalHeader == kZip64Marker) {
      // Writers that mark every offset as Zip64 keep the real one in the
      // record's extra field; the marker itself is no position.
      Stream.Seek(cd + static_cast<int64_t>(TCentral::kSize) + CentralZipHeader.ZC.FileNameLen, SeekOrigin::Begin);
      ReadExtraField(Stream, CentralZipHeader.ZC.ExtraFieldLen, true);
      local = Join48(Central64Hdr.HiOffsetToLocal, CentralZipHeader.RelativeOffsetOfLocalHeader) +
              ZipSFX_OffsetAdjustment;
    }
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
  int64_t pos = fOffsetStart;
  int64_t shift = 0;
  bool shifted = false;
  const bool multiVolume = fArcType == TArcType::atZipDS || fArcType == TArcType::atZipMV;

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
  uint64_t records = 0;
  for (int disk = 0; disk < passes && !stop; ++disk) {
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
      ++records;
      const Tzc& zc = CentralZipHeader.ZC;
      Stream.Seek(pos + static_cast<int64_t>(TCentral::kSize), SeekOrigin::Begin);
      ReadStoredName(Stream, zc.FileNameLen);
      if (encrypted) DecipherName(*this, zc.FileNameLen);
      ReadExtraField(Stream, zc.ExtraFieldLen, true);
      ActualFileName = DecodeUTF8Str(fArcType, &CentralZipHeader, false, UnicodeFilenames(), ForceOemEncoding(),
                                     UTF8Name);

      if (SelectedForRun(*this, ActualFileName)) {
        EncryptionMethod = DoGetEncryptionMethod(zc.BitFlag);
        if (EncryptionMethod == TEncryptionMethod::emUnsupported) {
          RaiseErrorStr(ActualFileName, "", fVolumeName, err::kUnsupportedEncryption);
        } else {
          TUnBaseFileInfo info;
          info.DiskWithThisFile =
              static_cast<uint32_t>(CentralZipHeader.DiskNumberStart) + (fArcType == TArcType::atZipDS ? 1u : 0u);
          info.OffsetOfLocalHeader = Join48(Central64Hdr.HiOffsetToLocal, CentralZipHeader.RelativeOffsetOfLocalHeader) +
                                     ZipSFX_OffsetAdjustment + shift;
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
              RaiseErrorStr(ActualFileName, "", fVolumeName, err::kBadLocalHeaderOffset);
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
            fCentralExtras.push_back({ActualFileName, Join48(Central64Hdr.HiPackedSize, zc.PackedSize),
                                      Join48(Central64Hdr.HiUnpackedSize, zc.UnpackedSize)});
            fMaxAge = std::max(fMaxAge, static_cast<int32_t>(zc.FileDate));
            int64_t packed = Join48(Central64Hdr.HiPackedSize, zc.PackedSize);
            if ((zc.BitFlag & flag::kEncrypted) != 0) packed -= EncryptionHeaderSize(EncryptionMethod);
            fTotalPackedSize = AddClamped(fTotalPackedSize, packed);
            fTotalUnpackedSize = AddClamped(fTotalUnpackedSize, Join48(Central64Hdr.HiUnpackedSize, zc.UnpackedSize));
          }
        }
      }
      if (GetCancel()) {
        stop = true;
        break;
      }

      pos += static_cast<int64_t>(TCentral::kSize) + zc.FileNameLen + zc.ExtraFieldLen + CentralZipHeader.CommentLen;
      readCentral();
    }
    // Without a way to open further volumes every pass reads the same bytes;
    // one that consumed no record shows that the rest would not either.
    if (pos == passStart) break;
  }
  // An end record that counts entries over a directory that yields none: the
  // directory is not where it says, and an empty run must not look complete.
  const uint64_t promised = HeaderTypeState.Contains(HT::htEnding64) ? WZip_End64.EntriesInCentralDirTotal
                                                                     : EndZipHeader.ze.TotalEntries;
  if (records == 0 && promised != 0 && !multiVolume && !GetCancel())
    RaiseErrorStr(fVolumeName, "", fVolumeName, err::kUnableToReadFileList);
  return HeaderList->FileCount;
}

uint32_t TUnZip::ScanLocalHeaders(TStream32& Stream) {
  if (HeaderList == nullptr) return 0;
  TimerPaused paused(*this);
  if (OnCorruptZipHeader) {
    bool cancel = true;
    OnCorruptZipHeader(*this, HeaderTypeState, cancel);
    if (cancel) return HeaderList->FileCount;
  }

  int64_t pos = fOffsetStart;
  uint8_t raw[TLocal::kSize];
  const auto readLocal = [&]() {
    std::memset(raw, 0, sizeof raw);
    const size_t got = ReadAt(Stream, pos, raw, sizeof raw);
    LocalZipHeader.Parse(raw);
    return got == sizeof raw;
  };

  bool whole = readLocal();
  if (LocalZipHeader.SignAtr == sig::kSpanMarker) {
    pos += 4;
    whole = readLocal();
  }

  const int64_t size = Stream.GetSize();
  bool encrypted = false;
  bool cutShort = false;
  while (whole && Is(LocalZipHeader.SignAtr, HT::htLocal, encrypted)) {
    if (GetCancel()) break;
    if (encrypted) {
      DecryptHeader(raw, sizeof raw, HT::htLocal);
      LocalZipHeader.Parse(raw);
    }
    const Tzc& zc = LocalZipHeader.ZC;
    // A name cut by the end of the file would be a made-up one ("a.t" of
    // "a.txt"), extracted under a name the archive never held.
    const int64_t dataStart = pos + static_cast<int64_t>(TLocal::kSize) + zc.FileNameLen + zc.ExtraFieldLen;
    if (dataStart > size) {
      cutShort = true;
      break;
    }
    // Sizes left to a data descriptor are known only to the directory; such
    // an entry would come out empty and pass its check. An entry that really
    // is empty has a descriptor of zeros right where its data would begin.
    const bool descriptor = (zc.BitFlag & flag::kDataDescriptor) != 0;
    if (descriptor && zc.PackedSize == 0 && !EmptyEntryDescriptorAt(Stream, dataStart)) {
      cutShort = true;
      break;
    }
    Stream.Seek(pos + static_cast<int64_t>(TLocal::kSize), SeekOrigin::Begin);
    ReadStoredName(Stream, zc.FileNameLen);
    if (encrypted) DecipherName(*this, zc.FileNameLen);
    ReadExtraField(Stream, zc.ExtraFieldLen, false);
    ActualFileName = DecodeUTF8Str(fArcType, nullptr, false, UnicodeFilenames(), ForceOemEncoding(), UTF8Name);
    EncryptionMethod = DoGetEncryptionMethod(zc.BitFlag);

    if (!ActualFileName.empty() && SelectedForRun(*this, ActualFileName)) {
      TUnBaseFileInfo info;
      info.DiskWithThisFile = 1;
      info.OffsetOfLocalHeader = pos;
      info.FileAttr = 0;
      if (!HeaderList->AddItem(info, nullptr)) break;
      fMaxAge = std::max(fMaxAge, static_cast<int32_t>(zc.FileDate));
      fTotalPackedSize = AddClamped(fTotalPackedSize, Join48(Central64Hdr.HiPackedSize, zc.PackedSize));
      fTotalUnpackedSize = AddClamped(fTotalUnpackedSize, Join48(Central64Hdr.HiUnpackedSize, zc.UnpackedSize));
    }

    pos = AddClamped(dataStart, Join48(Central64Hdr.HiPackedSize, zc.PackedSize));
    if (descriptor) pos = AfterDataDescriptor(Stream, pos);
    whole = readLocal();
  }
  // Where the pass stopped tells whether the archive is whole. A local
  // header cut short, the end of the file or bytes that are no record mean
  // the directory is missing: listing what came before without a word would
  // pass the damage off as a complete extraction. A directory that runs on to
  // its end record is no damage: the end record only lay out of the search's
  // reach (behind a long comment).
  if (!GetCancel() && (cutShort || !DirectoryReachesEndRecord(Stream, pos)))
    RaiseErrorStr(fVolumeName, "", fVolumeName, err::kUnexpectedEnd);
  return HeaderList->FileCount;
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
  VerSig(LocalZipHeader.SignAtr, HT::htLocal, encrypted);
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
  InflateRec.PackedSize = Join48(Central64Hdr.HiPackedSize, zc.PackedSize);
  InflateRec.UnpackedSize = Join48(Central64Hdr.HiUnpackedSize, zc.UnpackedSize);
  fLocalConflict.clear();
  if (haveCentral) {
    // Two readers of one entry must not get two different files: one that
    // goes by the directory (a listing, a scanner) and one that goes by the
    // local header (this engine). Sizes left to a data descriptor (zero) or
    // to a Zip64 field that is missing (the marker) are not compared.
    const Tzc& czc = CentralZipHeader.ZC;
    const auto sizeDiffers = [](int64_t local, int64_t central) {
      return local != 0 && local != int64_t{kZip64Marker} && local != central;
    };
    if (zc.CompressType != czc.CompressType)
      fLocalConflict = "method " + std::to_string(zc.CompressType) + " here, " + std::to_string(czc.CompressType) +
                       " in the directory";
    else if (((zc.BitFlag ^ czc.BitFlag) & flag::kEncrypted) != 0)
      fLocalConflict = "encrypted in one of its headers only";
    else if (sizeDiffers(InflateRec.PackedSize, haveExtras ? fCentralExtras[Index].PackedSize : czc.PackedSize) ||
             sizeDiffers(InflateRec.UnpackedSize, haveExtras ? fCentralExtras[Index].UnpackedSize : czc.UnpackedSize))
      fLocalConflict = "sizes differ from the directory's";
  }
  if (haveCentral) {
    // Writers that stream leave the local sizes 0 and put them in the
    // directory (and a data descriptor, which is never read).
    // The directory's own 64-bit sizes are used, as the local extra field
    // of such an entry carries no Zip64 values to borrow high words from.
    const Tzc& czc = CentralZipHeader.ZC;
    const int64_t centralPacked = haveExtras ? fCentralExtras[Index].PackedSize : czc.PackedSize;
    const int64_t centralUnpacked = haveExtras ? fCentralExtras[Index].UnpackedSize : czc.UnpackedSize;
    if (InflateRec.PackedSize == 0) InflateRec.PackedSize = centralPacked;
    if (InflateRec.UnpackedSize == 0) InflateRec.UnpackedSize = centralUnpacked;
  }
}

}  // namespace vt
