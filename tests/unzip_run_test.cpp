// Whole extraction runs through the component: event order, targets, passwords,
// progress and the failures a run reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "test_util.h"
#include "unzip.h"
#include "zip_builder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Reads the whole file through Slurp. A path that cannot be opened gives an empty string rather
// than an error, so a missing output shows up as a mismatch in the comparison.
std::string ReadText(const fs::path& p) { return test::Slurp(p.string()); }

// One OnError call as the tests keep it: the file name, the extra text and the code. The message
// text the handler also receives is dropped.
struct ErrorReport {
  std::string file, ext;
  int32_t code;
};

// A component wired to record what it reports.
class RunFixture : public ::testing::Test {
 protected:
  // Every handler appends to one shared event list in the order it fires, so a test can compare
  // the whole sequence. An error is recorded twice: in errors for its details and in events as
  // "error <code>", which shows where it fell between begin, end and the run events.
  void SetUp() override {
    zip.OnError = [this](TZipCommon&, const std::string& f, const std::string& x, const std::string&, int32_t c) {
      errors.push_back({f, x, c});
      events.push_back("error " + std::to_string(c));
    };
    zip.OnActivate = [this](TZipCommon&) { events.push_back("activate"); };
    zip.OnDeactivate = [this](TZipCommon&) { events.push_back("deactivate"); };
    zip.OnElapsedTime = [this](TZipCommon&, float) { events.push_back("elapsed"); };
    // Only the last path component is kept. A name ending in a separator therefore records as
    // "begin " followed by nothing.
    zip.OnBegin = [this](TZipCommon&, const std::string& name, int32_t, bool&) {
      events.push_back("begin " + fs::path(name).filename().string());
    };
    zip.OnEnd = [this](TZipCommon&, const std::string&, bool pass) {
      events.push_back(pass ? "end ok" : "end fail");
    };
    // Each report is a pair of percentages: the current file first, then the whole archive.
    zip.OnProgress = [this](TZipCommon&, uint8_t byFile, uint8_t byArchive) {
      progress.emplace_back(byFile, byArchive);
    };
  }

  // Every call writes to the same archive.zip in the temp folder, so a second call replaces the
  // first archive.
  std::string Archive(const std::vector<test::BuildEntry>& entries, const test::BuildOptions& options = {}) {
    const std::string path = folder.File("archive.zip");
    test::WriteFile(path, test::BuildZip(entries, options));
    return path;
  }

  // Nothing here creates this folder. ListingShowsEveryEntryWithoutExtracting relies on that when
  // it checks that the folder stays absent.
  std::string OutDir() const { return (folder.Path() / "out").string(); }
  fs::path Out(const std::string& relative) const { return folder.Path() / "out" / relative; }

  // Counts the reports carrying one code. Each comparison adds 1 when true and 0 when false.
  int CountErrors(int32_t code) const {
    int n = 0;
    for (const auto& e : errors) n += e.code == code;
    return n;
  }

  // Members are destroyed in reverse order of declaration, so zip goes before folder deletes the
  // temporary tree.
  test::TempFolder folder;
  TUnZip zip;
  std::vector<ErrorReport> errors;
  std::vector<std::string> events;
  std::vector<std::pair<uint8_t, uint8_t>> progress;
};

// Cases traced: a whole of 0 or -1 gives 0; 150/100 clamps to 100; -5/100 clamps to 0. Exact
// halves round to the even neighbour: 1/200 = 0.5 gives 0, 3/200 = 1.5 gives 2, 5/200 = 2.5 gives
// 2. 1/3 gives 33 and 2/3 gives 67. The 2^40/2^41 case gives 50, checking that large 64-bit parts
// do not overflow.
TEST(PercentRule, RoundsHalvesToEvenAndClamps) {
  struct Case {
    int64_t part, whole;
    uint8_t expected;
  } cases[] = {{5, 0, 0}, {5, -1, 0}, {150, 100, 100}, {1, 200, 0}, {3, 200, 2}, {5, 200, 2},
               {-5, 100, 0}, {50, 100, 50}, {1, 3, 33}, {2, 3, 67}, {int64_t{1} << 40, int64_t{1} << 41, 50}};
  for (const auto& c : cases) EXPECT_EQ(Percent(c.part, c.whole), c.expected) << c.part << "/" << c.whole;
}

