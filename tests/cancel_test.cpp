// Cancelling a run while an entry is being decoded.
//
// Once the cancel flag is set, the engine's error reports return instead of
// raising, so a decoder cannot lean on a report to leave a broken stream: it
// has to stop by itself, and never go on with codes its tables do not hold.
// vtunzip sets the flag from its progress handler (Ctrl-C), which runs in the
// middle of an output flush with the rest of the input still buffered; that
// is where these tests cancel, as well as from the error event and while the
// input is being read. Most faults here would be memory errors: the sanitizer
// build is what judges them, and every case must end without a report of its
// own.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "byte_order.h"
#include "reference_codecs.h"
#include "test_util.h"
#include "unzip.h"
#include "winzip_aes.h"
#include "zip_builder.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kPassword = "cancel-pw";
// Large enough that every decoder flushes and reports progress many times.
constexpr size_t kPlainSize = 512 * 1024;

Bytes Random(size_t n, uint32_t seed) { return test::RandomBytes(n, seed); }
Bytes Text(size_t n, uint32_t seed) { return test::WordText(n, seed); }

using test::BitWriter;

// --- streams of each method -----------------------------------------------------

// Shrink: 'A', then each code from 257 to 511 while it is being defined (one
// 'A' longer than the one before), then 511 again `repeats` times. Nine-bit
// codes all along; 32,896 + 256 * repeats bytes of 'A'. The first output
// flush (32 KiB) comes before the input's end, with the rest buffered.
constexpr size_t kShrinkRunPrefix = 32896;
void PutShrinkRun(BitWriter& w, size_t repeats) {
  w.Put('A', 9);
  for (uint32_t code = 257; code <= 511; ++code) w.Put(code, 9);
  for (size_t i = 0; i < repeats; ++i) w.Put(511, 9);
}

// Control codes that widen shrink's codes from 9 to 15 bits: 15 bits can name
// codes far beyond the 8,192 its tables hold.
void PutShrinkWidenTo15(BitWriter& w) {
  for (uint32_t bits = 9; bits < 15; ++bits) {
    w.Put(256, bits);
    w.Put(1, bits);
  }
}
// A code past the end of the whole table block, not only past one table.
constexpr uint32_t kFarCode = 20500;

// Reduce with empty follower sets: 'r', then copies of the longest length
// from one byte back.
Bytes ReduceRun(int factor, size_t size) {
  const uint32_t mask = 0xFFu >> factor;
  const uint32_t longest = 3 + mask + 255;
  BitWriter w;
  for (int i = 0; i < 256; ++i) w.Put(0, 6);
  w.Put('r', 8);
  for (size_t made = 1; made < size; made += longest) {
    w.Put(0x90, 8);
    w.Put(mask, 8);  // distance 1 (high bits 0), the length's long form
    w.Put(255, 8);
    w.Put(0, 8);
  }
  return w.Data();
}

// Implode without a literal tree: complete length and distance trees (64
// codes of 6 bits, four runs of 16), then every byte as a literal.
Bytes ImplodeLiterals(const Bytes& plain) {
  BitWriter w;
  for (int tree = 0; tree < 2; ++tree) {
    w.Put(3, 8);
    for (int run = 0; run < 4; ++run) w.Put(0xF5, 8);
  }
  for (uint8_t b : plain) {
    w.Put(1, 1);
    w.Put(b, 8);
  }
  return w.Data();
}

// Deflate64 differs from Deflate only in length code 285 and distance codes
// 30 and 31; literals alone mean the same in both.
Bytes Deflate64Literals(const Bytes& plain) { return test::ZlibRawDeflate(plain, 6, Z_HUFFMAN_ONLY); }

// An entry's data as a WinZip AES writer lays it out (salt, verifier,
// ciphertext, code), sealed with OpenSSL.
Bytes AesSeal(const Bytes& payload) {
  constexpr uint8_t kStrength = 3;
  return test::WinZipAesSeal(kPassword, kStrength, payload, Random(AesSaltLength(kStrength), 7));
}

