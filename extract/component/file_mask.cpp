// Which entries a run takes: file masks, folder masks and exclusions.
#include <cstdint>
#include <string>
#include <vector>

#include "path_text.h"
#include "unzip.h"

namespace vt {
namespace {

// Bytes that are not valid UTF-8 still have to match themselves (and '?'),
// so each one becomes a code point no valid sequence can produce.
constexpr char32_t kStrayByteBase = 0xDC00;

std::u32string DecodeUtf8(const std::string& s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    if ((b0 & 0xE0u) == 0xC0u) {
      len = 2;
      cp = b0 & 0x1Fu;
      min = 0x80;
    } else if ((b0 & 0xF0u) == 0xE0u) {
      len = 3;
      cp = b0 & 0x0Fu;
      min = 0x800;
    } else if ((b0 & 0xF8u) == 0xF0u) {
      len = 4;
      cp = b0 & 0x07u;
      min = 0x10000;
    }
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0u) != 0x80u) ok = false;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(kStrayByteBase + b0);
      ++i;
    }
  }
  return out;
}

// Simple (one-to-one) lower-case folding for the scripts stored names in our
// archives are written in: ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic.
// Anything else compares as it is.
char32_t Fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149) return c;
    if (c == 0x178) return 0xFF;
    const bool evenUpper = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
    if (evenUpper) return (c % 2 == 0) ? c + 1 : c;
    return (c % 2 == 1 && c != 0x17F) ? c + 1 : c;
  }
  if (c >= 0x370 && c <= 0x3FF) {
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c == 0x3C2) return 0x3C3;  // final sigma
    return c;
  }
  if (c >= 0x400 && c <= 0x52F) {
    if (c <= 0x40F) return c + 80;
    if (c <= 0x42F) return c + 32;
    if (c <= 0x45F) return c;
    if (c == 0x4C0) return 0x4CF;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
      return (c % 2 == 0) ? c + 1 : c;
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
    return c;
  }
  return c;
}

std::u32string Folded(const std::string& s, bool caseSensitive = false) {
  std::u32string u = DecodeUtf8(s);
  if (!caseSensitive)
    for (char32_t& c : u) c = Fold(c);
  return u;
}

struct MaskToken {
  enum class Kind : uint8_t { Star, Any, Char, Set } kind = Kind::Char;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool Accepts(char32_t x) const {
    switch (kind) {
      case Kind::Any:
        return true;
      case Kind::Char:
        return x == c;
      case Kind::Set: {
        bool in = false;
        for (const auto& [lo, hi] : ranges)
          if (x >= lo && x <= hi) in = true;
        return in != negated;
      }
      case Kind::Star:
        break;
    }
    return false;
  }
};

// The mask arrives folded. A '[' without its ']' is an ordinary character:
// a mask typed by a person should select something rather than fail.
std::vector<MaskToken> Tokenize(const std::u32string& mask) {
  std::vector<MaskToken> tokens;
  size_t i = 0;
  while (i < mask.size()) {
    const char32_t c = mask[i];
    MaskToken t;
    if (c == U'*') {
      ++i;
      if (!tokens.empty() && tokens.back().kind == MaskToken::Kind::Star) continue;
      t.kind = MaskToken::Kind::Star;
      tokens.push_back(std::move(t));
      continue;
    }
    if (c == U'?') {
      t.kind = MaskToken::Kind::Any;
      tokens.push_back(std::move(t));
      ++i;
      continue;
    }
    if (c == U'[') {
      size_t j = i + 1;
      const bool negated = j < mask.size() && mask[j] == U'!';
      if (negated) ++j;
      const size_t close = mask.find(U']', j);
      if (close != std::u32string::npos) {
        t.kind = MaskToken::Kind::Set;
        t.negated = negated;
        while (j < close) {
          const char32_t lo = mask[j];
          if (j + 2 < close && mask[j + 1] == U'-') {
            t.ranges.emplace_back(lo, mask[j + 2]);
            j += 3;
          } else {
            t.ranges.emplace_back(lo, lo);
            ++j;
          }
        }
        tokens.push_back(std::move(t));
        i = close + 1;
        continue;
      }
    }
    t.kind = MaskToken::Kind::Char;
    t.c = c;
    tokens.push_back(std::move(t));
    ++i;
  }
  return tokens;
}

