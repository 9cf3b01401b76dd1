#include "app.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "errors.h"
#include "listing.h"
#include "options.h"
#include "os.h"
#include "parallel_runner.h"
#include "progress.h"
#include "terminal.h"
#include "threads.h"
#include "unzip.h"

#ifndef VTUNZIP_VERSION
#define VTUNZIP_VERSION "0"
#endif

namespace vtunzip {
namespace {

void Out(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  // stdout and stderr often end up in one log; keep them in order.
  std::fflush(stdout);
}

void Err(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Names come from the archive: a control character in one (an escape
// sequence, a carriage return) must not reach the terminal as such.
std::string Printable(std::string s) {
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return s;
}

// User-typed paths into the engine's form (backslash separators).
std::string EngineForm(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// A typed mask into the engine's form. On POSIX "/" separates and a
// backslash is a character of the name, as the engine carries it.
std::string EngineMask(const std::string& typed) {
#ifdef _WIN32
  return EngineForm(typed);
#else
  std::string mask;
  for (const char c : typed) {
    if (c == '/')
      mask += '\\';
    else if (c == '\\')
      mask += vt::os::kLiteralBackslash;
    else
      mask += c;
  }
  return mask;
#endif
}

bool IsAbsoluteEnginePath(const std::string& p) {
  if (!p.empty() && p[0] == '\\') return true;
#ifdef _WIN32
  if (p.size() >= 2 && p[1] == ':') return true;
#endif
  return false;
}

std::string FullEnginePath(const std::string& typed) {
#ifdef _WIN32
  return vt::os::FullPath(EngineForm(typed));
#else
  // A backslash is an ordinary character in POSIX names, but the engine cannot
  // carry one anyway; FullPath takes either separator.
  return vt::os::FullPath(typed);
#endif
}

// The kinds the ZIP run can read. Spanned and split sets are ZIP too, even
// though the engine's family test is about single files.
bool IsReadableKind(vt::TArcType t) {
  return vt::IsZipFamily(t) || t == vt::TArcType::atZipDS || t == vt::TArcType::atZipMV;
}

bool IsVolumeSet(vt::TArcType t) { return t == vt::TArcType::atZipDS || t == vt::TArcType::atZipMV; }

// Where the folder part of a typed path ends (one past its last separator), 0
// for a bare name.
size_t TypedFolderLength(const std::string& typed) {
#ifdef _WIN32
  const size_t cut = typed.find_last_of("/\\:");
#else
  const size_t cut = typed.rfind('/');
#endif
  return cut == std::string::npos ? 0 : cut + 1;
}

// A path typed at a prompt: a terminal that had a file dropped onto it may
// have quoted it or added a space, which no file name this is asked for needs.
std::string Unquoted(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t lead = 0;
  while (lead < s.size() && (s[lead] == ' ' || s[lead] == '\t')) ++lead;
  s.erase(0, lead);
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
  return s;
}

// A file named on the command line (a password file, a names file), up to
// `limit` bytes, a UTF-8 byte-order mark dropped; false, said why, when it
// cannot be read.
bool ReadTypedFile(const std::string& typed, size_t limit, std::string& text) {
  const std::string path = FullEnginePath(typed);
  const vt::os::File f(vt::os::OpenExisting(path, vt::os::Access::Read, vt::os::Share::DenyNone));
  if (!f.Valid() || vt::os::DirectoryExists(path)) {
    Err("vtunzip: " + typed + ": cannot be read (" +
        (f.Valid() ? std::string("a folder") : vt::os::ErrorText(vt::os::LastError())) + ")");
    return false;
  }
  text.clear();
  std::string buffer(std::min<size_t>(limit, 1 << 16), '\0');
  for (size_t got; text.size() < limit && (got = vt::os::Read(f.Get(), buffer.data(),
                                                               std::min(buffer.size(), limit - text.size()))) > 0;)
    text.append(buffer, 0, got);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return true;
}

// How much of an entry bound for a terminal is looked at before it is
// written: enough to tell text from anything else.
constexpr size_t kTerminalSniff = 8192;

// Data a terminal would take for commands or garbage: NUL, escape sequences,
// control characters other than the ones text uses.
bool LooksBinary(const std::string& data) {
  for (const char c : data) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f' && u != '\b') || u == 0x7F) return true;
  }
  return false;
}

// Standard output as the engine's stream, for p and x -c. Bound for a
// terminal (and not forced), each entry's first bytes are held back until
// they show it is text; an entry that is not stops there unwritten.
class StdoutSink : public vt::TStream32 {
 public:
  explicit StdoutSink(bool guardTerminal) : guard_(guardTerminal) {}

  void BeginEntry() {
    held_.clear();
    decided_ = !guard_;
  }
  // Writes what was held back; false when the entry turned out binary.
  bool EndEntry() {
    if (!decided_) Decide();
    return !refused_;
  }
  bool Refused() const { return refused_; }

  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t count) override {
    if (refused_) return count;  // the run is being stopped; nothing more goes out
    const char* bytes = static_cast<const char*>(buffer);
    if (!decided_) {
      held_.append(bytes, count);
      if (held_.size() >= kTerminalSniff) Decide();
      return refused_ || !failed_ ? count : 0;
    }
    if (!Put(bytes, count)) return 0;
    return count;
  }
  int64_t Seek(int64_t offset, vt::SeekOrigin origin) override {
    return offset == 0 && origin == vt::SeekOrigin::Current ? written_ : -1;
  }

 private:
  bool Put(const char* bytes, size_t count) {
    if (count != 0 && std::fwrite(bytes, 1, count, stdout) != count) {
      failed_ = true;
      return false;
    }
    written_ += static_cast<int64_t>(count);
    return true;
  }
  void Decide() {
    decided_ = true;
    if (LooksBinary(held_)) {
      refused_ = true;
    } else {
      Put(held_.data(), held_.size());
    }
    held_.clear();
  }

  const bool guard_;
  bool decided_ = true;
  bool refused_ = false;
  bool failed_ = false;
  std::string held_;
  int64_t written_ = 0;
};

// Below this many bytes per file on average, entries go through one worker.
constexpr uint64_t kMinBytesPerEntryForWorkers = 16 * 1024;

enum class PasswordOutcome { Asked, NotAsked, Declined };

// One component extracting or testing, and what the handlers track of the
// entry it is on. A run has one; a run shared among threads has one per
// thread, each over the same archive with the same settings.
struct Worker {
  explicit Worker(size_t n) : number(n) {}
  const size_t number;  // 0 is the one every run has
  vt::TUnZip zip;
  int begun = 0;                 // entries it began
  int64_t slot = -1;             // the listed entry it is on; -1 before its first
  std::string current;           // that entry's name as shown
  std::string entryReported;     // the entry last reported, since the last OnBegin
  std::string passwordEntry;
  int passwordTries = 0;
  size_t passwordsSeen = 0;      // of the passwords typed in the run, those it was given
  bool triesTypedPassword = false;  // the password it offered was typed for another entry
  std::atomic<int64_t> written{0};  // bytes its run wrote
  float elapsed = -1.0f;
};

class Session {
 public:
  // No bar while p writes: the program reading its output (a pager) may
  // have the terminal.
  explicit Session(const Options& o)
      : o_(o), interactive_(term::StdinIsTerminal() && term::StderrIsTerminal() && o.archive != "-"),
        bar_(term::StderrIsTerminal() && !o.quiet && o.command != Command::List && o.command != Command::Print),
        shown_(o.archive == "-" ? "standard input" : o.archive) {}

  int Run();

 private:
  void Wire(Worker& w);
  // The settings of a run, given to every worker alike.
  void Configure(vt::TUnZip& zip, bool extracting);
  // Runs the extraction or test on as many workers as help; returns when
  // every one of them ended.
  void RunWorkers(bool extracting);
  // How many workers the run can use without changing what it does.
  size_t WorkersForRun(bool extracting);
  // A shared run's bookkeeping: an entry a worker takes, and one that ended.
  bool Claim(Worker& w, uint32_t index);
  void WorkerEnded(Worker& w);
  // Prints what waits and may be printed: entries in the archive's order.
  // Once every worker ended, Drain prints the rest, past entries a stop left
  // unclaimed.
  void FlushReady(bool Drain = false);
  // Whether an event of w is one the run has already heard from worker 0:
  // before its first entry every worker reads the same directory.
  bool Echo(const Worker& w) const { return parallel_ && w.slot < 0 && w.number != 0; }
  int OpenArchive();
  int List();
  int Test();
  int Extract();
  int PrintEntries();
  // Reads an archive piped in; false (said why) when it cannot be kept.
  bool SpoolStandardInput();
  // The masks of every -@ file added to the typed ones; false (said why)
  // when a file cannot be read.
  bool ReadNameFiles();
  // The archive's comment before a listing or a run, unless quiet.
  void ShowComment();
  // -f and -u: whether the entry the worker is on is newer than the file
  // standing where it goes.
  bool EntryIsNewer(const Worker& w, const std::string& file) const;
  int RunExitCode() const;
  bool SetMasks();
  // What the file is, said as truly as the engine's search allows, when it
  // is no archive the engine can read.
  std::string UnreadableKind() const;
  // After a run: what a guard refused or stopped, and how to lift it. True
  // when the archive was refused as a whole (no summary then).
  bool GuardNotes();
  void Summary(bool testing);
  // Entries the run met: those that began, and those refused before they
  // could (a bad offset, an impossible size), which never begin.
  size_t EntriesMet(size_t failures) const {
    size_t refusedEarly = 0;
    for (const std::string& name : failed_)
      if (begunNames_.count(name) == 0) ++refusedEarly;
    return std::max(failures, static_cast<size_t>(begun_) + refusedEarly);
  }

  // A line to stderr (error) or stdout, in place of the progress bar.
  void Print(bool error, const std::string& line) {
    bar_.Clear();
    (error ? Err : Out)(line);
  }
  void Warn(const std::string& line) { Print(true, line); }
  void Say(const std::string& line) {
    if (!o_.quiet && o_.command != Command::Print) Print(false, line);
  }
  // Lines about one worker's entry: at once in a run of one worker, else
  // kept until every entry before it was told.
  void Warn(Worker& w, const std::string& line) { Emit(w, true, line); }
  // With p, standard output carries data only.
  void Say(Worker& w, const std::string& line) {
    if (!o_.quiet && o_.command != Command::Print) Emit(w, false, line);
  }
  void Emit(Worker& w, bool error, const std::string& line);
  // An engine path as the user should see it: entry paths relative to the
  // extraction folder, "/" separators, the archive as it was typed.
  std::string Show(const std::string& path) const;
  // Each worker stops itself when it next hears from its component.
  void RequestCancel(Worker& w) {
    cancelAll_ = true;
    w.zip.SetCancel(true);
  }
  void FollowCancel(Worker& w) {
    if (cancelAll_ && !w.zip.GetCancel()) w.zip.SetCancel(true);
  }

  void OnError(Worker& w, const std::string& file, const std::string& ext, int32_t code);
  void OnFileExists(Worker& w, const std::string& file, std::string& newName, vt::TOverwriteMode& mode);
  void OnGetPassword(Worker& w, const std::string& file, std::string& password, bool& tryAgain);
  void OnNextVolume(std::string& volume, int32_t volumeId, bool exists, bool& cancel);
  // Asks on the terminal where a missing volume is; `path` is where it was
  // looked for, and becomes what was typed (engine form; a folder stands for
  // `home`'s file name in it). False when the user stops.
  bool AskForVolume(const std::string& which, const std::string& home, std::string& path);
  // The last volume of the split set whose other volume was given, when it
  // is not beside it (the engine then reads the given volume alone); else "".
  std::string MissingLastVolume() const;
  // A volume's path as the user should see it: beside the archive, with the
  // archive's folder as it was typed.
  std::string ShowVolume(const std::string& volume) const;
  std::string RenameTarget(const std::string& typed) const;

  const Options& o_;
  const bool interactive_;
  std::vector<std::string> masks_;  // typed, then those of the -@ files
  std::unique_ptr<term::StdinSpool> spool_;
  StdoutSink* sink_ = nullptr;  // p's destination, while it runs
  std::vector<std::unique_ptr<Worker>> workers_ = [] {
    std::vector<std::unique_ptr<Worker>> first;
    first.push_back(std::make_unique<Worker>(0));
    return first;
  }();
  vt::TUnZip& zip_ = workers_[0]->zip;
  ProgressBar bar_;
  const std::string shown_;  // the archive as messages name it
  std::string archivePath_;  // engine form, absolute
  std::string archiveFile_;  // the archive the engine reads, as it names it
  std::string extractDir_;   // the engine's, once set

  // Every handler runs under this lock: workers share what follows, the
  // terminal included, and a question is asked while the others wait.
  Lock lock_;
  bool parallel_ = false;
  std::atomic<bool> cancelAll_{false};
  bool cancelTold_ = false;
  // A shared run's output, kept by entry until every one before it was told.
  struct Told {
    std::vector<std::pair<bool, std::string>> lines;  // (to stderr, text)
    bool ended = false;
  };
  std::vector<std::pair<bool, std::string>> preamble_;  // worker 0's, before its first entry
  bool preambleEnded_ = false;
  std::map<uint32_t, Told> told_;
  // One flag per entry of the archive: taking an entry costs no lock, only
  // the bookkeeping of one that was taken does.
  std::unique_ptr<std::atomic<bool>[]> claimed_;
  size_t claimable_ = 0;
  std::set<uint32_t> claimedBeyond_;
  uint32_t nextToTell_ = 0;
  std::vector<std::string> typedPasswords_;

  int errors_ = 0;
  bool archiveError_ = false;
  // The layout guard's code when it refused the whole archive, else 0.
  int32_t layoutRefusal_ = 0;
  int impossibleSizes_ = 0;
  int begun_ = 0;
  int ended_ = 0;
  int passedFiles_ = 0;
  int brokenRemoved_ = 0;
  int skipped_ = 0;
  std::set<std::string> failed_;
  std::set<std::string> begunNames_;  // as shown, at OnBegin and OnEnd
  int unnamedFailures_ = 0;
  float elapsed_ = -1.0f;
  bool overwriteAll_ = false;
  bool skipAll_ = false;
  PasswordOutcome passwordOutcome_ = PasswordOutcome::Asked;
  // The volume whose absence stopped the run, as shown; empty while none did.
  std::string missingVolume_;
  // Where each volume found missing should have been, by number: what a
  // stop names, and whose file name a folder typed at the question stands
  // for, even after a path that led nowhere took the volume's place.
  std::map<int32_t, std::string> volumeHomes_;
  // Folders a missing volume is looked for in before anyone is asked: the
  // given volume's, and each one a volume was found in at the question.
  std::vector<std::string> volumeFolders_;
};

std::string Session::Show(const std::string& path) const {
  if (path.empty()) return {};
  if (path == archivePath_ || path == archiveFile_) return shown_;
  const std::string& dir = extractDir_;
  if (!dir.empty() && path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0)
    return Printable(Slashes(path.substr(dir.size())));
  // Stored names (testing reports them instead of output paths).
  if (!IsAbsoluteEnginePath(path)) return Printable(Slashes(path));
#ifdef _WIN32
  return Printable(path);
#else
  return Printable(vt::os::SystemPath(path));
#endif
}

void Session::OnError(Worker& w, const std::string& file, const std::string& ext, int32_t code) {
  if (Echo(w)) return;
  // A password typed for another entry, tried on this one as the run of one
  // worker would have tried it: quietly.
  if (code == vt::err::kInvalidPassword && w.triesTypedPassword) {
    w.triesTypedPassword = false;
    return;
  }
  // A stop is the run's, said once however many workers heard it.
  if (code == vt::err::kUserCanceled) {
    if (cancelTold_) return;
    cancelTold_ = true;
  }
  ++errors_;
  // The layout guard refuses before any entry begins: the whole archive is
  // refused, not the entry it names.
  const bool layout =
      code == vt::err::kSharedData || code == vt::err::kDataIntoDirectory || code == vt::err::kDataPastEnd;
  if (w.begun == 0 && layout && w.zip.Guards.RefuseOverlap) layoutRefusal_ = code;
  if (code == vt::err::kImpossibleSize) ++impossibleSizes_;
  const bool archiveLevel =
      w.begun == 0 && (code == vt::err::kFileNotFound || code == vt::err::kOpenError || layoutRefusal_ != 0);
  if (archiveLevel) archiveError_ = true;
  // The engine reports a full disk with the archive first and the output file
  // as the detail; the entry is the one that failed.
  const bool diskFull = code == vt::err::kDiskFull;
  std::string who = Show(diskFull ? ext : file);
  if (who.empty() && archiveLevel) who = shown_;

  // A failed end check that only follows from what was already reported for
  // the entry (no password, a method without a decoder, a decoder's own
  // report, a failed read) adds nothing, and its text would be untrue: the
  // data was never checked.
  const bool followsCause = code == vt::err::kCrcError && !who.empty() && who == w.entryReported;
  const bool noPassword = code == vt::err::kCrcError && w.zip.PasswordAttemptFailed && w.zip.Encrypted;
  std::string text = vt::ErrorMessage(noPassword ? vt::err::kInvalidPassword : code);
  if (text.empty()) text = "error " + std::to_string(code);
  std::string detail;
  if (code == vt::err::kInvalidPassword || noPassword) {
    // The engine hands over the rejected password here; it is never shown.
    if (passwordOutcome_ == PasswordOutcome::NotAsked)
      detail = o_.hasPassword || !o_.passwordFile.empty()
                   ? "the given password does not fit"
                   : "no password given; use -p or --password-file";
    else if (passwordOutcome_ == PasswordOutcome::Declined)
      detail = "no password entered";
  } else if (!diskFull) {
    detail = Printable(ext);
  }

  // A damaged directory is the archive's, not an entry's: the summary says
  // what it cost.
  const bool directory =
      w.begun == 0 && (code == vt::err::kDamagedDirectory || code == vt::err::kUnableToReadFileList);
  // Nor is any other report that names the archive itself (an archive cut
  // short): it fails the run, but no entry.
  const bool aboutArchive = !archiveLevel && !directory && who == shown_;
  if (!archiveLevel && !directory && !aboutArchive) {
    if (who.empty())
      ++unnamedFailures_;
    else
      failed_.insert(who);
    w.entryReported = who;
  }
  // The stop a missing volume asked for comes back as a cancel; the volume
  // was named when it was found missing, which says more.
  if (followsCause || (code == vt::err::kUserCanceled && !missingVolume_.empty())) return;
  Warn(w, "vtunzip: " + (who.empty() ? std::string() : who + ": ") + text + (detail.empty() ? "" : " (" + detail + ")"));
}

std::string Session::RenameTarget(const std::string& typed) const {
  const std::string name = EngineForm(typed);
  // A bare name stays beside the original (the engine puts the folder in
  // front); a path is taken relative to the extraction folder.
  if (name.find('\\') == std::string::npos && name.find(':') == std::string::npos) return name;
  if (IsAbsoluteEnginePath(name)) return vt::os::FullPath(name);
  return vt::os::FullPath(extractDir_ + name);
}

void Session::OnFileExists(Worker& w, const std::string& file, std::string& newName, vt::TOverwriteMode& mode) {
  const std::string name = Show(file);
  auto skip = [&](const char* why) {
    mode = vt::TOverwriteMode::omSkip;
    ++skipped_;
    Say(w, "  skipped    " + name + " (" + why + ")");
  };
  // -f and -u answer for themselves: a newer entry replaces its file, and
  // a file as new as its entry stays without a word.
  if (o_.refresh != Refresh::All) {
    if (EntryIsNewer(w, file)) {
      mode = vt::TOverwriteMode::omOverwrite;
    } else {
      mode = vt::TOverwriteMode::omSkip;
      ++skipped_;
    }
    return;
  }
  if (o_.overwrite == Overwrite::Always || overwriteAll_) {
    mode = vt::TOverwriteMode::omOverwrite;
    return;
  }
  if (o_.overwrite == Overwrite::Never || skipAll_) return skip("exists");
  if (!interactive_) return skip("exists; -o overwrites");

  for (;;) {
    bar_.Clear();
    std::string answer;
    const term::ReadResult got =
        term::ReadLine("replace " + name + "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ", answer, false);
    if (got != term::ReadResult::Line) {
      std::fputc('\n', stderr);
      if (got == term::ReadResult::Interrupted) RequestCancel(w);
      skipAll_ = true;
      return skip("exists");
    }
    if (answer == "y" || answer == "Y" || answer == "yes") {
      mode = vt::TOverwriteMode::omOverwrite;
      return;
    }
    if (answer == "A") {
      overwriteAll_ = true;
      mode = vt::TOverwriteMode::omOverwrite;
      return;
    }
    if (answer == "n" || answer == "no") return skip("exists");
    if (answer == "N") {
      skipAll_ = true;
      return skip("exists");
    }
    if (answer == "r" || answer == "R") {
      std::string typed;
      if (term::ReadLine("new name: ", typed, false) != term::ReadResult::Line || typed.empty()) continue;
      newName = RenameTarget(typed);
      mode = vt::TOverwriteMode::omOverwrite;
      return;
    }
  }
}

void Session::OnGetPassword(Worker& w, const std::string& file, std::string& password, bool& tryAgain) {
  w.triesTypedPassword = false;
  if (!interactive_) {
    passwordOutcome_ = PasswordOutcome::NotAsked;
    tryAgain = false;
    return;
  }
  // Typed for an entry another worker had while this one waited: one worker
  // would have tried it before asking.
  if (w.passwordsSeen < typedPasswords_.size()) {
    password = typedPasswords_[w.passwordsSeen++];
    w.triesTypedPassword = true;
    return;
  }
  if (file != w.passwordEntry) {
    w.passwordEntry = file;
    w.passwordTries = 0;
  }
  const bool retry = w.passwordTries++ > 0 || o_.hasPassword || !o_.passwordFile.empty();
  bar_.Clear();
  std::string typed;
  const term::ReadResult got =
      term::ReadLine(std::string(retry ? "Wrong password. " : "") + "Password for " + Show(file) + ": ", typed, true);
  if (got == term::ReadResult::Interrupted) RequestCancel(w);
  if (got != term::ReadResult::Line || typed.empty()) {
    passwordOutcome_ = PasswordOutcome::Declined;
    tryAgain = false;
    return;
  }
  passwordOutcome_ = PasswordOutcome::Asked;
  if (parallel_) {
    typedPasswords_.push_back(typed);
    w.passwordsSeen = typedPasswords_.size();
  }
  // Handed over as typed (UTF-8), like -p and --password-file: the engine
  // tries the same bytes and code-page forms for every route, and remembers
  // the text, not a form of it.
  password = typed;
}

std::string Session::ShowVolume(const std::string& volume) const {
  const size_t cut = volume.rfind('\\');
  const size_t archiveCut = archivePath_.rfind('\\');
  if (cut == std::string::npos || cut != archiveCut || volume.compare(0, cut, archivePath_, 0, cut) != 0)
    return Show(volume);
  return o_.archive.substr(0, TypedFolderLength(o_.archive)) + Printable(Slashes(volume.substr(cut + 1)));
}

bool Session::AskForVolume(const std::string& which, const std::string& home, std::string& path) {
  bar_.Clear();
  std::string typed;
  const term::ReadResult got =
      term::ReadLine(which + " (" + ShowVolume(path) + ") is missing. Path to it, or Enter to stop: ", typed, false);
  // Enter, the end of input and Ctrl-C all stop.
  if (got != term::ReadResult::Line || typed.empty()) return false;
  path = FullEnginePath(typed);
  if (!vt::os::FileExists(path) && !vt::os::DirectoryExists(path) && !Unquoted(typed).empty())
    path = FullEnginePath(Unquoted(typed));
  if (vt::os::DirectoryExists(path)) {
    if (path.back() != '\\') path += '\\';
    path += home.substr(home.rfind('\\') + 1);
  }
  // The set's other volumes are most likely there too.
  if (vt::os::FileExists(path)) volumeFolders_.push_back(path.substr(0, path.rfind('\\') + 1));
  return true;
}

std::string Session::MissingLastVolume() const {
  // An archive of one file may be called anything, name.z01 included.
  if ((vt::IsZipFamily(zip_.fArcType) && !IsVolumeSet(zip_.fArcType)) || zip_.ArchiveFile != archivePath_ ||
      !vt::os::FileExists(archivePath_))
    return {};
  // name.z01, NAME.Z02, ...: the last volume is name.zip, in either case;
  // the engine reads the given volume alone when neither is there.
  const std::string last = vt::SplitSetLastVolumeName(archivePath_);
  if (last.empty() || vt::SplitSetLastVolume(archivePath_) != archivePath_) return {};
  return last;
}

void Session::OnNextVolume(std::string& volume, int32_t volumeId, bool exists, bool& cancel) {
  if (exists) return;
  const std::string& home = volumeHomes_.try_emplace(volumeId, volume).first->second;
  const std::string name = home.substr(home.rfind('\\') + 1);
  for (const std::string& folder : volumeFolders_) {
    if (vt::os::FileExists(folder + name)) {
      volume = folder + name;
      return;
    }
  }
  // A path that leads nowhere brings the question back, naming it.
  if (interactive_ && AskForVolume("Volume " + std::to_string(volumeId), home, volume)) return;
  cancel = true;
  missingVolume_ = ShowVolume(home);
  Warn("vtunzip: missing volume " + missingVolume_ + " (the " + (o_.command == Command::List ? "listing" : "run") +
       " stopped there)");
}

void Session::Wire(Worker& w) {
  vt::TUnZip& zip = w.zip;
  zip.OnError = [this, &w](vt::TZipCommon&, const std::string& file, const std::string& ext, const std::string&,
                           int32_t code) {
    const Locked held(lock_);
    OnError(w, file, ext, code);
  };
  zip.Hooks.ShowMessage = [this, &w](const std::string& text) {
    const Locked held(lock_);
    if (Echo(w)) return;
    if (w.current.empty())
      ++unnamedFailures_;
    else
      failed_.insert(w.current);
    w.entryReported = w.current;
    Warn(w, "vtunzip: " + (w.current.empty() ? std::string() : w.current + ": ") + text);
  };
  zip.OnElapsedTime = [&w](vt::TZipCommon&, float seconds) { w.elapsed = seconds; };
  zip.OnBegin = [this, &w](vt::TZipCommon&, const std::string& file, int32_t, bool& extract) {
    const Locked held(lock_);
    // -f brings nothing new: an entry whose file is not there is passed
    // over, as one whose file is newer is. (Folder entries make no folder
    // with -f; see Configure.)
    const bool folderEntry = !file.empty() && file.back() == '\\';
    if (o_.refresh == Refresh::Freshen && !folderEntry && !vt::os::FileExists(file)) {
      extract = false;
      ++skipped_;
      return;
    }
    if (sink_ != nullptr) sink_->BeginEntry();
    ++begun_;
    ++w.begun;
    w.current = Show(file);
    begunNames_.insert(w.current);
    w.entryReported.clear();
    bar_.SetEntry(w.current);
    if (term::InterruptRequested()) RequestCancel(w);
    FollowCancel(w);
    if (cancelAll_) extract = false;
  };
  zip.OnEnd = [this, &w](vt::TZipCommon&, const std::string& file, bool pass) {
    const Locked held(lock_);
    ++ended_;
    const bool folder = !file.empty() && (file.back() == '\\' || file.back() == '/');
    const std::string name = Show(file);
    if (sink_ != nullptr && !sink_->EndEntry()) {
      failed_.insert(name);
      Warn(w, "vtunzip: " + name + ": binary data; not written to the terminal (--force writes it anyway)");
      RequestCancel(w);
      return;
    }
    begunNames_.insert(name);  // a file renamed on the way ends under its new name
    const bool testing = w.zip.WriteMethod == vt::TFileAccessMethod::faVerify;
    if (!pass) {
      if (!folder && !testing && w.zip.OutputRules.VerifiedOnly && !w.zip.PasswordAttemptFailed) ++brokenRemoved_;
      failed_.insert(name);
      Say(w, (testing ? "  FAILED  " : "  FAILED     ") + name);
      return;
    }
    if (!folder) ++passedFiles_;
    // With -j folder entries collapse onto the extraction folder itself.
    // With -f and -u the files are what is brought up to date.
    if (folder && (file == extractDir_ || o_.refresh != Refresh::All)) return;
    if (testing)
      Say(w, "  OK      " + name);
    else
      Say(w, (folder ? "  created    " : "  extracted  ") + name);
  };
  zip.OnProgress = [this, &w](vt::TZipCommon&, uint8_t byFile, uint8_t byArchive) {
    w.written.store(w.zip.fRunOutput, std::memory_order_relaxed);
    if (!bar_.Enabled() && !term::InterruptRequested() && !cancelAll_) return;
    const Locked held(lock_);
    if (term::InterruptRequested()) RequestCancel(w);
    FollowCancel(w);
    // The rate is of what was written: the progress position also moves by
    // the declared sizes of entries skipped or refused, which took no time.
    if (!parallel_) {
      bar_.Update(byFile, byArchive, w.zip.fRunOutput);
      return;
    }
    int64_t written = 0;
    for (const auto& each : workers_) written += each->written.load(std::memory_order_relaxed);
    bar_.Update(byFile, vt::Percent(written, w.zip.fTotalUnpackedSize), written);
  };
  zip.OnFileExists = [this, &w](vt::TZipCommon&, const std::string& file, std::string& newName,
                                vt::TOverwriteMode& mode) {
    const Locked held(lock_);
    OnFileExists(w, file, newName, mode);
  };
  zip.OnGetPassword = [this, &w](vt::TZipCommon&, const std::string& file, std::string& password,
                                 vt::TSeedKeyRecord&, vt::TSeedKeyRecord&, bool& tryAgain) {
    const Locked held(lock_);
    OnGetPassword(w, file, password, tryAgain);
  };
  // Only a run of one worker reads a split or spanned set.
  zip.OnNextVolume = [this](vt::TZipCommon&, std::string& volume, int32_t volumeId, bool exists, bool& cancel) {
    OnNextVolume(volume, volumeId, exists, cancel);
  };
  zip.OnLimitedUser = [](vt::TZipCommon&, const std::string&, std::string&, bool& cancel) {
    // No other folder to offer; the engine then reports the folder as not writable.
    cancel = true;
  };
}

void Session::Emit(Worker& w, bool error, const std::string& line) {
  if (!parallel_) return Print(error, line);
  if (w.slot < 0) {
    if (w.number == 0) preamble_.emplace_back(error, line);
    return;
  }
  told_[static_cast<uint32_t>(w.slot)].lines.emplace_back(error, line);
}

void Session::FlushReady(bool Drain) {
  const auto tell = [this](const std::vector<std::pair<bool, std::string>>& lines) {
    for (const auto& [error, line] : lines) Print(error, line);
  };
  if (!preambleEnded_) return;
  tell(preamble_);
  preamble_.clear();
  for (auto it = told_.begin(); it != told_.end() && (Drain || (it->first == nextToTell_ && it->second.ended));
       it = told_.erase(it), ++nextToTell_)
    tell(it->second.lines);
}

bool Session::Claim(Worker& w, uint32_t index) {
  FollowCancel(w);
  if (cancelAll_) return false;
  if (index < claimable_ && claimed_[index].exchange(true, std::memory_order_relaxed)) return false;
  const Locked held(lock_);
  // More entries than the listing before the run saw (none, unless the file
  // changed meanwhile) are taken under the lock.
  if (index >= claimable_ && !claimedBeyond_.insert(index).second) return false;
  if (w.slot >= 0) told_[static_cast<uint32_t>(w.slot)].ended = true;
  if (w.number == 0) preambleEnded_ = true;
  w.slot = index;
  told_[index];
  // Passwords typed meanwhile are tried first, as one worker would.
  for (; w.passwordsSeen < typedPasswords_.size(); ++w.passwordsSeen)
    w.zip.Passwords.insert(w.zip.Passwords.begin(), typedPasswords_[w.passwordsSeen]);
  FlushReady();
  return true;
}

void Session::WorkerEnded(Worker& w) {
  const Locked held(lock_);
  if (w.slot >= 0) told_[static_cast<uint32_t>(w.slot)].ended = true;
  if (w.number == 0) preambleEnded_ = true;
  FlushReady();
}

int Session::OpenArchive() {
  if (o_.oemCodePage != 0) zip_.Engine.Settings.OemCodePage = o_.oemCodePage;
  if (o_.ansiCodePage != 0) zip_.Engine.Settings.AnsiCodePage = o_.ansiCodePage;
  archivePath_ = FullEnginePath(spool_ ? spool_->Path() : o_.archive);
  const auto assign = [this](const std::string& path) {
    try {
      zip_.SetArchiveFile(path);
      return true;
    } catch (const std::exception&) {
      // Classification itself failed: the engine raises its file-open error,
      // with the archive's name in its own form glued to the text.
      Err("vtunzip: " + shown_ + ": " + vt::ErrorMessage(vt::err::kOpenError));
      return false;
    }
  };
  if (!assign(archivePath_)) return kExitArchiveUnreadable;
  archiveFile_ = zip_.ArchiveFile;
  volumeFolders_.push_back(archivePath_.substr(0, archivePath_.rfind('\\') + 1));
  // The last volume holds the directory: without it the set cannot be read
  // as one.
  if (const std::string last = MissingLastVolume(); !last.empty()) {
    std::string path = last;
    bool found = false;
    while (!found && interactive_ && AskForVolume("The last volume", last, path)) found = vt::os::FileExists(path);
    if (!found) {
      missingVolume_ = ShowVolume(last);
      Err("vtunzip: missing volume " + missingVolume_ + " (the last one, which holds the directory)");
      return kExitEntriesFailed;
    }
    if (!assign(path)) return kExitArchiveUnreadable;
    archiveFile_ = zip_.ArchiveFile;
  }
  if (!missingVolume_.empty()) return kExitEntriesFailed;
  if (archiveError_) return kExitArchiveUnreadable;
  if (IsReadableKind(zip_.fArcType)) return kExitOk;
  if (vt::os::DirectoryExists(archivePath_))
    Err("vtunzip: " + shown_ + ": is a folder, not an archive");
  else if (!vt::os::FileExists(archivePath_))
    Err("vtunzip: " + shown_ + ": " + vt::ErrorMessage(vt::err::kFileNotFound));
  else
    Err("vtunzip: " + shown_ + ": " + UnreadableKind());
  return kExitArchiveUnreadable;
}

std::string Session::UnreadableKind() const {
  using HT = vt::THeaderType;
  const vt::THeaderTypeState& found = zip_.HeaderTypeState;
  // The engine only gives up on a file it took for a ZIP archive when the
  // records it found lead nowhere; anything else has no ZIP records at all.
  if (zip_.fArcType != vt::TArcType::atUnsupported) return "not a ZIP archive";
  if (found.Contains(HT::htCentral)) {
    const vt::TCentral& first = zip_.CentralZipHeader;
    bool encrypted = false;
    if (vt::VerSig(first.SignAtr, HT::htCentral, encrypted) == HT::htCentral) {
      // Where the first entry's local header would stand; a Zip64 field
      // read for it holds the offset's high half.
      uint64_t local = first.RelativeOffsetOfLocalHeader;
      if (zip_.Central64Hdr.ExtendedFieldHdr.HeadId == vt::extra_id::kZip64)
        local |= static_cast<uint64_t>(zip_.Central64Hdr.HiOffsetToLocal) << 32;
      if (local > UINT64_MAX - zip_.ZipSFX_OffsetAdjustment ||
          local + zip_.ZipSFX_OffsetAdjustment > static_cast<uint64_t>(zip_.fArchiveSize))
        return "damaged ZIP archive: its directory puts the first entry past the end of the file (" +
               std::to_string(zip_.fArchiveSize) + " bytes), so nothing can be read";
    }
    if (found.Contains(HT::htSfx)) return "no ZIP archive this program can read follows the executable's code";
    return "damaged ZIP archive: its central directory cannot be read";
  }
  if (found.Contains(HT::htEnding))
    return "damaged ZIP archive: no central directory where its end record points, and no local header to read "
           "instead";
  return "damaged ZIP archive that cannot be read";
}

int Session::RunExitCode() const {
  if (!missingVolume_.empty()) return kExitEntriesFailed;
  if (archiveError_ && begun_ == 0) return kExitArchiveUnreadable;
  if (errors_ > 0 || !failed_.empty() || unnamedFailures_ > 0) return kExitEntriesFailed;
  return kExitOk;
}

int Session::List() {
  const std::vector<vt::TEntryInfo> entries = zip_.ListEntries();
  if (entries.empty() && archiveError_) return kExitArchiveUnreadable;

  size_t methodWidth = 6;
  size_t cryptWidth = 10;
  for (const vt::TEntryInfo& e : entries) {
    methodWidth = std::max(methodWidth, e.MethodName.size());
    cryptWidth = std::max(cryptWidth, std::string(EncryptionName(e.Encryption)).size());
  }
  const int mw = static_cast<int>(methodWidth);
  const int cw = static_cast<int>(cryptWidth);
  // Only a split or spanned set has volumes to tell apart: 1 is name.z01, the
  // highest name.zip.
  const bool volumes = IsVolumeSet(zip_.fArcType);
  char buf[512];
  auto row = [&](const std::string& unpacked, const std::string& packed, const std::string& ratio,
                 const std::string& method, const std::string& when, const std::string& crc, const std::string& crypt,
                 const std::string& volume, const std::string& name) {
    std::snprintf(buf, sizeof buf, "%12s %12s %6s  %-*s  %-16s  %-8s  %-*s  ", unpacked.c_str(), packed.c_str(),
                  ratio.c_str(), mw, method.c_str(), when.c_str(), crc.c_str(), cw, crypt.c_str());
    std::string line = buf;
    if (volumes) {
      std::snprintf(buf, sizeof buf, "%6s  ", volume.c_str());
      line += buf;
    }
    Out(line + name);
  };
  auto rule = [&]() {
    row(std::string(12, '-'), std::string(12, '-'), std::string(6, '-'), std::string(methodWidth, '-'),
        std::string(16, '-'), std::string(8, '-'), std::string(cryptWidth, '-'), std::string(6, '-'), "----");
  };

  if (o_.listStyle != ListStyle::Plain) {
    ArchiveListing listing;
    listing.shownName = o_.archive;
    listing.comment = zip_.ArchiveComment;
    listing.archiveSize = zip_.fArchiveSize;
    listing.volumeSet = IsVolumeSet(zip_.fArcType);
    listing.entries = entries;
    const std::string text = o_.listStyle == ListStyle::Json ? JsonListing(listing) : VerboseListing(listing);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return errors_ > 0 ? kExitEntriesFailed : kExitOk;
  }
  if (!o_.quiet) {
    Out("Archive: " + shown_);
    if (!zip_.ArchiveComment.empty()) Out(CommentLines(zip_.ArchiveComment, ""));
    row("Unpacked", "Packed", "Ratio", "Method", "Date       Time", "CRC-32", "Encryption", "Volume", "Name");
    rule();
  }
  for (const vt::TEntryInfo& e : entries) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(e.CRC32));
    row(std::to_string(e.UnpackedSize), std::to_string(e.PackedSize), FormatRatio(e.PackedSize, e.UnpackedSize),
        e.MethodName, FormatDosDateTime(e.FileDate), crc, EncryptionName(e.Encryption), std::to_string(e.Volume),
        Printable(ShownName(e)));
  }
  if (!o_.quiet) {
    rule();
    // A sum past 2^64 - 1 is shown as more than that.
    const Totals t = Sum(entries);
    const uint64_t folders = t.folders;
    const uint64_t files = entries.size() - folders;
    const std::string over = t.Overflow() ? ">" : "";
    row(over + std::to_string(t.size), over + std::to_string(t.packed), t.Overflow() ? "" : FormatRatio(t.packed, t.size),
        "", "", "", "", "",
        std::to_string(entries.size()) + (entries.size() == 1 ? " entry (" : " entries (") + std::to_string(files) +
            (files == 1 ? " file, " : " files, ") + std::to_string(folders) + (folders == 1 ? " folder)" : " folders)"));
  }
  return errors_ > 0 ? kExitEntriesFailed : kExitOk;
}

std::vector<std::string> EngineMasks(const std::vector<std::string>& typed) {
  std::vector<std::string> masks;
  for (const std::string& m : typed) masks.push_back(EngineMask(m));
  return masks;
}

// The engine gives a mask without a dot a dot at its end after the first name
// it fails to match (so that "*.*" and "README" keep their classic meaning);
// from then on that mask only matches names without a dot. Any wildcard of
// such a mask may stand for a dot, so each one also gets a companion mask in
// which it does: "docs\*" brings "docs\*.*", "a?txt" brings "a.txt".
std::vector<std::string> SelectionMasks(const std::vector<std::string>& typed) {
  std::vector<std::string> masks;
  for (const std::string& m : EngineMasks(typed)) {
    masks.push_back(m);
    if (m.find('.') != std::string::npos) continue;
    bool inSet = false;
    for (size_t i = 0; i < m.size(); ++i) {
      if (inSet) {
        inSet = m[i] != ']';
      } else if (m[i] == '[') {
        inSet = true;
      } else if (m[i] == '*') {
        masks.push_back(m.substr(0, i) + "*.*" + m.substr(i + 1));
      } else if (m[i] == '?') {
        masks.push_back(m.substr(0, i) + "." + m.substr(i + 1));
      }
    }
  }
  return masks;
}

void Session::Summary(bool testing) {
  bar_.Clear();
  // Entries refused before they began (a bad offset, say) did match.
  if (begun_ == 0 && failed_.empty() && !masks_.empty() && o_.refresh == Refresh::All)
    Warn("vtunzip: no entry matches the given masks");
  if (o_.quiet || o_.command == Command::Print) return;
  const size_t failures = failed_.size() + static_cast<size_t>(unnamedFailures_);
  char when[48] = "";
  if (elapsed_ >= 0) std::snprintf(when, sizeof when, " in %.2f s", static_cast<double>(elapsed_));
  // Entries recovered from a damaged directory pass like any other: what
  // the damage cost is said last, and the run fails all the same.
  const vt::TUnZip::TDirectoryDamage& damage = zip_.DirectoryDamage;
  const auto damageNote = [&] {
    if (damage.Damaged)
      Warn("vtunzip: " + shown_ + ": the central directory is damaged: " + vt::DescribeDirectoryDamage(damage));
  };
  if (testing) {
    if (failures == 0 && (damage.Damaged || errors_ > 0))
      Out(std::to_string(ended_) + (ended_ == 1 ? " entry" : " entries") + " tested" + when + ", none failed.");
    else if (failures == 0)
      Out("No errors detected in " + shown_ + " (" + std::to_string(ended_) +
          (ended_ == 1 ? " entry" : " entries") + " tested" + when + ").");
    else
      Out(std::to_string(failures) + " of " + std::to_string(EntriesMet(failures)) + " entries failed in " +
          shown_ + ".");
    damageNote();
    return;
  }
  std::string line = std::to_string(passedFiles_) + (passedFiles_ == 1 ? " file" : " files") + " extracted";
  if (skipped_ > 0) line += ", " + std::to_string(skipped_) + " skipped";
  if (failures > 0) line += ", " + std::to_string(failures) + " failed";
  Out(line + when + ".");
  if (brokenRemoved_ > 0)
    Out("Files that failed their check were removed; --keep-broken keeps them.");
  damageNote();
}

bool Session::SetMasks() {
  if (!ReadNameFiles()) return false;
  // Masks given and none read (a names file of empty lines) select nothing,
  // rather than everything.
  const bool given = !o_.masks.empty() || !o_.namesFrom.empty();
  if (given && masks_.empty()) {
    Err("vtunzip: no names in " + o_.namesFrom.front() + (o_.namesFrom.size() > 1 ? " and the other -@ files" : ""));
    return false;
  }
  std::vector<std::string> masks = given ? SelectionMasks(masks_) : std::vector<std::string>{"*.*"};
  // Assigned whole: the engine's setters keep the first 100 of a list, and
  // a names file may hold thousands.
  zip_.FileSpec = std::move(masks);
  zip_.ExcludeSpec = EngineMasks(o_.excludes);
  zip_.CaseSensitiveMasks = o_.caseSensitive;
  return true;
}

bool Session::ReadNameFiles() {
  masks_ = o_.masks;
  for (const std::string& file : o_.namesFrom) {
    std::string text;
    if (file == "-") {
      char buffer[65536];
      for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, got);
      if (std::ferror(stdin)) {
        Err("vtunzip: -@ -: standard input cannot be read");
        return false;
      }
      if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    } else if (!ReadTypedFile(file, SIZE_MAX, text)) {
      return false;
    }
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) masks_.push_back(std::move(line));
      at = end + 1;
    }
  }
  return true;
}

