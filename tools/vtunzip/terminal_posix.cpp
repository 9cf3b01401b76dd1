// POSIX console: termios for hidden input, sigaction for Ctrl-C.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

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

}  // namespace vtunzip::term
