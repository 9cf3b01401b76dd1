// WinZip AES entries: the cipher object on its own (password check, rewind,
// decryption, authentication), then whole runs through the component, with
// archives sealed by OpenSSL and the corpus archives made by other tools.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "byte_order.h"
#include "crc.h"
#include "reference_codecs.h"
#include "test_util.h"
#include "unzip.h"
#include "winzip_aes.h"
#include "zip_builder.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kPassword = "Corpus-Shared-Pw1";

Bytes Random(size_t n, uint32_t seed) { return test::RandomBytes(n, seed); }
Bytes Text(size_t n, uint32_t seed) { return test::WordText(n, seed); }

uint32_t Crc32Of(const Bytes& b) { return Crc32Update(kCrcMask, b.data(), b.size()) ^ kCrcMask; }

// Engine paths use backslashes; the tests compare with forward ones.
std::string Slashes(std::string path) {
  // Takes the path by value, so the caller's string stays as it was; "out\a\b.txt" becomes
  // "out/a/b.txt".
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Keeps what follows the last slash once backslashes are turned forward, so "out\x\a.txt" gives
// "a.txt". With no slash, find_last_of returns npos, and npos + 1 wraps to 0, so the whole path
// comes back.
std::string LastPart(const std::string& path) {
  const std::string p = Slashes(path);
  return p.substr(p.find_last_of('/') + 1);
}

// Wraps payload as salt, verifier, ciphertext and code, with a salt of the length the strength
// calls for. The salt is drawn from seed, which is why BuildAesZip hands each sealed entry a seed
// of its own.
Bytes Seal(const std::string& password, uint8_t strength, const Bytes& payload, uint32_t seed) {
  return test::WinZipAesSeal(password, strength, payload, test::RandomBytes(AesSaltLength(strength), seed));
}

// --- the cipher object ------------------------------------------------------------------

// The sealed data with other bytes of the archive before and after it.
struct Placed {
  TMemoryStream32 stream;
  int64_t start = 0;
  // Lays out `before` bytes of 'h', then the sealed data, then `after` bytes of 't', and leaves
  // the stream at the first sealed byte. With the defaults, start is 5 and the data ends at 5 +
  // sealed.size(); the position checks in the tests measure from start, not from zero.
  Placed(const Bytes& sealed, size_t before = 5, size_t after = 3) {
    const Bytes head(before, 'h'), tail(after, 't');
    stream.Write(head.data(), head.size());
    stream.Write(sealed.data(), sealed.size());
    stream.Write(tail.data(), tail.size());
    start = static_cast<int64_t>(before);
    stream.SetPosition(start);
  }
  // Reads up to n bytes from the current position and shrinks the buffer to the count Read
  // returned, so a cut-short stream yields a shorter buffer instead of trailing zeros.
  Bytes ReadNext(size_t n) {
    Bytes b(n);
    b.resize(stream.Read(b.data(), n));
    return b;
  }
};

// Returns the verdict of the password check and hands back the extra count the cipher wrote, even
// on failure. e starts at 99 so a test can see that the cipher overwrote it; the wrong-password
// test expects 0 there.
bool Init(TAesFileCipher& c, const std::string& password, uint8_t strength, uint32_t* extra = nullptr) {
  uint32_t e = 99;
  const bool ok = c.qvxDecryptInit(password.data(), password.size(), strength, e);
  if (extra != nullptr) *extra = e;
  return ok;
}

TEST(AesFileCipher, DecryptsAndAuthenticatesAtEveryStrength) {
  for (uint8_t strength = 1; strength <= 3; ++strength) {
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 100u, 4096u, 70001u}) {
      for (size_t piece : {1u, 7u, 16u, 8191u, 70001u}) {
        // One-byte pieces are tried only for sizes up to 4096, so the 70001-byte payload is never
        // decrypted one byte per call.
        if (piece == 1 && size > 4096) continue;
        SCOPED_TRACE("strength " + std::to_string(strength) + " size " + std::to_string(size) + " piece " +
                     std::to_string(piece));
        const Bytes plain = Random(size, static_cast<uint32_t>(size + strength));
        const Bytes sealed = Seal(kPassword, strength, plain, strength);
        Placed at(sealed);
        TAesFileCipher cipher(&at.stream, nullptr);
        uint32_t extra = 0;
        ASSERT_TRUE(Init(cipher, kPassword, strength, &extra));
        // After a good check, the bytes that are not payload are the salt, the 2-byte verifier and
        // the 10-byte code. For strength 1 that is AesSaltLength(1) + 12.
        EXPECT_EQ(extra, AesSaltLength(strength) + 2 + 10);
        // The check consumes only the salt and the verifier, leaving the stream at the first
        // ciphertext byte.
        EXPECT_EQ(at.stream.Position(), at.start + AesSaltLength(strength) + 2);
        Bytes data = at.ReadNext(size);
        // Pieces such as 7 or 8191 do not line up with the 16-byte AES block, so the keystream
        // must carry over from one call to the next.
        for (size_t done = 0; done < data.size(); done += piece)
          cipher.qvxDecryptBuf(data.data() + done, std::min(piece, data.size() - done));
        EXPECT_TRUE(data == plain);
        // End reads the stored code that follows the ciphertext and compares it, so afterwards the
        // stream sits at the end of the sealed data.
        EXPECT_TRUE(cipher.qvxDecryptEnd());
        EXPECT_EQ(at.stream.Position(), at.start + static_cast<int64_t>(sealed.size()));
        // A finished cipher no longer holds keys.
        EXPECT_FALSE(cipher.Keyed());
      }
    }
  }
}

