#include "crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// Failure messages name the path rather than dumping its bytes.
static void PrintTo(const TCrc32Path& path, std::ostream* os) { *os << path.Name; }

namespace {

const uint8_t* Bytes(std::string_view s) { return static_cast<const uint8_t*>(static_cast<const void*>(s.data())); }

constexpr std::string_view kCheck = "123456789";

// The textbook loop over the byte table: the reference every faster path must agree with.
uint32_t BytewiseCrc32(uint32_t reg, const uint8_t* data, size_t len) {
  for (size_t i = 0; i < len; ++i) reg = kCrc32Table[(reg ^ data[i]) & 0xFFu] ^ (reg >> 8);
  return reg;
}

// zlib works on finished values; translate to and from the raw register.
uint32_t ZlibCrc32(uint32_t reg, const uint8_t* data, size_t len) {
  return static_cast<uint32_t>(crc32(reg ^ kCrcMask, data, static_cast<uInt>(len))) ^ kCrcMask;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// Every path this processor runs, plus the dispatched entry point itself, so a
// fault in a path the dispatcher skips on this machine is still caught.
std::vector<TCrc32Path> PathsUnderTest() {
  std::vector<TCrc32Path> paths(Crc32Paths().begin(), Crc32Paths().end());
  paths.push_back({"dispatched", &Crc32Update});
  return paths;
}

class Crc32PathTest : public testing::TestWithParam<TCrc32Path> {
 protected:
  uint32_t Update(uint32_t reg, const uint8_t* data, size_t len) const { return GetParam().Update(reg, data, len); }
};

TEST_P(Crc32PathTest, CheckValue) {
  const uint32_t reg = Update(kCrcMask, Bytes(kCheck), kCheck.size());
  EXPECT_EQ(reg, 0x340BC6D9u);
  EXPECT_EQ(reg ^ kCrcMask, 0xCBF43926u);
}

TEST_P(Crc32PathTest, EmptyInputLeavesRegister) {
  for (uint32_t reg : {kCrcMask, 0u, 0x12345678u}) {
    EXPECT_EQ(Update(reg, nullptr, 0), reg);
    EXPECT_EQ(Update(reg, Bytes(kCheck), 0), reg);
  }
}

// Lengths around every threshold and block size of the folding paths, at every
// offset within a cache line's worth of misalignment, from several registers.
TEST_P(Crc32PathTest, MatchesBytewiseAndZlib) {
  const std::vector<uint8_t> buf = RandomBytes((1u << 20) + 256, 1);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 600; ++n) lengths.push_back(n);
  for (size_t n : {1023u, 1024u, 1025u, 4096u, 4096u + 255u, 65536u + 17u, (1u << 20) + 3u}) lengths.push_back(n);

  const uint32_t registers[] = {kCrcMask, 0u, 0x9E3779B9u};
  for (size_t offset : {0u, 1u, 3u, 8u, 15u, 33u, 63u}) {
    for (size_t n : lengths) {
      const uint8_t* p = buf.data() + offset;
      for (uint32_t reg : registers) {
        const uint32_t expected = BytewiseCrc32(reg, p, n);
        ASSERT_EQ(Update(reg, p, n), expected) << "length " << n << " offset " << offset << " reg " << reg;
        ASSERT_EQ(ZlibCrc32(reg, p, n), expected) << "length " << n;
      }
    }
  }
}

TEST_P(Crc32PathTest, SplitUpdatesMatchWhole) {
  const std::vector<uint8_t> buf = RandomBytes(5000, 2);
  const uint32_t whole = Update(kCrcMask, buf.data(), buf.size());
  for (size_t cut : {0u, 1u, 7u, 15u, 16u, 17u, 63u, 64u, 65u, 255u, 256u, 511u, 512u, 513u, 2500u, 4999u, 5000u}) {
    const uint32_t head = Update(kCrcMask, buf.data(), cut);
    EXPECT_EQ(Update(head, buf.data() + cut, buf.size() - cut), whole) << "cut at " << cut;
  }

  std::mt19937 gen(3);
  for (int round = 0; round < 200; ++round) {
    uint32_t reg = kCrcMask;
    for (size_t pos = 0; pos < buf.size();) {
      const size_t step = std::min<size_t>(buf.size() - pos, gen() % 700);
      reg = Update(reg, buf.data() + pos, step);
      pos += step;
    }
    ASSERT_EQ(reg, whole) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Crc32Paths, Crc32PathTest, testing::ValuesIn(PathsUnderTest()),
                         [](const testing::TestParamInfo<TCrc32Path>& param) { return std::string(param.param.Name); });

TEST(Crc32, DispatchUsesFirstPathAndKeepsSliceLast) {
  const auto paths = Crc32Paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_STREQ(Crc32Implementation(), paths.front().Name);
  EXPECT_STREQ(paths.back().Name, "slice8");
  EXPECT_EQ(paths.back().Update(kCrcMask, Bytes(kCheck), kCheck.size()), 0x340BC6D9u);
}

TEST(Crc32, SlicedMatchesBytewise) {
  const std::vector<uint8_t> buf = RandomBytes(300, 4);
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t n = 0; n + offset <= buf.size(); n += 7)
      ASSERT_EQ(Crc32UpdateSliced(0x5A5A5A5Au, buf.data() + offset, n),
                BytewiseCrc32(0x5A5A5A5Au, buf.data() + offset, n))
          << "length " << n << " offset " << offset;
}

// Bit-at-a-time CRC-16 over the reflected polynomial, independent of the table.
uint32_t BitwiseCrc16(uint32_t reg, const uint8_t* data, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    reg ^= data[i];
    for (int k = 0; k < 8; ++k) reg = (reg & 1u) ? (reg >> 1) ^ 0xA001u : reg >> 1;
  }
  return reg;
}

