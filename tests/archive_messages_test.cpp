// From a broken archive to what the engine says about it: each way an
// archive's layout or sizes can be wrong gets its own code, and the detail
// names the numbers that show it, 64-bit sizes in full. vtunzip's wording of
// the same cases is checked by the "messages" group of vtunzip_cli_test.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "byte_order.h"
#include "errors.h"
#include "reference_codecs.h"
#include "test_util.h"
#include "unzip.h"
#include "zip_builder.h"

namespace vt {
namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint32_t kMarker = 0xFFFFFFFFu;

struct Reported {
  std::string file, ext;
  int32_t code;
};

struct Outcome {
  bool recognised = false;
  std::vector<Reported> errors;
  std::vector<std::string> passed;
  std::string Describe() const {
    std::string s = "errors:";
    for (const Reported& r : errors) s += " [" + std::to_string(r.code) + " " + r.file + " (" + r.ext + ")]";
    s += "; passed:";
    for (const std::string& p : passed) s += " " + p;
    return s;
  }
};

// The guards a host that opens strangers' archives turns on (vtunzip does).
void Guarded(TUnZip& z) {
  z.Guards.RefuseOverlap = true;
  z.Guards.EnforceDeclaredSize = true;
}

// Tests the archive (everything decoded, nothing written) and keeps what was
// reported, stored names as the entries' names.
Outcome Verify(const std::vector<uint8_t>& zip, const std::function<void(TUnZip&)>& configure) {
  test::TempFolder tmp;
  const std::string archive = tmp.File("archive.zip");
  test::WriteFile(archive, zip);
  Outcome o;
  TUnZip z;
  z.OnError = [&](TZipCommon&, const std::string& f, const std::string& x, const std::string&, int32_t code) {
    o.errors.push_back({f, x, code});
  };
  z.OnEnd = [&](TZipCommon&, const std::string& f, bool pass) {
    if (pass) o.passed.push_back(f);
  };
  z.SetArchiveFile(test::EngineForm(archive));
  o.recognised = IsZipFamily(z.fArcType);
  z.SetFileSpec({"*.*"});
  if (configure) configure(z);
  if (o.recognised) z.ExtractToVerify();
  return o;
}

test::BuildEntry Stored(const std::string& name, const std::string& data) {
  test::BuildEntry e;
  e.name = name;
  e.data = data;
  return e;
}

test::BuildEntry Deflated(const std::string& name, const std::string& plain) {
  test::BuildEntry e;
  e.name = name;
  e.data = test::ZlibRawDeflate(plain, 9);
  e.plainData = plain;
  e.method = 8;
  return e;
}

std::string Lines(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += "line " + std::to_string(i) + " of the sample text\n";
  return s;
}

// Sizes in a Zip64 field of both headers, the 32-bit fields holding the marker.
test::BuildEntry WithZip64Sizes(test::BuildEntry e, uint64_t unpacked, uint64_t packed) {
  e.packedSize = e.unpackedSize = kMarker;
  e.extra = test::Zip64Extra({unpacked, packed});
  return e;
}

// Where the data of listed entry `i` starts, and where the directory does.
size_t DataStart(const std::vector<uint8_t>& zip, size_t i) { return test::ListEntries(zip).at(i).dataOffset; }
size_t DirectoryStart(const std::vector<uint8_t>& zip) {
  size_t end = zip.size() - TEnd::kSize;
  while (end > 0 && LoadLE32(&zip[end]) != sig::kEndK) --end;
  return LoadLE32(&zip[end + 16]);
}

struct MessageCase {
  const char* what;
  std::vector<uint8_t> zip;
  bool guarded;
  int32_t code;        // of the one report
  std::string file;    // the entry it names
  std::string detail;  // ExtendedMsg
  std::vector<std::string> passed;  // entries that still pass
};

TEST(ArchiveMessages, EachFaultHasItsOwnCodeAndDetail) {
  const std::string text = Lines(400);
  std::vector<MessageCase> cases;

  {  // One entry whose packed size reaches 40 bytes into the directory.
    test::BuildEntry only = Stored("only.txt", text);
    only.packedSize = static_cast<uint32_t>(text.size() + 40);
    cases.push_back({"data runs into the central directory", test::BuildZip({only}), true, err::kDataIntoDirectory,
                     "only.txt", "its data ends 40 bytes into the central directory", {}});
  }
  {
    test::BuildEntry second;
    second.name = "b.txt";
    second.sharesDataOf = 0;
    cases.push_back({"two entries share one stream", test::BuildZip({Stored("a.txt", text), second}), true,
                     err::kSharedData, "b.txt", "its data overlaps that of a.txt", {}});
  }
  {
    test::BuildEntry lie = Stored("p.bin", "pppp");
    lie.packedSize = 0x40000000u;
    const std::vector<uint8_t> zip = test::BuildZip({lie});
    cases.push_back({"packed size past the end", zip, true, err::kDataPastEnd, "p.bin",
                     "1073741824 bytes of data declared, " + std::to_string(zip.size() - DataStart(zip, 0)) +
                         " left in the archive after its header",
                     {}});
  }
  {
    const std::vector<uint8_t> zip = test::BuildZip({WithZip64Sizes(Stored("z.bin", "zzzz"), kAllOnes, kAllOnes)});
    cases.push_back({"Zip64 sizes of 2^64 - 1", zip, true, err::kDataPastEnd, "z.bin",
                     "18446744073709551615 bytes of data declared, " + std::to_string(zip.size() - DataStart(zip, 0)) +
                         " left in the archive after its header",
                     {}});
  }
  // Declared sizes no data of the entry could reach.
  cases.push_back({"declared size 2^64 - 1", test::BuildZip({WithZip64Sizes(Stored("z.bin", "zzzz"), kAllOnes, 4)}),
                   true, err::kImpossibleSize, "z.bin",
                   "18446744073709551615 bytes declared, more than any file can hold", {}});
  {
    test::BuildEntry grown = Stored("s.bin", "ssss");
    grown.unpackedSize = 5;
    cases.push_back({"stored, one byte more than its data", test::BuildZip({grown}), true, err::kImpossibleSize,
                     "s.bin", "5 bytes declared, more than 4 bytes of stored data can make", {}});
  }
  {
    test::BuildEntry d = Deflated("d.txt", text);
    const size_t packed = d.data.size();
    d.unpackedSize = static_cast<uint32_t>(packed * 1032 + 1);
    cases.push_back({"deflated, one byte more than any deflate stream makes", test::BuildZip({d}), true,
                     err::kImpossibleSize, "d.txt",
                     std::to_string(packed * 1032 + 1) + " bytes declared, more than " + std::to_string(packed) +
                         " bytes of deflated data can make (at most " + std::to_string(packed * 1032) + ")",
                     {}});
  }
  {
    // A bzip2 entry has no such bound: a size past 2^48 reaches the end of
    // the entry and is reported there, whole.
    test::BuildEntry b;
    b.name = "b.bz2";
    b.data = test::Bzip2Compress(std::string("abc"));
    b.plainData = "abc";
    b.method = 12;
    constexpr uint64_t kDeclared = (uint64_t{1} << 50) + 1;
    cases.push_back({"bzip2, a size past 2^48", test::BuildZip({WithZip64Sizes(b, kDeclared, b.data.size())}), true,
                     err::kFileSizeDifferent, "b.bz2", "3 bytes written, " + std::to_string(kDeclared) + " declared",
                     {}});
  }
  // Local-header offsets that lead nowhere: only that entry fails.
  {
    std::vector<test::BuildEntry> two{Stored("a.txt", "alpha"), Stored("b.txt", "bravo")};
    two[1].localHeaderOffset = 0x7FFFFFF0u;
    const std::vector<uint8_t> zip = test::BuildZip(two);
    cases.push_back({"offset past the end", zip, false, err::kBadLocalHeaderOffset, "b.txt",
                     "it points past the end of the archive, which has " + std::to_string(zip.size()) + " bytes",
                     {"a.txt"}});
  }
  {
    std::vector<test::BuildEntry> two{Stored("a.txt", "alpha"), Stored("b.txt", "bravo")};
    const size_t directory = DirectoryStart(test::BuildZip(two));
    two[1].localHeaderOffset = static_cast<uint32_t>(directory + TCentral::kSize + 5);
    cases.push_back({"offset inside the directory", test::BuildZip(two), false, err::kBadLocalHeaderOffset, "b.txt",
                     "it points into the central directory", {"a.txt"}});
  }
  {
    std::vector<test::BuildEntry> two{Stored("a.txt", "alpha"), Stored("b.txt", "bravo")};
    two[0].localHeaderOffset = 3;
    cases.push_back({"offset inside another entry's header", test::BuildZip(two), false, err::kBadLocalHeaderOffset,
                     "a.txt", "no local header at offset 3", {"b.txt"}});
  }

  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Verify(c.zip, c.guarded ? Guarded : nullptr);
    SCOPED_TRACE(o.Describe());
    ASSERT_TRUE(o.recognised);
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_EQ(o.errors[0].code, c.code);
    EXPECT_EQ(o.errors[0].file, c.file);
    EXPECT_EQ(o.errors[0].ext, c.detail);
    EXPECT_EQ(o.passed, c.passed);
  }
}

