// Split sets (name.z01, name.z02, ..., name.zip): entries whose headers and
// data cross volumes, the volume event, and sets that are not whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "byte_order.h"
#include "errors.h"
#include "test_util.h"
#include "unzip.h"
#include "split_set.h"
#include "volume_stream.h"
#include "zip_builder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  int32_t count = 0;
  std::vector<int32_t> codes;
  std::vector<std::string> exts;
  std::vector<std::pair<int32_t, bool>> volumes;  // (VolumeID, FExists) per OnNextVolume
  std::map<std::string, bool> verdicts;           // OnEnd's CRC_PASS by entry
  bool Reported(int32_t code, const std::string& ext = "") const {
    for (size_t i = 0; i < codes.size(); ++i)
      if (codes[i] == code && (ext.empty() || exts[i] == ext)) return true;
    return false;
  }
  // The entries that came out verified.
  std::vector<std::string> Passed() const {
    std::vector<std::string> names;
    for (const auto& [name, pass] : verdicts)
      if (pass) names.push_back(fs::path(name).filename().string());
    return names;
  }
};

// Extracts ArchivePath into Out with the component; Handler (when given) answers
// OnNextVolume.
RunResult Extract(const std::string& ArchivePath, const fs::path& Out, const std::string& Password = {},
                  TOnNextVolume Handler = nullptr, bool InstallHandler = true) {
  RunResult r;
  TUnZip zip;
  zip.OnError = [&r](TZipCommon&, const std::string&, const std::string& ext, const std::string&, int32_t code) {
    r.codes.push_back(code);
    r.exts.push_back(ext);
  };
  if (InstallHandler)
    zip.OnNextVolume = [&r, Handler](TZipCommon& z, std::string& name, int32_t id, bool exists, bool& cancel) {
      r.volumes.emplace_back(id, exists);
      if (Handler) Handler(z, name, id, exists, cancel);
    };
  zip.OnEnd = [&r](TZipCommon&, const std::string& name, bool pass) {
    std::string host = name;
    std::replace(host.begin(), host.end(), '\\', '/');
    r.verdicts[host] = pass;
  };
  zip.Hooks.ShowMessage = [](const std::string&) {};
  if (!Password.empty()) zip.SetPasswords({Password});
  zip.SetFileSpec({"*.*"});
  zip.OverwriteMode = TOverwriteMode::omOverwrite;
  zip.SetArchiveFile(test::EngineForm(ArchivePath));
  zip.SetExtractDir(test::EngineForm(Out.string()));
  r.count = zip.Extract();
  return r;
}

// Every regular file below Root, by its path relative to Root, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& Root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(Root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(Root))
    if (e.is_regular_file()) files[fs::relative(e.path(), Root).string()] = test::Slurp(e.path().string());
  return files;
}