bool Session::GuardNotes() {
  bar_.Clear();
  const std::string verb = o_.command == Command::Test ? "test" : "extract";
  if (layoutRefusal_ != 0) {
    std::string why;
    if (layoutRefusal_ == vt::err::kSharedData)
      why = "entries share compressed data, as zip bombs do";
    else if (layoutRefusal_ == vt::err::kDataIntoDirectory)
      why = "an entry's data runs into the central directory, so its size or the directory is wrong";
    else
      why = "an entry's data would run past the end of the file, so the archive is cut short or its size is wrong";
    Warn("vtunzip: " + shown_ + ": refused: " + why + "; nothing was " +
         (o_.command == Command::Test ? "tested" : "written") + " (--allow-overlap " + verb + "s it anyway)");
    return true;
  }
  if (impossibleSizes_ > 0)
    Warn(std::string("vtunzip: ") +
         (impossibleSizes_ == 1 ? "an entry whose declared size its data cannot reach was"
                                : "entries whose declared size their data cannot reach were") +
         " not " + verb + "ed; --no-size-check " + verb + "s " + (impossibleSizes_ == 1 ? "it" : "them") +
         " anyway");
  int folderLinksRefused = 0;
  bool runStopped = false;
  for (const auto& w : workers_) {
    folderLinksRefused += w->zip.fFolderLinksRefused;
    runStopped = runStopped || w->zip.fRunStopped;
  }
  if (folderLinksRefused > 0 && !o_.keepDirectorySymlink)
    Warn("vtunzip: entries whose path goes through a folder link below " +
         (o_.extractDir.empty() ? std::string("the current folder") : o_.extractDir) +
         " were not written; --keep-directory-symlink follows links you made on purpose");
  if (runStopped)
    Warn("vtunzip: stopped at the output limit of " + std::to_string(o_.maxTotalSize) +
         " bytes (--max-total-size); the entry that reached it and any after it were not " + verb + "ed");
  return false;
}

