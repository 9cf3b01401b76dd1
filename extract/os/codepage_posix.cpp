// Code pages through iconv. Windows code page numbers are what the engine and
// its settings speak; iconv wants names, so the number is translated first.
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "codepage.h"

namespace vt::os {
namespace {

constexpr uint32_t kCpUtf8 = 65001;
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `p` (at most `avail`
// bytes), or 0 when it is not one: no overlongs, no surrogates, nothing above
// U+10FFFF, no truncated tail.
size_t Utf8SequenceLength(const unsigned char* p, size_t avail) noexcept {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (b0 == 0xED) hi = 0x9F;  // UTF-16 surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong below U+10000
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (avail < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

// Keeps well-formed sequences and turns every other byte into U+FFFD, so the
// result is always valid UTF-8.
std::string SanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t len = Utf8SequenceLength(p + i, bytes.size() - i);
    if (len == 0) {
      out += kReplacementUtf8;
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

// iconv's name for a Windows code page; "" when we know none.
std::string IconvName(uint32_t codePage) {
  switch (codePage) {
    case kCpUtf8: return "UTF-8";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 10000: return "MACINTOSH";
    default: break;
  }
  if (codePage >= 28591 && codePage <= 28606) return "ISO-8859-" + std::to_string(codePage - 28590);
  // The OEM (437, 737, 775, 850 ... 869), ANSI (874, 1250 ... 1258) and East
  // Asian (932, 936, 949, 950) pages all go by "CP" + number; an unknown number
  // fails at iconv_open.
  if (codePage > 0 && codePage < 10000) return "CP" + std::to_string(codePage);
  return {};
}

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Opening a converter costs far more than converting one name, and an archive
// can hold tens of thousands of names; so each thread keeps what it opened.
class ConverterCache {
 public:
  ConverterCache() = default;
  ConverterCache(const ConverterCache&) = delete;
  ConverterCache& operator=(const ConverterCache&) = delete;
  ~ConverterCache() {
    for (auto& [key, cd] : open_)
      if (cd != kNoConverter) iconv_close(cd);
  }

  // kNoConverter when iconv has no such pair (remembered, not retried).
  iconv_t Get(const std::string& to, const std::string& from) {
    const std::string key = to + '\n' + from;
    auto it = open_.find(key);
    if (it == open_.end()) it = open_.emplace(key, iconv_open(to.c_str(), from.c_str())).first;
    return it->second;
  }

 private:
  std::map<std::string, iconv_t> open_;
};

// Converts `in` with `cd`; at every byte iconv rejects, `onError` gets the
// unconverted rest and returns how many input bytes to drop, appending whatever
// stands in for them to `out`.
template <typename OnError>
std::string Convert(iconv_t cd, std::string_view in, OnError onError) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a cached converter starts clean
  std::string out;
  char buf[1024];
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ, EINVAL (a sequence cut at the end) and anything else: let the
    // caller stand in for the offending bytes and start afresh after them.
    const size_t skip = onError(std::string_view(src, srcLeft), out);
    src += skip;
    srcLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state (none of the pages above has one, but it costs
  // nothing to be correct).
  char* dst = buf;
  size_t dstLeft = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buf, static_cast<size_t>(dst - buf));
  return out;
}

iconv_t CachedConverter(const std::string& to, const std::string& from) {
  thread_local ConverterCache cache;
  return cache.Get(to, from);
}

bool StartsWithRu(const char* value) { return std::strncmp(value, "ru", 2) == 0; }

// The locale that governs character handling, in POSIX precedence.
bool RussianLocale() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return StartsWithRu(value);
  }
  return false;
}

}  // namespace

std::string CodePageToUtf8(std::string_view bytes, uint32_t codePage) {
  if (bytes.empty()) return {};
  // Our own decoder is stricter than some iconv builds about surrogates.
  if (codePage == kCpUtf8) return SanitizeUtf8(bytes);
  const std::string name = IconvName(codePage);
  if (name.empty()) return {};
  const iconv_t cd = CachedConverter("UTF-8", name);
  if (cd == kNoConverter) return {};
  // One unmappable byte costs one character of the name, never the whole name.
  return Convert(cd, bytes, [](std::string_view, std::string& out) {
    out += kReplacementUtf8;
    return size_t{1};
  });
}

std::string Utf8ToCodePage(std::string_view utf8, uint32_t codePage) {
  if (utf8.empty()) return {};
  if (codePage == kCpUtf8) return SanitizeUtf8(utf8);
  const std::string name = IconvName(codePage);
  if (name.empty()) return {};
  const iconv_t cd = CachedConverter(name, "UTF-8");
  if (cd == kNoConverter) return {};
  return Convert(cd, utf8, [](std::string_view rest, std::string& out) {
    out += '?';
    // A character the code page lacks goes as a whole; a malformed byte alone.
    const size_t len = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(rest.data()), rest.size());
    return len == 0 ? size_t{1} : len;
  });
}

bool IsValidUtf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t len = Utf8SequenceLength(p + i, bytes.size() - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

uint32_t SystemOemCodePage() noexcept { return RussianLocale() ? 866u : 437u; }

uint32_t SystemAnsiCodePage() noexcept { return RussianLocale() ? 1251u : 1252u; }

}  // namespace vt::os
