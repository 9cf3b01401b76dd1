// Central directories that break off, end early or miscount: the entries the
// intact records name come out, the rest are recovered from their local
// headers (data descriptors and encrypted entries too), and the damage is
// reported so that no such run passes for a whole one. Also: a file that is
// no archive gets no run, and a new archive forgets everything of the last.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "byte_order.h"
#include "crc.h"
#include "reference_codecs.h"
#include "test_util.h"
#include "unzip.h"
#include "zip_builder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kUnsupportedArchiveType = 25234;
constexpr size_t kEntries = 20;

// Content that deflates, different for every entry.
std::string Content(size_t index) {
  std::mt19937 random(static_cast<unsigned>(index) + 7);
  static const char* const kWords[] = {"north ", "south ", "east ", "west ", "up ", "down\n"};
  std::string s = "entry " + std::to_string(index) + "\n";
  const size_t size = 300 + 97 * index;
  while (s.size() < size) s += kWords[random() % 6];
  s.resize(size);
  return s;
}

std::string NameOf(size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "dir/f%02zu.txt", index + 1);
  return name;
}

struct Shape {
  bool descriptors = false;  // bit 3, sizes and CRC in a signed descriptor
  std::string password;      // traditional encryption
  bool zip64End = false;
  // A Zip64 field with no values in each local header, as writers that
  // stream put one in front of data that ends in a 32-bit descriptor.
  bool zip64Field = false;
};

// Twenty entries, stored and deflated in turn.
std::vector<test::BuildEntry> Entries(const Shape& shape) {
  std::vector<test::BuildEntry> entries;
  for (size_t i = 0; i < kEntries; ++i) {
    test::BuildEntry e;
    e.name = NameOf(i);
    const std::string plain = Content(i);
    if (i % 2 == 0) {
      e.data = plain;
    } else {
      e.data = test::ZlibRawDeflate(plain, 9);
      e.plainData = plain;
      e.method = 8;
    }
    e.descriptor = shape.descriptors;
    e.password = shape.password;
    if (shape.zip64Field) {
      e.extra = test::Zip64Extra({0, 0});
      e.centralExtra = std::vector<uint8_t>{};
    }
    entries.push_back(e);
  }
  return entries;
}

Bytes Build(const Shape& shape) {
  test::BuildOptions options;
  options.zip64End = shape.zip64End;
  return test::BuildZip(Entries(shape), options);
}

// Where the parts of a built archive stand.
struct Layout {
  size_t endRecord = 0;
  size_t directory = 0;
  std::vector<size_t> records;
};

Layout LayoutOf(const Bytes& zip) {
  Layout l;
  l.endRecord = zip.size() - TEnd::kSize;
  while (l.endRecord > 0 && LoadLE32(&zip[l.endRecord]) != sig::kEndK) --l.endRecord;
  size_t pos = LoadLE32(&zip[l.endRecord + 16]);
  l.directory = pos;
  while (pos + TCentral::kSize <= zip.size() && LoadLE32(&zip[pos]) == sig::kCentralK) {
    l.records.push_back(pos);
    pos += TCentral::kSize + LoadLE16(&zip[pos + 28]) + LoadLE16(&zip[pos + 30]) + LoadLE16(&zip[pos + 32]);
  }
  return l;
}

void BreakSignature(Bytes& zip, size_t record) { zip[LayoutOf(zip).records.at(record)] = 'X'; }

void SetCount(Bytes& zip, uint16_t count) {
  const Layout l = LayoutOf(zip);
  StoreLE16(&zip[l.endRecord + 8], count);
  StoreLE16(&zip[l.endRecord + 10], count);
}

// Cuts the directory's records from `first` on out of the file. With
// `adjust` the end record describes what is left (its count stays); without,
// it still describes the whole directory.
void CutRecords(Bytes& zip, size_t first, bool adjust) {
  const Layout l = LayoutOf(zip);
  const size_t from = l.records.at(first);
  const size_t removed = l.endRecord - from;
  zip.erase(zip.begin() + static_cast<std::ptrdiff_t>(from), zip.begin() + static_cast<std::ptrdiff_t>(l.endRecord));
  if (adjust) {
    const size_t end = from;
    StoreLE32(&zip[end + 12], LoadLE32(&zip[end + 12]) - static_cast<uint32_t>(removed));
  }
}

