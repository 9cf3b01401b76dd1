// What vtunzip needs from the console: whether a person is there, how wide the
// screen is, line input with and without echo, and Ctrl-C turned into a polite
// cancel request. One implementation per platform (terminal_posix.cpp,
// terminal_win32.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vtunzip::term {

// Called once at start-up: console output as UTF-8 on Windows, interrupt handling.
void Init();

// The process arguments as UTF-8 (Windows hands them over as UTF-16).
#ifdef _WIN32
std::vector<std::string> ArgumentsUtf8(int argc, wchar_t** argv);
#endif

bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();
// Standard output carries entry data from here on: no newline translation.
void PrepareStdoutForData();
// Columns of the terminal behind stderr; 80 when it cannot be told.
int StderrColumns();

enum class ReadResult { Line, EndOfInput, Interrupted };
// Shows `prompt` on stderr and reads one line from the terminal (UTF-8,
// without the line end). With `hidden` nothing typed is echoed; echo goes off
// before the prompt appears, so nothing typed in answer to it is ever shown.
ReadResult ReadLine(const std::string& prompt, std::string& line, bool hidden);

// Set by the first Ctrl-C (the second one ends the process the usual way).
bool InterruptRequested();

// Standard input kept in a temporary file in TMPDIR (the system's temporary
// folder on Windows), for an archive piped in: its entries can only be found
// from its end. On POSIX the file is unlinked as soon as it is made, so it is
// gone with the process however that ends; on Windows it is removed when the
// spool ends.
class StdinSpool {
 public:
  StdinSpool() = default;
  StdinSpool(const StdinSpool&) = delete;
  StdinSpool& operator=(const StdinSpool&) = delete;
  ~StdinSpool();

  // Copies standard input to its end; `progress` hears the bytes kept so far
  // now and then. False, with the reason in `error`, when the temporary file
  // cannot be made or written, reading fails, or Ctrl-C stops it.
  bool Fill(const std::function<void(int64_t)>& progress, std::string& error);
  // A path the file opens by while the spool lives.
  const std::string& Path() const { return path_; }
  int64_t Size() const { return size_; }

 private:
  std::string path_;
  int64_t size_ = 0;
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE, while the spool is written
  std::wstring wide_;       // the file, removed when the spool ends
#else
  int fd_ = -1;
#endif
};

}  // namespace vtunzip::term