// Every method and both ciphers, split so small that local headers, names,
// encryption headers, data and directory records all cross volume ends:
// the set extracts to exactly what the archive does.
TEST(SplitSet, EveryMethodAndCipherComesOutWholeAcrossVolumes) {
  struct Case {
    const char* archive;
    const char* password;
  } cases[] = {
      {"legacy/hwzip-shrink.zip", ""},
      {"legacy/hwzip-reduce4.zip", ""},
      {"legacy/hwzip-implode-8k-3trees.zip", ""},
      {"legacy/sharpcompress-implode.zip", ""},
      {"tools/infozip-bzip2.zip", ""},
      {"external/sharpcompress-deflate64.zip", ""},
      {"crypto/zipcrypto-variants.zip", "Corpus-Shared-Pw1"},
      {"crypto/winzip-aes-matrix.zip", "Corpus-Shared-Pw1"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> archive = test::ReadWholeFile(test::CorpusCopyPath(c.archive));
    ASSERT_FALSE(archive.empty()) << c.archive;
    test::TempFolder folder;
    test::WriteFile(folder.File("whole.zip"), archive);
    const RunResult whole = Extract(folder.File("whole.zip"), folder.Path() / "whole", c.password);
    ASSERT_GT(whole.count, 0) << c.archive;
    const auto expected = Tree(folder.Path() / "whole");

    for (const size_t volumeSize : {size_t{97}, size_t{1000}, archive.size() / 2 + 1}) {
      SCOPED_TRACE(std::string(c.archive) + " in volumes of " + std::to_string(volumeSize));
      const fs::path out = folder.Path() / ("split-" + std::to_string(volumeSize));
      fs::create_directories(out);
      const std::string last = test::WriteSplitSet(archive, volumeSize, out, "set");
      const RunResult split = Extract(last, out / "x", c.password);
      EXPECT_EQ(split.count, whole.count);
      EXPECT_EQ(split.codes, whole.codes);
      EXPECT_TRUE(Tree(out / "x") == expected);
      ASSERT_FALSE(split.volumes.empty());
      for (const auto& [id, exists] : split.volumes) EXPECT_TRUE(exists) << "volume " << id;

      // The same archive cut into pieces by bytes, named by its second piece.
      const fs::path cut = folder.Path() / ("pieces-" + std::to_string(volumeSize));
      fs::create_directories(cut);
      // Three-digit numbers: no more than 999 pieces.
      test::WritePieces(archive, std::max(volumeSize, archive.size() / 999 + 1), cut, "set.zip");
      const RunResult pieces = Extract((cut / "set.zip.002").string(), cut / "x", c.password);
      EXPECT_EQ(pieces.count, whole.count);
      EXPECT_EQ(pieces.codes, whole.codes);
      EXPECT_TRUE(Tree(cut / "x") == expected);
    }
  }
}

// A small set of three entries: a big one over several volumes, two small.
class SplitSetFixture : public ::testing::Test {
 public:
  void SetUp() override {
    std::mt19937 random(7);
    big.resize(5000);
    for (auto& b : big) b = static_cast<char>(random());
    const std::vector<uint8_t> archive =
        test::BuildZip({{.name = "first.txt", .data = "one"}, {.name = "big.bin", .data = big},
                        {.name = "last.txt", .data = "three"}});
    last = test::WriteSplitSet(archive, 1024, folder.Path(), "set");
  }
  std::string Volume(int number) const {
    return folder.File(std::string("set.z0") + std::to_string(number));
  }

  test::TempFolder folder;
  std::string big;
  std::string last;
};

TEST_F(SplitSetFixture, EachMoveToAnotherVolumeIsAnnouncedInOrder) {
  const RunResult r = Extract(last, folder.Path() / "out");
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.Passed().size(), 3u);
  EXPECT_TRUE(r.codes.empty());
  // One announcement per move, each to the next volume along, all of them there.
  ASSERT_GE(r.volumes.size(), 5u);
  for (size_t i = 0; i < r.volumes.size(); ++i) EXPECT_EQ(r.volumes[i], std::make_pair(int32_t(i + 1), true));
  EXPECT_TRUE(test::Slurp((folder.Path() / "out" / "big.bin").string()) == big);
}

TEST_F(SplitSetFixture, AnyVolumeNamesTheSet) {
  TUnZip zip;
  zip.SetArchiveFile(test::EngineForm(Volume(2)));
  EXPECT_EQ(zip.fArcType, TArcType::atZipMV);
  EXPECT_EQ(zip.ArchiveFile, test::EngineForm(last));
  const std::vector<TEntryInfo> entries = zip.ListEntries();
  ASSERT_EQ(entries.size(), 3u);
  // Local headers behind the marker: first.txt on volume 1, big.bin right after
  // it, last.txt five kilobytes on.
  EXPECT_EQ(entries[0].Volume, 1u);
  EXPECT_EQ(entries[1].Volume, 1u);
  EXPECT_EQ(entries[2].Volume, 5u);
}

// A whole archive that merely bears a volume's name is read as itself, even
// with an archive of the set's last name beside it.
TEST(SplitSet, OnlyASetsLastVolumeStandsForAnotherFile) {
  test::TempFolder folder;
  test::WriteFile(folder.File("data.z01"), test::BuildZip({{.name = "inside-z01.txt", .data = "z"}}));
  test::WriteFile(folder.File("data.zip"), test::BuildZip({{.name = "inside-zip.txt", .data = "p"}}));
  TUnZip zip;
  zip.SetArchiveFile(test::EngineForm(folder.File("data.z01")));
  EXPECT_EQ(zip.ArchiveFile, test::EngineForm(folder.File("data.z01")));
  const std::vector<TEntryInfo> entries = zip.ListEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "inside-z01.txt");
  EXPECT_EQ(entries[0].Volume, 0u);
}