// The last record's comment runs past the end of the directory.
void OverrunLastRecord(Bytes& zip) {
  const Layout l = LayoutOf(zip);
  StoreLE16(&zip[l.records.back() + 32], 1000);
}

// Takes the signature off every data descriptor (writers may leave it out),
// shifting what follows and the offsets that point past it.
Bytes WithoutDescriptorSignatures(const Bytes& zip) {
  const Layout l = LayoutOf(zip);
  Bytes out;
  std::vector<std::pair<size_t, size_t>> shifts;  // old position -> bytes removed before it
  size_t removed = 0;
  size_t pos = 0;
  for (size_t r = 0; r < l.records.size(); ++r) {
    const size_t local = LoadLE32(&zip[l.records[r] + 42]);
    const size_t packed = LoadLE32(&zip[l.records[r] + 20]);
    const size_t dataStart = local + TLocal::kSize + LoadLE16(&zip[local + 26]) + LoadLE16(&zip[local + 28]);
    const size_t descriptor = dataStart + packed;
    EXPECT_EQ(LoadLE32(&zip[descriptor]), sig::kSpanMarker);
    out.insert(out.end(), zip.begin() + static_cast<std::ptrdiff_t>(pos),
               zip.begin() + static_cast<std::ptrdiff_t>(descriptor));
    pos = descriptor + 4;
    removed += 4;
    shifts.emplace_back(descriptor + 4, removed);
  }
  out.insert(out.end(), zip.begin() + static_cast<std::ptrdiff_t>(pos), zip.end());
  const auto moved = [&](size_t old) {
    size_t less = 0;
    for (const auto& [at, total] : shifts)
      if (old >= at) less = total;
    return old - less;
  };
  const size_t directory = moved(l.directory);
  for (size_t r = 0; r < l.records.size(); ++r) {
    const size_t at = moved(l.records[r]);
    StoreLE32(&out[at + 42], static_cast<uint32_t>(moved(LoadLE32(&zip[l.records[r] + 42]))));
  }
  StoreLE32(&out[moved(l.endRecord) + 16], static_cast<uint32_t>(directory));
  return out;
}

struct Reported {
  int32_t code;
  std::string file;
  std::string detail;
};

// One run of the component over an archive written to a folder of its own.
struct Outcome {
  int32_t result = 0;
  std::vector<Reported> errors;
  std::vector<std::string> events;
  std::set<std::string> passed;  // names below the extraction folder whose check passed
  std::map<std::string, std::string> files;
  TUnZip::TDirectoryDamage damage;

  std::set<int32_t> Codes() const {
    std::set<int32_t> codes;
    for (const Reported& r : errors) codes.insert(r.code);
    return codes;
  }
  std::string Describe() const {
    std::string s = "result " + std::to_string(result) + "; errors:";
    for (const Reported& r : errors) s += " [" + std::to_string(r.code) + " " + r.file + " (" + r.detail + ")]";
    s += "; passed " + std::to_string(passed.size()) + ", files " + std::to_string(files.size());
    return s;
  }
};

class Runner {
 public:
  std::string Write(const Bytes& zip, const std::string& name = "archive.zip") {
    const std::string path = folder_.File(name);
    test::WriteFile(path, zip);
    return path;
  }
  fs::path Out() const { return folder_.Path() / "out"; }

  // Wires `z` to record into `o`.
  void Wire(TUnZip& z, Outcome& o) const {
    z.OnError = [&o](TZipCommon&, const std::string& f, const std::string& x, const std::string&, int32_t code) {
      o.errors.push_back({code, f, x});
      o.events.push_back("error " + std::to_string(code));
    };
    z.OnActivate = [&o](TZipCommon&) { o.events.push_back("activate"); };
    z.OnDeactivate = [&o](TZipCommon&) { o.events.push_back("deactivate"); };
    z.OnElapsedTime = [&o](TZipCommon&, float) { o.events.push_back("elapsed"); };
    const std::string base = test::EngineForm(Out().string()) + "\\";
    z.OnEnd = [&o, base](TZipCommon&, const std::string& f, bool pass) {
      std::string name = f.compare(0, base.size(), base) == 0 ? f.substr(base.size()) : f;
      std::replace(name.begin(), name.end(), '\\', '/');
      if (pass) o.passed.insert(name);
    };
  }