// With no archive set, the run reports a single error and fires neither activate nor deactivate.
TEST_F(RunFixture, NoArchiveReportsFileNotFoundAndNothingElse) {
  EXPECT_EQ(zip.Extract(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"error 25192"}));
}

// Naming a file that does not exist clears ArchiveFile and resets the archive type to atNA instead
// of keeping the name.
TEST_F(RunFixture, MissingArchiveLeavesTheNameEmpty) {
  zip.SetArchiveFile(folder.File("nope.zip"));
  EXPECT_TRUE(zip.ArchiveFile.empty());
  EXPECT_EQ(zip.fArcType, TArcType::atNA);
}

// The folder entry (attribute 0x10) gets a begin and an "end ok" like the two files, but the
// returned count of 2 includes only the files.
TEST_F(RunFixture, StoredEntriesAreExtractedInOrderWithEvents) {
  zip.SetArchiveFile(Archive({{.name = "docs/", .externalAttr = 0x10},
                              {.name = "docs/readme.txt", .data = "hello, world"},
                              {.name = "top.bin", .data = std::string(100000, 'z')}}));
  ASSERT_EQ(zip.fArcType, TArcType::atZip);
  zip.SetExtractDir(OutDir());
  zip.SetFileSpec({"*.*"});
  EXPECT_EQ(zip.Extract(), 2);
  EXPECT_EQ(ReadText(Out("docs/readme.txt")), "hello, world");
  EXPECT_EQ(fs::file_size(Out("top.bin")), 100000u);
  // "begin docs" is the folder entry: its output name ends with a separator.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), "activate");
  EXPECT_EQ(events[events.size() - 2], "elapsed");
  EXPECT_EQ(events.back(), "deactivate");
  EXPECT_EQ(std::count(events.begin(), events.end(), "end ok"), 3);
  EXPECT_TRUE(errors.empty());
  // The stored copy reports while bytes remain, so the archive figure climbs
  // towards 100 without a report for each entry's last block.
  ASSERT_FALSE(progress.empty());
  // The last archive figure is only required to pass 50, and each report may equal but never fall
  // below the one before it.
  EXPECT_GT(progress.back().second, 50);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].second, progress[i - 1].second);
}

// An empty archive still fires activate, elapsed and deactivate, but no begin, end or progress.
TEST_F(RunFixture, EmptyArchiveRunsWithoutProgress) {
  zip.SetArchiveFile(Archive({}));
  zip.SetExtractDir(OutDir());
  zip.SetFileSpec({"*.*"});
  EXPECT_EQ(zip.Extract(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"activate", "elapsed", "deactivate"}));
  EXPECT_TRUE(progress.empty());
}

// The name stays set after the file is deleted, so Extract gets as far as opening it. That failure
// is the only event, with no activate.
TEST_F(RunFixture, ArchiveThatCannotBeOpenedFiresNoRunEvents) {
  const std::string path = Archive({{.name = "a.txt", .data = "a"}});
  zip.SetArchiveFile(path);
  ASSERT_FALSE(zip.ArchiveFile.empty());
  fs::remove(path);
  EXPECT_EQ(zip.Extract(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"error 25215"}));
}

// The file spec is never set here, so no entry matches and nothing is written.
TEST_F(RunFixture, EmptyFileSpecExtractsNothing) {
  zip.SetArchiveFile(Archive({{.name = "a.txt", .data = "a"}}));
  zip.SetExtractDir(OutDir());
  EXPECT_EQ(zip.Extract(), 0);
  EXPECT_FALSE(fs::exists(Out("a.txt")));
}

