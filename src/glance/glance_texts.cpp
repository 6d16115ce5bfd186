#include "glance/glance_texts.h"

#include <glib.h>

#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

namespace meterlo::glance {
namespace {

// The pages' fallback language: theirs, for any key a language lacks.
constexpr std::string_view kFallbackLanguage = "ko";

using Table = std::map<std::string, std::string, std::less<>>;

// What a build without the web UI's tables says.
const Table& built_in_english() {
  static const Table table = {
      {"app.title", "Meterlo"},
      {"dashboard.fiveHourAbbrev", "5h"},
      {"dashboard.sevenDayAbbrev", "7d"},
      {"widget.resetTime.shortSoon", "soon"},
      {"widget.resetTime.shortMinutes", "{{minutes}}m"},
      {"widget.resetTime.shortHours", "{{hours}}h"},
      {"widget.resetTime.shortHoursMinutes", "{{hours}}h {{minutes}}m"},
      {"widget.resetTime.shortDays", "{{days}}d"},
      {"widget.resetTime.shortDaysHours", "{{days}}d {{hours}}h"},
      {"notifications.thresholdTitle", "{{profile}}: {{window}} at {{percent}}"},
      {"notifications.thresholdBody", "Resets in {{time}}."},
      {"notifications.resetTitle", "{{profile}}: {{window}} has reset"},
      {"notifications.resetBody", "It can be used again: {{percent}} used."},
      {"notifications.showUsage", "Show usage"},
      {"notifications.window.fiveHour", "5-hour limit"},
      {"notifications.window.sevenDay", "7-day limit"},
      {"tray.tooltipWindow", "{{window}} {{percent}}, resets in {{time}}"},
      {"tray.tooltipWindowNoReset", "{{window}} {{percent}}"},
      {"tray.tooltipNoUsage", "no usage yet"},
  };
  return table;
}

// "EN" is "en", "zh-cn" is "zh-CN": the language lower case, a two-letter
// region upper case, as the pages match them.
std::string clean_code(std::string_view code) {
  std::string out;
  const auto dash = code.find('-');
  for (char c : code.substr(0, dash)) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (dash == std::string_view::npos) return out;
  const std::string_view rest = code.substr(dash + 1);
  out += '-';
  for (char c : rest) {
    const auto u = static_cast<unsigned char>(c);
    out += static_cast<char>(rest.size() == 2 ? std::toupper(u) : c);
  }
  return out;
}

std::string interpolate(std::string_view text, const TextArgs& args) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto open = text.find("{{", at);
    if (open == std::string_view::npos) break;
    const auto close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    std::string_view name = text.substr(open + 2, close - open - 2);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    bool replaced = false;
    for (const auto& [arg, value] : args) {
      if (arg == name) {
        out += value;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.append(text.substr(open, close + 2 - open));
    at = close + 2;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

TranslationTables TranslationTables::parse(std::string_view json_text) {
  TranslationTables out;
  const auto document = nlohmann::json::parse(json_text, nullptr, false);
  if (!document.is_object()) return out;
  for (const auto& [language, entries] : document.items()) {
    if (!entries.is_object()) continue;
    Table& table = out.tables_[language];
    for (const auto& [key, text] : entries.items()) {
      if (text.is_string()) table.emplace(key, text.get<std::string>());
    }
  }
  return out;
}

const Table* TranslationTables::table(std::string_view language) const {
  const auto found = tables_.find(clean_code(language));
  return found == tables_.end() ? nullptr : &found->second;
}

GlanceTexts::GlanceTexts(const TranslationTables& tables, std::string_view language)
    : chosen_(tables.table(language)), fallback_(tables.table(kFallbackLanguage)) {}

std::string GlanceTexts::text(std::string_view key, const TextArgs& args) const {
  for (const Table* table : {chosen_, fallback_, &built_in_english()}) {
    if (table == nullptr) continue;
    if (const auto found = table->find(key); found != table->end()) return interpolate(found->second, args);
  }
  return std::string(key);
}

std::string GlanceTexts::percent(double shown) {
  return std::to_string(static_cast<long long>(std::floor(shown + 0.5))) + "%";
}

std::string GlanceTexts::remaining(std::chrono::system_clock::time_point reset,
                                   std::chrono::system_clock::time_point now) const {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const long long left = duration_cast<milliseconds>(reset - now).count();
  if (left <= 60'000) return text("widget.resetTime.shortSoon");
  const long long m = left / 60'000;
  const long long h = m / 60;
  const long long minutes = m % 60;
  const long long days = h / 24;
  const long long hours = h % 24;
  if (days > 0) {
    return hours == 0 ? text("widget.resetTime.shortDays", {{"days", std::to_string(days)}})
                      : text("widget.resetTime.shortDaysHours",
                             {{"days", std::to_string(days)}, {"hours", std::to_string(hours)}});
  }
  if (h > 0) {
    return minutes == 0 ? text("widget.resetTime.shortHours", {{"hours", std::to_string(h)}})
                        : text("widget.resetTime.shortHoursMinutes",
                               {{"hours", std::to_string(h)}, {"minutes", std::to_string(minutes)}});
  }
  return text("widget.resetTime.shortMinutes", {{"minutes", std::to_string(m)}});
}

std::optional<std::chrono::system_clock::time_point> parse_reset_time(std::string_view text) {
  const std::string owned(text);
  GDateTime* parsed = g_date_time_new_from_iso8601(owned.c_str(), nullptr);
  if (parsed == nullptr) return std::nullopt;
  const gint64 micros = g_date_time_to_unix(parsed) * 1'000'000 + g_date_time_get_microsecond(parsed);
  g_date_time_unref(parsed);
  return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

}  // namespace meterlo::glance
