// A set spanned over removable disks, through the OS layer's fake drive: one
// file name, a disk per volume labelled "PKBACK# 001", "PKBACK# 002", ...,
// and the disk events to have the right one put in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "errors.h"
#include "fault_injection.h"
#include "split_set.h"
#include "test_util.h"
#include "unzip.h"
#include "zip_builder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Fixture: the two-entry archive is cut into 1024-byte volumes under disks/, and the engine reads
// drive/backup.zip, which Insert swaps for one volume's copy while the fake drive's label follows
// `inserted`.
class SpannedDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed seed gives the same bytes every run; 3000 random bytes make big.bin cross several
    // volume boundaries.
    std::mt19937 random(3);
    big.resize(3000);
    for (auto& b : big) b = static_cast<char>(random());
    const std::vector<uint8_t> archive =
        test::BuildZip({{.name = "a.txt", .data = "alpha"}, {.name = "big.bin", .data = big}});
    fs::create_directories(folder.Path() / "disks");
    fs::create_directories(folder.Path() / "drive");
    test::WriteSplitSet(archive, 1024, folder.Path() / "disks", "set");
    // Counts the volume files written; the tests rely on there being 4.
    disks = static_cast<int>(std::distance(fs::directory_iterator(folder.Path() / "disks"), fs::directory_iterator()));
    os::fault::SetDriveFake([this](const std::string& path) {
      os::DriveInfo drive;
      // Any path outside the drive folder gets a default DriveInfo, so only the fake drive is
      // removable.
      if (test::EngineForm(path).find(test::EngineForm((folder.Path() / "drive").string())) != 0) return drive;
      drive.Removable = true;
      drive.Root = "A:\\";
      drive.Readable = inserted > 0;
      // The disk number is padded to three digits: 2 gives "PKBACK# 002", 12 gives "PKBACK# 012".
      // With inserted at 0 the drive is unreadable and has no label.
      if (drive.Readable) drive.Label = "PKBACK# " + std::string(inserted < 10 ? "00" : "0") + std::to_string(inserted);
      return drive;
    });
    zip.OnError = [this](TZipCommon&, const std::string&, const std::string& ext, const std::string&, int32_t code) {
      // Keeps the code and any extension text, so a missing event shows as the code followed by "
      // OnGetZipNextDisk".
      errors.push_back(std::to_string(code) + (ext.empty() ? "" : " " + ext));
    };
    // Counts the entries whose end event reports success.
    zip.OnEnd = [this](TZipCommon&, const std::string&, bool pass) { passed += pass; };
    zip.OverwriteMode = TOverwriteMode::omOverwrite;
    zip.SetFileSpec({"*.*"});
  }
  void TearDown() override { os::fault::SetDriveFake(nullptr); }

  // Puts disk Number (1-based) in the drive; 0 empties it.
  void Insert(int Number) {
    // copy_file fails when the target exists, so the old disk comes out first.
    fs::remove(Drive());
    inserted = Number;
    if (Number == 0) return;
    // Follows WriteSplitSet's names: the last volume is set.zip, the others set.z01 onwards; this
    // form covers numbers up to 9.
    const std::string name = Number == disks ? "set.zip" : "set.z0" + std::to_string(Number);
    fs::copy_file(folder.Path() / "disks" / name, Drive());
  }
  std::string Drive() const { return (folder.Path() / "drive" / "backup.zip").string(); }
  // The events put the disk asked for in and log what was asked.
  void AnswerDiskEvents() {
    zip.OnGetZipFirstDisk = [this](TZipCommon&, bool& cancel) {
      asked.push_back("first");
      Insert(1);
      cancel = false;
    };
    zip.OnGetZipNextDisk = [this](TZipCommon&, const std::string& number, bool& cancel) {
      asked.push_back(number);
      // The event names the disk as text; stoi turns "2" into disk 2.
      Insert(std::stoi(number));
      cancel = false;
    };
    zip.OnGetZipLastDisk = [this](TZipCommon&, bool& cancel) {
      asked.push_back("last");
      Insert(disks);
      cancel = false;
    };
  }
  // Returns what TUnZip::Extract returns; with both entries out the tests expect 2.
  int32_t Extract() {
    zip.SetArchiveFile(test::EngineForm(Drive()));
    zip.SetExtractDir(test::EngineForm((folder.Path() / "out").string()));
    return zip.Extract();
  }

  test::TempFolder folder;
  TUnZip zip;
  std::string big;
  int disks = 0;
  int inserted = 0;
  int passed = 0;
  std::vector<std::string> asked;
  std::vector<std::string> errors;
};

TEST_F(SpannedDisks, EachDiskIsAskedForByItsEvent) {
  ASSERT_EQ(disks, 4);
  Insert(disks);
  AnswerDiskEvents();
  EXPECT_EQ(Extract(), 2);

  EXPECT_EQ(zip.fArcType, TArcType::atZipDS);
  EXPECT_EQ(passed, 2);
  EXPECT_TRUE(errors.empty()) << errors.front();
  // big.bin's last bytes lie on the last disk, which went out for the others.
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "2", "3", "last"}));
  EXPECT_TRUE(test::Slurp((folder.Path() / "out" / "big.bin").string()) == big);
}

TEST_F(SpannedDisks, StartedOnTheFirstDiskTheLastIsAskedForFirst) {
  Insert(1);
  AnswerDiskEvents();
  EXPECT_EQ(Extract(), 2);
  EXPECT_EQ(passed, 2);
  // Started on disk 1, the engine first asks for the last disk, where the directory lies, then
  // walks the disks from the first.
  EXPECT_EQ(asked, (std::vector<std::string>{"last", "first", "2", "3", "last"}));
}

TEST_F(SpannedDisks, AnEmptyDriveIsReportedAndTheDiskAskedFor) {
  Insert(disks);
  AnswerDiskEvents();
  zip.SetArchiveFile(test::EngineForm(Drive()));
  // The drive is emptied after the archive is set, so the engine's first read finds no disk,
  // reports kNotAccessible, then asks for the last.
  Insert(0);
  zip.SetExtractDir(test::EngineForm((folder.Path() / "out").string()));
  zip.Extract();
  EXPECT_EQ(passed, 2);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), std::to_string(err::kNotAccessible));
  EXPECT_EQ(asked.front(), "last");
}

TEST_F(SpannedDisks, WithoutTheEventOrWithACancelNoDiskComes) {
  struct Case {
    const char* what;
    bool handler;
    std::string expected;
  } cases[] = {
      {"no handler for the next disk", false, std::to_string(err::kEventNotAssigned) + " OnGetZipNextDisk"},
      {"the next disk refused", true, std::to_string(err::kUserCanceled)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    passed = 0;
    Insert(disks);
    AnswerDiskEvents();
    // The first case leaves no handler; the second installs one that never clears cancel, which
    // the test expects to count as a refusal.
    zip.OnGetZipNextDisk = nullptr;
    if (c.handler) zip.OnGetZipNextDisk = [](TZipCommon&, const std::string&, bool&) {};
    Extract();
    // Only a.txt can be extracted, because big.bin needs a disk that never comes.
    EXPECT_EQ(passed, 1) << "a.txt lies on the first disk alone";
    EXPECT_NE(std::find(errors.begin(), errors.end(), c.expected), errors.end());
  }
}

}  // namespace
}  // namespace vt
