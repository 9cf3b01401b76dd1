#include "streams.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace vt {
namespace {

constexpr char kOutOfMemory[] = "Out of memory while expanding memory stream";
constexpr size_t kMemoryDelta = 0x2000;
// Largest block a memory stream asks for: it must stay addressable with a
// signed offset and survive rounding up to the growth step.
constexpr size_t kMaxMemoryStream =
    (static_cast<size_t>(std::numeric_limits<ptrdiff_t>::max()) - kMemoryDelta) & ~(kMemoryDelta - 1);

[[noreturn]] void RaiseLastOSError() {
  const uint32_t code = os::LastError();
  throw EOSError(code, "System error. Code: " + std::to_string(code) + ". " + os::ErrorText(code));
}

// Created files get the long-path prefix; names already in "\\server" or
// "\\?\" form are complete as they are.
std::string CreateName(const std::string& name) {
  if (name.size() >= 3 && name[0] == '\\' && name[1] == '\\') return name;
  return "\\\\?\\" + name;
}

os::NativeHandle OpenWithMode(const std::string& name, uint16_t mode) {
  if (mode == kModeCreate) return os::CreateTruncate(name);
  const unsigned access = mode & 3u;
  const unsigned sharing = (mode & 0xF0u) >> 4;
  // Like the platform's open: an access or sharing code outside the table
  // opens nothing.
  if (access > 2 || sharing > 4) return os::kInvalidHandle;
  constexpr os::Access kAccess[] = {os::Access::Read, os::Access::Write, os::Access::ReadWrite};
  constexpr os::Share kShare[] = {os::Share::None, os::Share::None, os::Share::DenyWrite, os::Share::DenyRead,
                                  os::Share::DenyNone};
  return os::OpenExisting(name, kAccess[access], kShare[sharing]);
}

bool ForceDirectories(const std::string& path) {
  std::string dir = path;
  while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  if (dir.empty() || os::DirectoryExists(dir)) return true;
  const size_t cut = dir.find_last_of("\\/");
  if (cut != std::string::npos && cut > 0) {
    // A parent that cannot be made (a drive or share root, say) is left to
    // the final create to judge.
    ForceDirectories(dir.substr(0, cut));
  }
  return os::CreateDirectory(dir) || os::DirectoryExists(dir);
}

// Clears the cancel pointer when a copy ends, so it never outlives the local
// flag it may point at.
class CancelScope {
 public:
  explicit CancelScope(TStream32& s) : s_(s) {}
  ~CancelScope() { s_.pCancel = s_.CancelCallBackPtr; }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  TStream32& s_;
};

int64_t CopyInChunks(TStream32& target, TStream32& source, int64_t count, bool plainRead) {
  bool neverCancelled = false;
  CancelScope scope(target);
  target.pCancel = target.CancelCallBackPtr != nullptr ? target.CancelCallBackPtr : &neverCancelled;
  target.fOnProgress = target.fProgressCallBackProc;
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count <= 0) return 0;
  const int64_t requested = count;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(kCopyChunk))));
  int64_t copied = 0;
  while (count > 0) {
    if (target.ProcessMessages) target.ProcessMessages();
    if (*target.pCancel) break;
    size_t n = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(buffer.size())));
    if (plainRead) {
      n = source.Read(buffer.data(), n);
      if (n == 0) break;
    } else {
      source.ReadBuffer(buffer.data(), n);
    }
    target.WriteBuffer(buffer.data(), n);
    copied += static_cast<int64_t>(n);
    count -= static_cast<int64_t>(n);
    target.NotifyProgress();
  }
  return plainRead ? requested : copied;
}

}  // namespace

// ---- TStream32 ---------------------------------------------------------------

int64_t TStream32::GetSize() {
  const int64_t pos = Seek(0, SeekOrigin::Current);
  const int64_t size = Seek(0, SeekOrigin::End);
  Seek(pos, SeekOrigin::Begin);
  return size;
}

void TStream32::SetSize(int64_t /*NewSize*/) {
  // A stream that cannot be resized ignores the request, as the platform's does.
}

int64_t TStream32::CopyFrom(TStream32& Source, int64_t Count) { return CopyInChunks(*this, Source, Count, false); }