// The size guard refuses only what no data could make: what real writers
// make at their best ratio, and entries whose size is left to the directory
// or to a data descriptor, pass.
TEST(ArchiveMessages, SizesWritersReallyMakePassTheSizeGuard) {
  const std::string zeros(4 << 20, '\0');
  test::BuildEntry streamed = Deflated("streamed.txt", Lines(50));
  streamed.descriptor = true;
  test::BuildEntry marked = Stored("marked.txt", "marked");
  marked.localPackedSize = marked.localUnpackedSize = kMarker;
  test::BuildEntry folder = Stored("folder/", "");
  folder.externalAttr = 0x10;
  folder.unpackedSize = 100;  // nothing of a folder is read
  test::BuildEntry encrypted = Stored("secret.txt", "secret text");
  encrypted.password = "pw";
  const std::vector<uint8_t> zip =
      test::BuildZip({Deflated("zeros.bin", zeros), Stored("empty.txt", ""), streamed, marked, folder, encrypted});
  const Outcome o = Verify(zip, [](TUnZip& z) {
    Guarded(z);
    z.SetPasswords({"pw"});
  });
  EXPECT_TRUE(o.errors.empty()) << o.Describe();
  EXPECT_EQ(o.passed.size(), 6u) << o.Describe();
}

// Without the guards nothing of the above is judged before the data is read:
// the archive is read as the setup program always read it.
TEST(ArchiveMessages, WithoutGuardsNothingIsRefusedUpFront) {
  test::BuildEntry grown = Stored("s.bin", "ssss");
  grown.unpackedSize = 5;
  test::BuildEntry second;
  second.name = "b.txt";
  second.sharesDataOf = 0;
  const std::vector<int32_t> refusals{err::kDataIntoDirectory, err::kSharedData, err::kDataPastEnd,
                                      err::kImpossibleSize};
  for (const auto& zip : {test::BuildZip({grown}), test::BuildZip({Stored("a.txt", "alpha"), second}),
                          test::BuildZip({WithZip64Sizes(Stored("z.bin", "zzzz"), kAllOnes, kAllOnes)})}) {
    const Outcome o = Verify(zip, nullptr);
    for (const Reported& r : o.errors)
      EXPECT_EQ(std::count(refusals.begin(), refusals.end(), r.code), 0) << o.Describe();
  }
}