// A throwing progress handler still leaves the first run returning 1. The progress handler keeps
// throwing during the second run, and that run still ends with deactivate.
TEST_F(RunFixture, HandlersThatThrow) {
  zip.SetArchiveFile(Archive({{.name = "a.txt", .data = std::string(70000, 'a')}}));
  zip.SetExtractDir(OutDir());
  zip.SetFileSpec({"*.*"});
  zip.OnProgress = [](TZipCommon&, uint8_t, uint8_t) { throw std::runtime_error("display broke"); };
  EXPECT_EQ(zip.Extract(), 1);  // a failing progress display does not stop the run
  zip.OnElapsedTime = [](TZipCommon&, float) { throw std::runtime_error("timer handler broke"); };
  events.clear();
  EXPECT_EQ(zip.Extract(), 0);  // the count is taken after the elapsed-time event
  EXPECT_EQ(events.back(), "deactivate");
}

// The listed passwords are tried in order until "third" opens both entries, including the one
// written with a data descriptor. Password() then reports the password that worked.
TEST_F(RunFixture, EncryptedStoredEntryIsDecipheredWithAListedPassword) {
  zip.SetArchiveFile(Archive({{.name = "a.txt", .data = "secret text", .password = "third", .descriptor = true},
                              {.name = "b.txt", .data = "more secret text", .password = "third"}}));
  zip.SetExtractDir(OutDir());
  zip.SetFileSpec({"*.*"});
  zip.SetPasswords({"first", "second", "third"});
  EXPECT_EQ(zip.Extract(), 2);
  EXPECT_EQ(ReadText(Out("a.txt")), "secret text");
  EXPECT_EQ(ReadText(Out("b.txt")), "more secret text");
  EXPECT_EQ(zip.Password(), "third");
  EXPECT_TRUE(errors.empty());
}

// The handler answers "wrong1", "wrong2" and then "right", so it is asked three times. Each wrong
// answer produces one kInvalidPassword error whose extra text is the rejected password. The
// accepted password is then placed first in Passwords.
TEST_F(RunFixture, PasswordEventRetriesAndRemembersTheRightPassword) {
  zip.SetArchiveFile(Archive({{.name = "a.txt", .data = "payload", .password = "right"}}));
  zip.SetExtractDir(OutDir());
  zip.SetFileSpec({"*.*"});
  int asked = 0;
  zip.OnGetPassword = [&](TZipCommon&, const std::string&, std::string& pw, TSeedKeyRecord&, TSeedKeyRecord&,
                          bool&) { pw = ++asked < 3 ? "wrong" + std::to_string(asked) : "right"; };
  EXPECT_EQ(zip.Extract(), 1);
  EXPECT_EQ(asked, 3);
  ASSERT_EQ(CountErrors(err::kInvalidPassword), 2);
  EXPECT_EQ(errors[0].ext, "wrong1");
  ASSERT_FALSE(zip.Passwords.empty());
  EXPECT_EQ(zip.Passwords.front(), "right");
  EXPECT_EQ(ReadText(Out("a.txt")), "payload");
}

// Setting tryAgain to false ends the asking after one call. That produces one kInvalidPassword
// error with "User canceled" as its extra text, and the entry then fails its CRC check.
TEST_F(RunFixture, PasswordEventCanStopAsking) {
  zip.SetArchiveFile(Archive({{.name = "a.txt", .data = "payload", .password = "right"}}));
  zip.SetExtractDir(OutDir());
  zip.SetFileSpec({"*.*"});
  zip.OnGetPassword = [](TZipCommon&, const std::string&, std::string&, TSeedKeyRecord&, TSeedKeyRecord&,
                         bool& tryAgain) { tryAgain = false; };
  EXPECT_EQ(zip.Extract(), 0);
  ASSERT_EQ(CountErrors(err::kInvalidPassword), 1);
  EXPECT_EQ(errors[0].ext, "User canceled");
  EXPECT_EQ(CountErrors(err::kCrcError), 1);
}