void TStream32::ReadBuffer(void* Buffer, size_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream32::WriteBuffer(const void* Buffer, size_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

// ---- THandleStream32 ---------------------------------------------------------

THandleStream32::THandleStream32(os::NativeHandle AHandle) : fHandle(AHandle) {}

THandleStream32::~THandleStream32() { fHandle = os::kInvalidHandle; }

int64_t THandleStream32::GetSize() {
  if (!Valid()) return 0;
  const int64_t size = os::FileSize(fHandle);
  return size < 0 ? 0 : size;
}

void THandleStream32::SetSize(int64_t NewSize) {
  if (os::Seek(fHandle, NewSize, SeekOrigin::Begin) < 0 || !os::TruncateHere(fHandle)) RaiseLastOSError();
}

size_t THandleStream32::Read(void* Buffer, size_t Count) {
  if (!Valid()) return 0;
  const size_t n = os::Read(fHandle, Buffer, Count);
  if (n == 0 && os::LastError() != 0) ReadFailure = os::LastError();
  if (n > 0 && TmpFileProgressProc) {
    if (pProgressPosition != nullptr) *pProgressPosition -= static_cast<int64_t>(Count);
    TmpFileProgressProc(*this);
  }
  return n;
}

size_t THandleStream32::Write(const void* Buffer, size_t Count) {
  if (!Valid()) return 0;
  return os::Write(fHandle, Buffer, Count);
}

int64_t THandleStream32::Seek(int64_t Offset, SeekOrigin Origin) {
  if (!Valid()) return -1;
  return os::Seek(fHandle, Offset, Origin);
}

// ---- TFileStream32 -----------------------------------------------------------

TFileStream32::TFileStream32(const std::string& aFileName, uint16_t Mode)
    : THandleStream32(os::kInvalidHandle),
      opened_name_(Mode == kModeCreate ? CreateName(aFileName) : aFileName),
      file_(OpenWithMode(opened_name_, Mode)) {
  fHandle = file_.Get();
}

TFileStream32::~TFileStream32() {
  // file_ closes the handle after this; nothing may use it meanwhile.
  fHandle = os::kInvalidHandle;
}

// ---- TCachedFileStream32 -----------------------------------------------------

TCachedFileStream32::TCachedFileStream32(const std::string& aFileName, uint16_t Mode)
    : TFileStream32(aFileName, Mode) {}

void TCachedFileStream32::DropBlocks() {
  for (TBlock& b : blocks_) b = TBlock{};
}

size_t TCachedFileStream32::ReadAt(int64_t at, void* buffer, size_t count) {
  if (osPos_ != at) {
    osPos_ = os::Seek(fHandle, at, SeekOrigin::Begin);
    if (osPos_ != at) {
      osPos_ = -1;
      return 0;
    }
  }
  const size_t n = os::Read(fHandle, buffer, count);
  if (n == 0 && os::LastError() != 0) ReadFailure = os::LastError();
  osPos_ += static_cast<int64_t>(n);
  return n;
}

bool TCachedFileStream32::SyncHandle() {
  DropBlocks();
  if (osPos_ == pos_) return true;
  osPos_ = os::Seek(fHandle, pos_, SeekOrigin::Begin);
  return osPos_ == pos_;
}

size_t TCachedFileStream32::Read(void* Buffer, size_t Count) {
  if (!Valid() || Count == 0) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  size_t done = 0;
  while (done < Count) {
    const size_t want = Count - done;
    TBlock* hit = nullptr;
    for (TBlock& b : blocks_)
      if (b.Start >= 0 && pos_ >= b.Start && pos_ < b.Start + static_cast<int64_t>(b.Size)) hit = &b;
    if (hit == nullptr && want >= kBlockSize) {
      // Large reads gain nothing from a copy through the blocks.
      const size_t n = ReadAt(pos_, out + done, want);
      pos_ += static_cast<int64_t>(n);
      done += n;
      break;
    }
    if (hit == nullptr) {
      TBlock* victim = &blocks_[0];
      for (TBlock& b : blocks_)
        if (b.LastUse < victim->LastUse) victim = &b;
      if (data_.empty()) data_.resize(kBlocks * kBlockSize);
      uint8_t* slot = data_.data() + static_cast<size_t>(victim - blocks_) * kBlockSize;
      const int64_t start = pos_ - pos_ % static_cast<int64_t>(kBlockSize);
      const size_t n = ReadAt(start, slot, kBlockSize);
      *victim = TBlock{};
      if (start + static_cast<int64_t>(n) <= pos_) {
        // Nothing at the position: the end of the file, or a medium that
        // fails between the block's start and the position. Only a read at
        // the position itself tells them apart, and gets past a bad spot.
        const size_t direct = ReadAt(pos_, out + done, want);
        pos_ += static_cast<int64_t>(direct);
        done += direct;
        break;
      }
      victim->Start = start;
      victim->Size = n;
      hit = victim;
    }
    hit->LastUse = ++clock_;
    const auto offset = static_cast<size_t>(pos_ - hit->Start);
    const size_t take = std::min(want, hit->Size - offset);
    std::memcpy(out + done, data_.data() + static_cast<size_t>(hit - blocks_) * kBlockSize + offset, take);
    pos_ += static_cast<int64_t>(take);
    done += take;
  }
  // As the handle stream does: a read that brought something is reported.
  if (done > 0 && TmpFileProgressProc) {
    if (pProgressPosition != nullptr) *pProgressPosition -= static_cast<int64_t>(Count);
    TmpFileProgressProc(*this);
  }
  return done;
}

size_t TCachedFileStream32::Write(const void* Buffer, size_t Count) {
  if (!Valid() || !SyncHandle()) return 0;
  const size_t n = os::Write(fHandle, Buffer, Count);
  osPos_ += static_cast<int64_t>(n);
  pos_ = osPos_;
  return n;
}

void TCachedFileStream32::SetSize(int64_t NewSize) {
  DropBlocks();
  osPos_ = -1;
  THandleStream32::SetSize(NewSize);
  // The handle stream leaves the handle at the new end.
  osPos_ = os::Seek(fHandle, 0, SeekOrigin::Current);
  pos_ = osPos_;
}

int64_t TCachedFileStream32::Seek(int64_t Offset, SeekOrigin Origin) {
  if (!Valid()) return -1;
  int64_t target = 0;
  switch (Origin) {
    case SeekOrigin::Begin:
      target = Offset;
      break;
    case SeekOrigin::Current:
      if ((Offset > 0 && pos_ > std::numeric_limits<int64_t>::max() - Offset)) return -1;
      target = pos_ + Offset;
      break;
    case SeekOrigin::End: {
      // The end may have moved; ask the file.
      const int64_t r = os::Seek(fHandle, Offset, SeekOrigin::End);
      if (r < 0) {
        osPos_ = -1;
        return -1;
      }
      osPos_ = r;
      pos_ = r;
      return r;
    }
  }
  // The file's own seek refuses a position before the start and keeps its place.
  if (target < 0) return -1;
  pos_ = target;
  return pos_;
}

// ---- memory streams ----------------------------------------------------------

size_t TCustomMemoryStream32::Read(void* Buffer, size_t Count) {
  if (fPosition < 0 || Count == 0) return 0;
  const auto pos = static_cast<uint64_t>(fPosition);
  if (pos >= fSize) return 0;
  const size_t n = std::min(Count, fSize - static_cast<size_t>(pos));
  std::memcpy(Buffer, fMemory + pos, n);
  fPosition += static_cast<int64_t>(n);
  return n;
}

int64_t TCustomMemoryStream32::Seek(int64_t Offset, SeekOrigin Origin) {
  int64_t base = 0;
  if (Origin == SeekOrigin::Current) base = fPosition;
  if (Origin == SeekOrigin::End) base = static_cast<int64_t>(fSize);
  // Out-of-range positions are allowed (reads there return nothing), but one
  // that does not fit in 64 bits is refused.
  if ((Offset > 0 && base > std::numeric_limits<int64_t>::max() - Offset) ||
      (Offset < 0 && base < std::numeric_limits<int64_t>::min() - Offset))
    return -1;
  fPosition = base + Offset;
  return fPosition;
}

TMemoryStream32::~TMemoryStream32() {
  std::free(fMemory);
  fMemory = nullptr;
}

uint8_t* TMemoryStream32::Realloc(size_t& NewCapacity) {
  if (NewCapacity > kMaxMemoryStream) throw EStreamError(kOutOfMemory);
  // An exact fit is kept exact: SetSize to the current size trims the slack.
  if (NewCapacity > 0 && NewCapacity != fSize) NewCapacity = (NewCapacity + kMemoryDelta - 1) & ~(kMemoryDelta - 1);
  if (NewCapacity == fCapacity) return fMemory;
  if (NewCapacity == 0) {
    std::free(fMemory);
    return nullptr;
  }
  void* block = std::realloc(fMemory, NewCapacity);
  if (block == nullptr) throw EStreamError(kOutOfMemory);
  return static_cast<uint8_t*>(block);
}

void TMemoryStream32::SetCapacity(size_t NewCapacity) {
  fMemory = Realloc(NewCapacity);
  fCapacity = NewCapacity;
}

void TMemoryStream32::SetSize(int64_t NewSize) {
  if (NewSize < 0) throw EStreamError("Invalid memory stream size");
  if (static_cast<uint64_t>(NewSize) > kMaxMemoryStream) throw EStreamError(kOutOfMemory);
  const auto size = static_cast<size_t>(NewSize);
  const int64_t oldPosition = fPosition;
  SetCapacity(size);
  // Bytes that come into view are zero, not whatever the allocator left.
  if (size > fSize) std::memset(fMemory + fSize, 0, size - fSize);
  fSize = size;
  if (oldPosition > NewSize) fPosition = NewSize;
}

size_t TMemoryStream32::Write(const void* Buffer, size_t Count) {
  if (fPosition < 0 || Count == 0) return 0;
  const auto pos = static_cast<uint64_t>(fPosition);
  if (Count > kMaxMemoryStream || pos > kMaxMemoryStream - Count) throw EStreamError(kOutOfMemory);
  const auto start = static_cast<size_t>(pos);
  const size_t end = start + Count;
  if (end > fSize) {
    if (end > fCapacity) SetCapacity(end);
    // Writing past the end leaves a gap; it reads back as zeros.
    if (start > fSize) std::memset(fMemory + fSize, 0, start - fSize);
    fSize = end;
  }
  std::memcpy(fMemory + start, Buffer, Count);
  fPosition = static_cast<int64_t>(end);
  return Count;
}

void TMemoryStream32::Clear() {
  SetCapacity(0);
  fSize = 0;
  fPosition = 0;
}

void TMemoryStream32::LoadFromStream(TStream32& Source) {
  Source.SetPosition(0);
  const int64_t count = Source.GetSize();
  SetSize(count);
  if (count != 0) Source.ReadBuffer(fMemory, static_cast<size_t>(count));
}

void TMemoryStream32::LoadFromFile(const std::string& FileName) {
  TFileStream32 file(FileName, kModeReadDenyWrite);
  if (!file.Valid())
    throw EFOpenError("Cannot open file \"" + FileName + "\". " + os::ErrorText(os::LastError()));
  LoadFromStream(file);
}

void TMemoryStream32::SaveToStream(TStream32& Target) {
  if (fSize != 0) Target.WriteBuffer(fMemory, fSize);
}

void TMemoryStream32::SaveToFile(const std::string& FileName) {
  TFileStream32 file(FileName, kModeCreate);
  if (!file.Valid())
    throw EFOpenError("Cannot create file \"" + FileName + "\". " + os::ErrorText(os::LastError()));
  SaveToStream(file);
}

// ---- entry lists -------------------------------------------------------------

void TStreamFileList::AddItem(const TStreamHeader& InRec) {
  TStreamHeader item = InRec;
  // The record keeps a 255-byte name; cut there without splitting a character.
  if (item.FileName.size() > 255) {
    size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(item.FileName[cut]) & 0xC0u) == 0x80u) --cut;
    item.FileName.resize(cut);
  }
  FileList.push_back(std::move(item));
  ++FileCount;
}

