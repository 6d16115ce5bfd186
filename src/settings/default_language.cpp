/*
 * Maps the desktop's locale names to one of the UI language codes. default_language collects
 * GLib's preference list, and default_language_from_names skips the C and POSIX entries. The first
 * remaining name goes to default_language_from, which lowercases it, splits it on dashes and picks
 * a code from the first subtag. Any name that yields no offered language gives "en".
 */
#include "settings/default_language.h"

#include <glib.h>

#include <array>
#include <vector>

namespace meterlo::settings {
namespace {

// "zh_TW.UTF-8@euro" → "zh_TW": the codeset and modifier say nothing about
// the language.
std::string_view strip_codeset_and_modifier(std::string_view name) {
  return name.substr(0, name.find_first_of(".@"));
}

bool is_c_locale(std::string_view name) {
  const std::string_view bare = strip_codeset_and_modifier(name);
  return bare.empty() || bare == "C" || bare == "POSIX";
}

}  // namespace

std::string default_language_from(std::string_view locale_name) {
  std::string tag(strip_codeset_and_modifier(locale_name));
  for (char& c : tag) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<std::string_view> subtags;
  std::string_view rest = tag;
  // Each pass pushes one subtag before checking for a dash, so even an empty tag leaves one empty
  // subtag and subtags is never empty when front() is read below.
  while (true) {
    const auto dash = rest.find('-');
    subtags.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }

  const std::string_view language = subtags.front();
  // Only two-letter codes are matched, so a three-letter code such as "kor" gives "en".
  if (language.size() != 2) return "en";
  static constexpr std::array<std::string_view, 6> kOffered = {"ko", "en", "ja", "es", "de", "fr"};
  for (std::string_view offered : kOffered) {
    if (language == offered) return std::string(offered);
  }
  if (language == "zh") {
    // Every subtag is checked, not just the region: "zh-hant-cn" gives "zh-TW" through "hant",
    // while "zh" alone or "zh-sg" gives "zh-CN".
    for (std::string_view subtag : subtags) {
      if (subtag == "tw" || subtag == "hk" || subtag == "mo" || subtag == "hant") return "zh-TW";
    }
    return "zh-CN";
  }
  return "en";
}

std::string default_language_from_names(std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (!is_c_locale(name)) return default_language_from(name);
  }
  return "en";
}

std::string default_language() {
  std::vector<std::string_view> names;
  // Owned by GLib, NULL-terminated, never NULL itself.
  for (const gchar* const* name = g_get_language_names(); name != nullptr && *name != nullptr; ++name) {
    names.emplace_back(*name);
  }
  return default_language_from_names(names);
}

}  // namespace meterlo::settings
