#include <gtest/gtest.h>

#include <cstdlib>
#include <array>
#include <optional>
#include <string>

#include "engine_context.h"
#include "codepage.h"
#include "test_util.h"

namespace vt {
namespace {

using test::Hex;
using test::U8;


const std::string kFffd = U8(u8"\uFFFD");

struct ToUtf8Case {
  const char* name;
  uint32_t cp;
  std::string bytes;
  std::string want;
};

class ToUtf8Test : public ::testing::TestWithParam<ToUtf8Case> {};

TEST_P(ToUtf8Test, Converts) {
  const auto& c = GetParam();
  EXPECT_EQ(os::CodePageToUtf8(c.bytes, c.cp), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    CodePage, ToUtf8Test,
    ::testing::Values(
        // Names from the corpus manifest (raw_name_hex and the name it decodes to).
        ToUtf8Case{"Cp437", 437, Hex("8f6e67737472946d2f6e618b76652e747874"), U8(u8"Ångström/naïve.txt")},
        ToUtf8Case{"Cp437Box", 437, Hex("626f78c9cdbb2e747874"), U8(u8"box╔═╗.txt")},
        ToUtf8Case{"Cp866", 866, Hex("84aeaae3aca5ade2eb2f8fa8e1ecacae2e747874"), U8(u8"Документы/Письмо.txt")},
        ToUtf8Case{"Cp866Yo", 866, Hex("8ee2e7f1e22e747874"), U8(u8"Отчёт.txt")},
        ToUtf8Case{"Cp850", 850, "\x90\xd4\xd2", U8(u8"ÉÈÊ")},
        ToUtf8Case{"Cp1252", 1252, "caf\xe9 \x80 \x9c", U8(u8"café € œ")},
        ToUtf8Case{"Cp1251", 1251, "\xcf\xf0\xe8\xe2\xe5\xf2 \xb8", U8(u8"Привет ё")},
        ToUtf8Case{"Cp932", 932, "\x93\xfa\x96\x7b", U8(u8"日本")},
        // Bytes without a character each become U+FFFD; the rest survives.
        ToUtf8Case{"Cp1252Holes", 1252, "a\x81z\x8d\x90", "a" + kFffd + "z" + kFffd + kFffd},
        ToUtf8Case{"Cp932CutLeadByte", 932, "ab\x93", "ab" + kFffd},
        ToUtf8Case{"Cp932BadTrail", 932, "\x81\x20x", kFffd + " x"},
        ToUtf8Case{"Utf8Repaired", 65001, "ok\xc3\xa9\xff\xed\xa0\x80\xc3", U8(u8"oké") + kFffd + kFffd + kFffd + kFffd + kFffd},
        ToUtf8Case{"EmptyInput", 437, "", ""},
        ToUtf8Case{"UnknownPage", 54321, "abc", ""},
        ToUtf8Case{"ZeroPage", 0, "abc", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// Every byte of the DOS pages has a character, and each comes back unchanged.
TEST(CodePage, OemPagesRoundTripEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (uint32_t cp : {437u, 850u, 866u}) {
    SCOPED_TRACE(cp);
    const std::string utf8 = os::CodePageToUtf8(all, cp);
    EXPECT_TRUE(os::IsValidUtf8(utf8));
    EXPECT_EQ(utf8.find(kFffd), std::string::npos);
    EXPECT_EQ(os::Utf8ToCodePage(utf8, cp), all);
  }
}

TEST(CodePage, FromUtf8) {
  struct Case {
    uint32_t cp;
    std::string utf8, want;
  } cases[] = {
      {1252, U8(u8"café €"), "caf\xe9 \x80"},
      {1251, U8(u8"Пароль"), "\xcf\xe0\xf0\xee\xeb\xfc"},
      {866, U8(u8"Пароль"), "\x8f\xa0\xe0\xae\xab\xec"},
      // No such character in the page: one '?' per character, not per byte.
      {1252, U8(u8"a日b"), "a?b"},
      {437, U8(u8"𝄞x"), "?x"},
      // Malformed input: one '?' per bad byte.
      {1252, "a\xff\xc3", "a??"},
      {1252, "", ""},
      {54321, "abc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(os::Utf8ToCodePage(c.utf8, c.cp), c.want);
  }
}

TEST(CodePage, StrictUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {std::string("nul\0inside", 10), true},
      {U8(u8"é"), true},
      {U8(u8"数据"), true},
      {U8(u8"𝄞"), true},
      {"\xef\xbf\xbf", true},          // U+FFFF is a noncharacter, but well-formed
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {"\xc3", false},                 // cut
      {"\xe6\x95", false},             // cut
      {"\x80", false},                 // stray continuation
      {"\xc0\xaf", false},             // overlong '/'
      {"\xc1\xbf", false},             // overlong
      {"\xe0\x80\xaf", false},         // overlong
      {"\xf0\x80\x80\xaf", false},     // overlong
      {"\xed\xa0\x80", false},         // surrogate
      {"\xed\xbf\xbf", false},         // surrogate
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\xc3\x28", false},             // bad continuation
      {"\xe2\x82\x28", false},
      {"R\x82sum\x82.txt", false},     // a cp437 name from the corpus
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(os::IsValidUtf8(c.bytes), c.valid);
  }
}

// Sets locale variables for one test and puts the old values back.
class LocaleEnv {
 public:
  LocaleEnv() {
    for (size_t i = 0; i < kVars.size(); ++i) {
      const char* v = std::getenv(kVars[i]);
      saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
    }
  }
  ~LocaleEnv() {
    for (size_t i = 0; i < kVars.size(); ++i) Set(kVars[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  LocaleEnv(const LocaleEnv&) = delete;
  LocaleEnv& operator=(const LocaleEnv&) = delete;

  static void Set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  static constexpr std::array<const char*, 3> kVars{"LC_ALL", "LC_CTYPE", "LANG"};

 private:
  std::array<std::optional<std::string>, 3> saved_;
};

TEST(CodePage, SystemPagesFollowTheLocale) {
  struct Case {
    const char *lcAll, *lcCtype, *lang;
    uint32_t oem, ansi;
  } cases[] = {
      {nullptr, nullptr, nullptr, 437, 1252},
      {nullptr, nullptr, "ru_RU.UTF-8", 866, 1251},
      {nullptr, nullptr, "en_US.UTF-8", 437, 1252},
      {nullptr, "ru_RU.CP1251", "en_US.UTF-8", 866, 1251},
      {"C.UTF-8", "ru_RU.UTF-8", "ru_RU.UTF-8", 437, 1252},  // LC_ALL wins
      {"ru_UA", nullptr, nullptr, 866, 1251},
      {"", "", "ru_RU", 866, 1251},  // empty values do not count
      {nullptr, nullptr, "uk_UA.UTF-8", 437, 1252},
  };
  LocaleEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " "
                                    << (c.lang ? c.lang : "-"));
    LocaleEnv::Set("LC_ALL", c.lcAll);
    LocaleEnv::Set("LC_CTYPE", c.lcCtype);
    LocaleEnv::Set("LANG", c.lang);
    EXPECT_EQ(os::SystemOemCodePage(), c.oem);
    EXPECT_EQ(os::SystemAnsiCodePage(), c.ansi);
  }
}

TEST(CodePage, EngineSettingsOverrideTheSystem) {
  LocaleEnv env;
  LocaleEnv::Set("LC_ALL", "ru_RU.UTF-8");
  TEngineContext ctx;
  EXPECT_EQ(ctx.OemCodePage(), 866u);
  EXPECT_EQ(ctx.AnsiCodePage(), 1251u);
  ctx.Settings.OemCodePage = 437;
  ctx.Settings.AnsiCodePage = 1250;
  EXPECT_EQ(ctx.OemCodePage(), 437u);
  EXPECT_EQ(ctx.AnsiCodePage(), 1250u);
  // Only the one left at 0 follows the system.
  ctx.Settings.OemCodePage = 0;
  LocaleEnv::Set("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(ctx.OemCodePage(), 437u);
  EXPECT_EQ(ctx.AnsiCodePage(), 1250u);
}

}  // namespace
}  // namespace vt