uint32_t TStreamFileList::GetFileDate(size_t x) const { return std::max(FileList.at(x).Date, kEarliestDosDate); }

void TStreamFileList::ClearList() {
  FileList.clear();
  FileCount = 0;
}

void TDecompMemoryStream::ClearMemory() {
  ClearList();
  Clear();
}

// ---- TDecompTempStream -------------------------------------------------------

TDecompTempStream::TDecompTempStream(const std::string& TempDir) : THandleStream32(os::kInvalidHandle) {
  if (!TempDir.empty() && !os::DirectoryExists(TempDir)) {
    os::CriticalErrorsSilenced quiet;
    ForceDirectories(TempDir);
  }
  std::string dir = (!TempDir.empty() && os::DirectoryExists(TempDir)) ? TempDir : os::TempDirectory();
  if (!os::DirectoryExists(dir)) {
    os::CriticalErrorsSilenced quiet;
    ForceDirectories(dir);
  }
  tf_ = os::CreateUniqueTempFile(dir, "qvx");
  if (tf_.empty()) return;
  file_.Reset(os::CreateTruncate(CreateName(tf_)));
  if (!file_.Valid()) {
    // The name was reserved by creating the file; do not leave it behind.
    const uint32_t code = os::LastError();
    os::DeleteFile(tf_);
    os::SetLastError(code);
    return;
  }
  fHandle = file_.Get();
}

