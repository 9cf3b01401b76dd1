// vtunzip: list, test and extract ZIP archives with the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zip_common.h"

namespace vtunzip {

enum ExitCode : int { kExitOk = 0, kExitEntriesFailed = 1, kExitArchiveUnreadable = 2, kExitUsage = 3 };

// Runs the whole program on the arguments (program name excluded) and returns
// the exit status.
int Main(const std::vector<std::string>& args);

// Engine form to what a person reads: "/" separators, and on POSIX a
// backslash that is part of a name shown as the backslash it is.
std::string Slashes(std::string enginePath);

// Listing helpers.
std::string FormatDosDateTime(uint32_t dosDateTime);  // "YYYY-MM-DD HH:MM"
std::string FormatRatio(uint64_t packed, uint64_t unpacked);  // space saved, "-5%" when it grew
const char* EncryptionName(vt::TEncryptionMethod method);

}  // namespace vtunzip
