// AES, SHA-1, HMAC-SHA1 and PBKDF2-HMAC-SHA1: the published vectors, then
// random cross-checks against OpenSSL's libcrypto, on every implementation
// this processor can run (the AES-NI and SHA-instruction ones and the
// portable ones).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aes.h"
#include "byte_order.h"
#include "sha1.h"
#include "test_util.h"

namespace vt {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(std::string_view hex) {
  const std::string s = test::Hex(hex);
  return {s.begin(), s.end()};
}

Bytes Str(std::string_view s) { return {s.begin(), s.end()}; }

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// --- OpenSSL as the peer ----------------------------------------------------------

const EVP_CIPHER* EcbCipher(size_t keyLen) {
  return keyLen == 16 ? EVP_aes_128_ecb() : keyLen == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

Bytes PeerEcb(const Bytes& key, const Bytes& in) {
  Bytes out(in.size() + kAesBlockSize);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, tail = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EcbCipher(key.size()), nullptr, key.data(), nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + len, &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(len + tail));
  return out;
}

// The counter-mode key stream with the WinZip counter layout (64-bit
// little-endian in bytes 0 to 7), made from OpenSSL's block cipher.
Bytes PeerCtrXor(const Bytes& key, uint64_t counter, const Bytes& data) {
  const size_t blocks = data.size() / kAesBlockSize;
  Bytes counters(blocks * kAesBlockSize, 0);
  for (size_t i = 0; i < blocks; ++i) StoreLE64(&counters[i * kAesBlockSize], ++counter);
  Bytes out = PeerEcb(key, counters);
  for (size_t i = 0; i < out.size(); ++i) out[i] ^= data[i];
  return out;
}

Bytes PeerSha1(const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha1(), nullptr), 1);
  out.resize(len);
  return out;
}

Bytes PeerHmac(const Bytes& key, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  // An empty key still needs a valid pointer.
  const uint8_t none = 0;
  EXPECT_NE(HMAC(EVP_sha1(), key.empty() ? &none : key.data(), static_cast<int>(key.size()), data.data(),
                 data.size(), out.data(), &len),
            nullptr);
  out.resize(len);
  return out;
}

Bytes PeerPbkdf2(const Bytes& password, const Bytes& salt, int iterations, size_t outLen) {
  Bytes out(outLen);
  const char none = 0;
  EXPECT_EQ(PKCS5_PBKDF2_HMAC_SHA1(password.empty() ? &none : reinterpret_cast<const char*>(password.data()),
                                   static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                                   iterations, static_cast<int>(outLen), out.data()),
            1);
  return out;
}

// --- ours ---------------------------------------------------------------------------

Bytes OurSha1(TSha1Compress* path, const Bytes& data, size_t split = 0) {
  TSha1 h(path);
  split = std::min(split, data.size());
  h.Update(data.data(), split);
  h.Update(data.data() + split, data.size() - split);
  uint8_t d[kSha1DigestSize];
  h.Final(d);
  return {d, d + sizeof d};
}

Bytes OurHmac(TSha1Compress* path, const Bytes& key, const Bytes& data) {
  THmacSha1 h(path);
  h.SetKey(key.data(), key.size());
  h.Update(data.data(), data.size());
  uint8_t m[kSha1DigestSize];
  h.Final(m);
  return {m, m + sizeof m};
}

Bytes OurPbkdf2(TSha1Compress* path, const Bytes& password, const Bytes& salt, uint32_t iterations, size_t outLen) {
  Bytes out(outLen);
  Pbkdf2HmacSha1(password.data(), password.size(), salt.data(), salt.size(), iterations, out.data(), outLen, path);
  return out;
}

// Each test runs on every implementation.
std::string PathList() {
  std::string s;
  for (const TAesPath& p : AesPaths()) s += std::string(p.Name) + " ";
  for (const TSha1Path& p : Sha1Paths()) s += std::string(p.Name) + " ";
  return s;
}