void Session::Configure(vt::TUnZip& zip, bool extracting) {
  if (&zip != &zip_) {
    zip.FileSpec = zip_.FileSpec;
    zip.ExcludeSpec = zip_.ExcludeSpec;
    zip.CaseSensitiveMasks = zip_.CaseSensitiveMasks;
  }
  zip.Guards.RefuseOverlap = !o_.allowOverlap;
  zip.Guards.EnforceDeclaredSize = !o_.noSizeCheck;
  zip.Guards.MaxTotalSize = o_.maxTotalSize;
  zip.Guards.MaxRatio = o_.maxRatio;
  if (!extracting) return;
  zip.SetExtractDir(extractDir_);
  zip.UseStoredDirs = !o_.junkPaths;
  // Folder entries make their folders, so empty folders come out too; -f
  // makes nothing new.
  zip.CreateStoredDirs = !o_.junkPaths && o_.refresh != Refresh::Freshen;
  // Every existing file goes through OnFileExists, where -o, -n and the
  // question live; this also clears a read-only flag before overwriting.
  zip.ConfirmOverwrites = true;
  zip.OverwriteMode = vt::TOverwriteMode::omOverwrite;
  zip.OutputRules.VerifiedOnly = !o_.keepBroken;
  zip.OutputRules.FollowFolderLinks = o_.keepDirectorySymlink;
  zip.OutputRules.RestoreUnixModes = !o_.noSamePermissions;
}