TEST_F(SplitSetFixture, MissingVolumeIsAskedForUntilTheHandlerCancels) {
  fs::rename(Volume(3), folder.File("elsewhere.bin"));
  int asked = 0;
  const RunResult r = Extract(last, folder.Path() / "out", "",
                              [&asked](TZipCommon&, std::string&, int32_t id, bool exists, bool& cancel) {
                                if (id == 3 && !exists && ++asked == 3) cancel = true;
                              });
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(r.Reported(err::kUserCanceled));
  // The entry cut off by the missing volume is not passed, and the run goes
  // no further.
  EXPECT_EQ(r.Passed(), std::vector<std::string>{"first.txt"});
  EXPECT_EQ(r.verdicts.size(), 2u);
}

TEST_F(SplitSetFixture, MissingVolumeGivenByTheHandlerFromElsewhere) {
  const std::string moved = test::EngineForm(folder.File("moved.bin"));
  fs::rename(Volume(3), folder.File("moved.bin"));
  const RunResult r = Extract(last, folder.Path() / "out", "",
                              [&moved](TZipCommon&, std::string& name, int32_t id, bool exists, bool&) {
                                if (id == 3 && !exists) name = moved;
                              });
  EXPECT_EQ(r.count, 3);
  EXPECT_TRUE(r.codes.empty());
  EXPECT_TRUE(test::Slurp((folder.Path() / "out" / "big.bin").string()) == big);
}

TEST_F(SplitSetFixture, MissingVolumeWithoutHandlerIsARequiredEvent) {
  fs::remove(Volume(2));
  const RunResult r = Extract(last, folder.Path() / "out", "", nullptr, false);
  EXPECT_TRUE(r.Reported(err::kEventNotAssigned, "OnNextVolume"));
  EXPECT_EQ(r.Passed(), std::vector<std::string>{"first.txt"});
  EXPECT_EQ(r.verdicts.size(), 2u);
}

