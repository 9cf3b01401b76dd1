// Arbitrary bytes as an archive: classify them, run the directory pass the
// classification selects and load every entry it lists, as a run would before
// extracting. Whatever the bytes, this must end, stay inside its buffers and
// list no more entries than the bytes can hold records for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "records.h"
#include "streams.h"
#include "unzip.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vt::TMemoryStream32 stream;
  if (size > 0) stream.Write(data, size);
  stream.SetPosition(0);

  vt::TUnZip z;
  z.fVolumeName = "fuzz.zip";
  z.fArcType = z.GetArcType(stream);
  if (!vt::IsZipFamily(z.fArcType)) return 0;

  auto list = std::make_unique<vt::TUnBaseHeaderObj>();
  list->Init();
  z.HeaderList = list.get();
  z.Global_inStream = &stream;
  z.fListAll = true;

  const bool central = !(z.HeaderTypeState == vt::THeaderTypeState{vt::THeaderType::htLocal});
  const uint32_t listed = central ? z.ReadCentralDirectory(stream) : z.ScanLocalHeaders(stream);
  Check(listed == list->FileCount);
  // Every listed entry has a record of its own, at least a local header long.
  Check(listed <= size / vt::TLocal::kSize + 1);
  for (uint32_t i = 0; i < listed; ++i) {
    z.LoadEntryRecord(stream, i, central);
    // Kept whole, and no longer than a 16-bit length can say.
    Check(z.UTF8Name.size() <= 0xFFFF);
  }

  list->DONE();
  z.HeaderList = nullptr;
  z.Global_inStream = nullptr;
  return 0;
}
