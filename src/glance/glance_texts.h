// The texts the program writes itself, outside the pages: the tray icon's
// tooltip and the desktop notifications. They come from the web UI's own
// translation tables (the build embeds them as one JSON document), so the
// tooltip and the notifications speak the language the settings name, with
// the same words as the pages.
//
// The document also names the pages' languages in the order they match a
// code against them and the pages' fallback language, so a code such as
// "en-US" or "zh-HK" means here what it means on the pages. A key the
// chosen language lacks falls back to the fallback language, then to a
// built-in English text (a build without the web UI has no tables at all).
//
// Immutable once built; any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessun/provider_kind.h"
#include "tessun/usage.h"

namespace meterlo::glance {

// The translation document as the web UI's build writes it:
// {"languages": ["ko", "en", ...], "fallbackLanguage": "ko",
//  "tables": {"en": {"key": "text", ...}, ...}}, parsed once.
// An unreadable document gives no tables (the built-in English stays).
class TranslationTables {
 public:
  using Table = std::map<std::string, std::string, std::less<>>;

  TranslationTables() = default;
  static TranslationTables parse(std::string_view json_text);
  // The same document for one language only: the tables of language(code)
  // and of the fallback language, every other table skipped unread. For a
  // short-lived reader (`meterlo status`), which would otherwise spend
  // most of its own time building tables it never looks at.
  static TranslationTables parse_for(std::string_view json_text, std::string_view code);

  // The language the pages use for `code`, matched as their translation
  // runtime (i18next) matches it: the code itself once cleaned ("EN" is
  // "en", "zh-cn" is "zh-CN"), else its script or language part ("de-CH"
  // is "de"), else the first language of the same language part ("zh-HK"
  // is "zh-CN"), else the fallback language. Empty without tables.
  std::string language(std::string_view code) const;
  // The table of language(code); null when there is none.
  const Table* table(std::string_view code) const;
  // The fallback language's table; null when there is none.
  const Table* fallback_table() const;
  bool empty() const { return tables_.empty(); }

 private:
  friend struct TablesReader;
  bool supported(std::string_view code) const;

  std::vector<std::string> languages_;  // the pages' order, which the matching follows
  std::string fallback_;
  std::map<std::string, Table, std::less<>> tables_;
};

using TextArgs = std::vector<std::pair<std::string_view, std::string>>;

// The keys of the three sentences that say when a window resets: in some
// time ("in {{time}}"), in under a minute, and now (the reset time has come).
struct ResetSentenceKeys {
  std::string_view later;
  std::string_view under_a_minute;
  std::string_view now;
};

inline constexpr ResetSentenceKeys kNotificationResetKeys{
    "notifications.thresholdBody", "notifications.thresholdBodyUnderAMinute", "notifications.thresholdBodyNow"};
inline constexpr ResetSentenceKeys kTooltipResetKeys{"tray.tooltipWindow", "tray.tooltipWindowUnderAMinute",
                                                     "tray.tooltipWindowNow"};

class GlanceTexts {
 public:
  // `tables` must outlive the texts.
  GlanceTexts(const TranslationTables& tables, std::string_view language);

  // The key's text with each "{{name}}" replaced by its argument.
  std::string text(std::string_view key, const TextArgs& args = {}) const;

  // A share as the pages write it: rounded to a whole number, halves up, and "%".
  static std::string percent(double shown);
  // The short time left until `reset` as the widget writes it ("soon",
  // "45m", "5h 20m", "2d 3h").
  std::string remaining(std::chrono::system_clock::time_point reset, std::chrono::system_clock::time_point now) const;
  // The sentence of `keys` that says when `reset` comes, with `args` and,
  // from a minute on, the time left as {{time}} ("Resets in 2h 10m.",
  // "Resets in under a minute.", "Resetting now." once the time has come).
  std::string reset_sentence(const ResetSentenceKeys& keys, std::chrono::system_clock::time_point reset,
                             std::chrono::system_clock::time_point now, TextArgs args = {}) const;

  // An extra window's name: the tables' name for the names the program
  // gives (looked up by the window's id, as the pages do), else the name
  // that came with the window. `short_name`: the widget's and tooltip's
  // short name, which falls back to the full one.
  std::string extra_window_name(tessun::ProviderKind kind, const tessun::ExtraUsageWindow& window,
                                bool short_name) const;

  // A time of day (hour 0-23) in the language's own order, as the pages
  // write it: "12:07 AM" or "00:07" in English, "12:07 vorm." or "0:07" in
  // German, "午前12:07" or "0:07" in Japanese. The day period is the tables'
  // word.
  std::string time_of_day(int hour, int minute, bool use_24_hour_time) const;

 private:
  const std::string* find(std::string_view key) const;
  std::string duration(long long minutes_left) const;

  const TranslationTables::Table* chosen_;
  const TranslationTables::Table* fallback_;
  std::string language_;  // as the tables match it; empty without tables
};

// The translation key of an extra window's name, as the pages build it:
// "extraWindow.<provider>.<name id>", and ".short" after it for the short
// name. The name id is the window's id, except for OpenAI's Spark windows,
// whose ids begin with the name of the feature the provider sends
// ("codex-bengalfox-five-hour-window"): theirs is the period part alone
// ("five-hour-window").
std::string extra_window_name_key(tessun::ProviderKind kind, std::string_view window_id, bool short_name);

// An RFC 3339 date-time, or nullopt when the text is none.
std::optional<std::chrono::system_clock::time_point> parse_reset_time(std::string_view text);

}  // namespace meterlo::glance