// One entry's data as its method packs it (none of them uses the method's
// flag bits).
struct Packed {
  uint16_t method = 0;
  Bytes data;
  Bytes plain;
};

// Bytes in the second half of the data turned to others: the first output
// flushes (where the cancel comes) still decode, what follows is broken.
void Damage(Bytes& data) {
  for (size_t at = data.size() / 2; at < data.size(); at += 97) data[at] = static_cast<uint8_t>(~data[at] ^ 0x5A);
}

enum class Kind { Stored, Shrink, Reduce1, Reduce2, Reduce3, Reduce4, Implode, Deflate, Deflate64, Bzip2 };

Packed Pack(Kind kind, bool damaged) {
  Packed p;
  switch (kind) {
    case Kind::Stored:
      p.plain = Random(kPlainSize, 1);
      p.data = p.plain;
      break;
    case Kind::Shrink: {
      const size_t repeats = (kPlainSize - kShrinkRunPrefix) / 256;
      BitWriter w;
      PutShrinkRun(w, repeats);
      p.plain.assign(kShrinkRunPrefix + 256 * repeats, 'A');
      // Shrink's own damage: a code its tables cannot hold, right behind the
      // run, the rest of the input already buffered when the run's flushes
      // report progress.
      if (damaged) {
        PutShrinkWidenTo15(w);
        w.Put(kFarCode, 15);
        w.Put(kFarCode + 1, 15);
      }
      p.method = 1;
      p.data = w.Data();
      return p;
    }
    case Kind::Reduce1:
    case Kind::Reduce2:
    case Kind::Reduce3:
    case Kind::Reduce4: {
      const int factor = static_cast<int>(kind) - static_cast<int>(Kind::Reduce1) + 1;
      p.method = static_cast<uint16_t>(factor + 1);
      p.plain.assign(kPlainSize, 'r');
      p.data = ReduceRun(factor, kPlainSize);
      break;
    }
    case Kind::Implode:
      p.method = 6;
      p.plain = Random(kPlainSize, 2);
      p.data = ImplodeLiterals(p.plain);
      break;
    case Kind::Deflate:
      p.method = 8;
      p.plain = Text(kPlainSize, 3);
      p.data = test::ZlibRawDeflate(p.plain);
      break;
    case Kind::Deflate64:
      p.method = 9;
      p.plain = Text(kPlainSize, 4);
      p.data = Deflate64Literals(p.plain);
      break;
    case Kind::Bzip2:
      p.method = 12;
      // Random bytes keep bzip2 from packing half a megabyte into one refill.
      p.plain = Random(kPlainSize, 5);
      p.data = test::Bzip2Compress(p.plain);
      break;
  }
  if (damaged) Damage(p.data);
  return p;
}

const char* KindName(Kind k) {
  static const char* const kNames[] = {"stored",  "shrink",  "reduce1", "reduce2",   "reduce3",
                                       "reduce4", "implode", "deflate", "deflate64", "bzip2"};
  return kNames[static_cast<int>(k)];
}

// --- the component's side --------------------------------------------------------

// Where the cancel comes from.
enum class When {
  Never,
  FirstRead,      // while the entry's first input is read: all of it is decoded from a buffer
  FirstProgress,  // from the progress event, at its first report
  SecondProgress,
  ErrorEvent,  // from the error event, when the target refuses its second write
};

const char* WhenName(When w) {
  static const char* const kNames[] = {"never", "first_read", "first_progress", "second_progress", "error_event"};
  return kNames[static_cast<int>(w)];
}

// The target: keeps what it is given, refuses one write when asked to.
class Target : public TMemoryStream32 {
 public:
  size_t Write(const void* Buffer, size_t Count) override {
    if (++writes == refuse) return 0;
    return TMemoryStream32::Write(Buffer, Count);
  }
  int writes = 0;
  int refuse = -1;
};