TEST(CryptoPaths, PortableImplementationsAreAlwaysThere) {
  ASSERT_FALSE(AesPaths().empty());
  ASSERT_FALSE(Sha1Paths().empty());
  EXPECT_STREQ(AesPaths().back().Name, "table");
  EXPECT_STREQ(Sha1Paths().back().Name, "portable");
  EXPECT_EQ(&AesDefaultPath(), &AesPaths().front());
  EXPECT_EQ(Sha1DefaultCompress(), Sha1Paths().front().Compress);
  RecordProperty("paths", PathList());
}

// --- AES ------------------------------------------------------------------------------

struct AesVector {
  const char* what;
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS-197 Appendix B and Appendix C.1 to C.3.
const AesVector kAesVectors[] = {
    {"B", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {"C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"C.2", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(Aes, PublishedVectorsOnEveryPath) {
  for (const TAesPath& path : AesPaths()) {
    for (const AesVector& v : kAesVectors) {
      SCOPED_TRACE(std::string(path.Name) + " " + v.what);
      const Bytes key = FromHex(v.key);
      TAesSchedule ks;
      ASSERT_TRUE(AesExpandKey(ks, key.data(), key.size()));
      EXPECT_EQ(ks.Rounds, key.size() / 4 + 6);
      Bytes block = FromHex(v.plain);
      Bytes out(kAesBlockSize);
      path.EncryptBlocks(ks, block.data(), out.data(), 1);
      EXPECT_EQ(out, FromHex(v.cipher));
      // In place.
      path.EncryptBlocks(ks, block.data(), block.data(), 1);
      EXPECT_EQ(block, FromHex(v.cipher));
    }
  }
}

// FIPS-197 Appendix A: the last four words of each expansion.
TEST(Aes, KeyExpansionMatchesAppendixA) {
  struct Case {
    const char* key;
    uint32_t last[4];
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", {0xd014f9a8, 0xc9ee2589, 0xe13f0cc8, 0xb6630ca6}},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", {0xe98ba06f, 0x448c773c, 0x8ecc7204, 0x01002202}},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       {0xfe4890d1, 0xe6188d0b, 0x046df344, 0x706c631e}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Bytes key = FromHex(c.key);
    TAesSchedule ks;
    ASSERT_TRUE(AesExpandKey(ks, key.data(), key.size()));
    const size_t n = 4 * (ks.Rounds + 1);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(ks.Words[n - 4 + i], c.last[i]) << i;
      const uint8_t* b = ks.Bytes + 4 * (n - 4 + i);
      EXPECT_EQ((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3], c.last[i]);
    }
  }
}

TEST(Aes, RefusesOtherKeyLengths) {
  const Bytes key(33, 1);
  for (size_t len : {0u, 8u, 15u, 17u, 20u, 31u, 33u}) {
    TAesSchedule ks;
    EXPECT_FALSE(AesExpandKey(ks, key.data(), len)) << len;
    EXPECT_EQ(ks.Rounds, 0u);
  }
}

TEST(Aes, ManyBlocksAgreeWithOpenSsl) {
  std::mt19937 rng(197);
  for (const TAesPath& path : AesPaths()) {
    for (size_t keyLen : {16u, 24u, 32u}) {
      // Around the eight-block stride of the wide code and its tail.
      for (size_t blocks : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 64u, 129u}) {
        SCOPED_TRACE(std::string(path.Name) + " key " + std::to_string(keyLen) + " blocks " + std::to_string(blocks));
        const Bytes key = RandomBytes(rng, keyLen);
        const Bytes in = RandomBytes(rng, blocks * kAesBlockSize);
        TAesSchedule ks;
        ASSERT_TRUE(AesExpandKey(ks, key.data(), key.size()));
        Bytes out(in.size());
        path.EncryptBlocks(ks, in.data(), out.data(), blocks);
        EXPECT_EQ(out, PeerEcb(key, in));
      }
    }
  }
}