// Decrypts the same sealed data with every pairing of AES routine and SHA-1 compression routine on
// offer. Each pairing must give the same plaintext and pass the code.
TEST(AesFileCipher, EveryImplementationPairAgrees) {
  const Bytes plain = Text(50001, 3);
  const Bytes sealed = Seal(kPassword, 3, plain, 11);
  for (const TAesPath& aes : AesPaths()) {
    for (const TSha1Path& sha : Sha1Paths()) {
      SCOPED_TRACE(std::string(aes.Name) + " + " + sha.Name);
      Placed at(sealed);
      TAesFileCipher cipher(&at.stream, nullptr, &aes, sha.Compress);
      ASSERT_TRUE(Init(cipher, kPassword, 3));
      Bytes data = at.ReadNext(plain.size());
      // A 9-byte first piece makes the second call start in the middle of a block.
      cipher.qvxDecryptBuf(data.data(), 9);
      cipher.qvxDecryptBuf(data.data() + 9, data.size() - 9);
      EXPECT_TRUE(data == plain);
      EXPECT_TRUE(cipher.qvxDecryptEnd());
    }
  }
}

TEST(AesFileCipher, WrongPasswordRewindsSoTheNextCandidateReadsTheSameSalt) {
  const Bytes plain = Text(3000, 5);
  for (uint8_t strength = 1; strength <= 3; ++strength) {
    SCOPED_TRACE(static_cast<int>(strength));
    // Eleven bytes come before the salt, so start is 11, the value the position checks below
    // expect.
    Placed at(Seal(kPassword, strength, plain, 40 + strength), 11);
    TAesFileCipher cipher(&at.stream, nullptr);
    uint32_t extra = 99;
    // The offer differs from the real password only in the case of its first letter. The failed
    // check must set extra to 0 and put the stream back at the salt.
    EXPECT_FALSE(Init(cipher, "corpus-shared-pw1", strength, &extra));
    EXPECT_EQ(extra, 0u);
    EXPECT_EQ(at.stream.Position(), 11);
    EXPECT_FALSE(cipher.Keyed());
    // Unkeyed, the cipher leaves bytes alone and vouches for nothing.
    Bytes probe = {1, 2, 3};
    cipher.qvxDecryptBuf(probe.data(), probe.size());
    EXPECT_EQ(probe, (Bytes{1, 2, 3}));
    EXPECT_FALSE(cipher.qvxDecryptEnd());
    EXPECT_EQ(at.stream.Position(), 11);

    // The stream is back at the salt, so the right password now reads the same salt and verifier
    // the first try did.
    ASSERT_TRUE(Init(cipher, kPassword, strength));
    Bytes data = at.ReadNext(plain.size());
    cipher.qvxDecryptBuf(data.data(), data.size());
    EXPECT_TRUE(data == plain);
    EXPECT_TRUE(cipher.qvxDecryptEnd());
  }
}