TDecompTempStream::~TDecompTempStream() {
  fHandle = os::kInvalidHandle;
  // A handle that would not close may still hold unwritten data; keep the file.
  if (file_.Valid() && file_.Reset()) os::DeleteFile(tf_);
}

// ---- TTempFileStream ---------------------------------------------------------

TTempFileStream::TTempFileStream(const std::string& FileName, uint16_t Mode, bool* SenderCancel,
                                 int64_t* SenderRemaining, TNotifyEvent SenderProgress)
    : TFileStream32(FileName, Mode), TempFileName(FileName) {
  CancelCallBackPtr = SenderCancel;
  pProgressPosition = SenderRemaining;
  TmpFileProgressProc = std::move(SenderProgress);
}

size_t TTempFileStream::Read(void* Buffer, size_t Count) {
  const size_t n = Valid() ? os::Read(fHandle, Buffer, Count) : 0;
  if (TmpFileProgressProc && pProgressPosition != nullptr && *pProgressPosition > 0) {
    *pProgressPosition -= static_cast<int64_t>(Count);
    TmpFileProgressProc(*this);
  }
  return n;
}

int64_t TTempFileStream::CopyFrom(TStream32& Source, int64_t Count) { return CopyInChunks(*this, Source, Count, true); }

}  // namespace vt
