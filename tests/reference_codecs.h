// zlib and libbzip2 as the independent writers of the tests' compressed data.
#pragma once

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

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

}  // namespace vt::test
