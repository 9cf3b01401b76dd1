#include "options.h"

#include <charconv>
#include <limits>

#include "codepage.h"

namespace vtunzip {
namespace {

bool ParseCodePage(const std::string& text, uint32_t& out) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value == 0 || value > 65535) return false;
  // An unknown code page would silently turn every non-UTF-8 name into "".
  if (vt::os::CodePageToUtf8("A", value).empty()) return false;
  out = value;
  return true;
}

bool ParsePositive(const std::string& text, int64_t& out) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value <= 0) return false;
  out = value;
  return true;
}

bool CommandFromWord(const std::string& word, Command& out) {
  if (word == "l" || word == "list") out = Command::List;
  else if (word == "t" || word == "test") out = Command::Test;
  else if (word == "x" || word == "extract") out = Command::Extract;
  else if (word == "p" || word == "print") out = Command::Print;
  else return false;
  return true;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine r;
  Options& o = r.options;
  std::vector<std::string> positional;
  // Which of the options that only make sense for some commands were used,
  // so a mistyped command line is refused instead of half obeyed.
  std::vector<std::string> extractOnly;
  std::vector<std::string> notForListing;
  std::vector<std::string> listOnly;
  std::vector<std::string> printOnly;
  std::string toStdout;  // how -c was typed, when it was
  bool sawOverwrite = false, sawNever = false;
  bool sawFreshen = false, sawUpdate = false;

  auto fail = [&r](std::string why) {
    r.error = std::move(why);
    return r;
  };

  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a.compare(0, 2, "--") == 0) {
      std::string name = a.substr(2);
      std::string value;
      bool hasValue = false;
      if (const size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.erase(eq);
        hasValue = true;
      }
      const bool takesValue = name == "password-file" || name == "max-total-size" || name == "max-ratio" ||
                              name == "threads" || name == "names-from"
#ifndef _WIN32
                              || name == "oem-codepage" || name == "ansi-codepage"
#endif
          ;
      if (name == "help" || name == "version") {
        if (hasValue) return fail("option --" + name + " takes no value");
        (name == "help" ? o.help : o.version) = true;
        continue;
      }
      if (name == "allow-overlap" || name == "no-size-check") {
        if (hasValue) return fail("option --" + name + " takes no value");
        (name == "allow-overlap" ? o.allowOverlap : o.noSizeCheck) = true;
        notForListing.push_back("--" + name);
        continue;
      }
      if (name == "keep-broken" || name == "keep-directory-symlink" || name == "no-same-permissions") {
        if (hasValue) return fail("option --" + name + " takes no value");
        (name == "keep-broken" ? o.keepBroken
                               : name == "keep-directory-symlink" ? o.keepDirectorySymlink : o.noSamePermissions) = true;
        extractOnly.push_back("--" + name);
        continue;
      }
      if (name == "to-stdout" || name == "force" || name == "freshen" || name == "update" || name == "verbose" ||
          name == "json" || name == "case-sensitive") {
        if (hasValue) return fail("option --" + name + " takes no value");
        const std::string typed = "--" + name;
        if (name == "to-stdout") {
          toStdout = typed;
        } else if (name == "force") {
          o.force = true;
          printOnly.push_back(typed);
        } else if (name == "freshen" || name == "update") {
          (name == "freshen" ? sawFreshen : sawUpdate) = true;
          o.refresh = name == "freshen" ? Refresh::Freshen : Refresh::Update;
          extractOnly.push_back(typed);
        } else if (name == "verbose" || name == "json") {
          if (o.listStyle != ListStyle::Plain && o.listStyle != (name == "json" ? ListStyle::Json : ListStyle::Verbose))
            return fail("options -v and --json exclude each other");
          o.listStyle = name == "json" ? ListStyle::Json : ListStyle::Verbose;
          listOnly.push_back(typed);
        } else {
          o.caseSensitive = true;
          notForListing.push_back(typed);
        }
        continue;
      }
      if (!takesValue) return fail("unknown option --" + name);
      if (!hasValue) {
        if (i + 1 >= args.size()) return fail("option --" + name + " needs a value");
        value = args[++i];
      }
      if (name == "password-file") {
        if (value.empty()) return fail("option --password-file needs a file name");
        o.passwordFile = value;
        notForListing.push_back("--password-file");
      } else if (name == "max-total-size") {
        if (!ParseByteCount(value, o.maxTotalSize))
          return fail("option --max-total-size: '" + value + "' is no size (a number, optionally with K, M or G)");
        notForListing.push_back("--max-total-size");
      } else if (name == "max-ratio") {
        if (!ParsePositive(value, o.maxRatio)) return fail("option --max-ratio: '" + value + "' is no whole number above 0");
        notForListing.push_back("--max-ratio");
      } else if (name == "names-from") {
        if (value.empty()) return fail("option --names-from needs a file name");
        o.namesFrom.push_back(value);
        notForListing.push_back("--names-from");
      } else if (name == "threads") {
        int64_t threads = 0;
        if (!ParsePositive(value, threads) || threads > kMaxThreads)
          return fail("option --threads: '" + value + "' is no whole number from 1 to " + std::to_string(kMaxThreads));
        o.threads = static_cast<unsigned>(threads);
        notForListing.push_back("--threads");
      } else {
        uint32_t& target = name == "oem-codepage" ? o.oemCodePage : o.ansiCodePage;
        if (!ParseCodePage(value, target)) return fail("option --" + name + ": unknown code page '" + value + "'");
      }
      continue;
    }
    // A cluster of short options: flags, then at most one option that takes
    // the rest of the word or the next argument as its value.
    for (size_t k = 1; k < a.size(); ++k) {
      const char c = a[k];
      const std::string flag = std::string("-") + c;
      switch (c) {
        case 'h': o.help = true; continue;
        case 'q': o.quiet = true; continue;
        case 'j': o.junkPaths = true; extractOnly.push_back(flag); continue;
        case 'o': sawOverwrite = true; o.overwrite = Overwrite::Always; extractOnly.push_back(flag); continue;
        case 'n': sawNever = true; o.overwrite = Overwrite::Never; extractOnly.push_back(flag); continue;
        case 'c': toStdout = flag; continue;
        case 'f': sawFreshen = true; o.refresh = Refresh::Freshen; extractOnly.push_back(flag); continue;
        case 'u': sawUpdate = true; o.refresh = Refresh::Update; extractOnly.push_back(flag); continue;
        case 'C': o.caseSensitive = true; notForListing.push_back(flag); continue;
        case 'v':
          if (o.listStyle == ListStyle::Json) return fail("options -v and --json exclude each other");
          o.listStyle = ListStyle::Verbose;
          listOnly.push_back(flag);
          continue;
        case 'd': case 'p': case 'x': case '@': break;
        default: return fail("unknown option " + flag);
      }
      std::string value;
      if (k + 1 < a.size()) {
        value = a.substr(k + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return fail("option " + flag + " needs a value");
      }
      if (c == 'd') {
        if (value.empty()) return fail("option -d needs a folder");
        o.extractDir = value;
        extractOnly.push_back(flag);
      } else if (c == 'p') {
        if (value.empty()) return fail("option -p needs a non-empty password");
        o.hasPassword = true;
        o.password = value;
        notForListing.push_back(flag);
      } else if (c == '@') {
        if (value.empty()) return fail("option -@ needs a file name");
        o.namesFrom.push_back(value);
        notForListing.push_back(flag);
      } else {
        if (value.empty()) return fail("option -x needs a mask");
        o.excludes.push_back(value);
        notForListing.push_back(flag);
      }
      break;
    }
  }
  if (o.help || o.version) return r;
  if (positional.empty()) return fail("no command given (l, t, x or p)");
  if (!CommandFromWord(positional[0], o.command)) return fail("unknown command '" + positional[0] + "'");
  if (positional.size() < 2) return fail("no archive given");
  o.archive = positional[1];
  o.masks.assign(positional.begin() + 2, positional.end());

  if (sawOverwrite && sawNever) return fail("options -o and -n exclude each other");
  if (sawFreshen && sawUpdate) return fail("options -f and -u exclude each other");
  if (sawNever && (sawFreshen || sawUpdate)) return fail("options -n and -" + std::string(sawFreshen ? "f" : "u") +
                                                         " exclude each other");
  // x -c is p: what only writing files needs does not apply to it.
  if (!toStdout.empty()) {
    if (o.command != Command::Extract) return fail("option " + toStdout + " applies to x only");
    if (!extractOnly.empty()) return fail("option " + extractOnly.front() + " does not apply to x " + toStdout);
    o.command = Command::Print;
  }
  if (o.command == Command::Print && !extractOnly.empty())
    return fail("option " + extractOnly.front() + " does not apply to p");
  if (o.command != Command::Print && !printOnly.empty())
    return fail("option " + printOnly.front() + " applies to p and x -c only");
  if (o.command != Command::List && !listOnly.empty()) return fail("option " + listOnly.front() + " applies to l only");
  if (o.archive == "-")
    for (const std::string& file : o.namesFrom)
      if (file == "-") return fail("standard input cannot bring both the archive and the names (-@ -)");
  if (o.hasPassword && !o.passwordFile.empty()) return fail("options -p and --password-file exclude each other");
  if (o.command != Command::Extract && o.command != Command::Print && !extractOnly.empty())
    return fail("option " + extractOnly.front() + " applies to x only");
  if (o.command == Command::List) {
    if (!notForListing.empty()) return fail("option " + notForListing.front() + " does not apply to l");
    if (!o.masks.empty()) return fail("l lists the whole archive; it takes no masks");
  }
  return r;
}