// ASCII case folded: the case-insensitive names of Windows and macOS.
std::string FoldedName(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

size_t Session::WorkersForRun(bool extracting) {
  const size_t wanted = o_.threads != 0 ? o_.threads : AvailableCores();
  // p writes the entries one after the other into one stream.
  if (wanted <= 1 || o_.command == Command::Print) return 1;
  // Runs that only go as one worker goes: a set is read volume by volume
  // (and a missing one asked for), and the output limit stops at the entry
  // that reaches it and leaves every entry after it alone.
  if (IsVolumeSet(zip_.fArcType) || o_.maxTotalSize > 0) return 1;
  // Without a directory the entries are found one after the other.
  if (zip_.HeaderTypeState == vt::THeaderTypeState{vt::THeaderType::htLocal}) return 1;
  // What the directory says, heard once: the run itself reports it.
  const auto onError = std::exchange(zip_.OnError, nullptr);
  const auto showMessage = std::exchange(zip_.Hooks.ShowMessage, [](const std::string&) {});
  const std::vector<vt::TEntryInfo> entries = zip_.ListEntries();
  zip_.OnError = onError;
  zip_.Hooks.ShowMessage = showMessage;
  // Entries that come out under one name, or a file where another entry
  // needs a folder, end as the archive's order has them: one worker.
  size_t files = 0;
  if (extracting) {
    std::set<std::string> names;
    std::set<std::string> folders;
    for (const vt::TEntryInfo& e : entries) {
      std::string name = FoldedName(e.Name);
      while (!name.empty() && name.back() == '\\') name.pop_back();
      if (o_.junkPaths) {
        if (e.IsFolder) continue;
        name.erase(0, name.rfind('\\') + 1);
      } else {
        for (size_t cut = name.find('\\'); cut != std::string::npos; cut = name.find('\\', cut + 1))
          folders.insert(name.substr(0, cut));
      }
      if (!e.IsFolder && !names.insert(name).second) return 1;
      if (e.IsFolder) folders.insert(name);
    }
    for (const std::string& name : names)
      if (folders.count(name) != 0) return 1;
  }
  uint64_t unpacked = 0;
  for (const vt::TEntryInfo& e : entries) {
    files += e.IsFolder ? 0 : 1;
    unpacked += std::min<uint64_t>(e.UnpackedSize, uint64_t{1} << 40);
  }
  // Every worker reads the whole directory: when the entries are small (a
  // few KiB each) that reading is most of the run and a second worker
  // costs more than it takes over. Workers asked for by number are given.
  if (o_.threads == 0 && unpacked < files * kMinBytesPerEntryForWorkers) return 1;
  claimable_ = entries.size();
  claimed_ = std::make_unique<std::atomic<bool>[]>(claimable_);
  return std::max<size_t>(1, std::min(wanted, files));
}

void Session::RunWorkers(bool extracting) {
  const size_t count = WorkersForRun(extracting);
  parallel_ = count > 1;
  const auto runOne = [this, extracting](Worker& w) {
    if (sink_ != nullptr)
      w.zip.ExtractSelectionToStream(sink_);
    else
      extracting ? w.zip.Extract() : w.zip.ExtractToVerify();
  };
  if (!parallel_) {
    // One worker: a bzip2 entry of several blocks decodes them on every
    // core instead. Beside other workers it would only take their cores.
    zip_.Hooks.Parallelism = vt::MakeParallelism(o_.threads != 0 ? o_.threads : AvailableCores());
    runOne(*workers_[0]);
    elapsed_ = workers_[0]->elapsed;
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  for (size_t n = 1; n < count; ++n) {
    workers_.push_back(std::make_unique<Worker>(n));
    Worker& w = *workers_.back();
    Wire(w);
    w.zip.Engine.Settings.OemCodePage = zip_.Engine.Settings.OemCodePage;
    w.zip.Engine.Settings.AnsiCodePage = zip_.Engine.Settings.AnsiCodePage;
    w.zip.SetPasswords(zip_.Passwords);
    w.zip.SetArchiveFile(zip_.ArchiveFile);
    Configure(w.zip, extracting);
  }
  for (const auto& each : workers_) {
    Worker& w = *each;
    w.zip.ClaimEntry = [this, &w](uint32_t index) { return Claim(w, index); };
  }
  const auto body = [this, &runOne](Worker& w) {
    // What a worker's run left untold is told even when it failed.
    struct Ended {
      Session& s;
      Worker& w;
      ~Ended() { s.WorkerEnded(w); }
    } ended{*this, w};
    runOne(w);
  };
  {
    std::vector<std::unique_ptr<Thread>> threads;
    for (size_t n = 1; n < count; ++n) threads.push_back(std::make_unique<Thread>([&body, this, n] { body(*workers_[n]); }));
    body(*workers_[0]);
    for (const auto& t : threads) t->Join();
  }
  std::vector<vt::TUnZip*> zips;
  for (const auto& each : workers_) zips.push_back(&each->zip);
  vt::ApplySharedFolderModes(zips);
  preambleEnded_ = true;
  FlushReady(true);
  elapsed_ = std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
}

int Session::Test() {
  if (!SetMasks()) return kExitUsage;
  Configure(zip_, false);
  ShowComment();
  bar_.Start();
  RunWorkers(false);
  if (GuardNotes()) return kExitArchiveUnreadable;
  Summary(true);
  return RunExitCode();
}

int Session::Extract() {
  const std::string dir = FullEnginePath(o_.extractDir.empty() ? std::string(".") : o_.extractDir);
  // The engine replaces a file standing where the folder should be; a typo
  // after -d must not cost the user a file.
  if (vt::os::FileExists(dir)) {
    Err("vtunzip: " + o_.extractDir + ": exists and is not a folder");
    return kExitUsage;
  }
  zip_.SetExtractDir(dir);
  extractDir_ = zip_.GetExtractDir();
  if (errors_ > 0) return kExitEntriesFailed;

  if (!SetMasks()) return kExitUsage;
  Configure(zip_, true);
  ShowComment();
  bar_.Start();
  RunWorkers(true);
  if (GuardNotes()) return kExitArchiveUnreadable;
  Summary(false);
  return RunExitCode();
}

int Session::PrintEntries() {
  if (!SetMasks()) return kExitUsage;
  Configure(zip_, false);
  term::PrepareStdoutForData();
  StdoutSink sink(term::StdoutIsTerminal() && !o_.force);
  sink_ = &sink;
  RunWorkers(false);
  sink_ = nullptr;
  std::fflush(stdout);
  if (GuardNotes()) return kExitArchiveUnreadable;
  Summary(false);
  return RunExitCode();
}

void Session::ShowComment() {
  if (o_.quiet || zip_.ArchiveComment.empty()) return;
  Out(CommentLines(zip_.ArchiveComment, ""));
}

bool Session::EntryIsNewer(const Worker& w, const std::string& file) const {
  // Stored times step by 2 seconds and zip rounds a file's time up to the
  // next step: an entry less than one step ahead is the same file.
  const auto seconds = [](uint32_t dos) {
    const int64_t date = dos >> 16;
    const int64_t time = dos & 0xFFFF;
    const int64_t days = ((date >> 9) * 12 + ((date >> 5) & 0x0F)) * 31 + (date & 0x1F);
    return ((days * 24 + (time >> 11)) * 60 + ((time >> 5) & 0x3F)) * 60 + (time & 0x1F) * 2;
  };
  const uint32_t existing = vt::os::GetFileDosTime(file);
  if (existing == 0) return true;  // no date to go by: the entry is taken
  return seconds(w.zip.LocalZipHeader.ZC.FileDate) - seconds(existing) > 2;
}

bool Session::SpoolStandardInput() {
  if (term::StdinIsTerminal()) {
    Err("vtunzip: -: standard input is a terminal; pipe an archive into it (cat a.zip | vtunzip l -)");
    return false;
  }
  spool_ = std::make_unique<term::StdinSpool>();
  // The archive is read to its end before anything else: say how far it got.
  ProgressBar reading(term::StderrIsTerminal() && !o_.quiet);
  reading.SetEntry("reading standard input");
  reading.Start();
  std::string why;
  const bool kept = spool_->Fill([&reading](int64_t bytes) { reading.Update(0, 0, bytes); }, why);
  reading.Clear();
  if (!kept) Err("vtunzip: -: " + why);
  return kept;
}

int Session::Run() {
  Wire(*workers_[0]);
  if (o_.hasPassword) {
    zip_.SetPasswords({o_.password});
  } else if (!o_.passwordFile.empty()) {
    std::string text;
    if (!ReadTypedFile(o_.passwordFile, 4096, text)) return kExitUsage;
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) {
      Err("vtunzip: " + o_.passwordFile + ": the first line holds no password");
      return kExitUsage;
    }
    zip_.SetPasswords({text});
  }
  if (o_.archive == "-" && !SpoolStandardInput()) return kExitArchiveUnreadable;
  if (const int rc = OpenArchive(); rc != kExitOk) return rc;
  switch (o_.command) {
    case Command::List: return List();
    case Command::Test: return Test();
    case Command::Extract: return Extract();
    case Command::Print: return PrintEntries();
    case Command::None: break;
  }
  return kExitUsage;
}

}  // namespace

