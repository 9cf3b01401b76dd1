// zlib, libbzip2 and OpenSSL as the independent writers of the tests' compressed
// and encrypted data.
#pragma once

#include <bzlib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_order.h"
#include "winzip_aes.h"

namespace vt::test {

// Raw Deflate (no zlib or gzip wrapper), as a ZIP entry carries it. The
// memory level shapes the blocks zlib emits, which some tests depend on.
template <class Container>
Container ZlibRawDeflate(const Container& plain, int level = 6, int strategy = Z_DEFAULT_STRATEGY,
                         int memLevel = 8) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, memLevel, strategy), Z_OK);
  Container out(deflateBound(&z, static_cast<uLong>(plain.size())) + 64, 0);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<typename Container::value_type*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A bzip2 stream with 900 KB blocks, as ZIP method 12 carries it.
template <class Container>
Container Bzip2Compress(const Container& plain) {
  Container out(plain.size() + plain.size() / 100 + 1024, 0);
  auto size = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                     reinterpret_cast<char*>(const_cast<typename Container::value_type*>(plain.data())),
                                     static_cast<unsigned>(plain.size()), 9, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

// An entry's data as a WinZip AES writer lays it out (salt, verifier,
// ciphertext, code), made with OpenSSL rather than with the engine's code.
inline std::vector<uint8_t> WinZipAesSeal(const std::string& password, uint8_t strength,
                                          const std::vector<uint8_t>& payload, const std::vector<uint8_t>& salt) {
  const size_t keyLen = AesKeyLength(strength);
  std::vector<uint8_t> material(2 * keyLen + 2);
  EXPECT_EQ(PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                                   static_cast<int>(salt.size()), 1000, static_cast<int>(material.size()),
                                   material.data()),
            1);
  const EVP_CIPHER* ecb = keyLen == 16 ? EVP_aes_128_ecb() : keyLen == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, ecb, nullptr, material.data(), nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> cipher = payload;
  for (size_t at = 0; at < cipher.size(); at += 16) {
    uint8_t counter[16] = {}, stream[16];
    StoreLE64(counter, at / 16 + 1);
    int len = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx, stream, &len, counter, 16), 1);
    for (size_t i = at; i < std::min(at + 16, cipher.size()); ++i) cipher[i] ^= stream[i - at];
  }
  EVP_CIPHER_CTX_free(ctx);
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned macLen = 0;
  const uint8_t none = 0;
  HMAC(EVP_sha1(), material.data() + keyLen, static_cast<int>(keyLen), cipher.empty() ? &none : cipher.data(),
       cipher.size(), mac, &macLen);
  std::vector<uint8_t> out = salt;
  out.insert(out.end(), material.begin() + static_cast<long>(2 * keyLen), material.end());
  out.insert(out.end(), cipher.begin(), cipher.end());
  out.insert(out.end(), mac, mac + 10);
  return out;
}

}  // namespace vt::test