  Outcome Extract(const Bytes& zip, const std::function<void(TUnZip&)>& configure = {}) {
    fs::remove_all(Out());
    Outcome o;
    TUnZip z;
    Wire(z, o);
    z.SetArchiveFile(test::EngineForm(Write(zip)));
    z.SetExtractDir(test::EngineForm(Out().string()));
    z.SetFileSpec({"*.*"});
    if (configure) configure(z);
    o.result = z.Extract();
    o.damage = z.DirectoryDamage;
    if (fs::exists(Out()))
      for (const auto& e : fs::recursive_directory_iterator(Out()))
        if (e.is_regular_file()) o.files[fs::relative(e.path(), Out()).generic_string()] = test::Slurp(e.path().string());
    return o;
  }

  // What 7-Zip recovers from the same archive, or nothing when it is not
  // installed: the peer that recovers most.
  std::optional<std::set<std::string>> PeerRecovers(const Bytes& zip, const std::string& password = {}) {
    if (std::system("7zz i >/dev/null 2>&1") != 0) return std::nullopt;
    const std::string archive = Write(zip, "peer.zip");
    const fs::path out = folder_.Path() / "peer";
    fs::remove_all(out);
    const std::string command = "7zz x -y -bd -p'" + password + "' -o'" + out.string() + "' '" + archive +
                                "' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
    std::set<std::string> names;
    if (fs::exists(out))
      for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file() && test::Slurp(e.path().string()) == ContentOf(fs::relative(e.path(), out).generic_string()))
          names.insert(fs::relative(e.path(), out).generic_string());
    return names;
  }

  static std::string ContentOf(const std::string& name) {
    for (size_t i = 0; i < kEntries; ++i)
      if (NameOf(i) == name) return Content(i);
    return {};
  }

 private:
  test::TempFolder folder_;
};

std::set<std::string> AllNames() {
  std::set<std::string> names;
  for (size_t i = 0; i < kEntries; ++i) names.insert(NameOf(i));
  return names;
}

// Every name but `lost` passed its check and holds its content.
void ExpectAllExtracted(const Outcome& o, const std::set<std::string>& lost = {}) {
  const std::set<std::string> all = AllNames();
  std::set<std::string> expected;
  std::set_difference(all.begin(), all.end(), lost.begin(), lost.end(), std::inserter(expected, expected.end()));
  EXPECT_EQ(o.passed, expected);
  for (const std::string& name : expected) {
    const auto it = o.files.find(name);
    ASSERT_NE(it, o.files.end()) << name;
    EXPECT_EQ(it->second, Runner::ContentOf(name)) << name;
  }
  EXPECT_EQ(o.result, static_cast<int32_t>(expected.size()));
}

struct DamageCase {
  const char* what;
  Shape shape;
  std::function<void(Bytes&)> damage;
  bool broken;          // the records break off before the end record
  uint64_t declared;    // what the end record counts
  uint64_t intact;      // records read before the damage
  uint32_t recovered;   // entries found only in local headers
  const char* detail;   // how the report describes it
  std::set<std::string> lost{};
  int32_t code = err::kDamagedDirectory;
};

