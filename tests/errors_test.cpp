/*
 * Checks the error-code table, the exception that carries a code, how TZipCommon reports errors,
 * and TZipTimer's tick arithmetic. ErrorMessage maps a code to its text and gives an empty string
 * for codes outside the table. RaiseErrorStr only reports through OnError, while RaiseError
 * reports and then throws E_RAISE. While cancelled, reported codes become kUserCanceled, except
 * the two permission codes on the report-only path. The timer reads a replaceable Ticks function,
 * so tests drive a fake 32-bit millisecond clock and check that time in the error handler and in
 * pauses is left out, even across the 2^31 and 2^32 boundaries.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "errors.h"
#include "zip_common.h"

namespace vt {
namespace {

// Each code is matched against its exact text; the same text under two codes, such as "Nothing to
// do" for 25278 and 25728, shows the lookup goes by code.
TEST(ErrorTable, TextsOfReportedCodes) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {25110, "File is a directory"}, {25115, "Bad offset to local header"},
      {25116, "Bad block"}, {25136, "Error writing to file"},
      {25137, "Unsupported file attrib for overwrite"}, {25142, "Error closing file"},
      {25150, "Error creating dir"}, {25151, "File fails CRC check"},
      {25158, "Invalid directory"}, {25160, "Disk full"},
      {25170, "is not accessible"}, {25192, "File not found"},
      {25215, "Error opening file"}, {25248, "Uninitialized TMemoryStream object"},
      {25251, "Uninitialized TFileStream object"}, {25279, "Access permissions"},
      {25280, "Registry permissions denied"}, {25281, "Required event not assigned"},
      {25305, "Stack overflow"}, {25326, "Unsupported compression method"},
      {25327, "Unsupported password encryption"}, {25361, "User canceled"},
      {25717, "Invalid password"},
      // A few of the codes extraction never reports, spelled as the table has them.
      {25101, "64 bit header"}, {25103, "Error loading unacev2.dll..."},
      {25212, "Flat ScrollBar requires COMCTL32.dll version 4.71 or above."},
      {25239, "Inconsistant local header"}, {25729, "Directory does not exist... Create?"},
      {25173, "EOF not found"}, {25179, "EOF not found"}, {25278, "Nothing to do"}, {25728, "Nothing to do"},
  };
  for (const auto& c : cases) EXPECT_STREQ(ErrorMessage(c.code), c.text) << c.code;
  // Codes 0, 25100 and 99999 lie outside the table and must give an empty string rather than null,
  // since EXPECT_STREQ compares against "".
  EXPECT_STREQ(ErrorMessage(0), "");
  EXPECT_STREQ(ErrorMessage(25100), "");
  EXPECT_STREQ(ErrorMessage(99999), "");
}

// E_RAISE derives from std::exception with the table text as what(); the dynamic_cast would throw
// std::bad_cast if the caught object were of another type, so the test also checks the thrown
// type.
TEST(ErrorTable, ExceptionCarriesCodeAndText) {
  try {
    throw E_RAISE(err::kDiskFull);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Disk full");
    EXPECT_EQ(dynamic_cast<const E_RAISE&>(e).Code, err::kDiskFull);
  }
}

struct Report {
  std::string file, ext, volume;
  int32_t code;
};

// The fixture records every OnError call in order, so a test can count the reports and read their
// fields.
class ReportingTest : public ::testing::Test {
 protected:
  ReportingTest() {
    // The handler receives the file, an extra string, the volume and the code, in that order.
    zip.OnError = [this](TZipCommon&, const std::string& f, const std::string& x, const std::string& v, int32_t c) {
      reports.push_back({f, x, v, c});
    };
  }
  TZipCommon zip;
  std::vector<Report> reports;
};

TEST_F(ReportingTest, RaiseErrorStrReportsWithoutThrowing) {
  zip.RaiseErrorStr("out\\a.txt", "", "arc.zip", err::kCrcError);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].file, "out\\a.txt");
  EXPECT_EQ(reports[0].volume, "arc.zip");
  EXPECT_EQ(reports[0].code, err::kCrcError);
  EXPECT_STREQ(ErrorMessage(reports[0].code), "File fails CRC check");
}

// For kInvalidPassword the extra string carries the rejected password through to the handler.
TEST_F(ReportingTest, InvalidPasswordKeepsTheRejectedPassword) {
  zip.RaiseErrorStr("out\\a.txt", "hunter2", "arc.zip", err::kInvalidPassword);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_STREQ(ErrorMessage(reports[0].code), "Invalid password");
  EXPECT_EQ(reports[0].ext, "hunter2");
}

TEST_F(ReportingTest, RaiseErrorReportsThenThrows) {
  EXPECT_THROW(zip.RaiseError("arc.zip", "out\\a.txt", "0", err::kDiskFull), E_RAISE);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, err::kDiskFull);
}

// SetCancel(true) reports kUserCanceled by itself, taking the file and volume from FileName and
// fVolumeName.
TEST_F(ReportingTest, CancellingReportsUserCanceledForTheCurrentEntry) {
  zip.FileName = "out\\b.txt";
  zip.fVolumeName = "arc.zip";
  zip.SetCancel(true);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, err::kUserCanceled);
  EXPECT_EQ(reports[0].file, "out\\b.txt");
  EXPECT_EQ(reports[0].volume, "arc.zip");
  EXPECT_TRUE(zip.GetCancel());
}

TEST_F(ReportingTest, WhileCancelledCodesBecomeUserCanceled) {
  zip.SetCancel(true);
  // This drops the report that SetCancel made, so the indexes below start at the first
  // RaiseErrorStr.
  reports.clear();
  zip.RaiseErrorStr("f", "", "v", err::kCrcError);
  zip.RaiseErrorStr("f", "", "v", err::kAccessPermissions);    // exempt
  zip.RaiseErrorStr("f", "", "v", err::kRegistryPermissions);  // exempt
  // A full disk while cancelled is reported as cancelled and raises nothing.
  EXPECT_NO_THROW(zip.RaiseError("f", "", "v", err::kDiskFull));
  EXPECT_NO_THROW(zip.RaiseError("f", "", "v", err::kAccessPermissions));
  // There are three report-only calls and two raising calls; none of them throws while cancelled.
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0].code, err::kUserCanceled);
  EXPECT_EQ(reports[1].code, err::kAccessPermissions);
  EXPECT_EQ(reports[2].code, err::kRegistryPermissions);
  EXPECT_EQ(reports[3].code, err::kUserCanceled);
  EXPECT_EQ(reports[4].code, err::kUserCanceled);  // no exemption when raising
}

// With no OnError set, reporting is silent, yet RaiseError still throws.
TEST(Reporting, WithoutHandlerNothingHappensButRaiseStillThrows) {
  TZipCommon zip;
  EXPECT_NO_THROW(zip.RaiseErrorStr("f", "", "v", err::kCrcError));
  EXPECT_THROW(zip.RaiseError("f", "", "v", err::kDiskFull), E_RAISE);
}

// The run is 250 ms before the report, 5000 ms inside the handler and 250 ms after, so 0.5 s means
// the handler's time is excluded.
TEST(Reporting, ReportTimeIsLeftOutOfTheElapsedTime) {
  TZipCommon zip;
  uint32_t now = 1000;
  zip.ZipTimer.Ticks = [&now] { return now; };
  zip.OnElapsedTime = [](TZipCommon&, float) {};
  zip.OnError = [&now](TZipCommon&, const std::string&, const std::string&, const std::string&, int32_t) {
    now += 5000;  // the user looks at a message box for five seconds
  };
  zip.ZipTimer.Start();
  now += 250;
  zip.RaiseErrorStr("f", "", "v", err::kCrcError);
  now += 250;
  zip.ZipTimer.Stop();
  EXPECT_FLOAT_EQ(zip.ZipTimer.ElapsedTime, 0.5f);
}

// Stop before Start leaves ElapsedTime at 0, and Suspend on a stopped timer leaves PauseDepth at
// 0. After that, a run from tick 10 to 1510 measures 1.5 s.
TEST(ZipTimer, StopWithoutStartChangesNothingAndSuspendNeedsARunningTimer) {
  TZipTimer timer;
  uint32_t now = 10;
  timer.Ticks = [&now] { return now; };
  timer.Stop();
  EXPECT_EQ(timer.ElapsedTime, 0.0f);
  timer.Suspend();
  EXPECT_EQ(timer.PauseDepth, 0);
  timer.Start();
  now = 1510;
  timer.Stop();
  EXPECT_FLOAT_EQ(timer.ElapsedTime, 1.5f);
  EXPECT_FALSE(timer.Running);
}

// The tick count is a 32-bit millisecond counter: it passes 2^31 after 24.9
// days of uptime and wraps to 0 after 49.7. Runs across either point, and
// across them inside a pause, still measure what they lasted.
TEST(ZipTimer, MeasuresAcrossTheSignAndWrapBoundariesOfTheTickCount) {
  struct Case {
    const char* name;
    uint32_t start;
    uint32_t pauseAt;   // 0: no pause
    uint32_t pauseFor;
    uint32_t runFor;    // ticks from start to stop, pause included
    float seconds;
  };
  // In "pause across the wrap", the run starts at 0xFFFFF000 and pauses 1000 ms later for 9000 ms,
  // passing 0. It stops 12000 ms after the start, so 12000 - 9000 = 3000 ms, giving 3.0 s.
  const Case cases[] = {
      {"low ticks", 1000, 0, 0, 5000, 5.0f},
      {"tick reads 0 at start", 0, 0, 0, 5000, 5.0f},
      {"just below 2^31", 0x7FFFF000u, 0, 0, 5000, 5.0f},
      {"starts past 2^31", 0x80000010u, 0, 0, 5000, 5.0f},
      {"just below 2^32, wraps", 0xFFFFF000u, 0, 0, 5000, 5.0f},
      {"last tick before the wrap", 0xFFFFFFFFu, 0, 0, 1, 0.001f},
      {"pause across 2^31", 0x7FFFF000u, 1000, 9000, 12000, 3.0f},
      {"pause across the wrap", 0xFFFFF000u, 1000, 9000, 12000, 3.0f},
      {"long run across the wrap", 0xF0000000u, 0, 0, 0x20000000u, static_cast<float>(0x20000000u) / 1000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TZipTimer timer;
    uint32_t now = c.start;
    timer.Ticks = [&now] { return now; };
    timer.Start();
    // A pauseAt of 0 means no pause, so a pause can never begin on the start tick itself.
    if (c.pauseAt != 0) {
      now += c.pauseAt;
      timer.Suspend();
      now += c.pauseFor;
      timer.Resume();
      // Unsigned addition on now wraps modulo 2^32, just as the real counter does.
      now += c.runFor - c.pauseAt - c.pauseFor;
    } else {
      now += c.runFor;
    }
    timer.Stop();
    EXPECT_FLOAT_EQ(timer.ElapsedTime, c.seconds);
  }
}

// Stopping while paused counts only the 2000 ms before Suspend; the 60000 ms pause, which wraps
// past 0, is left out.
TEST(ZipTimer, StoppedInsideAPauseLeavesThePauseOut) {
  TZipTimer timer;
  uint32_t now = 0xFFFFFF00u;
  timer.Ticks = [&now] { return now; };
  timer.Start();
  now += 2000;
  timer.Suspend();
  now += 60000;
  timer.Stop();
  EXPECT_FLOAT_EQ(timer.ElapsedTime, 2.0f);
}

}  // namespace
}  // namespace vt
