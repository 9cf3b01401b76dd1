#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "crc.h"
#include "test_util.h"
#include "engine_context.h"
#include "zip_cipher.h"

namespace vt {
namespace {

constexpr const char* kCorpusPassword = "Corpus-Shared-Pw1";

uint32_t Crc32Of(const std::vector<uint8_t>& data) {
  return Crc32Update(kCrcMask, data.data(), data.size()) ^ kCrcMask;
}

std::vector<uint8_t> RawInflate(const std::vector<uint8_t>& packed, size_t expectedSize) {
  std::vector<uint8_t> out(expectedSize);
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  zs.next_in = const_cast<Bytef*>(packed.data());
  zs.avail_in = static_cast<uInt>(packed.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&zs, Z_FINISH);
  EXPECT_TRUE(rc == Z_STREAM_END || (rc == Z_BUF_ERROR && expectedSize == 0)) << rc;
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// Deciphers every encrypted entry of a real archive made by an independent
// tool and checks the plain data against the stored CRC-32.
void DecryptWholeArchive(const std::string& archive, const std::string& password, size_t expectedEncrypted) {
  SCOPED_TRACE(archive);
  const auto zip = test::ReadWholeFile(test::CorpusPath(archive));
  size_t encrypted = 0;
  TEngineContext ctx;
  for (const auto& e : test::ListEntries(zip)) {
    if ((e.local.ZC.BitFlag & flag::kEncrypted) == 0) continue;
    SCOPED_TRACE(e.name);
    ++encrypted;
    uint8_t header[24];
    std::memcpy(header + 12, &zip[e.dataOffset], 12);
    ASSERT_TRUE(TestEncryptionHeader(ctx.Keys, header, e.local.ZC.BitFlag, e.central.ZC.CRC32, password,
                                     e.local.ZC.FileDate));
    std::vector<uint8_t> data(zip.begin() + static_cast<long>(e.dataOffset + 12),
                              zip.begin() + static_cast<long>(e.dataOffset + e.central.ZC.PackedSize));
    DecryptBuffer(ctx.Keys.DataWorking, data.data(), data.size());
    if (e.central.ZC.CompressType == 8) data = RawInflate(data, e.central.ZC.UnpackedSize);
    ASSERT_EQ(data.size(), e.central.ZC.UnpackedSize);
    EXPECT_EQ(Crc32Of(data), e.central.ZC.CRC32);
  }
  EXPECT_EQ(encrypted, expectedEncrypted);
}

TEST(ZipCipher, DecryptsRealArchives) {
  // Stored and deflated entries, with and without data descriptors (check byte
  // from the DOS time or from the CRC).
  DecryptWholeArchive("crypto/zipcrypto-variants.zip", kCorpusPassword, 4);
  DecryptWholeArchive("tools/infozip-zipcrypto.zip", kCorpusPassword, 9);  // empty files too
  DecryptWholeArchive("tools/7zz-zipcrypto.zip", kCorpusPassword, 9);
  DecryptWholeArchive("external/libarchive-traditional-encryption.zip", "12345678", 2);
}

TEST(ZipCipher, WrongPasswordFailsTheCheckByte) {
  const auto zip = test::ReadWholeFile(test::CorpusCopyPath("crypto/zipcrypto-variants.zip"));
  const auto entries = test::ListEntries(zip);
  ASSERT_FALSE(entries.empty());
  const auto& e = entries[0];
  ASSERT_TRUE(e.local.ZC.BitFlag & flag::kEncrypted);
  TEngineContext ctx;
  uint8_t header[24];
  std::memcpy(header + 12, &zip[e.dataOffset], 12);
  EXPECT_FALSE(TestEncryptionHeader(ctx.Keys, header, e.local.ZC.BitFlag, e.central.ZC.CRC32, "not the password",
                                    e.local.ZC.FileDate));
  // The raw header survives a failed test, so the next candidate starts from it.
  EXPECT_EQ(std::memcmp(header + 12, &zip[e.dataOffset], 12), 0);
}

// Builds a 12-byte encryption header whose check byte is `check`.
std::vector<uint8_t> MakeHeader(const std::string& password, uint8_t check) {
  TCipherState s;
  InitKeysFromPassword(s, password);
  std::vector<uint8_t> out;
  for (int i = 0; i < 11; ++i) out.push_back(EncryptByte(s.DataWorking, static_cast<uint8_t>(0x40 + i)));
  out.push_back(EncryptByte(s.DataWorking, check));
  return out;
}

TEST(ZipCipher, CheckByteComesFromTimeWhenDescriptorBitIsSet) {
  const uint32_t fileDate = 0x5A21'9C4Eu;  // time high byte 0x9C
  const uint32_t crc = 0x11AABBCCu;         // CRC high byte 0x11
  struct Case {
    uint16_t bitFlag;
    uint8_t check;
    bool passes;
  } cases[] = {
      {0x0009, 0x9C, true},   // descriptor: time byte, even though a CRC is filled in
      {0x0009, 0x11, false},  // descriptor: the CRC byte is not what is compared
      {0x0001, 0x11, true},
      {0x0001, 0x9C, false},
  };
  for (const auto& c : cases) {
    const auto raw = MakeHeader("secret", c.check);
    uint8_t header[24];
    std::memcpy(header + 12, raw.data(), 12);
    TCipherState s;
    EXPECT_EQ(TestEncryptionHeader(s, header, c.bitFlag, crc, "secret", fileDate), c.passes)
        << std::hex << c.bitFlag << " " << int{c.check};
    EXPECT_EQ(header[11], c.check);
  }
}

TEST(ZipCipher, EmptyPasswordFailsWithoutTouchingKeys) {
  TCipherState s;
  s.DataWorking = TSeedKeyRecord{{1, 2, 3}};
  uint8_t header[24] = {};
  EXPECT_FALSE(TestEncryptionHeader(s, header, 0, 0, "", 0));
  EXPECT_EQ(s.DataWorking, (TSeedKeyRecord{{1, 2, 3}}));
}

TEST(ZipCipher, EveryPasswordByteEntersTheKeys) {
  const std::string longPassword(300, 'k');
  TCipherState all, allButLast;
  InitKeysFromPassword(all, longPassword);
  InitKeysFromPassword(allButLast, longPassword.substr(0, 299));
  EXPECT_NE(all.DataWorking, allButLast.DataWorking);
  TSeedKeyRecord manual = kDefaultDataKeys;
  for (char c : longPassword) UpdateKeys(manual, static_cast<uint8_t>(c));
  EXPECT_EQ(all.DataWorking, manual);
}

TEST(ZipCipher, BufferDecryptionMatchesByteSteps) {
  std::vector<uint8_t> plain(1000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
  TSeedKeyRecord enc = kDefaultDataKeys;
  std::vector<uint8_t> cipher;
  for (uint8_t b : plain) cipher.push_back(EncryptByte(enc, b));
  TSeedKeyRecord dec = kDefaultDataKeys;
  // Deciphering in uneven pieces must equal one pass.
  size_t pos = 0;
  for (size_t piece : {1u, 7u, 300u, 692u}) {
    DecryptBuffer(dec, cipher.data() + pos, piece);
    pos += piece;
  }
  EXPECT_EQ(cipher, plain);
  EXPECT_EQ(dec, enc);
}

TEST(ZipCipher, BufferDecryptionMatchesByteStepsForManyKeysAndLengths) {
  // Every key triple reachable from a password, and lengths from empty up:
  // the buffer loop must leave the same bytes and keys as the byte steps.
  uint32_t seed = 2463534242u;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  for (int round = 0; round < 200; ++round) {
    TSeedKeyRecord start{{next(), next(), next()}};
    std::vector<uint8_t> data(static_cast<size_t>(round * 13 % 600));
    for (uint8_t& b : data) b = static_cast<uint8_t>(next());
    std::vector<uint8_t> expected = data;
    TSeedKeyRecord byByte = start;
    for (uint8_t& b : expected) {
      b = static_cast<uint8_t>(b ^ KeyStreamByte(byByte));
      UpdateKeys(byByte, b);
    }
    TSeedKeyRecord buffered = start;
    DecryptBuffer(buffered, data.data(), data.size());
    ASSERT_EQ(data, expected) << "round " << round;
    ASSERT_EQ(buffered, byByte) << "round " << round;
  }
}

TEST(SeedKeys, SeedsWorkingTriplesAndDefaults) {
  TEngineContext ctx;
  TSeedKeys data(ctx, TSeedKeyType::skDataKeys);
  TSeedKeys header(ctx, TSeedKeyType::skHeaderKeys);
  EXPECT_EQ(data.Key0(), 0x12345678u);
  EXPECT_EQ(data.GetDefaultKeyValue(2), 0x34567890u);
  EXPECT_EQ(header.Key1(), ctx.Settings.DefaultHeaderKeys.Key[1]);
  EXPECT_NE(ctx.Settings.DefaultHeaderKeys, kDefaultDataKeys);

  // Key0..Key2 write the working triple only: the next password test reloads it.
  data.SetKey0(0xAAAAAAAA);
  EXPECT_EQ(ctx.Keys.DataWorking.Key[0], 0xAAAAAAAAu);
  EXPECT_EQ(ctx.Keys.DataSeed.Key[0], 0x12345678u);
  InitKeysFromPassword(ctx.Keys, "");
  EXPECT_EQ(ctx.Keys.DataWorking.Key[0], 0x12345678u);

  // SetKeys changes the seed, so passwords are mixed into the new triple.
  data.SetKeys(1, 2, 3);
  EXPECT_EQ(ctx.Keys.DataSeed, (TSeedKeyRecord{{1, 2, 3}}));
  EXPECT_EQ(ctx.Keys.DataWorking, (TSeedKeyRecord{{1, 2, 3}}));
  header.SetKeys("-1", "$10", "42");
  EXPECT_EQ(ctx.Keys.HeaderSeed, (TSeedKeyRecord{{0xFFFFFFFFu, 16u, 42u}}));
  header.SetKeys("x", "0x7fffffff", "");
  EXPECT_EQ(ctx.Keys.HeaderSeed, (TSeedKeyRecord{{0u, 0x7FFFFFFFu, 0u}}));

  // A new face on the same context puts the defaults back, as a new component does.
  TSeedKeys again(ctx, TSeedKeyType::skDataKeys);
  EXPECT_EQ(ctx.Keys.DataSeed, kDefaultDataKeys);
  header.SetDefaultKeys();
  EXPECT_EQ(ctx.Keys.HeaderSeed, ctx.Settings.DefaultHeaderKeys);
}

TEST(SeedKeys, TwoContextsAreIndependent) {
  TEngineContext a, b;
  TSeedKeys(a, TSeedKeyType::skDataKeys).SetKeys(7, 8, 9);
  EXPECT_EQ(b.Keys.DataSeed, kDefaultDataKeys);
}

}  // namespace
}  // namespace vt