std::vector<DamageCase> DamageCases() {
  const Shape plain;
  Shape descriptors;
  descriptors.descriptors = true;
  Shape encrypted;
  encrypted.password = "secret";
  encrypted.descriptors = true;
  Shape zip64;
  zip64.zip64End = true;
  Shape streamed = descriptors;
  streamed.zip64Field = true;
  const auto broken = [](size_t record) { return [record](Bytes& z) { BreakSignature(z, record); }; };
  return {
      {"first record broken", plain, broken(0), true, 20, 0, 20,
       "no central record where the end record places the directory; 20 entries recovered from their local headers"},
      {"middle record broken", plain, broken(10), true, 20, 10, 10,
       "it breaks off after 10 of the 20 entries its end record counts; 10 entries recovered from their local "
       "headers"},
      {"last record broken", plain, broken(19), true, 20, 19, 1,
       "it breaks off after 19 of the 20 entries its end record counts; 1 entry recovered from its local header"},
      {"cut short, end record as before", plain, [](Bytes& z) { CutRecords(z, 15, false); }, true, 20, 0, 20,
       "no central record where the end record places the directory; 20 entries recovered from their local headers"},
      {"cut short, end record shortened with it", plain, [](Bytes& z) { CutRecords(z, 15, true); }, false, 20, 15, 5,
       "its end record counts 20 entries, it holds 15; 5 entries recovered from their local headers"},
      // No record at all where the end record places the directory: the
      // archive's list cannot be read, the entries still can.
      {"directory size past the start of the file", plain,
       [](Bytes& z) { StoreLE32(&z[LayoutOf(z).endRecord + 12], 0x7FFFFFFF); }, true, 20, 0, 20,
       "no central record where the end record places the directory; 20 entries recovered from their local headers",
       {}, err::kUnableToReadFileList},
      {"count too high", plain, [](Bytes& z) { SetCount(z, 25); }, false, 25, 20, 0,
       "its end record counts 25 entries, it holds 20; no other entry found in the local headers"},
      {"count too low", plain, [](Bytes& z) { SetCount(z, 15); }, false, 15, 20, 0,
       "its end record counts 15 entries, it holds 20; no other entry found in the local headers"},
      {"last record runs past the directory", plain, OverrunLastRecord, true, 20, 19, 1,
       "it breaks off after 19 of the 20 entries its end record counts; 1 entry recovered from its local header"},
      {"descriptors, middle record broken", descriptors, broken(10), true, 20, 10, 10, nullptr},
      {"descriptors, first record broken", descriptors, broken(0), true, 20, 0, 20, nullptr},
      {"descriptors without signature, middle record broken", descriptors,
       [](Bytes& z) {
         z = WithoutDescriptorSignatures(z);
         BreakSignature(z, 10);
       },
       true, 20, 10, 10, nullptr},
      // Nothing but the record behind it marks where a descriptor without a
      // signature ends the last entry; with that record broken, the entry's
      // end is not known (7-Zip loses all but the first entry here).
      {"descriptors without signature, first record broken", descriptors,
       [](Bytes& z) {
         z = WithoutDescriptorSignatures(z);
         BreakSignature(z, 0);
       },
       true, 20, 0, 19, nullptr, {NameOf(19)}},
      {"encrypted with descriptors, middle record broken", encrypted, broken(10), true, 20, 10, 10, nullptr},
      {"encrypted with descriptors, first record broken", encrypted, broken(0), true, 20, 0, 20, nullptr},
      {"Zip64 end records, middle record broken", zip64, broken(10), true, 20, 10, 10, nullptr},
      {"streamed with Zip64 fields, first record broken", streamed, broken(0), true, 20, 0, 20, nullptr},
  };
}

TEST(DamagedDirectory, RecoversWhatTheDirectoryLostAndReportsIt) {
  Runner runner;
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.what);
    Bytes zip = Build(c.shape);
    c.damage(zip);
    const Outcome o = runner.Extract(zip, [&](TUnZip& z) {
      if (!c.shape.password.empty()) z.SetPasswords({c.shape.password});
    });
    SCOPED_TRACE(o.Describe());
    ExpectAllExtracted(o, c.lost);
    // One report, for the archive, and the run's verdict says so.
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_EQ(o.errors[0].code, c.code);
    EXPECT_EQ(o.errors[0].file, test::EngineForm(runner.Write(zip)));
    if (c.detail != nullptr) {
      EXPECT_EQ(o.errors[0].detail, c.detail);
    }
    EXPECT_TRUE(o.damage.Damaged);
    EXPECT_EQ(o.damage.Broken, c.broken);
    EXPECT_EQ(o.damage.Declared, c.declared);
    EXPECT_EQ(o.damage.Intact, c.intact);
    EXPECT_EQ(o.damage.Recovered, c.recovered);

    // Nothing 7-Zip gets out of it is missing here.
    if (const auto peer = runner.PeerRecovers(zip, c.shape.password)) {
      for (const std::string& name : *peer) EXPECT_TRUE(o.passed.count(name) == 1) << name << " recovered by 7zz only";
    }
  }
}

