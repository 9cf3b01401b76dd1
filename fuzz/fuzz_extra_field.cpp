// Arbitrary bytes as the extra-field area of a local and of a central header.
// Whatever the area holds, the reader must stay inside it and leave the stream
// exactly after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "byte_order.h"
#include "zip_common.h"

namespace {

constexpr uint32_t kMarker = 0xFFFFFFFFu;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The area's CRC-32 of a Unicode path field, so that the fuzzer reaches the
// path where the field is believed without having to guess a CRC.
uint32_t FirstUnicodePathCrc(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 9 <= n; ++i)
    if (p[i] == 0x75 && p[i + 1] == 0x70) return vt::LoadLE32(p + i + 5);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte shapes the run: which header fields carry the Zip64
  // marker, how many bytes stand in front, whether the stream ends early.
  const uint8_t shape = data[0];
  ++data;
  --size;
  if (size > 0xFFFF) size = 0xFFFF;

  const size_t lead = shape & 7u;
  const bool streamEndsEarly = (shape & 0x80u) != 0;
  const auto len = static_cast<uint16_t>(streamEndsEarly ? (size + 64 > 0xFFFF ? 0xFFFF : size + 64) : size);

  vt::TMemoryStream32 stream;
  const uint8_t pad[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  stream.Write(pad, lead);
  if (size > 0) stream.Write(data, size);

  for (const bool central : {false, true}) {
    vt::TZipCommon z;
    z.LocalZipHeader.ZC.UnpackedSize = (shape & 0x08u) ? kMarker : 1;
    z.LocalZipHeader.ZC.PackedSize = (shape & 0x10u) ? kMarker : 2;
    z.CentralZipHeader.ZC.UnpackedSize = (shape & 0x08u) ? kMarker : 1;
    z.CentralZipHeader.ZC.PackedSize = (shape & 0x10u) ? kMarker : 2;
    z.CentralZipHeader.RelativeOffsetOfLocalHeader = (shape & 0x20u) ? kMarker : 3;
    z.UTF8Name = "stored";
    z.StoredNameCrc = (shape & 0x40u) ? FirstUnicodePathCrc(data, size) : 0;

    stream.SetPosition(static_cast<int64_t>(lead));
    z.ReadExtraField(stream, len, central);
    Check(stream.Position() == static_cast<int64_t>(lead + len));
    // Names are kept whole: the stored one, or a Unicode path no longer than the area.
    Check(z.UTF8Name == "stored" || z.UTF8Name.size() <= len);
    // Only a Zip64 field may touch the sizes, and only marked ones.
    if (!(shape & 0x08u)) Check((central ? z.CentralZipHeader.ZC : z.LocalZipHeader.ZC).UnpackedSize == 1);
    if (!(shape & 0x10u)) Check((central ? z.CentralZipHeader.ZC : z.LocalZipHeader.ZC).PackedSize == 2);
    if (!(shape & 0x20u)) Check(z.CentralZipHeader.RelativeOffsetOfLocalHeader == 3);
  }
  return 0;
}
