#include "status/status_format.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "glance/tray_usage.h"

namespace meterlo::status {
namespace {

using Json = nlohmann::ordered_json;

inline constexpr glance::ResetSentenceKeys kStatusResetKeys{"status.resetsIn", "status.resetsInUnderAMinute",
                                                            "status.resetsNow"};

std::optional<std::string> text_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::int64_t> int_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<std::int64_t>();
}

// The share used, 0..100; nullopt when the provider gave none.
std::optional<double> used_of(const Json& window) {
  const auto found = window.find("percent");
  if (found == window.end() || !found->is_number()) return std::nullopt;
  return glance::shown_share(found->get<double>(), false);
}

bool last_known(const Json& profile) {
  return text_member(profile, "state") == "lastKnown";
}

// "5h 42% · 7d 13%", without the label.
std::string figures_of(const Json& profile) {
  std::string out;
  for (const auto& window : profile.value("windows", Json::array())) {
    if (!window.is_object()) continue;
    const auto used = used_of(window);
    if (!out.empty()) out += " \u00b7 ";
    out += text_member(window, "label").value_or("?") + " " + (used ? glance::GlanceTexts::percent(*used) : "--");
  }
  return out;
}

// What stands instead of figures when a profile has none.
std::string no_figures_text(const Json& profile, const glance::GlanceTexts& texts) {
  const auto cause = text_member(profile, "cause");
  if (cause == "signedOut") return texts.text("status.signedOut");
  if (cause == "keyring") return texts.text("status.keyringLocked");
  return texts.text("tray.tooltipNoUsage");
}

// Everything said of a profile after its label: figures, the first reset,
// and how old the figures are.
std::string details_of(const Json& profile, const FormatOptions& options, const glance::GlanceTexts& texts,
                       std::chrono::system_clock::time_point now) {
  const Json windows = profile.value("windows", Json::array());
  if (text_member(profile, "state") == "none" || windows.empty()) {
    std::string text = no_figures_text(profile, texts);
    if (text_member(profile, "cause") == "notRunning") text += " \u00b7 " + texts.text("status.notRunning");
    return text;
  }
  std::vector<std::string> parts{figures_of(profile)};
  for (const auto& window : windows) {
    const auto resets_at = window.is_object() ? text_member(window, "resetsAt") : std::nullopt;
    const auto reset = resets_at ? glance::parse_reset_time(*resets_at) : std::nullopt;
    if (!reset) continue;
    parts.push_back(texts.reset_sentence(kStatusResetKeys, *reset, now));
    break;
  }
  if (last_known(profile)) {
    if (const auto received = int_member(profile, "receivedAt")) {
      parts.push_back(texts.text("tray.tooltipAsOf",
                                 {{"time", glance::clock_time_text(*received, now, options.use_24_hour_time, texts)}}));
    }
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    if (const auto next = int_member(profile, "nextTry"); next && *next > now_ms) {
      parts.push_back(texts.text("tray.tooltipNextTry",
                                 {{"time", glance::clock_time_text(*next, now, options.use_24_hour_time, texts)}}));
    }
    if (text_member(profile, "cause") == "notRunning") parts.push_back(texts.text("status.notRunning"));
  }
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += part;
  }
  return out;
}

std::string line_of(const Json& profile, const FormatOptions& options, const glance::GlanceTexts& texts,
                    std::chrono::system_clock::time_point now) {
  return text_member(profile, "label").value_or("?") + ": " + details_of(profile, options, texts, now);
}

std::string waybar_line(const std::vector<const Json*>& profiles, const Json& thresholds, const FormatOptions& options,
                        const glance::GlanceTexts& texts, std::chrono::system_clock::time_point now) {
  std::string text;
  std::string tooltip;
  double highest = 0;
  bool stale = false;
  for (const Json* profile : profiles) {
    std::string figures = figures_of(*profile);
    if (text_member(*profile, "state") == "none" || figures.empty()) figures = no_figures_text(*profile, texts);
    // One profile's figures speak for themselves; several need their names.
    if (profiles.size() > 1) figures = text_member(*profile, "label").value_or("?") + " " + figures;
    if (!text.empty()) text += "  ";
    text += figures;
    if (!tooltip.empty()) tooltip += '\n';
    tooltip += line_of(*profile, options, texts, now);
    stale = stale || last_known(*profile);
    for (const auto& window : profile->value("windows", Json::array())) {
      if (const auto used = window.is_object() ? used_of(window) : std::nullopt) highest = std::max(highest, *used);
    }
  }
  std::vector<double> levels;
  for (const auto& threshold : thresholds) {
    if (threshold.is_number()) levels.push_back(threshold.get<double>());
  }
  std::sort(levels.begin(), levels.end());
  Json classes = Json::array();
  if (levels.size() >= 2 && highest >= levels[1]) {
    classes.push_back("critical");
  } else if (!levels.empty() && highest >= levels[0]) {
    classes.push_back("warning");
  }
  if (stale) classes.push_back("stale");
  Json line{{"text", text},
            {"tooltip", tooltip},
            {"class", std::move(classes)},
            {"percentage", static_cast<int>(highest + 0.5)}};
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parse_document(std::string_view document) {
  Json parsed = Json::parse(document, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto profiles = parsed.find("profiles");
  if (profiles == parsed.end() || !profiles->is_array()) return std::nullopt;
  for (const auto& profile : *profiles) {
    if (!profile.is_object()) return std::nullopt;
  }
  return parsed;
}

}  // namespace

std::optional<Format> format_named(std::string_view name) {
  if (name == "text") return Format::text;
  if (name == "json") return Format::json;
  if (name == "waybar") return Format::waybar;
  return std::nullopt;
}

Result<std::string, FormatError> format_usage(std::string_view document, const FormatOptions& options,
                                              const glance::GlanceTexts& texts,
                                              std::chrono::system_clock::time_point now) {
  auto parsed = parse_document(document);
  if (!parsed) return meterlo::fail(FormatError::unreadable);
  Json& all = (*parsed)["profiles"];
  std::vector<const Json*> chosen;
  if (options.profile) {
    // An id names one profile; a label may name several: the first one.
    for (const char* key : {"id", "label"}) {
      for (const auto& profile : all) {
        if (text_member(profile, key) == *options.profile) {
          chosen.push_back(&profile);
          break;
        }
      }
      if (!chosen.empty()) break;
    }
    if (chosen.empty()) return meterlo::fail(FormatError::no_profile);
  } else {
    for (const auto& profile : all) chosen.push_back(&profile);
  }

  switch (options.format) {
    case Format::json: {
      if (options.profile) {
        Json only = Json::array();
        for (const Json* profile : chosen) only.push_back(*profile);
        all = std::move(only);
      }
      return parsed->dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    case Format::waybar:
      return waybar_line(chosen, parsed->value("thresholds", Json::array()), options, texts, now) + "\n";
    case Format::text: {
      std::string out;
      for (const Json* profile : chosen) out += line_of(*profile, options, texts, now) + "\n";
      // A bar reading lines needs one even without profiles.
      return out.empty() ? std::string("\n") : out;
    }
  }
  return meterlo::fail(FormatError::unreadable);
}

std::string mark_not_running(std::string_view document) {
  auto parsed = parse_document(document);
  if (!parsed) return std::string(document);
  for (auto& profile : (*parsed)["profiles"]) {
    if (text_member(profile, "state") != "none") profile["state"] = "lastKnown";
    profile["cause"] = "notRunning";
    profile["nextTry"] = nullptr;
  }
  return parsed->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace meterlo::status
