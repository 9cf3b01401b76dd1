// vtunzip's command line, parsed into one plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtunzip {

// Print writes the entries' data to standard output (p, or x -c).
enum class Command { None, List, Test, Extract, Print };
enum class Overwrite { Ask, Always, Never };
// Which existing files x replaces: Freshen only those older than their entry,
// Update those and every file not there yet.
enum class Refresh { All, Freshen, Update };
enum class ListStyle { Plain, Verbose, Json };

struct Options {
  Command command = Command::None;
  std::string archive;                // "-": standard input
  std::vector<std::string> masks;     // as typed; "/" still "/"
  std::vector<std::string> excludes;  // as typed
  std::vector<std::string> namesFrom; // files of masks, one per line ("-": standard input)
  bool caseSensitive = false;
  // p and x -c: binary data goes to a terminal only when forced.
  bool force = false;
  Refresh refresh = Refresh::All;
  ListStyle listStyle = ListStyle::Plain;
  std::string extractDir;             // empty: the current folder
  bool hasPassword = false;
  std::string password;      // from -p
  std::string passwordFile;  // from --password-file
  bool junkPaths = false;
  bool quiet = false;
  Overwrite overwrite = Overwrite::Ask;
  uint32_t oemCodePage = 0;
  uint32_t ansiCodePage = 0;
  // Zip-bomb defences: overlapping entries and entries that write other than
  // their declared size are refused unless lifted; the limits are off at 0.
  bool allowOverlap = false;
  bool noSizeCheck = false;
  int64_t maxTotalSize = 0;
  int64_t maxRatio = 0;
  // Output: a file whose check fails is removed unless keepBroken; folder
  // links below DIR are refused unless keepDirectorySymlink; modes stored by
  // Unix hosts are restored unless noSamePermissions.
  bool keepBroken = false;
  bool keepDirectorySymlink = false;
  bool noSamePermissions = false;
  // Entries extracted or tested at once; 0: one per processor available.
  unsigned threads = 0;
  bool help = false;
  bool version = false;
};

constexpr int64_t kMaxThreads = 256;

struct ParsedCommandLine {
  Options options;
  std::string error;  // non-empty: bad usage, and the reason
};

// args excludes the program name. Options may come before or after the command
// and the archive; "--" ends them.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The full --help text.
std::string UsageText();

// A byte count as --max-total-size takes it: digits with an optional K, M or
// G (powers of 1024, either case). False for anything else, 0 or a count
// past what 64 bits hold.
bool ParseByteCount(const std::string& text, int64_t& out);

}  // namespace vtunzip