// Greedy matching that remembers only the last '*': every other token takes
// exactly one character, so retrying from the last star is enough and the
// work stays within name length times mask length, whatever the mask.
bool MatchTokens(const std::u32string& name, const std::vector<MaskToken>& tokens) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t n = 0;
  size_t m = 0;
  size_t starToken = kNone;
  size_t starName = 0;
  while (n < name.size()) {
    if (m < tokens.size() && tokens[m].kind == MaskToken::Kind::Star) {
      starToken = m++;
      starName = n;
    } else if (m < tokens.size() && tokens[m].Accepts(name[n])) {
      ++m;
      ++n;
    } else if (starToken != kNone) {
      m = starToken + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < tokens.size() && tokens[m].kind == MaskToken::Kind::Star) ++m;
  return m == tokens.size();
}

// "C:..." names a drive on Windows only.
template <typename Text>
bool StartsWithDrive([[maybe_unused]] const Text& path) {
#ifdef _WIN32
  return path.size() > 1 && path[1] == ':';
#else
  return false;
#endif
}

std::u32string Trimmed(const std::u32string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && s[b] <= U' ') ++b;
  while (e > b && s[e - 1] <= U' ') --e;
  return s.substr(b, e - b);
}

bool EndsWith(const std::u32string& s, const std::u32string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool MatchesMask(const std::string& name, const std::string& mask, bool caseSensitive) {
  return MatchTokens(Folded(name, caseSensitive), Tokenize(Folded(mask, caseSensitive)));
}

bool SameFileName(const std::string& a, const std::string& b, bool caseSensitive) {
  return Folded(a, caseSensitive) == Folded(b, caseSensitive);
}

bool TUnZip::IsExcluded(const std::vector<std::string>& Exclusions, bool Recurse, const std::string& FolderToTest,
                        uint32_t Attributes, const std::string& NameToMatch) const {
  // Stored folders carry no leading separator; giving them one lets a mask
  // folder such as "tmp\" hit a top-level "tmp\" as well as "a\tmp\", while
  // "mytmp\" still does not.
  const bool exact = CaseSensitiveMasks;
  std::u32string folder = Folded(FolderToTest, exact);
  const bool rooted = (!folder.empty() && folder[0] == U'\\') || StartsWithDrive(folder);
  if (!folder.empty() && !rooted) folder.insert(folder.begin(), U'\\');

  for (const std::string& mask : Exclusions) {
    if (mask.empty()) continue;
    if (mask.find('\\') == std::string::npos) {
      if (MatchesMask(NameToMatch, mask, exact)) return true;
      continue;
    }
    const std::u32string maskFolder = Trimmed(Folded(FolderPart(mask), exact));
    const bool maskRooted = StartsWithDrive(mask) || mask[0] == '\\';
    const std::u32string text = maskRooted ? maskFolder : U"\\" + maskFolder;
    if (folder.size() < text.size()) continue;
    const bool folderHit = Recurse ? folder.find(text) != std::u32string::npos : EndsWith(folder, text);
    if (!folderHit) continue;
    if ((Attributes & attr::kDirectory) != 0 || MatchesMask(NameToMatch, FilePart(mask), exact)) return true;
  }
  return false;
}

bool TUnZip::MatchesFileSpec(const std::string& Name) {
  if (Name.empty()) return false;
  const std::string nameFolder = FolderPart(Name);
  const std::string nameFile = FilePart(Name);

  for (std::string& mask : FileSpec) {
    if (mask.empty()) continue;

    const std::string& folderToTest = RecurseDirs ? nameFolder : Name;
    const std::string& nameToMatch = RecurseDirs ? nameFile : Name;
    if (IsExcluded(ExcludeSpec, RecurseDirs, folderToTest, 0, nameToMatch)) {
      if (OnExcludeFile) OnExcludeFile(*this, Name);
      return false;
    }

    const bool exact = CaseSensitiveMasks;
    if (SameFileName(mask, Name, exact)) return true;

    const std::string maskFolder = WithTrailingBackslash(FolderPart(mask));
    if (!RecurseDirs && !SameFileName(WithTrailingBackslash(nameFolder), maskFolder, exact)) continue;
    const std::string target = (RecurseDirs && maskFolder.empty()) ? nameFile : Name;
    if (MatchesMask(target, mask, exact)) return true;

    // "*.*" is meant to take names without an extension too: retry with a dot
    // on both sides, and keep the dotted mask so later entries use it.
    const std::string dottedTarget = target.find('.') == std::string::npos ? target + "." : target;
    if (mask.find('.') == std::string::npos) mask += '.';
    if (MatchesMask(dottedTarget, mask, exact)) return true;
  }
  return false;
}

}  // namespace vt
