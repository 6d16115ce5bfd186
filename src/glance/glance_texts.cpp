#include "glance/glance_texts.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

namespace meterlo::glance {
namespace {

using Table = TranslationTables::Table;

constexpr long long kMinuteMs = 60'000;

// What a build without the web UI's tables says.
const Table& built_in_english() {
  static const Table table = {
      {"app.title", "Meterlo"},
      {"dashboard.fiveHourAbbrev", "5h"},
      {"dashboard.sevenDayAbbrev", "7d"},
      {"widget.emptyHint", "Pin a profile from its card's menu"},
      {"widget.moreProfiles", "+{{number}} more"},
      {"widget.resetTime.shortSoon", "soon"},
      {"widget.resetTime.shortMinutes", "{{minutes}}m"},
      {"widget.resetTime.shortHours", "{{hours}}h"},
      {"widget.resetTime.shortHoursMinutes", "{{hours}}h {{minutes}}m"},
      {"widget.resetTime.shortDays", "{{days}}d"},
      {"widget.resetTime.shortDaysHours", "{{days}}d {{hours}}h"},
      {"notifications.thresholdTitle", "{{profile}}: {{window}} at {{percent}}"},
      {"notifications.thresholdBody", "Resets in {{time}}."},
      {"notifications.thresholdBodyUnderAMinute", "Resets in under a minute."},
      {"notifications.thresholdBodyNow", "Resetting now."},
      {"notifications.resetTitle", "{{profile}}: {{window}} has reset"},
      {"notifications.resetBody", "It can be used again: {{percent}} used."},
      {"notifications.showUsage", "Show usage"},
      {"notifications.window.fiveHour", "5-hour limit"},
      {"notifications.window.sevenDay", "7-day limit"},
      {"tray.tooltipWindow", "{{window}} {{percent}}, resets in {{time}}"},
      {"tray.tooltipWindowUnderAMinute", "{{window}} {{percent}}, resets in under a minute"},
      {"tray.tooltipWindowNow", "{{window}} {{percent}}, resets now"},
      {"tray.tooltipWindowNoReset", "{{window}} {{percent}}"},
      {"tray.tooltipNoUsage", "no usage yet"},
      {"tray.tooltipAsOf", "as of {{time}}"},
      {"tray.tooltipNextTry", "next try {{time}}"},
      {"tray.menuOpen", "Open Meterlo"},
      {"tray.menuQuit", "Quit"},
      {"status.resetsIn", "resets in {{time}}"},
      {"status.resetsInUnderAMinute", "resets in under a minute"},
      {"status.resetsNow", "resets now"},
      {"status.signedOut", "signed out"},
      {"status.keyringLocked", "keyring locked"},
      {"status.notRunning", "Meterlo is not running"},
      {"status.notAnswering", "Meterlo does not answer"},
      {"status.olderProgram", "an older Meterlo is running (restart it)"},
      {"status.nothingRecorded", "Meterlo is not running and has recorded no usage yet."},
      {"status.nothingRecordedNotAnswering", "Meterlo does not answer and has recorded no usage yet."},
      {"status.nothingRecordedOlderProgram",
       "An older Meterlo is running, which does not share its usage: restart it. No usage is recorded yet."},
      {"status.noProfile", "No profile is named {{profile}}."},
      {"usageCard.am", "AM"},
      {"usageCard.pm", "PM"},
  };
  return table;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
  return is_alpha(c) || is_digit(c);
}
bool all_of(std::string_view text, bool (*test)(char)) {
  return std::all_of(text.begin(), text.end(), test);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A language tag in the canonical case of the browsers' Intl.getCanonicalLocales
// (language lower case, script title case, region upper case, the rest lower
// case); nullopt when the tag is not well formed (Intl refuses it). Aliases
// are not replaced.
std::optional<std::string> canonical_tag(std::string_view code) {
  const auto parts = split(code, '-');
  std::string out;
  std::size_t at = 0;
  auto add = [&](std::string part) {
    if (!out.empty()) out += '-';
    out += part;
  };
  const std::string_view language = parts[at];
  if (!(language.size() >= 2 && language.size() <= 8 && language.size() != 4) || !all_of(language, is_alpha)) {
    return std::nullopt;
  }
  add(lower(language));
  ++at;
  if (at < parts.size() && parts[at].size() == 4 && all_of(parts[at], is_alpha)) {
    std::string script = lower(parts[at]);
    script[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(script[0])));
    add(script);
    ++at;
  }
  if (at < parts.size() && ((parts[at].size() == 2 && all_of(parts[at], is_alpha)) ||
                            (parts[at].size() == 3 && all_of(parts[at], is_digit)))) {
    std::string region(parts[at]);
    for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    add(region);
    ++at;
  }
  // Variants, extensions and private use: well-formed subtags, kept in lower case.
  for (; at < parts.size(); ++at) {
    const std::string_view part = parts[at];
    if (part.empty() || part.size() > 8 || !all_of(part, is_alnum)) return std::nullopt;
    add(lower(part));
  }
  return out;
}

// "_" is "-".
std::string cleaned(std::string_view code) {
  std::string out(code);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// i18next's formatLanguageCode with `cleanCode`: a tag with a "-" in the
// canonical case (or as it is when not well formed), else lower case.
std::string format_code(std::string_view code) {
  if (code.find('-') != std::string_view::npos) return canonical_tag(code).value_or(std::string(code));
  return lower(code);
}

// "zh-Hant-TW" gives "zh-Hant"; a code of one or two parts has none.
std::optional<std::string> script_part(std::string_view code) {
  const std::string clean = cleaned(code);
  if (clean.find('-') == std::string::npos) return std::nullopt;
  auto parts = split(clean, '-');
  if (parts.size() == 2) return std::nullopt;
  parts.pop_back();
  if (lower(parts.back()) == "x") return std::nullopt;
  std::string joined;
  for (const auto part : parts) {
    if (!joined.empty()) joined += '-';
    joined += part;
  }
  return format_code(joined);
}

// "de-CH" gives "de"; a code without a "-" is given back as it is, not in
// lower case (so "ZH" matches nothing, as on the pages).
std::string language_part(std::string_view code) {
  const std::string clean = cleaned(code);
  if (clean.find('-') == std::string::npos) return clean;
  return format_code(split(clean, '-').front());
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

// Reads a parsed document into tables (the two parses differ in what they
// parse).
struct TablesReader {
  static TranslationTables from_document(const nlohmann::json& document);
};

TranslationTables TablesReader::from_document(const nlohmann::json& document) {
  if (!document.is_object()) return {};
  const auto languages = document.find("languages");
  const auto fallback = document.find("fallbackLanguage");
  const auto tables = document.find("tables");
  if (languages == document.end() || !languages->is_array() || fallback == document.end() || !fallback->is_string() ||
      tables == document.end() || !tables->is_object()) {
    return {};
  }
  TranslationTables out;
  for (const auto& language : *languages) {
    if (language.is_string()) out.languages_.push_back(language.get<std::string>());
  }
  out.fallback_ = fallback->get<std::string>();
  for (const auto& [language, entries] : tables->items()) {
    if (!entries.is_object()) continue;
    Table& table = out.tables_[language];
    for (const auto& [key, text] : entries.items()) {
      if (text.is_string()) table.emplace(key, text.get<std::string>());
    }
  }
  return out;
}

TranslationTables TranslationTables::parse(std::string_view json_text) {
  return TablesReader::from_document(nlohmann::json::parse(json_text, nullptr, false));
}

TranslationTables TranslationTables::parse_for(std::string_view json_text, std::string_view code) {
  // The build writes the language list and the fallback before the tables,
  // so each table can be kept or skipped as its name is read. In another
  // order every table is read, and the others dropped afterwards.
  TranslationTables heads;
  bool languages_read = false;
  bool fallback_read = false;
  std::string member;  // the top-level member being read
  std::string wanted;  // language(code), once the heads are read
  using Event = nlohmann::json::parse_event_t;
  const auto keep = [&](int depth, Event event, nlohmann::json& parsed) {
    if (depth == 1 && event == Event::key) {
      member = parsed.is_string() ? parsed.get<std::string>() : std::string();
    } else if (depth == 1 && event == Event::array_end && member == "languages") {
      for (const auto& language : parsed) {
        if (language.is_string()) heads.languages_.push_back(language.get<std::string>());
      }
      languages_read = true;
    } else if (depth == 1 && event == Event::value && member == "fallbackLanguage" && parsed.is_string()) {
      heads.fallback_ = parsed.get<std::string>();
      fallback_read = true;
    } else if (depth == 2 && event == Event::key && member == "tables" && languages_read && fallback_read) {
      if (wanted.empty()) wanted = heads.language(code);
      const auto& name = parsed.get_ref<const std::string&>();
      return name == wanted || name == heads.fallback_;
    }
    return true;
  };
  TranslationTables out = TablesReader::from_document(nlohmann::json::parse(json_text, keep, false));
  const std::string language = out.language(code);
  std::erase_if(out.tables_,
                [&](const auto& entry) { return entry.first != language && entry.first != out.fallback_; });
  return out;
}

bool TranslationTables::supported(std::string_view code) const {
  return std::find(languages_.begin(), languages_.end(), code) != languages_.end();
}

// i18next's getBestMatchFromCodes for one code, with the pages' options
// (supportedLngs, cleanCode, load "currentOnly", fallbackLng).
std::string TranslationTables::language(std::string_view code) const {
  if (std::string formatted = format_code(code); supported(formatted)) return formatted;
  if (auto script = script_part(code); script && supported(*script)) return *script;
  const std::string language_only = language_part(code);
  if (supported(language_only)) return language_only;
  // The first language with the same language part and a region: "zh-HK" is "zh-CN".
  for (const std::string& language : languages_) {
    const auto dash = language.find('-');
    if (dash != std::string::npos && std::string_view(language).substr(0, dash) == language_only) return language;
  }
  return fallback_;
}

const Table* TranslationTables::table(std::string_view code) const {
  const auto found = tables_.find(language(code));
  return found == tables_.end() ? nullptr : &found->second;
}

const Table* TranslationTables::fallback_table() const {
  const auto found = tables_.find(fallback_);
  return found == tables_.end() ? nullptr : &found->second;
}

GlanceTexts::GlanceTexts(const TranslationTables& tables, std::string_view language)
    : chosen_(tables.table(language)), fallback_(tables.fallback_table()), language_(tables.language(language)) {}

const std::string* GlanceTexts::find(std::string_view key) const {
  for (const Table* table : {chosen_, fallback_, &built_in_english()}) {
    if (table == nullptr) continue;
    if (const auto found = table->find(key); found != table->end()) return &found->second;
  }
  return nullptr;
}

std::string GlanceTexts::text(std::string_view key, const TextArgs& args) const {
  const std::string* found = find(key);
  return found != nullptr ? interpolate(*found, args) : std::string(key);
}

namespace {

// Each language's short time patterns as the pages' engine (ICU's data,
// through Intl.DateTimeFormat) gives them for hour and minute: "a" the day
// period, "h" the hour on the 12-hour clock, "H" on the 24-hour clock ("HH"
// two digits), "mm" the minutes. A table rather than a library: no library
// the program links formats times per language (GLib and strftime follow the
// process's locale, and the user's language's locale is often not
// installed), and ICU would be loaded into the resident for eight patterns.
// The pages' and this table's cases are one file checked on both sides.
struct ClockPatterns {
  std::string_view language;
  std::string_view twelve_hour;
  std::string_view twenty_four_hour;
};

constexpr ClockPatterns kClockPatterns[] = {
    {"ko", "a h:mm", "HH:mm"},   {"en", "h:mm a", "HH:mm"}, {"ja", "ah:mm", "H:mm"},  {"zh-CN", "ah:mm", "H:mm"},
    {"zh-TW", "ah:mm", "HH:mm"}, {"es", "h:mm a", "H:mm"},  {"de", "h:mm a", "H:mm"}, {"fr", "h:mm a", "H:mm"},
};

const ClockPatterns& clock_patterns(std::string_view language) {
  for (const ClockPatterns& patterns : kClockPatterns) {
    if (patterns.language == language) return patterns;
  }
  return kClockPatterns[1];  // English, as a build without tables speaks
}

}  // namespace

std::string GlanceTexts::time_of_day(int hour, int minute, bool use_24_hour_time) const {
  const ClockPatterns& patterns = clock_patterns(language_);
  const std::string_view pattern = use_24_hour_time ? patterns.twenty_four_hour : patterns.twelve_hour;
  const auto two_digits = [](int value) { return (value < 10 ? "0" : "") + std::to_string(value); };
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const bool doubled = i + 1 < pattern.size() && pattern[i + 1] == c;
    if (c == 'a') {
      out += text(hour < 12 ? "usageCard.am" : "usageCard.pm");
    } else if (c == 'h') {
      out += std::to_string(hour % 12 == 0 ? 12 : hour % 12);
    } else if (c == 'H') {
      out += doubled ? two_digits(hour) : std::to_string(hour);
      i += doubled ? 1 : 0;
    } else if (c == 'm') {
      out += two_digits(minute);
      i += doubled ? 1 : 0;
    } else {
      out += c;
    }
  }
  return out;
}

std::string GlanceTexts::percent(double shown) {
  return std::to_string(static_cast<long long>(std::floor(shown + 0.5))) + "%";
}

std::string GlanceTexts::duration(long long m) const {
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

std::string GlanceTexts::remaining(std::chrono::system_clock::time_point reset,
                                   std::chrono::system_clock::time_point now) const {
  const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(reset - now).count();
  if (left <= kMinuteMs) return text("widget.resetTime.shortSoon");
  return duration(left / kMinuteMs);
}

std::string GlanceTexts::reset_sentence(const ResetSentenceKeys& keys, std::chrono::system_clock::time_point reset,
                                        std::chrono::system_clock::time_point now, TextArgs args) const {
  // The widget's "soon" is a word for a column, not for "in {{time}}"
  // ("Resets in soon."): the last minute has sentences of its own.
  const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(reset - now).count();
  if (left <= 0) return text(keys.now, args);
  if (left < kMinuteMs) return text(keys.under_a_minute, args);
  args.emplace_back("time", duration(left / kMinuteMs));
  return text(keys.later, args);
}

std::string extra_window_name_key(tessun::ProviderKind kind, std::string_view window_id, bool short_name) {
  std::string_view name_id = window_id;
  if (kind == tessun::ProviderKind::openai) {
    for (const std::string_view period : {std::string_view("five-hour-window"), std::string_view("seven-day-window")}) {
      if (name_id.size() > period.size() && name_id.ends_with(period) &&
          name_id[name_id.size() - period.size() - 1] == '-') {
        name_id = name_id.substr(name_id.size() - period.size());
        break;
      }
    }
  }
  std::string key = "extraWindow.";
  key += tessun::json_name(kind);
  key += '.';
  key += name_id;
  if (short_name) key += ".short";
  return key;
}

std::string GlanceTexts::extra_window_name(tessun::ProviderKind kind, const tessun::ExtraUsageWindow& window,
                                           bool short_name) const {
  if (short_name) {
    if (const std::string* found = find(extra_window_name_key(kind, window.id, true))) return *found;
    if (window.short_label && !window.short_label->empty()) return *window.short_label;
  }
  if (const std::string* found = find(extra_window_name_key(kind, window.id, false))) return *found;
  return window.label;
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
