// Numbered engine errors. A failure reaches the caller as a number (the string
// identifier of its message) through the component's error event; some are also
// raised as E_RAISE, which never leaves an extraction call.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vt {

// The codes extraction reports. The message table holds many more (archive
// writing and other formats use them); ErrorMessage knows them all.
namespace err {
constexpr int32_t kUnableToReadFileList = 25104;
constexpr int32_t kFileIsDirectory = 25110;
constexpr int32_t kBadLocalHeaderOffset = 25115;
constexpr int32_t kBadBlock = 25116;
constexpr int32_t kWriteError = 25136;
constexpr int32_t kUnsupportedOverwriteAttr = 25137;
constexpr int32_t kCloseError = 25142;
constexpr int32_t kCorruptInput = 25146;
constexpr int32_t kCreateDirError = 25150;
constexpr int32_t kCrcError = 25151;
constexpr int32_t kInvalidDirectory = 25158;
constexpr int32_t kDiskFull = 25160;
constexpr int32_t kNotAccessible = 25170;
constexpr int32_t kUnexpectedEnd = 25176;
constexpr int32_t kFileNotFound = 25192;
constexpr int32_t kFileSizeDifferent = 25193;
constexpr int32_t kOpenError = 25215;
constexpr int32_t kReadError = 25216;
constexpr int32_t kCreateFileError = 25217;
// What the layout of an archive's entries and their declared sizes can get
// wrong; each has its own message, so that a report names the real fault.
constexpr int32_t kDataIntoDirectory = 25220;
constexpr int32_t kSharedData = 25221;
constexpr int32_t kDataPastEnd = 25222;
constexpr int32_t kImpossibleSize = 25223;
// A central directory that breaks off, runs past itself or holds another
// number of records than its end record counts.
constexpr int32_t kDamagedDirectory = 25224;
// An archive of a kind the engine recognises but does not extract.
constexpr int32_t kUnsupportedArchiveType = 25234;
// A stored name that would leave the extraction folder, or that no file
// system can hold.
constexpr int32_t kInvalidFileName = 25235;
constexpr int32_t kInconsistentLocalHeader = 25239;
constexpr int32_t kNoMemoryStream = 25248;
constexpr int32_t kMaxFileSizeExceeded = 25250;
constexpr int32_t kNoFileStream = 25251;
constexpr int32_t kAccessPermissions = 25279;
constexpr int32_t kRegistryPermissions = 25280;
constexpr int32_t kEventNotAssigned = 25281;
constexpr int32_t kStackOverflow = 25305;
constexpr int32_t kUnsupportedMethod = 25326;
constexpr int32_t kUnsupportedEncryption = 25327;
constexpr int32_t kUserCanceled = 25361;
constexpr int32_t kInvalidPassword = 25717;
}  // namespace err

// The message of a code; "" for a number outside the table.
const char* ErrorMessage(int32_t code) noexcept;

// The engine's exception: its message is the text of the code it was made with.
class E_RAISE : public std::runtime_error {
 public:
  explicit E_RAISE(int32_t code) : std::runtime_error(ErrorMessage(code)), Code(code) {}
  int32_t Code;
};

}  // namespace vt
