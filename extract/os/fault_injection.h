// A seam for tests: lets a test make the OS layer's file calls fail the way a
// full disk, a folder the user may not write to or a failing medium makes them
// fail, without such a disk. It exists only where VT_FAULT_INJECTION is
// defined, which the build sets for the fault tests' own copy of the engine
// (vtextract_faults); the shipped engine and vtunzip have no trace of it.
// Only the POSIX side of the layer (os_posix.cpp) consults it.
#pragma once

#ifndef VT_FAULT_INJECTION
#error "os/fault_injection.h belongs to the fault-injection test build only"
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "os.h"

namespace vt::os::fault {

enum class Call : uint8_t {
  Create,           // CreateTruncate, and the probe file of CreateUniqueTempFile
  OpenExisting,     // OpenExisting
  CreateDirectory,  // CreateDirectory
  Read,             // Read
  Write,            // Write, once per call of the layer (before its retries)
  Close,            // CloseHandle: the handle is closed first, then the verdict applies
  // OutputFolder::CreateOutputFile, between its look at what stands at the name and
  // the open that follows: a test swaps a link in here to see it refused.
  OutputSwap,
};

struct Request {
  Call call;
  std::string path;      // as the system gets it, for the calls that take a path; empty otherwise
  NativeHandle handle;   // for Read, Write and Close; kInvalidHandle otherwise
  size_t count;          // bytes asked for by Read and Write
};

struct Verdict {
  // 0 lets the call through. Otherwise the system error code the call fails
  // with (errno values: ENOSPC, EACCES, EIO, ...).
  uint32_t error = 0;
  // For Read and Write with an error: the bytes that still move before the
  // failure (a write that fills the disk is short, not empty).
  size_t moved = 0;
};

using Injector = std::function<Verdict(const Request&)>;

// Installs the injector for every thread (nullptr removes it). Not for use
// while another thread is inside the OS layer.
void SetInjector(Injector injector);

// Removes the injector when it goes out of scope.
class ScopedInjector {
 public:
  explicit ScopedInjector(Injector injector) { SetInjector(std::move(injector)); }
  ~ScopedInjector() { SetInjector(nullptr); }
  ScopedInjector(const ScopedInjector&) = delete;
  ScopedInjector& operator=(const ScopedInjector&) = delete;
};

// A drive for sets spanned over removable disks, which no test machine has:
// DriveOf answers with what the fake returns (nullptr removes it, and
// DriveOf answers as the system would).
using DriveFake = std::function<DriveInfo(const std::string& path)>;
void SetDriveFake(DriveFake fake);

}  // namespace vt::os::fault