// A recovered entry is checked like any other: a wrong CRC in its
// descriptor fails it, and only it.
TEST(DamagedDirectory, RecoveredEntriesPassTheSameChecks) {
  Shape shape;
  shape.descriptors = true;
  std::vector<test::BuildEntry> entries = Entries(shape);
  entries[15].crcOverride = 0x12345678;
  Bytes zip = test::BuildZip(entries);
  BreakSignature(zip, 10);
  Runner runner;
  const Outcome o = runner.Extract(zip);
  SCOPED_TRACE(o.Describe());
  std::set<std::string> expected = AllNames();
  expected.erase(NameOf(15));
  EXPECT_EQ(o.passed, expected);
  EXPECT_EQ(o.Codes(), (std::set<int32_t>{err::kDamagedDirectory, err::kCrcError}));
  EXPECT_EQ(o.damage.Recovered, 10u);
}

// Recovered entries are selected by the masks as the listed ones are, and
// the listing shows them with the sizes and CRC of their descriptors.
TEST(DamagedDirectory, MasksAndListingCoverRecoveredEntries) {
  Shape shape;
  shape.descriptors = true;
  Bytes zip = Build(shape);
  BreakSignature(zip, 5);
  Runner runner;
  const Outcome some = runner.Extract(zip, [](TUnZip& z) { z.SetFileSpec({"dir\\f1?.txt"}); });
  std::set<std::string> teens;
  for (size_t i = 9; i < 19; ++i) teens.insert(NameOf(i));
  EXPECT_EQ(some.passed, teens) << some.Describe();
  EXPECT_EQ(some.damage.Recovered, 15u);

  TUnZip z;
  Outcome o;
  runner.Wire(z, o);
  z.SetArchiveFile(test::EngineForm(runner.Write(zip)));
  const std::vector<TEntryInfo> listed = z.ListEntries();
  ASSERT_EQ(listed.size(), kEntries);
  for (size_t i = 0; i < kEntries; ++i) {
    SCOPED_TRACE(i);
    const std::string plain = Content(i);
    EXPECT_EQ(listed[i].Name, test::EngineForm(NameOf(i)));
    EXPECT_EQ(listed[i].UnpackedSize, static_cast<int64_t>(plain.size()));
    EXPECT_EQ(listed[i].CRC32,
              Crc32Update(kCrcMask, reinterpret_cast<const uint8_t*>(plain.data()), plain.size()) ^ kCrcMask);
  }
  EXPECT_EQ(o.Codes(), std::set<int32_t>{err::kDamagedDirectory});
}

// Archives as writers make them are no damage: no report, nothing recovered.
TEST(DamagedDirectory, SoundDirectoriesReportNothing) {
  Shape descriptors;
  descriptors.descriptors = true;
  Shape zip64;
  zip64.zip64End = true;
  Runner runner;
  for (const Shape& shape : {Shape{}, descriptors, zip64}) {
    const Outcome o = runner.Extract(Build(shape));
    SCOPED_TRACE(o.Describe());
    ExpectAllExtracted(o);
    EXPECT_TRUE(o.errors.empty());
    EXPECT_FALSE(o.damage.Damaged);
  }
  // A directory without an end record in reach (cut off behind the last
  // entry) is read from the local headers and reported as cut short, not as
  // a damaged directory.
  Bytes cut = Build(descriptors);
  cut.resize(LayoutOf(cut).directory);
  const Outcome o = runner.Extract(cut);
  EXPECT_EQ(o.passed, AllNames()) << o.Describe();
  EXPECT_EQ(o.Codes(), std::set<int32_t>{err::kUnexpectedEnd});
  EXPECT_FALSE(o.damage.Damaged);
}

// A descriptor-sized entry whose descriptor is nowhere (the file ends in its
// data) is not listed with made-up sizes: the entries before it come out.
TEST(DamagedDirectory, EntryWithoutItsDescriptorIsNotGuessed) {
  Shape shape;
  shape.descriptors = true;
  Bytes zip = Build(shape);
  const Layout l = LayoutOf(zip);
  const size_t lastLocal = LoadLE32(&zip[l.records.back() + 42]);
  zip.resize(lastLocal + TLocal::kSize + NameOf(19).size() + 40);
  Runner runner;
  const Outcome o = runner.Extract(zip);
  std::set<std::string> expected = AllNames();
  expected.erase(NameOf(19));
  EXPECT_EQ(o.passed, expected) << o.Describe();
  EXPECT_EQ(o.files.count(NameOf(19)), 0u);
  EXPECT_EQ(o.Codes(), std::set<int32_t>{err::kUnexpectedEnd});
}

// --- files that are no archive, and archives assigned one after another ----------------------