std::string UsageText() {
  return R"(Usage: vtunzip COMMAND [OPTIONS] ARCHIVE [MASK...]

Commands:
  l ARCHIVE             list the entries: unpacked and packed size, ratio (space
                        saved), method, date and time, CRC-32, encryption, name
  t ARCHIVE [MASK...]   test: decode every entry (or those matching the masks)
                        without writing anything, and check its CRC-32
  x ARCHIVE [MASK...]   extract every entry, or those matching the masks
                        (default "*.*", which also matches names without a dot)
  p ARCHIVE [MASK...]   print: write the data of the entries to standard
                        output, one after the other in the archive's order
                        (for pipes); messages go to standard error

ARCHIVE "-" reads the archive from standard input: it is kept in a temporary
file (in TMPDIR, removed at once) until the run ends, as the entries can only
be found from its end.

Options:
  -d DIR                extract into DIR (created when missing; default: the
                        current folder)
  -p PASSWORD           password for encrypted entries (visible to other users
                        of this computer; prefer --password-file)
  --password-file FILE  read the password from the first line of FILE
  -x MASK               leave out entries matching MASK (repeatable)
  -j                    junk paths: put every file directly into DIR
  -o                    overwrite existing files without asking
  -n                    never overwrite existing files
  -f, --freshen         x: replace only files that exist and are older than
                        their entry (dates within the 2 seconds stored dates
                        step count as equal); extract nothing new
  -u, --update          x: as -f, and extract entries whose file is missing
                        (-f and -u replace without asking)
  -c, --to-stdout       x: write to standard output, as p does
  --force               p, x -c: write binary data to a terminal too (by
                        default an entry that is not text stops the run there)
  -@ FILE, --names-from FILE
                        t, x, p: masks from FILE, one per line (empty lines
                        left out; "-": standard input); adds to the MASKs
  -C, --case-sensitive  masks (and -x masks) match only names in the same case
  -v, --verbose         l: every field of every entry: versions, host, modes
                        and attributes, flags, offsets, comment, extra fields
  --json                l: one JSON document with the same fields, the
                        archive's comment and totals, for scripts
  -q                    quiet: only errors are printed, and no comment
  --keep-broken         keep a file whose CRC-32 or AES check failed (by
                        default each file is written under a temporary name
                        and gets its own name only once it checked out)
  --keep-directory-symlink
                        follow symbolic links to folders that stand below DIR
                        (by default an entry whose path goes through one
                        fails, and nothing is written through it)
)"
#ifndef _WIN32
         R"(  --no-same-permissions ignore the permission bits stored by Unix hosts
                        (by default files and folders get them, less the
                        umask; setuid, setgid and sticky bits are never set)
)"
#endif
#ifndef _WIN32
         R"(  --oem-codepage N      code page of names that are not UTF-8 and come from an
                        MS-DOS host, and of a password's first code-page form
                        (default 437; 866 under a Russian locale)
  --ansi-codepage N     code page of such names from other hosts, and of a
                        password's second code-page form (default 1252 or 1251)
)"
#endif
         R"(  --threads N           extract or test N entries at once (default: one per
                        processor available, and one in all when the entries
                        are a few KiB each; 1 works through them in turn).
                        The output is the same: one line per entry, in the
                        archive's order, and the same messages and status
  -h, --help            this text
  --version             the program's version