TEST(Aes, CounterModeAgreesWithOpenSsl) {
  std::mt19937 rng(2898);
  // The counter carries through all eight low bytes and wraps to zero.
  const uint64_t starts[] = {0, 1, 0xFE, 0xFFFFFFF9u, 0x00FFFFFFFFFFFFFCull, 0xFFFFFFFFFFFFFFFAull};
  for (const TAesPath& path : AesPaths()) {
    for (size_t keyLen : {16u, 24u, 32u}) {
      for (uint64_t start : starts) {
        for (size_t blocks : {1u, 3u, 8u, 13u, 40u}) {
          SCOPED_TRACE(std::string(path.Name) + " key " + std::to_string(keyLen) + " start " + std::to_string(start) +
                       " blocks " + std::to_string(blocks));
          const Bytes key = RandomBytes(rng, keyLen);
          const Bytes plain = RandomBytes(rng, blocks * kAesBlockSize);
          TAesSchedule ks;
          ASSERT_TRUE(AesExpandKey(ks, key.data(), key.size()));
          Bytes data = plain;
          EXPECT_EQ(path.CtrXor(ks, start, data.data(), blocks), start + blocks);
          EXPECT_EQ(data, PeerCtrXor(key, start, plain));
        }
      }
    }
  }
}

// --- SHA-1 ------------------------------------------------------------------------------