// With no OnGetPassword handler, the missing handler is reported once, naming the event. Each
// encrypted entry still fails its CRC check and is not written.
TEST_F(RunFixture, NoPasswordFailsEveryEncryptedEntryButExtractsTheRest) {
  zip.SetArchiveFile(Archive({{.name = "a.txt", .data = "one", .password = "pw"},
                              {.name = "plain.txt", .data = "plain"},
                              {.name = "b.txt", .data = "two", .password = "pw"}}));
  zip.SetExtractDir(OutDir());
  zip.SetFileSpec({"*.*"});
  // Only the first encrypted entry lowers the count; the second stays counted
  // like any entry that fails its CRC check.
  EXPECT_EQ(zip.Extract(), 2);
  EXPECT_EQ(CountErrors(err::kEventNotAssigned), 1);
  EXPECT_EQ(errors[0].ext, "OnGetPassword");
  EXPECT_EQ(CountErrors(err::kCrcError), 2);
  EXPECT_EQ(ReadText(Out("plain.txt")), "plain");
  EXPECT_FALSE(fs::exists(Out("a.txt")));
  EXPECT_FALSE(fs::exists(Out("b.txt")));
}

// Setting abort in OnPasswordFailed stops the whole run. The plain entry that follows the
// encrypted one is never extracted.
TEST_F(RunFixture, PasswordFailedHandlerCanAbortTheRun) {
  zip.SetArchiveFile(Archive({{.name = "a.txt", .data = "one", .password = "pw"},
                              {.name = "plain.txt", .data = "plain"}}));
  zip.SetExtractDir(OutDir());
  zip.SetFileSpec({"*.*"});
  std::string failedName;
  zip.OnPasswordFailed = [&](TZipCommon&, const std::string& name, bool& abort) {
    failedName = name;
    abort = true;
  };
  zip.Extract();
  EXPECT_EQ(failedName, "a.txt");
  EXPECT_FALSE(fs::exists(Out("plain.txt")));
  EXPECT_GE(CountErrors(err::kUserCanceled), 1);
}

// Method 7 is reported as unsupported and the entry then fails its CRC check, but a zero-length
// output file is left behind.
TEST_F(RunFixture, MethodWithoutDecoderIsReportedAndFailsItsCheck) {
  zip.SetArchiveFile(Archive({{.name = "t.bin", .data = "xxxx", .plainData = "data", .method = 7}}));
  zip.SetExtractDir(OutDir());
  zip.SetFileSpec({"*.*"});
  zip.Extract();
  EXPECT_EQ(CountErrors(err::kUnsupportedMethod), 1);
  EXPECT_EQ(CountErrors(err::kCrcError), 1);
  EXPECT_TRUE(fs::exists(Out("t.bin")));
  EXPECT_EQ(fs::file_size(Out("t.bin")), 0u);
}

// Verifying checks every entry's CRC but writes nothing, not even the entry that passes.
TEST_F(RunFixture, VerifyDetectsDamageWithoutWriting) {
  zip.SetArchiveFile(Archive({{.name = "good.txt", .data = "fine"},
                              {.name = "bad.txt", .data = "damaged", .crcOverride = 0x12345678u}}));
  zip.SetFileSpec({"*.*"});
  zip.SetExtractDir(OutDir());
  zip.ExtractToVerify();
  EXPECT_EQ(CountErrors(err::kCrcError), 1);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().file, "bad.txt");
  EXPECT_FALSE(fs::exists(Out("good.txt")));
}

// A null target is refused with kNoMemoryStream. With a real stream the two files are packed back
// to back: 5 bytes of "alpha" and then 6 of "bravo!", so the total is 11 and file 1 starts at
// offset 5. ExtractToPointer takes the engine form of the name, with a backslash, and needs a
// buffer of the entry's size.
TEST_F(RunFixture, MemoryAndPointerTargets) {
  zip.SetArchiveFile(Archive({{.name = "a.txt", .data = "alpha"}, {.name = "dir/b.txt", .data = "bravo!"}}));
  zip.SetFileSpec({"*.*"});
  EXPECT_EQ(zip.ExtractToMemoryStream(nullptr), 0);
  EXPECT_EQ(CountErrors(err::kNoMemoryStream), 1);

  TDecompMemoryStream memory;
  EXPECT_EQ(zip.ExtractToMemoryStream(&memory), 2);
  EXPECT_EQ(memory.GetSize(), 11);
  ASSERT_EQ(memory.FileCount, 2u);
  EXPECT_EQ(memory.GetFileOffset(1), 5);
  EXPECT_EQ(memory.GetFileSize(1), 6);

  std::string buffer(6, '\0');
  EXPECT_EQ(zip.ExtractToPointer("dir\\b.txt", reinterpret_cast<uint8_t*>(buffer.data())), 1);
  EXPECT_EQ(buffer, "bravo!");
  EXPECT_EQ(zip.FileSpec, std::vector<std::string>{"*.*"});  // restored after the run
}