// An entry's data that sets the cancel flag while the first of it is read.
class CancellingInput : public TMemoryStream32 {
 public:
  CancellingInput(TZipCommon& zip, bool armed) : zip_(zip), armed_(armed) {}
  size_t Read(void* Buffer, size_t Count) override {
    const bool cancelled = zip_.GetCancel();
    const size_t n = TMemoryStream32::Read(Buffer, Count);
    if (cancelled) readAfterCancel += n;
    if (armed_ && n > 0) {
      armed_ = false;
      zip_.SetCancel(true);
    }
    return n;
  }
  // Bytes of reads that began once the run was cancelled.
  size_t readAfterCancel = 0;

 private:
  TZipCommon& zip_;
  bool armed_;
};

// Wires the events of a component to cancel as `when` says and to record what
// it reports.
struct Recorder {
  std::vector<int32_t> errors;
  std::map<std::string, bool> verdicts;
  int progress = 0;

  void Wire(TUnZip& zip, When when) {
    zip.Hooks.ShowMessage = [](const std::string&) {};
    zip.OnError = [this, when](TZipCommon& z, const std::string&, const std::string&, const std::string&,
                               int32_t code) {
      errors.push_back(code);
      // SetCancel reports the cancel through this same event.
      if (when == When::ErrorEvent && !z.GetCancel()) z.SetCancel(true);
    };
    zip.OnProgress = [this, when](TZipCommon& z, uint8_t, uint8_t) {
      ++progress;
      const int at = when == When::FirstProgress ? 1 : when == When::SecondProgress ? 2 : 0;
      if (progress == at) z.SetCancel(true);
    };
    zip.OnEnd = [this](TZipCommon&, const std::string& name, bool pass) { verdicts[name] = pass; };
  }

  bool Reported(int32_t code) const { return std::find(errors.begin(), errors.end(), code) != errors.end(); }
};

// ---------------------------------------------------------------------------------
// Shrink's own faults, met with the cancel flag set. Its reports of a bad
// code and of a full decoding stack return then; before it stopped by itself
// it went on indexing its tables with the very code it had just refused.

struct ShrinkCase {
  const char* what;
  std::function<void(BitWriter&)> codes;
  When when;
  std::string decoded;  // what the codes before the fault stand for; nothing past it may be written
};

void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.what; }

// 257 "ab" and 258 "ba" are cleared while 257 is the previous code; the next
// entry then takes 257 itself as its parent, a loop that fills the stack.
void PutOwnParent(BitWriter& w) {
  for (const auto& [code, bits] :
       std::vector<std::pair<uint32_t, uint32_t>>{{'a', 9}, {'b', 9}, {257, 9}, {256, 9}, {2, 9}, {'c', 9}, {257, 9}})
    w.Put(code, bits);
}

const ShrinkCase kShrinkCases[] = {
    {"code above the tables, cancelled while the input is read",
     [](BitWriter& w) {
       w.Put('a', 9);
       PutShrinkWidenTo15(w);
       w.Put(kFarCode, 15);
     },
     When::FirstRead, "a"},
    // The issue's own case: the progress report of the first 32 KiB cancels,
    // and the buffered input goes on with a code far above the tables.
    {"code above the tables, cancelled from the first progress report",
     [](BitWriter& w) {
       PutShrinkRun(w, 0);
       PutShrinkWidenTo15(w);
       w.Put(kFarCode, 15);
       w.Put(kFarCode + 7, 15);
     },
     When::FirstProgress, std::string(kShrinkRunPrefix, 'A')},
    // The stack-overflow report flushes what was decoded first, and that
    // flush's progress report is where the cancel comes.
    {"decoding stack full, cancelled from the progress report before its report", PutOwnParent, When::FirstProgress,
     "ababc"},
    {"decoding stack full, cancelled while the input is read", PutOwnParent, When::FirstRead, "ababc"},
    {"first code not a byte, cancelled while the input is read",
     [](BitWriter& w) {
       w.Put(300, 9);
       w.Put(257, 9);
       w.Put(258, 9);
     },
     When::FirstRead, ""},
    {"control code of no meaning, cancelled while the input is read",
     [](BitWriter& w) {
       w.Put('a', 9);
       w.Put(256, 9);
       w.Put(7, 9);
       w.Put('b', 9);
     },
     When::FirstRead, "a"},
};