Zip bombs (t, x and p):
  --max-total-size SIZE stop once the entries have written SIZE bytes in all;
                        K, M and G multiply by 1024, 1024^2 and 1024^3
                        (default: no limit)
  --max-ratio N         stop an entry that expands to more than N times its
                        compressed size (default: no limit)
  --allow-overlap       extract entries whose compressed data overlaps, or
                        runs into the central directory or past the end of
                        the file (by default such an archive is refused
                        before anything is written: one stream would come out
                        many times over, or the sizes are wrong)
  --no-size-check       let entries write other than their declared size (by
                        default an entry that goes past it is stopped there,
                        one that ends short of it fails, and one that declares
                        more than its data could ever make is not read)

Masks use * (any run of characters, "/" included), ? (one character) and
[...] (a set); they are matched case-insensitively unless -C is given. A mask
without a folder part is matched against the file name in every folder.
Options may also follow the archive; "--" ends the options.

The archive's comment, when it has one, is printed before a listing, a test
or an extraction (not with -q, and never by p), control characters as "?".

ARCHIVE may be any volume of a split set (name.z01, name.z02, ..., name.zip,
as zip -s makes it): the other volumes are looked for beside it, and l shows
the volume each entry starts in (1 is name.z01, the highest name.zip). On a
terminal a missing volume is asked for (a path to the file or its folder;
Enter stops); off a terminal the run stops there and names it.
ARCHIVE may also be any piece of an archive that 7-Zip cut into pieces
(name.zip.001, name.zip.002, ...): the pieces are read in order, up to the
first number missing.

