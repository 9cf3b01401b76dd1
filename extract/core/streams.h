// The engine's stream family. Every byte the engine reads from an archive or
// writes to a target goes through one of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "os.h"

namespace vt {

// The stream errors the engine raises or absorbs.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
// An operating-system call failed (a truncation, for example).
class EOSError : public std::runtime_error {
 public:
  EOSError(uint32_t code, const std::string& what) : std::runtime_error(what), Code(code) {}
  uint32_t Code;
};

using os::SeekOrigin;
class TStream32;
using TNotifyEvent = std::function<void(TStream32& Sender)>;

// File-open modes: kModeCreate creates; any other value opens an existing file
// with access (mode & 3: 0 read, 1 write, 2 read/write) and sharing
// ((mode & 0xF0) >> 4: 0/1 none, 2 others may read, 3 others may write, 4 all).
constexpr uint16_t kModeCreate = 0xFF00;
constexpr uint16_t kModeReadDenyWrite = 0x20;  // the archive
constexpr uint16_t kModeReadShareAll = 0x40;   // classifying an archive
constexpr uint16_t kModeReadWrite = 0x02;      // reopening an output file

// Largest chunk CopyFrom moves at once.
constexpr size_t kCopyChunk = 0x20000;

class TStream32 {
 public:
  TStream32() = default;
  TStream32(const TStream32&) = delete;
  TStream32& operator=(const TStream32&) = delete;
  virtual ~TStream32() = default;

  virtual int64_t GetSize();
  virtual void SetSize(int64_t NewSize);
  // Reads up to Count bytes; returns how many came.
  virtual size_t Read(void* Buffer, size_t Count) = 0;
  // Writes up to Count bytes; returns how many went.
  virtual size_t Write(const void* Buffer, size_t Count) = 0;
  // Returns the new position (or -1 when the seek failed).
  virtual int64_t Seek(int64_t Offset, SeekOrigin Origin) = 0;
  // Copies Count bytes (all of Source from its start when Count is 0) in chunks,
  // pumping the host's message queue and testing the cancel flag before each and
  // notifying progress after each. Returns the bytes copied; a cancel stops early.
  virtual int64_t CopyFrom(TStream32& Source, int64_t Count);

  int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t Pos) { Seek(Pos, SeekOrigin::Begin); }
  // Whole-buffer forms: a short transfer raises EReadError / EWriteError.
  void ReadBuffer(void* Buffer, size_t Count);
  void WriteBuffer(const void* Buffer, size_t Count);
  void NotifyProgress() {
    if (fOnProgress) fOnProgress(*this);
  }

  TNotifyEvent fProgressCallBackProc;
  bool* pCancel = nullptr;
  TNotifyEvent fOnProgress;
  bool* CancelCallBackPtr = nullptr;
  int64_t* pProgressPosition = nullptr;
  TNotifyEvent TmpFileProgressProc;
  // The host's message pump, called before each CopyFrom chunk when set.
  std::function<void()> ProcessMessages;

  // The system's code of the last read that failed, not merely ended; 0 while
  // none did. A failing medium otherwise looks like data that ends early,
  // and the entry loop must say which it was. Streams over files set it.
  uint32_t ReadFailure = 0;
};

// A stream over a handle it does not own.
class THandleStream32 : public TStream32 {
 public:
  explicit THandleStream32(os::NativeHandle AHandle);
  ~THandleStream32() override;

  int64_t GetSize() override;
  void SetSize(int64_t NewSize) override;
  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void* Buffer, size_t Count) override;
  int64_t Seek(int64_t Offset, SeekOrigin Origin) override;

  os::NativeHandle Handle() const { return fHandle; }
  bool Valid() const { return fHandle != os::kInvalidHandle; }

 protected:
  os::NativeHandle fHandle;
};

// A file stream that owns its handle. A failed open leaves an invalid handle and
// raises nothing; callers test Valid().
class TFileStream32 : public THandleStream32 {
 public:
  TFileStream32(const std::string& aFileName, uint16_t Mode);
  ~TFileStream32() override;
  // The name actually handed to the system (with "\\?\" for created files).
  const std::string& OpenedName() const { return opened_name_; }

 private:
  std::string opened_name_;
  os::File file_;
};

// A read-only file stream that keeps a few recently read blocks of the file.
// The archive is read this way: its records come in many small pieces (a
// directory record, a local header, a name, a small entry's data), and one
// system call per piece is where extracting many small entries spent its time.
// Reads of a block or more go straight to the file; a write or a resize drops
// what is kept and goes straight through. Memory: kBlocks * kBlockSize bytes.
class TCachedFileStream32 : public TFileStream32 {
 public:
  static constexpr size_t kBlockSize = 16384;
  static constexpr size_t kBlocks = 4;