// One entry's data through the method dispatch, as the entry extraction hands
// it over.
struct Dispatched {
  Bytes out;
  Recorder record;
  bool raised = false;
  bool cancelled = false;
  size_t readAfterCancel = 0;
};

Dispatched Dispatch(uint16_t method, const Bytes& data, int64_t unpacked, When when) {
  Dispatched d;
  TUnZip zip;
  d.record.Wire(zip, when);
  zip.WriteMethod = TFileAccessMethod::faFile;
  zip.fArcType = TArcType::atZip;
  zip.InflateRec.CompressType = method;
  zip.InflateRec.PackedSize = static_cast<int64_t>(data.size());
  zip.InflateRec.UnpackedSize = unpacked;
  zip.InflateRec.TotalArchiveSize = unpacked;
  zip.fTotalUnpackedSize = unpacked;
  zip.ProgressPosUnpacked = unpacked;
  zip.ProgressPosPacked = zip.fTotalPackedSize = static_cast<int64_t>(data.size());
  CancellingInput in(zip, when == When::FirstRead);
  in.Write(data.data(), data.size());
  in.SetPosition(0);
  Target out;
  TStream32* outPtr = &out;
  try {
    zip.DispatchMethod(in, outPtr);
  } catch (const E_RAISE&) {
    d.raised = true;
  }
  d.cancelled = zip.GetCancel();
  d.readAfterCancel = in.readAfterCancel;
  d.out.assign(out.Memory(), out.Memory() + out.GetSize());
  return d;
}

class CancelShrink : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(CancelShrink, StopsAtTheFaultItCouldNotReport) {
  const ShrinkCase& c = GetParam();
  BitWriter w;
  c.codes(w);
  const Dispatched d = Dispatch(1, w.Data(), 1 << 20, c.when);
  ASSERT_TRUE(d.cancelled);
  // Cancelled, no report raises: the decoder itself has to stop.
  EXPECT_FALSE(d.raised);
  EXPECT_TRUE(d.record.Reported(err::kUserCanceled));
  for (int32_t code : d.record.errors) EXPECT_EQ(code, err::kUserCanceled);
  const std::string out(d.out.begin(), d.out.end());
  EXPECT_LE(out.size(), c.decoded.size());
  EXPECT_EQ(out, c.decoded.substr(0, out.size()));
}

INSTANTIATE_TEST_SUITE_P(CancelledShrink, CancelShrink, ::testing::ValuesIn(kShrinkCases));

// The same faults without a cancel still raise, and a cancel that comes only
// at the end of a sound stream changes nothing of what was decoded.
TEST(CancelShrinkControl, FaultsStillRaiseWithoutACancel) {
  for (const ShrinkCase& c : kShrinkCases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    c.codes(w);
    const Dispatched d = Dispatch(1, w.Data(), 1 << 20, When::Never);
    EXPECT_TRUE(d.raised);
    EXPECT_FALSE(d.record.errors.empty());
  }
}

// ---------------------------------------------------------------------------------
// Every decoder, through the dispatch, cancelled while its input is read or
// at its first progress report, on sound and on damaged data: it stops within
// the flush it was in and writes nothing past it.

struct MethodCase {
  Kind kind;
  bool damaged;
  When when;
};

void PrintTo(const MethodCase& c, std::ostream* os) {
  *os << KindName(c.kind) << (c.damaged ? " damaged" : "") << ", " << WhenName(c.when);
}

std::vector<MethodCase> DispatchCases() {
  std::vector<MethodCase> cases;
  for (Kind k : {Kind::Stored, Kind::Shrink, Kind::Reduce1, Kind::Reduce2, Kind::Reduce3, Kind::Reduce4, Kind::Implode,
                 Kind::Deflate, Kind::Deflate64, Kind::Bzip2})
    for (bool damaged : {false, true})
      for (When w : {When::Never, When::FirstRead, When::FirstProgress, When::SecondProgress})
        if (!(damaged && k == Kind::Stored)) cases.push_back({k, damaged, w});
  return cases;
}