A password is text, given the same way by -p, --password-file and the
prompt. For an entry with the traditional cipher it is tried as given (UTF-8)
and, when the entry comes from an MS-DOS or Windows host and does not mark
itself as UTF-8, also in the OEM and then the ANSI code page, as programs on
those systems encode it. WinZip AES entries take it in UTF-8.

Nothing is ever written through a link. A symbolic link (dangling or not) or
a hard link standing where a file goes counts as an existing file: when it is
to be replaced, it is removed and a new file made. A FIFO, device or socket
there is left alone and the entry fails. A file's date and mode are set on
the file vtunzip wrote, never by name.

On a terminal, vtunzip shows a progress bar on stderr, asks for a password
(without echo) when an encrypted entry needs one and none was given, and asks
before replacing an existing file: [y]es, [n]o, [A]ll, [N]one, [r]ename (a
bare new name stays beside the original, a path is taken relative to DIR).
Off a terminal it prints plain lines, never asks, and leaves existing files
alone unless -o is given.

Exit status:
  0  everything listed, tested or extracted without error
  1  some entries failed (an error was reported, a CRC check failed, no
     password fitted, or a zip-bomb limit stopped an entry), the central
     directory is damaged (the entries it lost are recovered from their
     local headers), or a volume of a split set is missing
  2  the archive could not be read (not found, cannot be opened, not a ZIP
     archive) or was refused (entries whose data overlaps, runs into the
     central directory or past the end of the file)
  3  bad usage
)";
}

bool ParseByteCount(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  int64_t unit = 1;
  std::string digits = text;
  switch (digits.back()) {
    case 'K': case 'k': unit = int64_t{1} << 10; break;
    case 'M': case 'm': unit = int64_t{1} << 20; break;
    case 'G': case 'g': unit = int64_t{1} << 30; break;
    default: break;
  }
  if (unit != 1) digits.pop_back();
  int64_t value = 0;
  if (!ParsePositive(digits, value) || value > std::numeric_limits<int64_t>::max() / unit) return false;
  out = value * unit;
  return true;
}

}  // namespace vtunzip
