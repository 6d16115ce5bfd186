// The texts the program writes itself, outside the pages: the tray icon's
// tooltip and the desktop notifications. They come from the web UI's own
// translation tables (the build embeds them as one JSON document), so the
// tooltip and the notifications speak the language the settings name, with
// the same words as the pages.
//
// A key the chosen language lacks falls back to the pages' fallback
// language, then to a built-in English text (a build without the web UI has
// no tables at all).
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

namespace meterlo::glance {

// Every language's table, parsed once: {"en": {"key": "text", ...}, ...}.
// An unreadable document gives no tables (the built-in English stays).
class TranslationTables {
 public:
  TranslationTables() = default;
  static TranslationTables parse(std::string_view json_text);

  // The table of `language` after the pages' matching ("EN" and "zh-cn"
  // mean "en" and "zh-CN"); null when there is none.
  const std::map<std::string, std::string, std::less<>>* table(std::string_view language) const;
  bool empty() const { return tables_.empty(); }

 private:
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> tables_;
};

using TextArgs = std::vector<std::pair<std::string_view, std::string>>;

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

 private:
  const std::map<std::string, std::string, std::less<>>* chosen_;
  const std::map<std::string, std::string, std::less<>>* fallback_;
};

// An RFC 3339 date-time, or nullopt when the text is none.
std::optional<std::chrono::system_clock::time_point> parse_reset_time(std::string_view text);

}  // namespace meterlo::glance