class CancelDispatch : public ::testing::TestWithParam<MethodCase> {};

TEST_P(CancelDispatch, EndsWithinTheFlushItWasIn) {
  const MethodCase& c = GetParam();
  const Packed p = Pack(c.kind, c.damaged);
  const Dispatched d = Dispatch(p.method, p.data, static_cast<int64_t>(p.plain.size()), c.when);
  if (c.when == When::Never) {
    // The streams themselves: sound ones decode whole.
    EXPECT_FALSE(d.cancelled);
    if (!c.damaged) {
      EXPECT_TRUE(d.out == p.plain);
    }
    return;
  }
  ASSERT_TRUE(d.cancelled);
  EXPECT_FALSE(d.raised);
  for (int32_t code : d.record.errors) EXPECT_EQ(code, err::kUserCanceled);
  // What was written is a true beginning of the entry...
  ASSERT_LE(d.out.size(), p.plain.size());
  EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), p.plain.begin()) || c.damaged);
  // ...and ends near the cancel: one window or buffer (64 KiB at most) per
  // progress report before it, and what one refill already read.
  EXPECT_LE(d.out.size(), size_t{3} * 64 * 1024);
  // Past the cancel, at most the rest of one input request is read.
  EXPECT_LE(d.readAfterCancel, size_t{32} * 1024);
}

INSTANTIATE_TEST_SUITE_P(CancelledMethods, CancelDispatch, ::testing::ValuesIn(DispatchCases()),
                         [](const ::testing::TestParamInfo<MethodCase>& i) {
                           return std::string(KindName(i.param.kind)) + (i.param.damaged ? "_damaged_" : "_") +
                                  WhenName(i.param.when);
                         });

// ---------------------------------------------------------------------------------
// Whole runs, one archive per method and cipher, cancelled as vtunzip does
// (from the progress event) and from the error event: the run ends, and the
// cancelled entry is never reported as a success.

enum class Cipher { None, Traditional, Aes };

struct RunCase {
  Kind kind;
  Cipher cipher;
  bool damaged;
};

const char* CipherName(Cipher c) { return c == Cipher::None ? "" : c == Cipher::Traditional ? "_zipcrypto" : "_aes"; }

// A one-entry archive of the packed data; AES entries name their method in
// their AES field (AE-2, 256-bit).
Bytes Archive(const Packed& p, Cipher cipher) {
  if (cipher != Cipher::Aes) {
    test::BuildEntry e;
    e.name = "entry.bin";
    e.method = p.method;
    e.data.assign(p.data.begin(), p.data.end());
    e.plainData.assign(p.plain.begin(), p.plain.end());
    if (cipher == Cipher::Traditional) e.password = kPassword;
    return test::BuildZip({e});
  }
  const Bytes sealed = AesSeal(p.data);
  const uint8_t field[11] = {0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 3, static_cast<uint8_t>(p.method), 0};
  Tzc zc;
  zc.BitFlag = flag::kEncrypted;
  zc.CompressType = 99;
  zc.FileDate = 0x5A216000;
  zc.CRC32 = 0;  // AE-2: the code vouches for the data
  zc.PackedSize = static_cast<uint32_t>(sealed.size());
  zc.UnpackedSize = static_cast<uint32_t>(p.plain.size());
  const std::string name = "entry.bin";
  zc.FileNameLen = static_cast<uint16_t>(name.size());
  zc.ExtraFieldLen = sizeof field;
  Bytes out;
  TLocal local;
  local.SignAtr = sig::kLocalK;
  local.VersionNeededToExtract = 51;
  local.ZC = zc;
  uint8_t lh[TLocal::kSize];
  local.Serialize(lh);
  test::Append(out, lh, sizeof lh);
  test::Append(out, name.data(), name.size());
  test::Append(out, field, sizeof field);
  test::Append(out, sealed.data(), sealed.size());
  const size_t cdStart = out.size();
  TCentral c;
  c.SignAtr = sig::kCentralK;
  c.VersionMadeBy = c.MinVerNum = 51;
  c.ZC = zc;
  c.ExternalAttr = 0x20;
  uint8_t ch[TCentral::kSize];
  c.Serialize(ch);
  test::Append(out, ch, sizeof ch);
  test::Append(out, name.data(), name.size());
  test::Append(out, field, sizeof field);
  TEnd end;
  end.ze.SignAtr = sig::kEndK;
  end.ze.EntriesOnDisk = end.ze.TotalEntries = 1;
  end.ze.SizeOfCentralDir = static_cast<int32_t>(out.size() - cdStart);
  end.CentralDirOffset = static_cast<uint32_t>(cdStart);
  uint8_t eh[TEnd::kSize];
  end.Serialize(eh);
  test::Append(out, eh, sizeof eh);
  return out;
}