  TCachedFileStream32(const std::string& aFileName, uint16_t Mode);
  void SetSize(int64_t NewSize) override;
  size_t Read(void* Buffer, size_t Count) override;
  size_t Write(const void* Buffer, size_t Count) override;
  int64_t Seek(int64_t Offset, SeekOrigin Origin) override;

 private:
  struct TBlock {
    int64_t Start = -1;  // file offset of the block's first byte; -1 when empty
    size_t Size = 0;
    uint64_t LastUse = 0;
  };
  // Reads at a file offset, seeking the handle only when it stands elsewhere.
  size_t ReadAt(int64_t at, void* buffer, size_t count);
  // Puts the handle where the stream stands, for a write or a resize.
  bool SyncHandle();
  void DropBlocks();

  std::vector<uint8_t> data_;  // kBlocks blocks, allocated on first use
  TBlock blocks_[kBlocks];
  uint64_t clock_ = 0;
  int64_t pos_ = 0;     // the stream's position
  int64_t osPos_ = 0;   // the handle's position; -1 when not known
};

class TCustomMemoryStream32 : public TStream32 {
 public:
  size_t Read(void* Buffer, size_t Count) override;
  int64_t Seek(int64_t Offset, SeekOrigin Origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(fSize); }
  const uint8_t* Memory() const { return fMemory; }

 protected:
  void SetPointer(uint8_t* Ptr, size_t Size) {
    fMemory = Ptr;
    fSize = Size;
  }
  uint8_t* fMemory = nullptr;
  size_t fSize = 0;
  int64_t fPosition = 0;
};

// A growable memory stream; capacity grows in 8 KiB steps.
class TMemoryStream32 : public TCustomMemoryStream32 {
 public:
  ~TMemoryStream32() override;
  void SetSize(int64_t NewSize) override;
  size_t Write(const void* Buffer, size_t Count) override;
  void Clear();
  void LoadFromStream(TStream32& Source);
  void LoadFromFile(const std::string& FileName);
  void SaveToStream(TStream32& Target);
  void SaveToFile(const std::string& FileName);
  uint8_t* Memory() { return fMemory; }

 protected:
  // Rounds NewCapacity to the growth step and returns the block resized to it.
  virtual uint8_t* Realloc(size_t& NewCapacity);
  void SetCapacity(size_t NewCapacity);
  size_t fCapacity = 0;
};

// What one extracted entry occupies inside a memory or temporary-file target.
struct TStreamHeader {
  uint32_t Date = 0;
  uint32_t Attr = 0;
  int64_t Size = 0;
  int64_t Offset = 0;
  std::string FileName;  // at most 255 bytes, as the record stores it
};

// DOS form of 1980-01-01 00:01, the earliest date a listed entry reports.
constexpr uint32_t kEarliestDosDate = 0x00210020;

// The list of entries written into a memory or temporary-file target.
class TStreamFileList {
 public:
  void AddItem(const TStreamHeader& InRec);
  int64_t GetFileOffset(size_t x) const { return FileList.at(x).Offset; }
  int64_t GetFileSize(size_t x) const { return FileList.at(x).Size; }
  const std::string& GetFileName(size_t x) const { return FileList.at(x).FileName; }
  uint32_t GetFileDate(size_t x) const;
  void ClearList();

  uint32_t FileCount = 0;
  std::vector<TStreamHeader> FileList;
};

// Target of extraction to memory.
class TDecompMemoryStream : public TMemoryStream32, public TStreamFileList {
 public:
  void ClearMemory();
};

// Target of extraction to a temporary file, deleted when the stream goes.
class TDecompTempStream : public THandleStream32, public TStreamFileList {
 public:
  explicit TDecompTempStream(const std::string& TempDir);
  ~TDecompTempStream() override;
  const std::string& TF() const { return tf_; }

 private:
  std::string tf_;
  os::File file_;
};

// Opens the next volume of a split archive (read modes only). Its CopyFrom
// reads what Source gives, stops at the first empty read and reports Count.
class TTempFileStream : public TFileStream32 {
 public:
  TTempFileStream(const std::string& FileName, uint16_t Mode, bool* SenderCancel,
                  int64_t* SenderRemaining, TNotifyEvent SenderProgress);
  size_t Read(void* Buffer, size_t Count) override;
  int64_t CopyFrom(TStream32& Source, int64_t Count) override;

  std::string TempFileName;
  bool fAutoDelete = false;
};

}  // namespace vt