std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
#ifndef _WIN32
  for (size_t at = s.find(vt::os::kLiteralBackslash); at != std::string::npos;
       at = s.find(vt::os::kLiteralBackslash, at + 1))
    s.replace(at, sizeof vt::os::kLiteralBackslash - 1, 1, '\\');
#endif
  return s;
}

std::string FormatDosDateTime(uint32_t dt) {
  const unsigned date = dt >> 16;
  const unsigned time = dt & 0xFFFFu;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu, date & 0x1Fu,
                time >> 11, (time >> 5) & 0x3Fu);
  return buf;
}

std::string FormatRatio(uint64_t packed, uint64_t unpacked) {
  if (unpacked == 0) return "0%";
  const double saved = std::round(100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(unpacked)));
  // Data more than eleven times the entry's size would not fit the column;
  // the sign of a saving that rounds to nothing says nothing.
  if (saved < -999.0) return "<-999%";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.0f%%", saved == 0.0 ? 0.0 : saved);
  return buf;
}

const char* EncryptionName(vt::TEncryptionMethod m) {
  using E = vt::TEncryptionMethod;
  switch (m) {
    case E::emNone: return "none";
    case E::emZip_V2: return "ZipCrypto";
    case E::emAes1_128: case E::emAes2_128: return "AES-128";
    case E::emAes1_192: case E::emAes2_192: return "AES-192";
    case E::emAes1_256: case E::emAes2_256: return "AES-256";
    case E::emPkAes1_128: case E::emPkAes2_128: return "PK-AES-128";
    case E::emPkAes1_192: case E::emPkAes2_192: return "PK-AES-192";
    case E::emPkAes1_256: case E::emPkAes2_256: return "PK-AES-256";
    case E::emUnsupported: break;
  }
  return "unsupported";
}

int Main(const std::vector<std::string>& args) {
  term::Init();
  const ParsedCommandLine parsed = ParseCommandLine(args);
  if (!parsed.error.empty()) {
    Err("vtunzip: " + parsed.error);
    Err("Try 'vtunzip --help' for more information.");
    return kExitUsage;
  }
  const Options& o = parsed.options;
  if (o.help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitOk;
  }
  if (o.version) {
    Out("vtunzip " VTUNZIP_VERSION);
    return kExitOk;
  }
  try {
    Session session(o);
    return session.Run();
  } catch (const std::bad_alloc&) {
    // The engine absorbs its own failures; this is for what is left.
    Err("vtunzip: out of memory");
    return kExitEntriesFailed;
  } catch (const std::exception& e) {
    Err(std::string("vtunzip: ") + e.what());
    return kExitEntriesFailed;
  }
}

}  // namespace vtunzip
