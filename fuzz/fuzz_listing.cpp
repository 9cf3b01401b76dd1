// Arbitrary bytes as an archive listed in full: the engine's listing pass
// (extra fields, comments, the archive comment however far back its end
// record stands) and vtunzip's detailed and JSON listings of what it found.
// Whatever the bytes, the listing ends inside its buffers, and the JSON
// document is UTF-8 with every control character escaped, as scripts and
// JSON parsers need it.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "listing.h"
#include "unzip.h"

namespace {

// Valid UTF-8 with no raw control character but the line ends of the layout.
bool CleanJsonText(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b < 0x20 && b != '\n') return false;
      ++i;
      continue;
    }
    const size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = (vt::fuzzing::MakeScratchFolder("listing") / "archive.zip").string();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  vt::TUnZip zip;
  zip.Hooks.ShowMessage = [](const std::string&) {};
  try {
    zip.SetArchiveFile(path);
  } catch (const std::exception&) {
    return 0;
  }
  vtunzip::ArchiveListing listing;
  listing.shownName = "fuzz.zip";
  listing.comment = zip.ArchiveComment;
  listing.archiveSize = zip.fArchiveSize;
  listing.entries = zip.ListEntries();
  vt::fuzzing::Check(listing.comment.size() <= 0xFFFF * 3, "an archive comment longer than 65535 bytes make", path);
  const std::string json = vtunzip::JsonListing(listing);
  vt::fuzzing::Check(CleanJsonText(json), "raw control character or broken UTF-8 in the JSON listing", path);
  const std::string verbose = vtunzip::VerboseListing(listing);
  vt::fuzzing::Check(!verbose.empty(), "an empty detailed listing", path);
  return 0;
}