TEST(AesFileCipher, RefusesWithoutReading) {
  // The longest accepted password, and (next line) one byte more.
  const std::string longest(kAesMaxPasswordLength, 'p');
  const std::string tooLong(kAesMaxPasswordLength + 1, 'p');
  struct Case {
    const char* what;
    std::string sealedWith, offered;
    uint8_t strength;
    bool opens;
  } cases[] = {
      {"empty password", "", "", 3, false},
      {"129 bytes, even though they are the right ones", tooLong, tooLong, 3, false},
      {"128 bytes", longest, longest, 3, true},
      {"strength 0", kPassword, kPassword, 0, false},
      {"strength 4", kPassword, kPassword, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Strengths outside 1 to 3 cannot be sealed, so those cases seal at 3; only the strength
    // offered to Init is wrong.
    Placed at(Seal(c.sealedWith, c.strength >= 1 && c.strength <= 3 ? c.strength : 3, Text(100, 1), 7));
    TAesFileCipher cipher(&at.stream, nullptr);
    EXPECT_EQ(Init(cipher, c.offered, c.strength), c.opens);
    if (!c.opens) {
      // A refusal must leave the stream at the salt, untouched.
      EXPECT_EQ(at.stream.Position(), at.start);
    }
  }
}

TEST(AesFileCipher, ShortOrDamagedDataFails) {
  const Bytes plain = Text(1000, 9);
  const Bytes sealed = Seal(kPassword, 2, plain, 13);
  // Salt plus the 2-byte verifier; the ciphertext starts at this offset.
  const size_t header = AesSaltLength(2) + 2;
  // Each change works on a copy of the sealed bytes. The code is the final 10 bytes, so size() -
  // 11 is the last ciphertext byte, and dropping 4 bytes leaves the code short while the data
  // stays whole.
  struct Case {
    const char* what;
    std::function<Bytes(Bytes)> change;
    bool opens;  // the password check still passes
  } cases[] = {
      {"cut inside the salt", [](Bytes b) { return Bytes(b.begin(), b.begin() + 5); }, false},
      {"cut inside the verifier", [&](Bytes b) { return Bytes(b.begin(), b.begin() + static_cast<long>(header) - 1); },
       false},
      {"cut inside the code", [](Bytes b) { return Bytes(b.begin(), b.end() - 4); }, true},
      {"first ciphertext bit", [&](Bytes b) { b[header] ^= 1; return b; }, true},
      {"last ciphertext bit", [](Bytes b) { b[b.size() - 11] ^= 0x80; return b; }, true},
      {"code bit", [](Bytes b) { b[b.size() - 1] ^= 0x10; return b; }, true},
      {"salt bit", [](Bytes b) { b[0] ^= 1; return b; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes damaged = c.change(sealed);
    // Nothing after the entry: a cut is the end of the archive.
    Placed at(damaged, 4, 0);
    TAesFileCipher cipher(&at.stream, nullptr);
    // Cases that fail the check must leave the stream at the salt. The others pass the check and
    // must fail only when End compares the code.
    if (!c.opens) {
      EXPECT_FALSE(Init(cipher, kPassword, 2));
      EXPECT_EQ(at.stream.Position(), at.start);
      continue;
    }
    ASSERT_TRUE(Init(cipher, kPassword, 2));
    Bytes data = at.ReadNext(plain.size());
    cipher.qvxDecryptBuf(data.data(), data.size());
    EXPECT_FALSE(cipher.qvxDecryptEnd());
  }
}

TEST(AesFileCipher, DecryptStreamCopiesFromInputToOutput) {
  const Bytes plain = Random(100000, 21);
  Placed at(Seal(kPassword, 1, plain, 23));
  TMemoryStream32 out;
  const Bytes already(17, 'o');
  // The output already holds 17 bytes, so the cipher must take 17 as its starting output position
  // and append after them.
  out.Write(already.data(), already.size());
  TAesFileCipher cipher(&at.stream, &out);
  EXPECT_EQ(cipher.outf_pos, 17);
  ASSERT_TRUE(Init(cipher, kPassword, 1));
  // Returns the number of plaintext bytes written, here all 100000.
  EXPECT_EQ(cipher.qvxDecryptStream(static_cast<int64_t>(plain.size())), static_cast<int64_t>(plain.size()));
  EXPECT_TRUE(Bytes(out.Memory() + 17, out.Memory() + out.GetSize()) == plain);
  EXPECT_TRUE(cipher.qvxDecryptEnd());
}

// --- archives -------------------------------------------------------------------------

struct AesEntry {
  std::string name;
  Bytes plain;
  uint16_t method = 0;  // 0 stored, 8 deflated with zlib at `level`, 12 bzip2
  // AE version. Version 1 keeps the plaintext CRC in the headers; version 2 puts 0 there (see
  // StoredCrc).
  uint16_t version = 2;
  // Strength 1 to 3, written to the extra field; it also sets the salt length used by Seal.
  uint8_t strength = 3;
  std::string password = kPassword;  // empty: not encrypted, stored as it is
  // zlib level, used only when method is 8.
  int level = 6;
  std::function<void(Bytes&)> damage{};  // applied to the sealed data
};

// Unencrypted and AE-1 entries carry the real CRC. An AE-2 entry carries 0, which
// Ae2EntriesStoreNoCrcAndPassOnTheirCode checks in both headers.
uint32_t StoredCrc(const AesEntry& e) { return e.password.empty() || e.version == 1 ? Crc32Of(e.plain) : 0; }

// Appends n raw bytes from p; serialized headers, names, extra fields and data all go through
// here.
void Append(Bytes& out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// Writes each entry as local header, name, extra field and data, and collects the matching central
// headers separately. Then it appends the central directory and an end record that points at it.
// Offsets and sizes are narrowed to 32 bits and the entry count to 16 bits, so the archive must
// fit within those limits.
Bytes BuildAesZip(const std::vector<AesEntry>& entries) {
  Bytes out;
  Bytes central;
  // Incremented only for encrypted entries, so each sealed entry gets a salt drawn from its own
  // seed.
  uint32_t seed = 1;
  for (const AesEntry& e : entries) {
    // Method 8 deflates, 12 uses bzip2, and any other value stores the plaintext as it is.
    const Bytes packed = e.method == 8    ? test::ZlibRawDeflate(e.plain, e.level)
                         : e.method == 12 ? test::Bzip2Compress(e.plain)
                                          : e.plain;
    Bytes data = packed;
    Bytes extra;
    Tzc zc;
    zc.CompressType = e.method;
    if (!e.password.empty()) {
      data = Seal(e.password, e.strength, packed, seed++);
      // Damage is applied after sealing, so every size stays as built and only the content is
      // wrong.
      if (e.damage) e.damage(data);
      // The extra field carries the AE version, the vendor letters 'A' and 'E', the strength and
      // the real method. Both headers show 99 in place of that method.
      const uint8_t field[11] = {0x01, 0x99, 7, 0, static_cast<uint8_t>(e.version), 0, 'A', 'E', e.strength,
                                 static_cast<uint8_t>(e.method), 0};
      extra.assign(field, field + sizeof field);
      zc.BitFlag = flag::kEncrypted;
      zc.CompressType = 99;
    }
    zc.FileDate = 0x5A216000;
    zc.CRC32 = StoredCrc(e);
    // The packed size covers all of the sealed data: salt, verifier, ciphertext and code.
    zc.PackedSize = static_cast<uint32_t>(data.size());
    zc.UnpackedSize = static_cast<uint32_t>(e.plain.size());
    zc.FileNameLen = static_cast<uint16_t>(e.name.size());
    zc.ExtraFieldLen = static_cast<uint16_t>(extra.size());
    TLocal local;
    local.SignAtr = sig::kLocalK;
    local.VersionNeededToExtract = 51;
    local.ZC = zc;
    TCentral c;
    c.SignAtr = sig::kCentralK;
    c.VersionMadeBy = 51;
    c.MinVerNum = 51;
    c.ZC = zc;
    c.ExternalAttr = 0x20;
    // Read before the local header is appended, so it is that header's own offset.
    c.RelativeOffsetOfLocalHeader = static_cast<uint32_t>(out.size());
    uint8_t lh[TLocal::kSize];
    local.Serialize(lh);
    Append(out, lh, sizeof lh);
    Append(out, e.name.data(), e.name.size());
    Append(out, extra.data(), extra.size());
    Append(out, data.data(), data.size());
    uint8_t ch[TCentral::kSize];
    c.Serialize(ch);
    Append(central, ch, sizeof ch);
    Append(central, e.name.data(), e.name.size());
    Append(central, extra.data(), extra.size());
  }
  // The central directory begins right after the last entry's data; the end record points here.
  const size_t cdStart = out.size();
  Append(out, central.data(), central.size());
  TEnd end;
  end.ze.SignAtr = sig::kEndK;
  end.ze.EntriesOnDisk = end.ze.TotalEntries = static_cast<uint16_t>(entries.size());
  end.ze.SizeOfCentralDir = static_cast<int32_t>(central.size());
  end.CentralDirOffset = static_cast<uint32_t>(cdStart);
  uint8_t eh[TEnd::kSize];
  end.Serialize(eh);
  Append(out, eh, sizeof eh);
  return out;
}

// One OnError call: the file, the extended text and the error code.
struct Report {
  std::string file, extended;
  int32_t code;
};

// A component wired to record what it reports, extracting into a fresh folder.
class AesRun : public ::testing::Test {
 protected:
  // Errors are kept in the order reported. Verdicts are keyed by the last part of the path so
  // tests can look entries up by bare name, and each new-password event is counted.
  void SetUp() override {
    zip.OnError = [this](TZipCommon&, const std::string& f, const std::string& x, const std::string&, int32_t c) {
      errors.push_back({f, x, c});
    };
    zip.OnEnd = [this](TZipCommon&, const std::string& f, bool pass) { verdicts[LastPart(f)] = pass; };
    zip.OnGetNewPassword = [this](TZipCommon&, bool&) { ++newPasswordEvents; };
  }

  // Writes the built archive into the temporary folder, extracts every entry into out, and returns
  // what Extract reports. The tests compare that with the number of entries they expect extracted.
  int32_t Extract(const std::vector<AesEntry>& entries) {
    const std::string archive = folder.File("aes.zip");
    test::WriteFile(archive, BuildAesZip(entries));
    zip.SetArchiveFile(archive);
    zip.SetExtractDir(OutDir());
    zip.SetFileSpec({"*.*"});
    return zip.Extract();
  }

  std::string OutDir() const { return (folder.Path() / "out").string(); }
  Bytes Output(const std::string& name) const { return test::ReadWholeFile((folder.Path() / "out" / name).string()); }
  bool Exists(const std::string& name) const { return fs::exists(folder.Path() / "out" / name); }
  // Counts recorded errors with the given code; each comparison adds 1 or 0.
  int Count(int32_t code) const {
    int n = 0;
    for (const Report& r : errors) n += r.code == code;
    return n;
  }

  test::TempFolder folder;
  TUnZip zip;
  std::vector<Report> errors;
  std::map<std::string, bool> verdicts;
  int newPasswordEvents = 0;
};

TEST_F(AesRun, EveryStrengthVersionAndMethodExtracts) {
  std::vector<AesEntry> entries;
  uint32_t seed = 100;
  for (uint8_t strength = 1; strength <= 3; ++strength) {
    for (uint16_t version = 1; version <= 2; ++version) {
      // Stored and deflated, each at three sizes: 3 strengths × 2 versions × 2 methods × 3 sizes
      // gives 36 entries.
      for (uint16_t method : {uint16_t{0}, uint16_t{8}}) {
        for (size_t size : {1u, 4000u, 70000u}) {
          AesEntry e;
          e.name = "s" + std::to_string(strength) + "-ae" + std::to_string(version) + "-m" + std::to_string(method) +
                   "-" + std::to_string(size) + ".bin";
          e.plain = Text(size, seed++);
          e.method = method;
          e.version = version;
          e.strength = strength;
          entries.push_back(e);
        }
      }
    }
  }
  // An encrypted entry with no plaintext, keeping the defaults of strength 3, AE-2 and the shared
  // password.
  entries.push_back({.name = "empty.txt", .plain = {}, .method = 0});
  // The empty password makes BuildAesZip store this entry unencrypted, without an extra field.
  entries.push_back({.name = "plain.txt", .plain = Text(500, 7), .password = ""});
  zip.SetPasswords({kPassword});
  // 36 + 2 = 38 entries, every one counted as extracted.
  EXPECT_EQ(Extract(entries), static_cast<int32_t>(entries.size()));
  for (const AesEntry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(verdicts[e.name]);
    EXPECT_TRUE(Output(e.name) == e.plain);
  }
  EXPECT_TRUE(errors.empty());
  // Found in the list for the first entry, then current for all the others.
  EXPECT_EQ(newPasswordEvents, 1);
  EXPECT_EQ(zip.Password(), kPassword);
  // No AES engine is left attached once extraction ends.
  EXPECT_EQ(zip.Engine.Aes, nullptr);
}

TEST_F(AesRun, KeysGoWithTheEntryEvenWhenItsFileCannotBeOpened) {
  // A folder where the file should go: the password is found, the keys made,
  // and then the output cannot be opened.
  fs::create_directories(folder.Path() / "out" / "blocked.txt");
  zip.SetPasswords({kPassword});
  Extract({{.name = "blocked.txt", .plain = Text(100, 1)}});
  EXPECT_EQ(Count(err::kOpenError), 1);
  // The password was found, once, before opening the output failed.
  EXPECT_EQ(newPasswordEvents, 1);
  // The keys made for this entry are dropped with it, even though nothing was written.
  EXPECT_EQ(zip.Engine.Aes, nullptr);
}

// Entry sizes around the inflater's 32 KiB output chunks and incompressible
// data: whichever way the deflate stream ends, the archive must be left right
// after the ciphertext for the stored code to be read.
TEST_F(AesRun, DeflatedEntriesLeaveTheArchiveAtTheirCode) {
  std::vector<AesEntry> entries;
  uint32_t seed = 300;
  // Sizes on and around multiples of 32768, plus one small and one large; with four kinds each,
  // that makes 32 entries.
  for (size_t size : {100u, 32767u, 32768u, 32769u, 65536u, 98304u, 131072u, 200000u}) {
    for (int kind = 0; kind < 4; ++kind) {
      AesEntry e;
      e.name = std::to_string(size) + "-" + std::to_string(kind);
      e.plain = kind == 1 ? Random(size, seed++) : Text(size, seed++);
      // Kind 0 is text at level 6, kind 1 random data at level 6, kind 2 text at level 1, kind 3
      // text at level 9.
      e.level = kind == 2 ? 1 : kind == 3 ? 9 : 6;
      e.method = 8;
      // Strength cycles with kind: kinds 0 and 3 use 1, kind 1 uses 2, kind 2 uses 3.
      e.strength = static_cast<uint8_t>(1 + kind % 3);
      entries.push_back(e);
    }
  }
  zip.SetPasswords({kPassword});
  EXPECT_EQ(Extract(entries), static_cast<int32_t>(entries.size()));
  for (const AesEntry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(verdicts[e.name]);
    EXPECT_TRUE(Output(e.name) == e.plain);
  }
  EXPECT_TRUE(errors.empty());
}

// The bzip2 reader fetches through its own refills; it too must stop right
// after the ciphertext.
TEST_F(AesRun, Bzip2EntriesAreDecryptedAndAuthenticated) {
  std::vector<AesEntry> entries;
  for (size_t size : {10u, 50000u, 400000u}) {
    // Text entries are AE-1 at strength 3; random ones keep AE-2 and use strength 1, so both CRC
    // rules and two salt lengths pass through bzip2.
    entries.push_back({.name = "text-" + std::to_string(size), .plain = Text(size, 60), .method = 12, .version = 1});
    entries.push_back(
        {.name = "random-" + std::to_string(size), .plain = Random(size, 61), .method = 12, .strength = 1});
  }
  zip.SetPasswords({kPassword});
  EXPECT_EQ(Extract(entries), static_cast<int32_t>(entries.size()));
  for (const AesEntry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(verdicts[e.name]);
    EXPECT_TRUE(Output(e.name) == e.plain);
  }
  EXPECT_TRUE(errors.empty());
}

// A deflated entry that grew (incompressible data) is still inflated: handing
// out its raw deflate bytes would pass the authentication, which covers only
// the ciphertext, and an AE-2 entry has no CRC to catch it.
TEST_F(AesRun, DeflatedEntryThatGrewIsInflatedNotCopied) {
  AesEntry e{.name = "random.bin", .plain = Random(50000, 77), .method = 8, .version = 2, .level = 6};
  // Precondition: deflate did not shrink this random data, so the entry really is one that grew.
  ASSERT_GE(test::ZlibRawDeflate(e.plain, e.level).size(), e.plain.size());
  // The AE-1 twin carries a CRC that would expose copied deflate bytes; the AE-2 entry has only
  // its inflation to get right.
  AesEntry ae1 = e;
  ae1.name = "random-ae1.bin";
  ae1.version = 1;
  zip.SetPasswords({kPassword});
  EXPECT_EQ(Extract({e, ae1}), 2);
  EXPECT_TRUE(verdicts["random.bin"]);
  EXPECT_TRUE(Output("random.bin") == e.plain);
  EXPECT_TRUE(Output("random-ae1.bin") == ae1.plain);
  EXPECT_TRUE(errors.empty());
}

TEST_F(AesRun, DamageFailsTheCrcCheckAfterTheDataWasWritten) {
  // Flips one bit of sealed byte 40; the byte count below shows that it lands in the ciphertext.
  const auto flipCipher = [](Bytes& b) { b[40] ^= 0x04; };
  // Flips the lowest bit of the code's final byte and leaves the ciphertext whole.
  const auto flipCode = [](Bytes& b) { b.back() ^= 0x01; };
  const std::vector<AesEntry> entries = {
      {.name = "ae1-stored.bin", .plain = Text(5000, 1), .method = 0, .version = 1, .damage = flipCipher},
      {.name = "ae2-deflated.txt", .plain = Text(20000, 2), .method = 8, .version = 2, .damage = flipCode},
      {.name = "intact.txt", .plain = Text(3000, 3), .method = 8, .version = 2},
  };
  zip.SetPasswords({kPassword});
  Extract(entries);
  EXPECT_FALSE(verdicts["ae1-stored.bin"]);
  EXPECT_FALSE(verdicts["ae2-deflated.txt"]);
  EXPECT_TRUE(verdicts["intact.txt"]);
  // Each damaged entry is reported once with the CRC error code; the intact entry adds no report.
  EXPECT_EQ(Count(err::kCrcError), 2);
  // The AE-1 entry's CRC is never compared: the damaged file is written, one
  // byte off, and failed by its code alone.
  const Bytes written = Output("ae1-stored.bin");
  ASSERT_EQ(written.size(), entries[0].plain.size());
  size_t differ = 0;
  // AES here runs in counter mode, so a flipped ciphertext bit changes exactly one plaintext byte,
  // and differ must come to 1.
  for (size_t i = 0; i < written.size(); ++i) differ += written[i] != entries[0].plain[i];
  EXPECT_EQ(differ, 1u);
  // The code follows the data: the deflated entry decodes correctly and fails.
  EXPECT_TRUE(Output("ae2-deflated.txt") == entries[1].plain);
}

// With verified output a tampered entry never appears under its name: its
// plaintext is written to a temporary file that goes when the code fails.
TEST_F(AesRun, TamperedEntriesLeaveNothingWithVerifiedOutput) {
  const std::vector<AesEntry> entries = {
      {.name = "tampered.bin", .plain = Text(5000, 1), .method = 0, .damage = [](Bytes& b) { b[40] ^= 0x04; }},
      {.name = "intact.txt", .plain = Text(3000, 3), .method = 8},
  };
  zip.SetPasswords({kPassword});
  zip.OutputRules.VerifiedOnly = true;
  // Only the intact entry counts as extracted.
  EXPECT_EQ(Extract(entries), 1);
  EXPECT_FALSE(verdicts["tampered.bin"]);
  EXPECT_EQ(Count(err::kCrcError), 1);
  EXPECT_TRUE(Output("intact.txt") == entries[1].plain);
  std::vector<std::string> names;
  // Lists out: intact.txt must be the only name there, with neither the tampered file nor any
  // temporary left behind.
  for (const auto& e : fs::directory_iterator(folder.Path() / "out")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"intact.txt"});
}

TEST_F(AesRun, Ae2EntriesStoreNoCrcAndPassOnTheirCode) {
  const AesEntry e{.name = "ae2.txt", .plain = Text(777, 5), .method = 8, .version = 2};
  const Bytes archive = BuildAesZip({e});
  // Reads the built archive back to check the CRC field the builder wrote into each header.
  const auto listed = test::ListEntries(archive);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(listed[0].local.ZC.CRC32, 0u);
  ASSERT_EQ(listed[0].central.ZC.CRC32, 0u);
  // A single current password this time, not a list.
  zip.SetPassword(kPassword);
  EXPECT_EQ(Extract({e}), 1);
  EXPECT_TRUE(verdicts["ae2.txt"]);
  EXPECT_TRUE(Output("ae2.txt") == e.plain);
  // The current password passed at once: nobody was asked.
  EXPECT_EQ(newPasswordEvents, 0);
}

TEST_F(AesRun, ListCandidatesThatFailLeaveTheEntryAes) {
  // The empty line makes the entry "none" and the next one "traditional" on
  // the way through SetPassword; the entry must still be read as AES.
  zip.SetPasswords({"wrong", "", kPassword});
  const std::vector<AesEntry> entries = {{.name = "a.txt", .plain = Text(9000, 8), .method = 8},
                                         {.name = "b.bin", .plain = Random(3000, 9), .method = 0, .strength = 1}};
  EXPECT_EQ(Extract(entries), 2);
  EXPECT_TRUE(Output("a.txt") == entries[0].plain);
  EXPECT_TRUE(Output("b.bin") == entries[1].plain);
  EXPECT_TRUE(errors.empty());
  // The second entry reuses the password found for the first, so the event fires only once.
  EXPECT_EQ(newPasswordEvents, 1);
}

TEST_F(AesRun, PasswordFromTheEventAfterAWrongOne) {
  std::vector<std::string> offers = {"nope", kPassword};
  // Hands out "nope" first and then the right password, removing each offer as it is used.
  zip.OnGetPassword = [&](TZipCommon&, const std::string&, std::string& password, TSeedKeyRecord&, TSeedKeyRecord&,
                          bool&) {
    password = offers.front();
    offers.erase(offers.begin());
  };
  const AesEntry e{.name = "from-event.txt", .plain = Text(4000, 10), .method = 8, .version = 1};
  EXPECT_EQ(Extract({e}), 1);
  EXPECT_TRUE(verdicts["from-event.txt"]);
  EXPECT_TRUE(Output("from-event.txt") == e.plain);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, err::kInvalidPassword);
  // The rejected password comes back as the error's extended text.
  EXPECT_EQ(errors[0].extended, "nope");
  ASSERT_FALSE(zip.Passwords.empty());
  // The password that worked, taken from the event, ends up first in the list.
  EXPECT_EQ(zip.Passwords.front(), kPassword);
  EXPECT_EQ(newPasswordEvents, 1);
}

TEST_F(AesRun, WithoutAPasswordAesEntriesFailAndOthersExtract) {
  const std::vector<AesEntry> entries = {{.name = "secret.txt", .plain = Text(100, 1)},
                                         {.name = "open.txt", .plain = Text(100, 2), .password = ""},
                                         {.name = "secret2.txt", .plain = Text(100, 3), .method = 8}};
  // With no password set and no OnGetPassword handler, the test expects Extract to report 2 for
  // these three entries.
  EXPECT_EQ(Extract(entries), 2);
  // One report that the password event is not assigned, and (next line) one CRC error for each of
  // the two encrypted entries.
  EXPECT_EQ(Count(err::kEventNotAssigned), 1);
  EXPECT_EQ(Count(err::kCrcError), 2);
  EXPECT_FALSE(Exists("secret.txt"));
  EXPECT_FALSE(Exists("secret2.txt"));
  EXPECT_TRUE(Output("open.txt") == entries[1].plain);
}

// RequestPassword on its own: the entry's fields as the directory reader
// would set them, the archive at the salt.
class AesRequest : public ::testing::Test {
 protected:
  // Seals 500 bytes at strength 2 with 30 bytes of other data in front. It then fills the local
  // header and the AES record as for an encrypted, stored AE-2 entry at strength 2, and derives
  // EncryptionMethod from them.
  void SetUp() override {
    sealed = Seal(kPassword, 2, Text(500, 4), 31);
    at = std::make_unique<Placed>(sealed, 30);
    zip.fArcType = TArcType::atZip;
    zip.LocalZipHeader.ZC.CompressType = 99;
    zip.LocalZipHeader.ZC.BitFlag = flag::kEncrypted;
    zip.AesHeader.ExtendedFieldHdr.HeadId = extra_id::kWinZipAes;
    zip.AesHeader.ExtendedFieldHdr.HeadSize = 7;
    zip.AesHeader.VendorVersion = 2;
    zip.AesHeader.VendorID = kAesVendorId;
    zip.AesHeader.Strength = 2;
    zip.AesHeader.CompressType = 0;
    // The first AesRequest test expects this call to give emAes2_192 from the fields set above.
    zip.EncryptionMethod = zip.DoGetEncryptionMethod(flag::kEncrypted);
    zip.OnGetNewPassword = [this](TZipCommon&, bool&) { ++newPasswordEvents; };
    zip.OnError = [this](TZipCommon&, const std::string&, const std::string&, const std::string&, int32_t c) {
      codes.push_back(c);
    };
  }
  Bytes sealed;
  // Built in SetUp, once sealed exists.
  std::unique_ptr<Placed> at;
  TUnZip zip;
  int newPasswordEvents = 0;
  std::vector<int32_t> codes;
};

TEST_F(AesRequest, CurrentPasswordPassesWithoutAskingAnyone) {
  ASSERT_EQ(zip.EncryptionMethod, TEncryptionMethod::emAes2_192);
  zip.SetPassword(kPassword);
  bool asked = false;
  zip.OnGetPassword = [&](TZipCommon&, const std::string&, std::string&, TSeedKeyRecord&, TSeedKeyRecord&,
                          bool&) { asked = true; };
  EXPECT_TRUE(zip.RequestPassword(at->stream));
  EXPECT_FALSE(asked);
  EXPECT_EQ(newPasswordEvents, 0);
  // Success leaves the stream at the first ciphertext byte: 30 + salt + 2.
  EXPECT_EQ(at->stream.Position(), at->start + AesSaltLength(2) + 2);
  ASSERT_NE(zip.Engine.Aes, nullptr);
  EXPECT_TRUE(zip.Engine.Aes->Keyed());
}

TEST_F(AesRequest, FailedEventCandidatesLeaveTheCrcRegisterAlone) {
  // A sentinel: trying and rejecting candidates must not change the CRC register.
  zip.Engine.Crc.Crc32Register = 0x12345678;
  int asked = 0;
  zip.OnGetPassword = [&](TZipCommon&, const std::string&, std::string& password, TSeedKeyRecord&, TSeedKeyRecord&,
                          bool&) { password = ++asked < 3 ? "bad" + std::to_string(asked) : kPassword; };
  EXPECT_TRUE(zip.RequestPassword(at->stream));
  EXPECT_EQ(asked, 3);
  // Each rejected candidate raises one invalid-password error, in order.
  EXPECT_EQ(codes, (std::vector<int32_t>{err::kInvalidPassword, err::kInvalidPassword}));
  EXPECT_EQ(zip.Engine.Crc.Crc32Register, 0x12345678u);
  EXPECT_EQ(at->stream.Position(), at->start + AesSaltLength(2) + 2);
  // Passing on the third try leaves the encryption method as SetUp derived it.
  EXPECT_EQ(zip.EncryptionMethod, TEncryptionMethod::emAes2_192);
}

TEST_F(AesRequest, OtherVendorsAndExhaustedAttemptsFail) {
  {
    SCOPED_TRACE("another vendor: no candidate is even tried");
    zip.AesHeader.VendorID = 0x4242;
    zip.SetPassword(kPassword);
    const int32_t before = zip.Count;
    EXPECT_FALSE(zip.RequestPassword(at->stream));
    // A foreign vendor makes RequestPassword fail and lowers Count by one. No error is raised, and
    // the stream stays at the salt.
    EXPECT_EQ(zip.Count, before - 1);
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(at->stream.Position(), at->start);
    // Restores the vendor so that the second block tests only the running out of attempts.
    zip.AesHeader.VendorID = kAesVendorId;
  }
  {
    SCOPED_TRACE("the event runs out of attempts");
    // An empty current password sends every try to OnGetPassword.
    zip.SetPassword("");
    // Two attempts, both answered wrongly, give two errors. The call then fails with the stream
    // back at the salt and no AES engine kept.
    zip.PasswordAttempts = 2;
    zip.OnGetPassword = [](TZipCommon&, const std::string&, std::string& password, TSeedKeyRecord&,
                           TSeedKeyRecord&, bool&) { password = "still wrong"; };
    EXPECT_FALSE(zip.RequestPassword(at->stream));
    EXPECT_EQ(codes, (std::vector<int32_t>{err::kInvalidPassword, err::kInvalidPassword}));
    EXPECT_EQ(at->stream.Position(), at->start);
    EXPECT_EQ(zip.Engine.Aes, nullptr);
  }
}

// --- the corpus ----------------------------------------------------------------------

// Just enough JSON for the manifest's records.
struct Json {
  // Kind says which field holds the value: boolean, number, text, items for an array or members
  // for an object.
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  // Members keep their order from the line; Find returns the first member with the key.
  std::vector<std::pair<std::string, Json>> members;

  const Json* Find(const std::string& key) const {
    for (const auto& [k, v] : members)
      if (k == key) return &v;
    return nullptr;
  }
  // Returns empty when the key is missing or its value is not a string, so callers cannot tell
  // those cases from an empty string.
  std::string Text(const std::string& key) const {
    const Json* v = Find(key);
    return v != nullptr && v->kind == Kind::String ? v->text : std::string();
  }
};

// A recursive-descent reader: Value reads one value starting at i_ and leaves i_ just past it. It
// holds a reference to the line, so the string must outlive the reader; the corpus test uses each
// reader within a single expression.
class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}
  Json Value() {
    Skip();
    Json v;
    const char c = Peek();
    if (c == '{') {
      v.kind = Json::Kind::Object;
      ++i_;
      // Each pass skips blanks, reads a key, steps over the ':', reads the value and steps over an
      // optional comma.
      while (Skip(), Peek() != '}') {
        std::string key = String();
        Skip();
        ++i_;  // ':'
        v.members.emplace_back(key, Value());
        Skip();
        if (Peek() == ',') ++i_;
      }
      // Steps past the closing brace.
      ++i_;
    } else if (c == '[') {
      v.kind = Json::Kind::Array;
      ++i_;
      while (Skip(), Peek() != ']') {
        v.items.push_back(Value());
        Skip();
        if (Peek() == ',') ++i_;
      }
      ++i_;
    } else if (c == '"') {
      v.kind = Json::Kind::String;
      v.text = String();
    } else if (s_.compare(i_, 4, "null") == 0) {
      i_ += 4;
    } else if (s_.compare(i_, 4, "true") == 0 || s_.compare(i_, 5, "false") == 0) {
      v.kind = Json::Kind::Bool;
      v.boolean = s_[i_] == 't';
      i_ += v.boolean ? 4 : 5;
    } else {
      v.kind = Json::Kind::Number;
      size_t used = 0;
      // Parses from at most 32 characters and advances by as many as stod used; "12.5," consumes
      // 4.
      v.number = std::stod(s_.substr(i_, 32), &used);
      i_ += used;
    }
    return v;
  }

 private:
  // Past the end it returns '\0' instead of indexing out of range.
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // Encodes a code point as 1 to 4 UTF-8 bytes chosen by range, with the lead byte's top bits
  // giving the length; 0xE9 becomes 0xC3 0xA9.
  static void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  std::string String() {
    std::string out;
    ++i_;  // opening quote
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      c = s_[i_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          uint32_t cp = static_cast<uint32_t>(std::stoul(s_.substr(i_, 4), nullptr, 16));
          i_ += 4;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
            const auto low = static_cast<uint32_t>(std::stoul(s_.substr(i_ + 2, 4), nullptr, 16));
            i_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          PutUtf8(out, cp);
          break;
        }
        default: out += c; break;
      }
    }
    ++i_;  // closing quote
    return out;
  }

  const std::string& s_;
  size_t i_ = 0;
};