TEST(Crc16, CheckValue) { EXPECT_EQ(Crc16Update(0, Bytes(kCheck), kCheck.size()), 0xBB3Du); }

TEST(Crc16, EmptyInputLeavesRegister) {
  EXPECT_EQ(Crc16Update(0, nullptr, 0), 0u);
  EXPECT_EQ(Crc16Update(0xBEEFu, Bytes(kCheck), 0), 0xBEEFu);
}

TEST(Crc16, MatchesBitwiseAndSplits) {
  const std::vector<uint8_t> buf = RandomBytes(1000, 5);
  for (uint32_t reg : {0u, 0xFFFFu, 0x1234u}) {
    const uint32_t whole = Crc16Update(reg, buf.data(), buf.size());
    EXPECT_EQ(whole, BitwiseCrc16(reg, buf.data(), buf.size()));
    for (size_t cut : {1u, 333u, 999u})
      EXPECT_EQ(Crc16Update(Crc16Update(reg, buf.data(), cut), buf.data() + cut, buf.size() - cut), whole);
  }
}

TEST(CrcRegisters, StoredValueMatchesFinishedOrNot) {
  TCrcRegisters regs;
  regs.Update(32, Bytes(kCheck), kCheck.size());
  ASSERT_EQ(regs.Crc32Register, 0x340BC6D9u);
  for (int finished = 0; finished < 2; ++finished) {
    SCOPED_TRACE(finished ? "finished" : "raw");
    EXPECT_TRUE(regs.Matches(0xCBF43926u));
    EXPECT_TRUE(regs.Matches(0x340BC6D9u));
    for (uint32_t wrong : {0xCBF43927u, 0x340BC6D8u, 0x00000000u, 0xFFFFFFFFu, 0x3926CBF4u})
      EXPECT_FALSE(regs.Matches(wrong)) << std::hex << wrong;
    regs.Finish();
  }
}

TEST(CrcRegisters, UpdateFeedsTheRegisterNamedBySize) {
  struct TCase {
    uint8_t Size;
    uint32_t Crc32;
    uint32_t Crc16;
  };
  const TCase cases[] = {
      {32, 0x340BC6D9u, 0u},
      {16, kCrcMask, 0xBB3Du},
      {0, kCrcMask, 0u},
      {8, kCrcMask, 0u},
      {33, kCrcMask, 0u},
      {48, kCrcMask, 0u},
  };
  for (const TCase& c : cases) {
    TCrcRegisters regs;
    regs.Update(c.Size, Bytes(kCheck), kCheck.size());
    EXPECT_EQ(regs.Crc32Register, c.Crc32) << "size " << int{c.Size};
    EXPECT_EQ(regs.Crc16Register, c.Crc16) << "size " << int{c.Size};
  }
}

TEST(CrcRegisters, Crc16MatchesFinishedOrNot) {
  TCrcRegisters regs;
  regs.Update(16, Bytes(kCheck), kCheck.size());
  EXPECT_TRUE(regs.Matches16(0xBB3Du));
  EXPECT_TRUE(regs.Matches16(0x44C2u));
  EXPECT_TRUE(regs.Matches16(0xFFFFBB3Du));  // only the low 16 bits of a stored value count
  EXPECT_FALSE(regs.Matches16(0xBB3Cu));
  EXPECT_FALSE(regs.Matches16(0x3DBBu));
}

TEST(CrcRegisters, ResetRestartsTheCrc32Register) {
  TCrcRegisters regs;
  regs.Update(32, Bytes(kCheck), 4);
  regs.Reset();
  regs.Update(32, Bytes(kCheck), kCheck.size());
  EXPECT_EQ(regs.Crc32Register, 0x340BC6D9u);
}

}  // namespace
}  // namespace vt
