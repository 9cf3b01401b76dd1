// POSIX console: termios for hidden input, sigaction for Ctrl-C.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terminal.h"

namespace vtunzip::term {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;
// While a hidden read runs, the settings to put back, also from a signal handler:
// a password prompt left without echo would leave the user's shell blind.
volatile std::sig_atomic_t g_echoOff = 0;
struct termios g_savedTermios {};

void RestoreEcho() noexcept {
  if (g_echoOff != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
    g_echoOff = 0;
  }
}

void OnInterrupt(int sig) noexcept {
  RestoreEcho();
  if (sig == SIGINT && g_interrupted == 0) {
    // First Ctrl-C: ask the run to stop between blocks so the engine reports
    // and closes what it has open.
    g_interrupted = 1;
    return;
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void Install(int sig) {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocked terminal read must return so a prompt can give up.
  sa.sa_flags = 0;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void Init() {
  Install(SIGINT);
  Install(SIGTERM);
  Install(SIGHUP);
}

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
void PrepareStdoutForData() {}
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int StderrColumns() {
  struct winsize ws {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

ReadResult ReadLine(const std::string& prompt, std::string& line, bool hidden) {
  line.clear();
  if (hidden && ::tcgetattr(STDIN_FILENO, &g_savedTermios) == 0) {
    struct termios quiet = g_savedTermios;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    g_echoOff = 1;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) g_echoOff = 0;
  }
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  ReadResult result = ReadResult::Line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) {
      if (c == '\n') break;
      line.push_back(c);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (g_interrupted != 0) {
        result = ReadResult::Interrupted;
        break;
      }
      continue;
    }
    result = line.empty() ? ReadResult::EndOfInput : ReadResult::Line;
    break;
  }
  if (hidden) {
    RestoreEcho();
    std::fputc('\n', stderr);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return result;
}

bool InterruptRequested() { return g_interrupted != 0; }

StdinSpool::~StdinSpool() {
  if (fd_ >= 0) ::close(fd_);
}

bool StdinSpool::Fill(const std::function<void(int64_t)>& progress, std::string& error) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vtunzip-stdin-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp makes the file 0600 and O_EXCL: nobody else can have it or swap it.
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) {
    error = "cannot make a temporary file in " + pattern.substr(0, pattern.rfind('/')) + " (" + std::strerror(errno) +
            "; TMPDIR sets the folder)";
    return false;
  }
  ::unlink(name.data());
  // The engine opens the archive by name; the descriptor's own name reaches
  // the unlinked file.
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) path_ = "/dev/fd/" + std::to_string(fd_);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR && g_interrupted == 0) continue;
      error = g_interrupted != 0 ? std::string("stopped while reading standard input")
                                 : std::string("cannot read standard input (") + std::strerror(errno) + ")";
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(fd_, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR && g_interrupted == 0) continue;
      if (put <= 0) {
        error = std::string("cannot keep standard input in a temporary file (") +
                (put < 0 ? std::strerror(errno) : "nothing written") + "; TMPDIR sets the folder)";
        return false;
      }
      done += put;
    }
    size_ += got;
    if (progress) progress(size_);
  }
  return true;
}

}  // namespace vtunzip::term