// A listing shows what the headers declare, all 64 bits; a local header
// that holds the Zip64 marker without its field leaves the sizes to the
// directory.
TEST(ArchiveMessages, ListingShowsDeclaredSizesInFull) {
  test::BuildEntry both = WithZip64Sizes(Stored("both.bin", "zzzz"), kAllOnes, (uint64_t{1} << 48) + 7);
  test::BuildEntry centralOnly = Stored("central.bin", "cccc");
  centralOnly.packedSize = centralOnly.unpackedSize = kMarker;
  centralOnly.centralExtra = test::Zip64Extra({(uint64_t{1} << 63) + 5, 4});
  test::TempFolder tmp;
  const std::string archive = tmp.File("listed.zip");
  test::WriteFile(archive, test::BuildZip({both, centralOnly}));
  TUnZip z;
  z.SetArchiveFile(test::EngineForm(archive));
  const std::vector<TEntryInfo> entries = z.ListEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].UnpackedSize, kAllOnes);
  EXPECT_EQ(entries[0].PackedSize, (uint64_t{1} << 48) + 7);
  EXPECT_EQ(entries[1].UnpackedSize, (uint64_t{1} << 63) + 5);
  EXPECT_EQ(entries[1].PackedSize, 4u);
}

}  // namespace
}  // namespace vt