// The archive comes as a stream the host holds, not as ArchiveFile: the
// entry is read from it as it stands, the stream keeps its position and stays
// the host's, and ArchiveFile's own records come back for the next run.
TEST_F(RunFixture, StreamToStreamReadsTheGivenStreamOutsideARun) {
  // The source is left at position 7 so the test can check that extraction does not move it. The
  // first call comes before any stream is set and must fail with kOpenError.
  const std::vector<uint8_t> streamed =
      test::BuildZip({{.name = "one.txt", .data = "first"}, {.name = "two.txt", .data = "second"}});
  TMemoryStream32 source;
  source.Write(streamed.data(), streamed.size());
  source.SetPosition(7);

  TMemoryStream32 out;
  EXPECT_EQ(zip.ExtractStreamToStream("two.txt", &out), 0);  // no stream given yet
  EXPECT_EQ(CountErrors(err::kOpenError), 1);

  zip.SetArchiveFile(Archive({{.name = "file.txt", .data = "from the file"}}));
  // The entry must come from this stream, not from the archive just set as ArchiveFile.
  zip.Global_inStream = &source;
  for (int call = 0; call < 2; ++call) {  // and again: nothing of the first call is left over
    SCOPED_TRACE(call);
    out.Clear();
    EXPECT_EQ(zip.ExtractStreamToStream("two.txt", &out), 1);
    EXPECT_EQ(std::string(out.Memory(), out.Memory() + out.GetSize()), "second");
    EXPECT_EQ(zip.Global_inStream, &source);
    EXPECT_EQ(source.Position(), 7);
  }
  // Only the open error from before the stream was set has been reported.
  EXPECT_EQ(errors.size(), 1u);

  zip.Global_inStream = nullptr;
  TDecompMemoryStream memory;
  zip.SetFileSpec({"*.*"});
  // With the stream cleared, extraction uses ArchiveFile again: 13 bytes, the length of "from the
  // file".
  EXPECT_EQ(zip.ExtractToMemoryStream(&memory), 1);
  EXPECT_EQ(memory.GetSize(), 13);

  // Bytes that are no archive are reported, not run.
  const std::string junk(100, 'x');
  TMemoryStream32 notAZip;
  notAZip.Write(junk.data(), junk.size());
  zip.Global_inStream = &notAZip;
  events.clear();
  EXPECT_EQ(zip.ExtractStreamToStream("two.txt", &out), 0);
  EXPECT_EQ(events, std::vector<std::string>{"error 25234"});
}

// Called from a handler, the operations refuse instead of starting a second
// run over the state of the one that is running.
TEST_F(RunFixture, OperationsFromInsideARunLeaveThatRunAlone) {
  // OnBegin fires for each of the two entries and makes two nested calls each time. That gives
  // four refusals with kOpenError, each returning 0, while the outer run still extracts both
  // files.
  zip.SetArchiveFile(Archive({{.name = "a.txt", .data = "alpha"}, {.name = "b.txt", .data = "bravo"}}));
  zip.SetExtractDir(OutDir());
  zip.SetFileSpec({"*.*"});
  TMemoryStream32 out;
  int nested = 0;
  zip.OnBegin = [&](TZipCommon&, const std::string&, int32_t, bool&) {
    nested += zip.ExtractStreamToStream("b.txt", &out);
    TDecompMemoryStream memory;
    nested += zip.ExtractToMemoryStream(&memory);
  };
  EXPECT_EQ(zip.Extract(), 2);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(ReadText(Out("a.txt")), "alpha");
  EXPECT_EQ(ReadText(Out("b.txt")), "bravo");
  EXPECT_EQ(CountErrors(err::kOpenError), 4);
  EXPECT_TRUE(zip.ListEntries().empty() == false);  // and nothing is left marked as running
}

