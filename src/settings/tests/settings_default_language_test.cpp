/*
 * Tests how a language preference is reduced to one of the offered interface codes.
 * default_language_from maps a single name. default_language_from_names skips C, POSIX and empty
 * entries and maps the first remaining one. default_language reads the environment. Chinese names
 * go to zh-CN or zh-TW by script or region, while unsupported or malformed names give en.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "settings/default_language.h"

namespace meterlo::settings {
namespace {

// Matching ignores case and takes _ like -. A codeset after "." and a modifier after "@" are
// removed first, so "de_DE.UTF-8@euro" is read as de_DE and gives de. Hant, TW, HK and MO give
// zh-TW, and any other Chinese name gives zh-CN. A language part of one or three letters gives en.
TEST(SettingsDefaultLanguageTest, MapsLanguageNamesToOfferedCodes) {
  const struct {
    const char* name;
    const char* code;
  } cases[] = {
      {"en-US", "en"},
      {"ko-KR", "ko"},
      {"ja-JP", "ja"},
      {"es-419", "es"},
      {"de-CH", "de"},
      {"fr-CA", "fr"},
      {"EN", "en"},
      {"zh-Hans-CN", "zh-CN"},
      {"zh-SG", "zh-CN"},
      {"zh", "zh-CN"},
      {"zh-Hans", "zh-CN"},
      {"zh-Hant-TW", "zh-TW"},
      {"zh-HK", "zh-TW"},
      {"zh_TW", "zh-TW"},
      {"ZH-MO", "zh-TW"},
      {"zh-Hant", "zh-TW"},
      {"pt-BR", "en"},
      {"fil-PH", "en"},
      {"", "en"},
      {"k", "en"},
      {"kor", "en"},
      {"tw-zh", "en"},
      // glibc locale names: the codeset and modifier are dropped first
      {"ko_KR.UTF-8", "ko"},
      {"zh_TW.UTF-8", "zh-TW"},
      {"zh_HK.big5hkscs", "zh-TW"},
      {"de_DE@euro", "de"},
      {"de_DE.UTF-8@euro", "de"},
      {"zh_CN.GB18030", "zh-CN"},
      {"sr_RS@latin", "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_language_from(c.name), c.code) << c.name;
}

// Only the first entry left after skipping decides the result. pt_BR gives en even though ko
// follows it.
TEST(SettingsDefaultLanguageTest, TakesTheFirstPreferenceThatIsNotTheCLocale) {
  using Names = std::vector<std::string_view>;
  const struct {
    Names names;
    const char* code;
  } cases[] = {
      {{}, "en"},
      {{"C"}, "en"},
      {{"C.UTF-8", "POSIX", ""}, "en"},
      {{"fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr", "C"}, "fr"},
      {{"C", "ja_JP"}, "ja"},
      {{"", "zh_TW", "zh", "C"}, "zh-TW"},
      {{"pt_BR", "ko", "C"}, "en"},  // only the first preference counts
  };
  for (const auto& c : cases) EXPECT_EQ(default_language_from_names(c.names), c.code);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value unsets the variable for the guard's lifetime.
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// LC_ALL and LC_MESSAGES are cleared so that only LANGUAGE and LANG vary. The colon-separated
// LANGUAGE list is used even when LANG is C. The guards are destroyed at the end of each iteration
// in reverse order, restoring the environment between cases.
TEST(SettingsDefaultLanguageTest, FollowsTheDesktopLanguageSettings) {
  const struct {
    const char* language;
    const char* lang;
    const char* code;
  } cases[] = {
      {"zh_TW:en", "C", "zh-TW"}, {nullptr, "ko_KR.UTF-8", "ko"}, {nullptr, "pt_BR.UTF-8", "en"},
      {nullptr, "C.UTF-8", "en"}, {nullptr, nullptr, "en"},
  };
  for (const auto& c : cases) {
    ScopedEnv language("LANGUAGE", c.language);
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(default_language(), c.code) << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace meterlo::settings
