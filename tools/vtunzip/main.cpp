// vtunzip's entry point. Windows hands the arguments over as UTF-16 (wmain,
// -municode); everything past this file works in UTF-8.
#include <string>
#include <vector>

#include "app.h"
#include "terminal.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args = vtunzip::term::ArgumentsUtf8(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return vtunzip::Main(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return vtunzip::Main(args);
}
#endif
