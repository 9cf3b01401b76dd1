// The toolkit's errors. Their messages are what the default error handling shows, so they
// are written for the user; the texts live in the string table of the setup file.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tk {

class EToolkitError : public std::runtime_error {
 public:
  explicit EToolkitError(const std::string& message, unsigned long systemError = 0)
      : std::runtime_error(message), SystemError(systemError) {}
  // The GetLastError code behind the error, 0 when it has none: callers word the common
  // causes (access denied, disk full) in the user's language from it.
  unsigned long SystemError;
};

class EResNotFound : public EToolkitError {
 public:
  explicit EResNotFound(std::string_view resourceName);
};

class EFCreateError : public EToolkitError {
 public:
  // systemError is the GetLastError code of the failed creation.
  EFCreateError(std::string_view fileName, unsigned long systemError);
};

class EIniFileException : public EToolkitError {
 public:
  EIniFileException(std::string_view fileName, unsigned long systemError);
};

class ERegistryException : public EToolkitError {
 public:
  using EToolkitError::EToolkitError;
};

// A COM object could not be made or lacks an interface the caller needs.
class EOleError : public EToolkitError {
 public:
  explicit EOleError(long result);
  long Result;
};

// A file-system operation the caller cannot do without failed (a folder that cannot be
// created). systemError is the GetLastError code.
class EInOutError : public EToolkitError {
 public:
  EInOutError(std::string_view path, unsigned long systemError);
};

// The GetLastError code behind any error, 0 when it is not the toolkit's or has none.
unsigned long SystemErrorOf(const std::exception& error) noexcept;

// The error's class name as one-line reports show it ("ERegistryException"); "Exception"
// for errors that are not the toolkit's own.
std::string ErrorClassName(const std::exception& error);

// A string-table text of the setup file with every %s replaced, in order, by the arguments.
std::string FormatResourceString(unsigned id, std::initializer_list<std::string_view> args);

// Windows' own wording for a system error code, without the trailing line break.
std::string SystemErrorMessage(unsigned long code);

}  // namespace tk