// A set that is not what its directory describes fails the entries concerned,
// never passes them off as extracted.
TEST_F(SplitSetFixture, DamagedSetsFailTheEntriesConcerned) {
  struct Case {
    const char* what;
    void (*damage)(SplitSetFixture&);
    int32_t code;
  } cases[] = {
      {"a volume cut short",
       [](SplitSetFixture& f) { fs::resize_file(f.Volume(3), 500); }, err::kCrcError},
      {"two volumes swapped",
       [](SplitSetFixture& f) {
         fs::rename(f.Volume(1), f.folder.File("swap"));
         fs::rename(f.Volume(5), f.Volume(1));
         fs::rename(f.folder.File("swap"), f.Volume(5));
       },
       err::kBadLocalHeaderOffset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.damage(*this);
    const RunResult r = Extract(last, folder.Path() / c.what);
    EXPECT_TRUE(r.Reported(c.code));
    EXPECT_LT(r.Passed().size(), 3u);
  }
}

// A Zip64 end record may claim any 32-bit disk as the last; a set that many
// disks long exists nowhere, and its positions would not fit 64 bits.
TEST(SplitSet, DiskNumbersNoSetCanHaveAreRefused) {
  for (const uint32_t lastDisk : {TVolumeSetStream::kMaxDisk, TVolumeSetStream::kMaxDisk + 1, uint32_t{0xFFFFFF},
                                 uint32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(lastDisk);
    test::TempFolder folder;
    std::vector<uint8_t> archive = test::BuildZip({{.name = "a.txt", .data = "a"}}, {.zip64End = true});
    const size_t end = archive.size() - 22;
    ASSERT_EQ(LoadLE32(&archive[end]), 0x06054b50u);
    StoreLE16(&archive[end + 4], 0xFFFF);
    size_t end64 = end;
    while (LoadLE32(&archive[end64]) != 0x06064b50) --end64;
    StoreLE32(&archive[end64 + 16], lastDisk);
    const std::string path = folder.File("many.zip");
    test::WriteFile(path, archive);
    const RunResult r = Extract(path, folder.Path() / "out", "", nullptr, false);
    EXPECT_EQ(r.count, 0);
    EXPECT_TRUE(r.Passed().empty());
  }
}

// Volumes joined into one file keep the end record of the last one: its
// directory is not where that record says, which must not read as an empty
// archive.
TEST_F(SplitSetFixture, JoinedVolumesAreNoEmptyArchive) {
  std::string joined;
  for (int number = 1; number <= 5; ++number) joined += test::Slurp(Volume(number));
  joined += test::Slurp(last);
  const std::string path = folder.File("joined.zip");
  test::WriteFile(path, test::Bytes(joined));
  const RunResult r = Extract(path, folder.Path() / "out");
  EXPECT_EQ(r.count, 0);
  EXPECT_TRUE(r.Reported(err::kUnableToReadFileList));
}

// Pieces are read up to the first number missing: one left out reads as an
// archive cut short and the report says where the pieces end; a numbered
// file alone is an archive of its own.
TEST(ArchivePieces, FoundByNumberUpToTheFirstMissing) {
  test::TempFolder folder;
  const std::vector<uint8_t> archive =
      test::BuildZip({{.name = "a.txt", .data = std::string(700, 'a')}, {.name = "b.txt", .data = "bee"}});
  const std::string first = test::WritePieces(archive, 300, folder.Path(), "cut.zip");
  EXPECT_EQ(ArchivePieces(test::EngineForm(folder.File("cut.zip.003"))).size(), 3u);
  {
    TUnZip zip;
    zip.SetArchiveFile(test::EngineForm(folder.File("cut.zip.003")));
    EXPECT_EQ(zip.ArchiveFile, test::EngineForm(first));
    EXPECT_EQ(zip.ListEntries().size(), 2u);
  }

  fs::remove(folder.File("cut.zip.003"));
  const RunResult r = Extract(first, folder.Path() / "out");
  EXPECT_TRUE(r.Reported(err::kUnexpectedEnd, "its pieces end with cut.zip.002; the next one may be missing"));

  // Numbered archives each whole on its own are read one by one.
  test::WriteFile(folder.File("own.001"), test::BuildZip({{.name = "first.txt", .data = "1"}}));
  test::WriteFile(folder.File("own.002"), test::BuildZip({{.name = "second.txt", .data = "2"}}));
  {
    TUnZip zip;
    zip.SetArchiveFile(test::EngineForm(folder.File("own.001")));
    const std::vector<TEntryInfo> entries = zip.ListEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, "first.txt");
  }

  test::WriteFile(folder.File("alone.001"), archive);
  EXPECT_TRUE(ArchivePieces(test::EngineForm(folder.File("alone.001"))).empty());
  const RunResult alone = Extract(folder.File("alone.001"), folder.Path() / "alone");
  EXPECT_EQ(alone.count, 2);
}

// 7-Zip's own pieces, when 7zz is there to make them.
TEST(ArchivePieces, SevenZipPiecesExtractByteForByte) {
  if (std::system("7zz i >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz is not installed";
  test::TempFolder folder;
  std::mt19937 random(13);
  std::string noise(150000, '\0');
  for (auto& b : noise) b = static_cast<char>(random());
  test::WriteFile(folder.File("noise.bin"), test::Bytes(noise));
  const std::string command =
      "cd '" + folder.Path().string() + "' && 7zz a -tzip -v40k pieces.zip noise.bin >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_TRUE(fs::exists(folder.Path() / "pieces.zip.004"));
  const RunResult r = Extract(folder.File("pieces.zip.003"), folder.Path() / "out");
  EXPECT_EQ(r.count, 1);
  EXPECT_TRUE(r.codes.empty());
  EXPECT_TRUE(test::Slurp((folder.Path() / "out" / "noise.bin").string()) == noise);
}

// Entries that share their data are refused in a set as in one file, when
// they share it within one volume; the guard measures nothing it cannot see.
TEST(SplitSet, EntriesSharingDataAreRefused) {
  test::TempFolder folder;
  const std::vector<uint8_t> archive = test::BuildZip({{.name = "pad.bin", .data = std::string(1500, 'p')},
                                                       {.name = "shared.txt", .data = std::string(400, 's')},
                                                       {.name = "again.txt", .sharesDataOf = 1}});
  const std::string last = test::WriteSplitSet(archive, 1024, folder.Path(), "set");
  RunResult r;
  TUnZip zip;
  zip.OnError = [&r](TZipCommon&, const std::string&, const std::string&, const std::string&, int32_t code) {
    r.codes.push_back(code);
  };
  zip.SetFileSpec({"*.*"});
  zip.Guards.RefuseOverlap = true;
  zip.SetArchiveFile(test::EngineForm(last));
  zip.SetExtractDir(test::EngineForm((folder.Path() / "out").string()));
  EXPECT_EQ(zip.Extract(), 0);
  EXPECT_TRUE(r.Reported(err::kSharedData));
  EXPECT_FALSE(fs::exists(folder.Path() / "out" / "shared.txt"));

  // Sharing that crosses a volume's end: the third entry's record points into
  // the middle of long.bin's data, which by then runs in the next volume.
  // 1500 + 30 + 7 + 20 bytes in front of long.bin's local header, so its data
  // starts at 1587 and byte 2100 of the archive lies 513 bytes into it.
  const std::vector<uint8_t> crossing =
      test::BuildZip({{.name = "pad.bin", .data = std::string(1500, 'p')},
                      {.name = "long.bin", .data = std::string(2500, 'l')},
                      {.name = "inside.bin", .data = "x", .localHeaderOffset = 2100}});
  const std::string crossingLast = test::WriteSplitSet(crossing, 1024, folder.Path(), "crossing");
  TUnZip crossed;
  RunResult crossedReports;
  crossed.OnError = [&crossedReports](TZipCommon&, const std::string&, const std::string&, const std::string&,
                                      int32_t code) { crossedReports.codes.push_back(code); };
  crossed.SetFileSpec({"*.*"});
  crossed.Guards.RefuseOverlap = true;
  crossed.SetArchiveFile(test::EngineForm(crossingLast));
  crossed.SetExtractDir(test::EngineForm((folder.Path() / "crossing-out").string()));
  EXPECT_EQ(crossed.Extract(), 0);
  EXPECT_TRUE(crossedReports.Reported(err::kSharedData));

  // A sound set with an entry running over three volumes passes the guard.
  const std::vector<uint8_t> sound = test::BuildZip({{.name = "pad.bin", .data = std::string(1500, 'p')},
                                                     {.name = "long.bin", .data = std::string(2500, 'l')},
                                                     {.name = "tail.txt", .data = "tail"}});
  const std::string soundLast = test::WriteSplitSet(sound, 1024, folder.Path(), "sound");
  TUnZip guarded;
  guarded.SetFileSpec({"*.*"});
  guarded.Guards.RefuseOverlap = true;
  guarded.SetArchiveFile(test::EngineForm(soundLast));
  guarded.SetExtractDir(test::EngineForm((folder.Path() / "sound-out").string()));
  EXPECT_EQ(guarded.Extract(), 3);
}

// Info-ZIP zip's own split sets, when zip is there to make them.
TEST(SplitSet, InfoZipSetsExtractByteForByte) {
  if (std::system("zip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "Info-ZIP zip is not installed";
  test::TempFolder folder;
  std::mt19937 random(11);
  std::string noise(200000, '\0');
  for (auto& b : noise) b = static_cast<char>(random());
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  test::WriteFile(folder.File("noise.bin"), test::Bytes(noise));
  test::WriteFile(folder.File("text.txt"), test::Bytes(text));
  struct Case {
    const char* options;
    const char* password;
  } cases[] = {{"-0", ""}, {"-6", ""}, {"-P secret", "secret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const fs::path set = folder.Path() / (std::string("set") + std::to_string(&c - cases));
    fs::create_directories(set);
    const std::string command = "cd '" + folder.Path().string() + "' && zip -q -s 64k " + c.options + " '" +
                                (set / "a.zip").string() + "' noise.bin text.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(fs::exists(set / "a.z03")) << "entries should cross several volumes";
    const RunResult r = Extract((set / "a.z01").string(), set / "out", c.password);
    EXPECT_EQ(r.count, 2);
    EXPECT_TRUE(r.codes.empty());
    EXPECT_TRUE(test::Slurp((set / "out" / "noise.bin").string()) == noise);
    EXPECT_TRUE(test::Slurp((set / "out" / "text.txt").string()) == text);
  }
}

}  // namespace
}  // namespace vt