// Hashes with OpenSSL's one-shot EVP_Digest and writes each byte as two lowercase hex digits, high
// nibble first; 0xA7 becomes "a7". That is the form compared with the manifest's sha256 text.
std::string Sha256Hex(const Bytes& data) {
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* const kHex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += kHex[md[i] >> 4];
    s += kHex[md[i] & 15];
  }
  return s;
}

TEST(AesCorpus, EveryAesArchiveExtractsAsTheManifestSays) {
  std::ifstream manifest(test::CorpusPath("manifest.jsonl"));
  ASSERT_TRUE(manifest.is_open()) << "no corpus at " << test::CorpusPath("");
  std::string line;
  int archives = 0;
  while (std::getline(manifest, line)) {
    // Only lines with a value starting "aes1" or "aes2" are parsed; every other manifest line is
    // skipped unread.
    if (line.find("\"aes1") == std::string::npos && line.find("\"aes2") == std::string::npos) continue;
    const Json rec = JsonReader(line).Value();
    const std::string archive = rec.Text("archive");
    SCOPED_TRACE(archive);
    ++archives;

    test::TempFolder folder;
    const fs::path out = folder.Path() / "out";
    TUnZip zip;
    std::map<std::string, bool> verdicts;
    // Verdicts are keyed by the full path with forward slashes, so they match out / name after the
    // same conversion.
    zip.OnEnd = [&](TZipCommon&, const std::string& f, bool pass) { verdicts[Slashes(f)] = pass; };
    const Json* password = rec.Find("password");
    // An archive whose record has no password string is extracted with no password set.
    if (password != nullptr && password->kind == Json::Kind::String) zip.SetPasswords({password->text});
    zip.SetArchiveFile(test::CorpusPath(archive));
    zip.SetExtractDir(out.string());
    zip.SetFileSpec({"*.*"});
    zip.Extract();

    for (const Json& entry : rec.Find("entries")->items) {
      if (entry.Text("type") != "file") continue;
      const std::string name = entry.Text("name");
      SCOPED_TRACE(name);
      const fs::path file = out / name;
      const auto verdict = verdicts.find(Slashes(file.string()));
      // An entry with an expect key is one that should fail.
      if (entry.Find("expect") != nullptr) {
        // The entry fails: reported so, or never written.
        EXPECT_TRUE(verdict == verdicts.end() ? !fs::exists(file) : !verdict->second);
        continue;
      }
      ASSERT_NE(verdict, verdicts.end());
      EXPECT_TRUE(verdict->second);
      const Bytes content = test::ReadWholeFile(file.string());
      // The manifest gives the size as a JSON number, held as a double and cast for the
      // comparison.
      EXPECT_EQ(content.size(), static_cast<size_t>(entry.Find("size")->number));
      EXPECT_EQ(Sha256Hex(content), entry.Text("sha256"));
    }
  }
  // The run must have checked at least 14 AES archives.
  EXPECT_GE(archives, 14);
}

}  // namespace
}  // namespace vt