TEST(NotAnArchive, RunsAndListingsReportItAndAnnounceNoRun) {
  Runner runner;
  const std::string text = runner.Write(test::Bytes(std::string(300, 'x')), "notes.txt");
  Outcome o;
  TUnZip z;
  runner.Wire(z, o);
  z.SetArchiveFile(test::EngineForm(text));
  ASSERT_EQ(z.fArcType, TArcType::atNA);
  z.SetExtractDir(test::EngineForm(runner.Out().string()));
  z.SetFileSpec({"*.*"});
  const std::vector<std::pair<const char*, std::function<int32_t()>>> operations = {
      {"Extract", [&] { return z.Extract(); }},
      {"ExtractToVerify", [&] { return z.ExtractToVerify(); }},
      {"ExtractToNul", [&] { return z.ExtractToNul(); }},
      {"ListEntries", [&] { return static_cast<int32_t>(z.ListEntries().size()); }},
  };
  for (const auto& [what, operation] : operations) {
    SCOPED_TRACE(what);
    o.events.clear();
    o.errors.clear();
    EXPECT_EQ(operation(), 0);
    EXPECT_EQ(o.events, std::vector<std::string>{"error " + std::to_string(kUnsupportedArchiveType)});
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_EQ(o.errors[0].file, test::EngineForm(text));
  }
  TFileStream32 stream(text, kModeReadDenyWrite);
  o.events.clear();
  EXPECT_EQ(z.ExtractStreamToDisk(stream), 0);
  EXPECT_EQ(o.events, std::vector<std::string>{"error " + std::to_string(kUnsupportedArchiveType)});
}

// Each archive is read from nothing: a damaged one leaves no damage behind,
// a Zip64 one no end record, a file that is no archive reads as none.
TEST(NotAnArchive, ReassigningForgetsThePreviousArchive) {
  Runner runner;
  Shape zip64;
  zip64.zip64End = true;
  Bytes damaged = Build(zip64);
  BreakSignature(damaged, 10);
  Bytes cut = Build(Shape{});
  cut.resize(LayoutOf(cut).directory);  // local headers only, no end record
  const std::string damagedPath = runner.Write(damaged, "damaged.zip");
  const std::string soundPath = runner.Write(Build(Shape{}), "sound.zip");
  const std::string cutPath = runner.Write(cut, "cut.zip");
  const std::string textPath = runner.Write(test::Bytes(std::string(5000, 't')), "text.txt");

  Outcome o;
  TUnZip z;
  runner.Wire(z, o);
  z.SetExtractDir(test::EngineForm(runner.Out().string()));
  z.SetFileSpec({"*.*"});
  const auto run = [&](const std::string& path) {
    o.errors.clear();
    o.events.clear();
    o.passed.clear();
    z.SetArchiveFile(test::EngineForm(path));
    return z.ExtractToVerify();
  };

  EXPECT_EQ(run(damagedPath), static_cast<int32_t>(kEntries));
  EXPECT_EQ(o.Codes(), std::set<int32_t>{err::kDamagedDirectory});

  EXPECT_EQ(run(textPath), 0);
  EXPECT_EQ(o.Codes(), std::set<int32_t>{kUnsupportedArchiveType}) << o.Describe();
  EXPECT_EQ(z.EndZipHeader.ze.SignAtr, 0u);
  EXPECT_EQ(z.WZip_End64.SignAtr, 0u);
  EXPECT_EQ(z.fOffsetStart, -1);
  EXPECT_TRUE(z.fCentralExtras.empty());
  EXPECT_FALSE(z.DirectoryDamage.Damaged);

  // Without an end record of its own, a cut archive must not borrow the
  // damaged one's and pass for a damaged directory.
  run(damagedPath);
  EXPECT_EQ(run(cutPath), static_cast<int32_t>(kEntries));
  EXPECT_EQ(o.Codes(), std::set<int32_t>{err::kUnexpectedEnd}) << o.Describe();
  EXPECT_FALSE(z.DirectoryDamage.Damaged);

  run(damagedPath);
  EXPECT_EQ(run(soundPath), static_cast<int32_t>(kEntries));
  EXPECT_TRUE(o.errors.empty()) << o.Describe();
  EXPECT_FALSE(z.DirectoryDamage.Damaged);
  EXPECT_EQ(o.passed.size(), kEntries);
}

}  // namespace
}  // namespace vt