TEST(Sha1, PublishedVectorsOnEveryPath) {
  struct Case {
    Bytes message;
    const char* digest;
  } cases[] = {
      {Str(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {Str("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Str("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {Str("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
           "nopqrstu"),
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {Bytes(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const TSha1Path& path : Sha1Paths()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path.Name) + " length " + std::to_string(c.message.size()));
      EXPECT_EQ(OurSha1(path.Compress, c.message), FromHex(c.digest));
      // Fed in uneven pieces through the partial-block buffer.
      TSha1 h(path.Compress);
      for (size_t at = 0; at < c.message.size();) {
        const size_t n = std::min<size_t>(1 + at % 97, c.message.size() - at);
        h.Update(c.message.data() + at, n);
        at += n;
      }
      uint8_t d[kSha1DigestSize];
      h.Final(d);
      EXPECT_EQ(Bytes(d, d + sizeof d), FromHex(c.digest));
    }
  }
}

TEST(Sha1, AgreesWithOpenSslOnManyLengths) {
  std::mt19937 rng(3174);
  for (const TSha1Path& path : Sha1Paths()) {
    // Every length around the padding boundaries (55, 56, 63, 64, 119, 120...).
    for (size_t len = 0; len <= 300; ++len) {
      const Bytes data = RandomBytes(rng, len);
      const size_t split = len == 0 ? 0 : rng() % (len + 1);
      ASSERT_EQ(OurSha1(path.Compress, data, split), PeerSha1(data)) << path.Name << " length " << len;
    }
    for (size_t len : {4095u, 4096u, 65536u + 17u}) {
      const Bytes data = RandomBytes(rng, len);
      EXPECT_EQ(OurSha1(path.Compress, data, len / 3), PeerSha1(data)) << path.Name << " length " << len;
    }
  }
}

TEST(Sha1, ObjectStartsAfreshAfterFinal) {
  for (const TSha1Path& path : Sha1Paths()) {
    TSha1 h(path.Compress);
    const Bytes abc = Str("abc");
    uint8_t first[kSha1DigestSize], second[kSha1DigestSize];
    h.Update(abc.data(), abc.size());
    h.Final(first);
    h.Update(abc.data(), abc.size());
    h.Final(second);
    EXPECT_EQ(Bytes(first, first + 20), Bytes(second, second + 20)) << path.Name;
  }
}

// --- HMAC-SHA1 ------------------------------------------------------------------------------

TEST(HmacSha1, Rfc2202Vectors) {
  struct Case {
    Bytes key, data;
    const char* mac;
  } cases[] = {
      {Bytes(20, 0x0b), Str("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Str("Jefe"), Str("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Bytes(20, 0x0c), Str("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {Bytes(80, 0xaa), Str("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Bytes(80, 0xaa), Str("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const TSha1Path& path : Sha1Paths()) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(std::string(path.Name) + " case " + std::to_string(i + 1));
      EXPECT_EQ(OurHmac(path.Compress, cases[i].key, cases[i].data), FromHex(cases[i].mac));
    }
  }
}

TEST(HmacSha1, KeyPadsAreReusedAcrossMessages) {
  // One SetKey, several messages: each must equal a fresh computation.
  std::mt19937 rng(2104);
  for (const TSha1Path& path : Sha1Paths()) {
    const Bytes key = RandomBytes(rng, 32);
    THmacSha1 h(path.Compress);
    h.SetKey(key.data(), key.size());
    for (size_t len : {0u, 10u, 64u, 200u}) {
      const Bytes data = RandomBytes(rng, len);
      h.Update(data.data(), data.size());
      uint8_t m[kSha1DigestSize];
      h.Final(m);
      EXPECT_EQ(Bytes(m, m + sizeof m), PeerHmac(key, data)) << path.Name << " " << len;
    }
    // A message abandoned half-way is dropped by Reset.
    const Bytes junk = RandomBytes(rng, 77), data = RandomBytes(rng, 33);
    h.Update(junk.data(), junk.size());
    h.Reset();
    h.Update(data.data(), data.size());
    uint8_t m[kSha1DigestSize];
    h.Final(m);
    EXPECT_EQ(Bytes(m, m + sizeof m), PeerHmac(key, data)) << path.Name;
  }
}

TEST(HmacSha1, AgreesWithOpenSslOnManyLengths) {
  std::mt19937 rng(6070);
  for (const TSha1Path& path : Sha1Paths()) {
    for (size_t keyLen = 0; keyLen <= 140; keyLen += 7) {
      for (size_t len : {0u, 1u, 55u, 56u, 64u, 65u, 1000u}) {
        const Bytes key = RandomBytes(rng, keyLen);
        const Bytes data = RandomBytes(rng, len);
        ASSERT_EQ(OurHmac(path.Compress, key, data), PeerHmac(key, data))
            << path.Name << " key " << keyLen << " data " << len;
      }
    }
  }
}

// --- PBKDF2-HMAC-SHA1 ----------------------------------------------------------------------

TEST(Pbkdf2HmacSha1, Rfc6070Vectors) {
  // The 16777216-iteration vector is left out: it measures patience, not
  // correctness, and 4096 iterations already run the iteration loop.
  struct Case {
    Bytes password, salt;
    uint32_t iterations;
    const char* key;
  } cases[] = {
      {Str("password"), Str("salt"), 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {Str("password"), Str("salt"), 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {Str("password"), Str("salt"), 4096, "4b007901b765489abead49d926f721d065a429c1"},
      {Str("passwordPASSWORDpassword"), Str("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {Bytes{'p', 'a', 's', 's', 0, 'w', 'o', 'r', 'd'}, Bytes{'s', 'a', 0, 'l', 't'}, 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const TSha1Path& path : Sha1Paths()) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(std::string(path.Name) + " case " + std::to_string(i + 1));
      const Bytes expected = FromHex(cases[i].key);
      EXPECT_EQ(OurPbkdf2(path.Compress, cases[i].password, cases[i].salt, cases[i].iterations, expected.size()),
                expected);
    }
  }
}

TEST(Pbkdf2HmacSha1, AgreesWithOpenSsl) {
  std::mt19937 rng(8018);
  for (const TSha1Path& path : Sha1Paths()) {
    for (int round = 0; round < 40; ++round) {
      // Passwords past the block size are hashed first; outputs of several
      // blocks with a partial last one, as WinZip AES asks for (34, 50, 66).
      const Bytes password = RandomBytes(rng, rng() % 140);
      const Bytes salt = RandomBytes(rng, rng() % 40);
      const auto iterations = static_cast<uint32_t>(1 + rng() % 60);
      const size_t outLen = 1 + rng() % 70;
      ASSERT_EQ(OurPbkdf2(path.Compress, password, salt, iterations, outLen),
                PeerPbkdf2(password, salt, static_cast<int>(iterations), outLen))
          << path.Name << " password " << password.size() << " salt " << salt.size() << " iterations " << iterations
          << " out " << outLen;
    }
    for (size_t outLen : {34u, 50u, 66u}) {
      const Bytes password = Str("Corpus-Shared-Pw1"), salt = RandomBytes(rng, 16);
      EXPECT_EQ(OurPbkdf2(path.Compress, password, salt, 1000, outLen), PeerPbkdf2(password, salt, 1000, outLen))
          << path.Name << " out " << outLen;
    }
  }
}

}  // namespace
}  // namespace vt