std::vector<RunCase> RunCases() {
  std::vector<RunCase> cases;
  for (Kind k : {Kind::Stored, Kind::Shrink, Kind::Reduce1, Kind::Reduce2, Kind::Reduce3, Kind::Reduce4, Kind::Implode,
                 Kind::Deflate, Kind::Deflate64, Kind::Bzip2})
    for (bool damaged : {false, true})
      if (!(damaged && k == Kind::Stored)) cases.push_back({k, Cipher::None, damaged});
  for (Cipher c : {Cipher::Traditional, Cipher::Aes})
    for (Kind k : {Kind::Stored, Kind::Shrink, Kind::Deflate, Kind::Deflate64, Kind::Bzip2})
      for (bool damaged : {false, true})
        if (!(damaged && k == Kind::Stored)) cases.push_back({k, c, damaged});
  return cases;
}

class CancelRun : public ::testing::TestWithParam<std::tuple<RunCase, When>> {
 protected:
  // Extracts the archive's one entry into a target of its own.
  void Run(const RunCase& c, When when) {
    packed = Pack(c.kind, c.damaged);
    const std::string path = folder.File("cancel.zip");
    test::WriteFile(path, Archive(packed, c.cipher));
    TUnZip zip;
    record.Wire(zip, when);
    if (c.cipher != Cipher::None) zip.SetPasswords({kPassword});
    zip.SetArchiveFile(path);
    if (when == When::ErrorEvent) target.refuse = 2;
    zip.ExtractToAnyStream("entry.bin", &target);
    cancelled = zip.GetCancel();
  }

  test::TempFolder folder;
  Packed packed;
  Recorder record;
  Target target;
  bool cancelled = false;
};

TEST_P(CancelRun, EndsAndNeverPassesTheCancelledEntry) {
  const auto& [c, when] = GetParam();
  Run(c, when);
  const auto verdict = record.verdicts.find("entry.bin");
  if (when == When::Never) {
    // The archive itself: sound ones extract whole and pass.
    EXPECT_FALSE(cancelled);
    if (!c.damaged) {
      EXPECT_TRUE(record.errors.empty()) << record.errors.front();
      ASSERT_NE(verdict, record.verdicts.end());
      EXPECT_TRUE(verdict->second);
      EXPECT_EQ(static_cast<size_t>(target.GetSize()), packed.plain.size());
    }
    return;
  }
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(record.Reported(err::kUserCanceled));
  EXPECT_TRUE(verdict == record.verdicts.end() || !verdict->second);
  // Decoding stopped well before the entry's end.
  EXPECT_LE(static_cast<size_t>(target.GetSize()), packed.plain.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(CancelledArchives, CancelRun,
                         ::testing::Combine(::testing::ValuesIn(RunCases()),
                                            ::testing::Values(When::Never, When::FirstProgress, When::SecondProgress,
                                                              When::ErrorEvent)),
                         [](const ::testing::TestParamInfo<std::tuple<RunCase, When>>& i) {
                           const RunCase& c = std::get<0>(i.param);
                           return std::string(KindName(c.kind)) + CipherName(c.cipher) +
                                  (c.damaged ? "_damaged_" : "_") + WhenName(std::get<1>(i.param));
                         });

}  // namespace
}  // namespace vt