// Cancelling from the first OnBegin stops the run before either file is written.
TEST_F(RunFixture, CancelFromBeginStopsTheRun) {
  zip.SetArchiveFile(Archive({{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b"}}));
  zip.SetExtractDir(OutDir());
  zip.SetFileSpec({"*.*"});
  zip.OnBegin = [](TZipCommon& sender, const std::string&, int32_t, bool&) { sender.SetCancel(true); };
  zip.Extract();
  EXPECT_FALSE(fs::exists(Out("a.txt")));
  EXPECT_FALSE(fs::exists(Out("b.txt")));
  EXPECT_GE(CountErrors(err::kUserCanceled), 1);
}

// The current folder belongs to the whole process, so it is restored before the checks run. The
// relative extract dir must be resolved against the temp folder that was current during the run.
TEST_F(RunFixture, RelativeExtractDirIsSettledAgainstTheCurrentFolder) {
  const fs::path saved = fs::current_path();
  fs::current_path(folder.Path());
  zip.SetArchiveFile(Archive({{.name = "a.txt", .data = "a"}}));
  zip.SetExtractDir("rel/out");
  zip.SetFileSpec({"*.*"});
  zip.Extract();
  fs::current_path(saved);
  EXPECT_TRUE(fs::exists(folder.Path() / "rel" / "out" / "a.txt"));
}

// Listing reports names in engine form with backslashes. An encrypted stored entry is listed as
// "Stored" with emZip_V2 encryption and its plain size of 5. A deflate entry with flag 0 is listed
// as "DFLT-N".
TEST_F(RunFixture, ListingShowsEveryEntryWithoutExtracting) {
  zip.SetArchiveFile(Archive({{.name = "d/", .externalAttr = 0x10},
                              {.name = "d/a.txt", .data = "alpha", .password = "pw", .descriptor = true},
                              {.name = "b.bin", .data = "zz", .plainData = "bb", .method = 8}}));
  const auto entries = zip.ListEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[0].IsFolder);
  EXPECT_EQ(entries[1].Name, "d\\a.txt");
  EXPECT_EQ(entries[1].Encryption, TEncryptionMethod::emZip_V2);
  EXPECT_EQ(entries[1].UnpackedSize, 5);
  EXPECT_EQ(entries[1].MethodName, "Stored");
  EXPECT_EQ(entries[2].MethodName, "DFLT-N");
  EXPECT_FALSE(fs::exists(OutDir()));
}

// For methods 8 and 9, the deflate suffix comes from flag bits 1 and 2. 0x0009 has both clear,
// giving N; 0x0006 has both set, giving S; 0x000C has only bit 2, giving F; 0x0002 has only bit 1,
// giving X.
TEST(MethodNames, DeflateOptionsAndOthers) {
  TUnZip zip;
  zip.fArcType = TArcType::atZip;
  struct Case {
    uint16_t method, flag;
    const char* name;
  } cases[] = {{8, 0x0009, "DFLT-N"}, {8, 0x0006, "DFLT-S"}, {8, 0x000C, "DFLT-F"}, {9, 0x0002, "DFLT-X"},
               {0, 0, "Stored"},      {1, 0, "Shrunk"},      {4, 0, "Reduce-3"},    {6, 0, "Imploded"},
               {7, 0, "Tokened"},     {10, 0, "DCL-implode"}, {12, 0, "BZip2"},     {14, 0, "Unsupported"}};
  for (const auto& c : cases) EXPECT_EQ(zip.GetCompressMethodStr(c.method, c.flag), c.name) << c.method;
  // Once the WinZip AES header is present, the name is taken from that header's CompressType, so
  // method 99 reads as deflate.
  zip.AesHeader.ExtendedFieldHdr.HeadId = extra_id::kWinZipAes;
  zip.AesHeader.CompressType = 8;
  EXPECT_EQ(zip.GetCompressMethodStr(99, 0), "DFLT-N");
  // For an archive type other than zip, no method name is produced.
  zip.fArcType = TArcType::atRar;
  EXPECT_EQ(zip.GetCompressMethodStr(8, 0), "");
}

}  // namespace
}  // namespace vt
