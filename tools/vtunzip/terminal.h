// What vtunzip needs from the console: whether a person is there, how wide the
// screen is, line input with and without echo, and Ctrl-C turned into a polite
// cancel request. One implementation per platform (terminal_posix.cpp,
// terminal_win32.cpp).
#pragma once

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
bool StderrIsTerminal();
// Columns of the terminal behind stderr; 80 when it cannot be told.
int StderrColumns();

enum class ReadResult { Line, EndOfInput, Interrupted };
// Shows `prompt` on stderr and reads one line from the terminal (UTF-8,
// without the line end). With `hidden` nothing typed is echoed; echo goes off
// before the prompt appears, so nothing typed in answer to it is ever shown.
ReadResult ReadLine(const std::string& prompt, std::string& line, bool hidden);

// Set by the first Ctrl-C (the second one ends the process the usual way).
bool InterruptRequested();

}  // namespace vtunzip::term
