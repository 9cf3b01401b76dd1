/*
 * Exercises the block reader and writer of TZipCommon. ReadBlock pulls bytes from a stream and can
 * decipher them with the traditional data keys; its fifth argument picks the checksum, 0 leaving
 * the CRC register alone and 32 feeding it. ExtractWriteBlock deciphers stored data, checksums the
 * plain bytes and sends them to a stream, a raw memory pointer or a memory stream, or nowhere when
 * verifying. The fixture gives each test a zip archive with names and a handler that records every
 * report, and it resets the CRC register. The last two tests check how the encryption method
 * follows from the flag, the extra field and password assignment.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "crc.h"
#include "zip_cipher.h"
#include "zip_common.h"

namespace vt {
namespace {

// A stream that records how it is used and can be told to fail.
class ProbeStream : public TStream32 {
 public:
  // Each call is counted before the throw check, so a test can prove that a zero count never
  // reached the stream. A read copies at most what is left after pos: 3 bytes of data and a
  // 16-byte request return 3.
  size_t Read(void* Buffer, size_t Count) override {
    ++reads;
    if (throwOnRead) throw EReadError("read failed");
    const size_t n = std::min(Count, data.size() - pos);
    std::memcpy(Buffer, data.data() + pos, n);
    pos += n;
    return n;
  }
  // Keeps at most acceptLimit bytes of each call and returns that count, which is how a short
  // write is staged: with a limit of 4, offering "0123456789" keeps "0123" and returns 4.
  size_t Write(const void* Buffer, size_t Count) override {
    const size_t n = std::min(Count, acceptLimit);
    const auto* p = static_cast<const uint8_t*>(Buffer);
    written.insert(written.end(), p, p + n);
    return n;
  }
  // Echoes the requested offset and moves nothing; the tests never rely on the position.
  int64_t Seek(int64_t Offset, SeekOrigin) override { return Offset; }

  std::vector<uint8_t> data, written;
  size_t pos = 0;
  int reads = 0;
  bool throwOnRead = false;
  // With SIZE_MAX every write is taken whole.
  size_t acceptLimit = SIZE_MAX;
};

// Holds all four strings of an OnError call, so a test can check which slot each one lands in; the
// disk-full report fills them differently from the write-error one.
struct Report {
  std::string file, ext, volume;
  int32_t code;
};

class BlockIoTest : public ::testing::Test {
 protected:
  // The archive and output names set here are the ones the reports must carry. Resetting the CRC
  // makes every test start from kCrcMask, which several tests compare against.
  BlockIoTest() {
    zip.fArcType = TArcType::atZip;
    zip.ArchiveFile = "C:\\in\\arc.zip";
    zip.FileName = "C:\\out\\entry.bin";
    zip.OnError = [this](TZipCommon&, const std::string& f, const std::string& x, const std::string& v, int32_t c) {
      reports.push_back({f, x, v, c});
    };
    zip.Engine.Crc.Reset();
  }
  // Copies the characters of a C string without its terminator.
  static std::vector<uint8_t> Text(const char* s) { return {s, s + std::strlen(s)}; }

  TZipCommon zip;
  std::vector<Report> reports;
};

TEST_F(BlockIoTest, ZeroCountTouchesNothing) {
  ProbeStream in;
  in.data = Text("abc");
  uint8_t buf[4];
  // A zero count reaches neither stream: no read, no write, no CRC change and no report.
  EXPECT_EQ(zip.ReadBlock(in, nullptr, buf, false, 32, 0, TDataType::dtData), 0u);
  EXPECT_EQ(in.reads, 0);
  TStream32* out = &in;
  EXPECT_EQ(zip.ExtractWriteBlock(out, buf, false, 32, 0, TDataType::dtData), 0u);
  EXPECT_TRUE(in.written.empty());
  EXPECT_EQ(zip.Engine.Crc.Crc32Register, kCrcMask);
  EXPECT_TRUE(reports.empty());
}

TEST_F(BlockIoTest, ReaderFeedsTheChosenRegisterOnly) {
  ProbeStream in;
  in.data = Text("123456789");
  uint8_t buf[16];
  EXPECT_EQ(zip.ReadBlock(in, nullptr, buf, false, 0, 16, TDataType::dtData), 9u);
  EXPECT_EQ(zip.Engine.Crc.Crc32Register, kCrcMask);  // compressed bytes carry no CRC
  in.pos = 0;
  // With 32 the register takes the data. 0x340BC6D9 is the complement of the standard CRC-32 check
  // value 0xCBF43926 for "123456789", and Matches compares against the latter.
  EXPECT_EQ(zip.ReadBlock(in, nullptr, buf, false, 32, 9, TDataType::dtData), 9u);
  EXPECT_EQ(zip.Engine.Crc.Crc32Register, 0x340BC6D9u);
  EXPECT_TRUE(zip.Engine.Crc.Matches(0xCBF43926u));
}

TEST_F(BlockIoTest, ReadErrorCountsAsNothingRead) {
  ProbeStream in;
  in.throwOnRead = true;
  uint8_t buf[8];
  // The stream's exception goes no further than ReadBlock, which returns 0 as if nothing had been
  // read.
  EXPECT_EQ(zip.ReadBlock(in, nullptr, buf, false, 32, 8, TDataType::dtData), 0u);
}

TEST_F(BlockIoTest, ReaderDeciphersTraditionalEntries) {
  const auto plain = Text("the quick brown fox");
  // Encrypting advances the keys, so enc is a working copy. Decryption must start from the same
  // default state, which is why DataWorking is set to kDefaultDataKeys below.
  TSeedKeyRecord enc = kDefaultDataKeys;
  ProbeStream in;
  for (uint8_t b : plain) in.data.push_back(EncryptByte(enc, b));
  zip.Engine.Keys.DataWorking = kDefaultDataKeys;
  std::vector<uint8_t> buf(plain.size());
  // The fourth argument true asks for deciphering; no CRC is chosen, so only the bytes are
  // compared.
  EXPECT_EQ(zip.ReadBlock(in, nullptr, buf.data(), true, 0, static_cast<uint32_t>(buf.size()), TDataType::dtData),
            plain.size());
  EXPECT_EQ(buf, plain);
}

TEST_F(BlockIoTest, WriterDeciphersStoredDataThenChecksumsPlainOutput) {
  const auto plain = Text("123456789");
  TSeedKeyRecord enc = kDefaultDataKeys;
  std::vector<uint8_t> cipher;
  for (uint8_t b : plain) cipher.push_back(EncryptByte(enc, b));
  zip.Engine.Keys.DataWorking = kDefaultDataKeys;
  zip.EncryptionMethod = TEncryptionMethod::emZip_V2;
  ProbeStream out;
  TStream32* target = &out;
  // Deciphering comes before the checksum, so the register ends on the check value of the plain
  // text, not of the cipher bytes.
  EXPECT_EQ(zip.ExtractWriteBlock(target, cipher.data(), true, 32, 9, TDataType::dtData), 9u);
  EXPECT_EQ(out.written, plain);
  EXPECT_TRUE(zip.Engine.Crc.Matches(0xCBF43926u));
}

TEST_F(BlockIoTest, HeaderBlocksAreNeitherDecipheredNorChecksummed) {
  auto bytes = Text("123456789");
  zip.EncryptionMethod = TEncryptionMethod::emZip_V2;
  ProbeStream out;
  TStream32* target = &out;
  // A dtHeader block passes through unchanged even with deciphering asked and a cipher set, and
  // the CRC stays at its reset value.
  EXPECT_EQ(zip.ExtractWriteBlock(target, bytes.data(), true, 32, 9, TDataType::dtHeader), 9u);
  EXPECT_EQ(out.written, Text("123456789"));
  EXPECT_EQ(zip.Engine.Crc.Crc32Register, kCrcMask);
}

TEST_F(BlockIoTest, VerifyTargetWritesNothingButChecksums) {
  auto bytes = Text("123456789");
  // In verify mode nothing reaches the stream, but the CRC is still computed so the entry can be
  // checked.
  zip.WriteMethod = TFileAccessMethod::faVerify;
  ProbeStream out;
  TStream32* target = &out;
  EXPECT_EQ(zip.ExtractWriteBlock(target, bytes.data(), false, 32, 9, TDataType::dtData), 9u);
  EXPECT_TRUE(out.written.empty());
  EXPECT_TRUE(zip.Engine.Crc.Matches(0xCBF43926u));
  EXPECT_TRUE(reports.empty());
}

TEST_F(BlockIoTest, PointerAndMemoryTargets) {
  auto bytes = Text("abcdef");
  std::vector<uint8_t> memory(12, 0);
  zip.WriteMethod = TFileAccessMethod::faPointer;
  // The target holds the destination, so the stream argument is null. Next advances by each write:
  // two 6-byte writes fill all 12 bytes and leave Next 12 past the start.
  zip.OutputTarget = TPointerTarget{memory.data()};
  TStream32* none = nullptr;
  zip.ExtractWriteBlock(none, bytes.data(), false, 32, 6, TDataType::dtData);
  zip.ExtractWriteBlock(none, bytes.data(), false, 32, 6, TDataType::dtData);
  EXPECT_EQ(memory, Text("abcdefabcdef"));
  EXPECT_EQ(std::get<TPointerTarget>(zip.OutputTarget).Next, memory.data() + 12);

  TDecompMemoryStream target;
  zip.WriteMethod = TFileAccessMethod::faMemoryStream;
  // The memory stream grows by exactly the bytes written.
  zip.OutputTarget = TMemoryTarget{&target};
  EXPECT_EQ(zip.ExtractWriteBlock(none, bytes.data(), false, 32, 6, TDataType::dtData), 6u);
  EXPECT_EQ(target.GetSize(), 6);
}

TEST_F(BlockIoTest, ShortWriteReportsAndReturnsTheShortCount) {
  auto bytes = Text("0123456789");
  ProbeStream out;
  out.acceptLimit = 4;
  TStream32* target = &out;
  // The short write reports kWriteError with the output name and the archive as volume. It lowers
  // Count by one (3 to 2), returns the 4 bytes taken, and checksums only those 4.
  zip.Count = 3;
  EXPECT_EQ(zip.ExtractWriteBlock(target, bytes.data(), false, 32, 10, TDataType::dtData), 4u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, err::kWriteError);
  EXPECT_EQ(reports[0].file, zip.FileName);
  EXPECT_EQ(reports[0].volume, zip.ArchiveFile);
  EXPECT_EQ(zip.Count, 2);
  EXPECT_EQ(zip.Engine.Crc.Crc32Register, Crc32Update(kCrcMask, bytes.data(), 4));
}

#if !defined(_WIN32)
TEST_F(BlockIoTest, FullDiskRaisesDiskFullNotWriteError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TFileStream32 full("/dev/full", 0x01);
  ASSERT_TRUE(full.Valid());
  std::vector<uint8_t> bytes(4096, 'x');
  TStream32* target = &full;
  zip.Count = 5;
  // A full disk reports kDiskFull with the archive as file, the output name as detail and "0" as
  // volume, sets Count to 0 and then raises E_RAISE.
  EXPECT_THROW(zip.ExtractWriteBlock(target, bytes.data(), false, 32, 4096, TDataType::dtData), E_RAISE);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, err::kDiskFull);
  EXPECT_EQ(reports[0].file, zip.ArchiveFile);
  EXPECT_EQ(reports[0].ext, zip.FileName);
  EXPECT_EQ(reports[0].volume, "0");
  EXPECT_EQ(zip.Count, 0);

  // Cancelled: reported as cancelled, nothing raised.
  reports.clear();
  // Once cancelled, the same failing write reports kUserCanceled and raises nothing.
  zip.SetCancel(true);
  reports.clear();
  EXPECT_NO_THROW(zip.ExtractWriteBlock(target, bytes.data(), false, 32, 4096, TDataType::dtData));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, err::kUserCanceled);
}
#endif

// With bit 0 of the flag clear the method is none, whatever the header says. With it set, head id
// 0 gives the traditional cipher and 0x0017 gives unsupported. 0x9901 gives AES by vendor version
// 1 or 2 and strength 1 to 3; anything else is unsupported.
TEST(EncryptionMethod, FromFlagAndExtraField) {
  struct Case {
    uint16_t bitFlag, headId, vendorVersion;
    uint8_t strength;
    TEncryptionMethod expected;
  } cases[] = {
      {0x0000, 0x9901, 2, 3, TEncryptionMethod::emNone},
      {0x0001, 0x0000, 0, 0, TEncryptionMethod::emZip_V2},
      {0x0001, 0x0017, 0, 0, TEncryptionMethod::emUnsupported},
      {0x0041, 0x0017, 0, 0, TEncryptionMethod::emUnsupported},
      {0x0001, 0x9901, 1, 1, TEncryptionMethod::emAes1_128},
      {0x0001, 0x9901, 1, 2, TEncryptionMethod::emAes1_192},
      {0x0001, 0x9901, 1, 3, TEncryptionMethod::emAes1_256},
      {0x0001, 0x9901, 2, 1, TEncryptionMethod::emAes2_128},
      {0x0001, 0x9901, 2, 2, TEncryptionMethod::emAes2_192},
      {0x0001, 0x9901, 2, 3, TEncryptionMethod::emAes2_256},
      {0x0001, 0x9901, 2, 4, TEncryptionMethod::emUnsupported},
      {0x0001, 0x9901, 1, 0, TEncryptionMethod::emUnsupported},
      {0x0001, 0x9901, 3, 1, TEncryptionMethod::emUnsupported},
  };
  TZipCommon zip;
  for (const auto& c : cases) {
    // The header is cleared for each case so no field carries over from the previous one.
    zip.AesHeader = {};
    zip.AesHeader.ExtendedFieldHdr.HeadId = c.headId;
    zip.AesHeader.VendorVersion = c.vendorVersion;
    zip.AesHeader.Strength = c.strength;
    EXPECT_EQ(zip.DoGetEncryptionMethod(c.bitFlag), c.expected)
        << std::hex << c.bitFlag << " " << c.headId << " " << c.vendorVersion << " " << int{c.strength};
  }
}

TEST(EncryptionMethod, PasswordAssignmentSelectsTheCipher) {
  TZipCommon zip;
  EXPECT_EQ(zip.EncryptionMethod, TEncryptionMethod::emNone);
  // A first password picks the traditional cipher, a method already chosen survives a new
  // password, and an empty password sets the method back to none.
  zip.SetPassword("pw");
  EXPECT_EQ(zip.EncryptionMethod, TEncryptionMethod::emZip_V2);
  zip.EncryptionMethod = TEncryptionMethod::emAes2_256;
  zip.SetPassword("other");
  EXPECT_EQ(zip.EncryptionMethod, TEncryptionMethod::emAes2_256);  // a chosen method stays
  zip.SetPassword("");
  EXPECT_EQ(zip.EncryptionMethod, TEncryptionMethod::emNone);
}

}  // namespace
}  // namespace vt
