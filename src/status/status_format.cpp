/*
 * Turns the usage document the program serves into what `meterlo status` prints, and works out
 * when that print would next read differently. Each entry point first passes the text through
 * parse_document, so later code may assume an object whose "profiles" is an array of objects.
 * Inside a profile, missing or mistyped members fall back to "?", "--" or the no-figures text
 * instead of failing. format_usage picks the profiles for --profile and hands them to the text,
 * waybar or json writer, and next_change scans the same fields those writers read for the clock
 * moments that change them. WatchedOutput joins both by keeping the last readable document and the
 * last printed output.
 */
#include "status/status_format.h"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

#include "glance/profile_label.h"
#include "glance/tray_usage.h"
#include "tessun/provider_kind.h"

namespace meterlo::status {
namespace {

using Json = nlohmann::ordered_json;

// The keys reset_sentence looks up for the status line's countdown, its under-a-minute wording and
// its wording once the reset has passed.
inline constexpr glance::ResetSentenceKeys kStatusResetKeys{"status.resetsIn", "status.resetsInUnderAMinute",
                                                            "status.resetsNow"};

// A key that is absent and a key holding another type both give nullopt, so a caller comparing
// with a literal treats a wrong type like a missing member.
std::optional<std::string> text_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A null, which mark_absent writes for "nextTry", or any non-number reads as absent here.
std::optional<std::int64_t> int_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<std::int64_t>();
}

// The share used, 0..100; nullopt when the provider gave none.
std::optional<double> used_of(const Json& window) {
  const auto found = window.find("percent");
  // A missing or non-numeric percent gives nullopt, which figures_of shows as "--" and waybar_line
  // leaves out of the highest share.
  if (found == window.end() || !found->is_number()) return std::nullopt;
  return glance::shown_share(found->get<double>(), false);
}

// The text on one line: a nickname may hold line breaks or other control
// characters (C0, DEL, C1, U+2028, U+2029), which a bar reading lines
// would take for the end of the line or draw as boxes. Each becomes a space.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works on bytes. UTF-8 encodes each C1 control as 0xC2 followed by 0x80..0x9F, and
  // U+2028/U+2029 as 0xE2 0x80 0xA8/0xA9, so each whole sequence is matched here and becomes a
  // single space. Every other byte is copied unchanged, including the bytes of other multibyte
  // characters.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      out += ' ';
    } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += ' ';
      // Skips the second byte, so the two-byte C1 character turns into one space rather than a
      // space followed by a stray byte.
      ++i;
    } else if (byte == 0xe2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      out += ' ';
      // Skips both continuation bytes of the three-byte separator.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Waybar draws a custom module's text and tooltip as Pango markup: an "&"
// or "<" in a label ("C&G5", a nickname "R&D") would make the whole line
// unreadable to it, and the module would show nothing.
std::string markup_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so an "&" that already begins an entity in a name is escaped again
  // ("&amp;" becomes "&amp;amp;") and is drawn as it was typed.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A profile counts as stale only when its state is exactly "lastKnown"; mark_absent sets that
// state on every profile that is not "none".
bool last_known(const Json& profile) {
  return text_member(profile, "state") == "lastKnown";
}

// "5h 42% · 7d 13%", without the label.
std::string figures_of(const Json& profile) {
  std::string out;
  // Windows keep document order and are joined by " · ". A profile without "windows" gives an
  // empty string, which callers treat as having no figures, and non-object entries are skipped.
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
  // Only the signed-out and keyring causes have their own wording; any other cause, or none, falls
  // back to the tray's no-usage text.
  const auto cause = text_member(profile, "cause");
  if (cause == "signedOut") return texts.text("status.signedOut");
  if (cause == "keyring") return texts.text("status.keyringLocked");
  return texts.text("tray.tooltipNoUsage");
}

// Why the figures come from the history: the program does not run, does
// not answer, or is an older one; nullopt for the program's own causes.
std::optional<std::string> absence_text(const Json& profile, const glance::GlanceTexts& texts) {
  // Also used in the no-figures branch of details_of, so a recorded profile without figures still
  // says why, e.g. "Codex: no usage yet · Meterlo is not running".
  const auto cause = text_member(profile, "cause");
  if (cause == "notRunning") return texts.text("status.notRunning");
  if (cause == "notAnswering") return texts.text("status.notAnswering");
  if (cause == "olderProgram") return texts.text("status.olderProgram");
  return std::nullopt;
}

// Everything said of a profile after its label: figures, the first reset,
// and how old the figures are.
std::string details_of(const Json& profile, const FormatOptions& options, const glance::GlanceTexts& texts,
                       std::chrono::system_clock::time_point now) {
  const Json windows = profile.value("windows", Json::array());
  // A state of "none" and an empty windows array both take this branch: a signed-out profile reads
  // "signed out", and after mark_absent it gains " · " and the absence text.
  if (text_member(profile, "state") == "none" || windows.empty()) {
    std::string text = no_figures_text(profile, texts);
    if (const auto absent = absence_text(profile, texts)) text += " \u00b7 " + *absent;
    return text;
  }
  std::vector<std::string> parts{figures_of(profile)};
  // Only the first window whose "resetsAt" parses gets a countdown. Later windows' resets never
  // appear on the line, so next_change's moments for them change nothing here.
  for (const auto& window : windows) {
    const auto resets_at = window.is_object() ? text_member(window, "resetsAt") : std::nullopt;
    const auto reset = resets_at ? glance::parse_reset_time(*resets_at) : std::nullopt;
    if (!reset) continue;
    parts.push_back(texts.reset_sentence(kStatusResetKeys, *reset, now));
    break;
  }
  // The receipt time and the next try are shown only for last-known figures; current figures carry
  // no time besides the countdown.
  if (last_known(profile)) {
    if (const auto received = int_member(profile, "receivedAt")) {
      parts.push_back(texts.text("tray.tooltipAsOf",
                                 {{"time", glance::clock_time_text(*received, now, options.use_24_hour_time, texts)}}));
    }
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // A next try at or before now is left out, so it drops from the line once it has passed.
    // mark_absent nulls "nextTry", so recorded figures never show one.
    if (const auto next = int_member(profile, "nextTry"); next && *next > now_ms) {
      parts.push_back(texts.text("tray.tooltipNextTry",
                                 {{"time", glance::clock_time_text(*next, now, options.use_24_hour_time, texts)}}));
    }
    if (const auto absent = absence_text(profile, texts)) parts.push_back(*absent);
  }
  std::string out;
  for (const auto& part : parts) {
    // Empty parts are skipped, so the joined line never holds two separators in a row.
    if (part.empty()) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += part;
  }
  return out;
}

std::string line_of(const Json& profile, const FormatOptions& options, const glance::GlanceTexts& texts,
                    std::chrono::system_clock::time_point now) {
  // Label and details are joined before one_line, so control characters in either become spaces.
  // Nothing is escaped here: waybar_line escapes the joined tooltip afterwards.
  return one_line(text_member(profile, "label").value_or("?") + ": " + details_of(profile, options, texts, now));
}

std::string waybar_line(const std::vector<const Json*>& profiles, const Json& thresholds, const FormatOptions& options,
                        const glance::GlanceTexts& texts, std::chrono::system_clock::time_point now) {
  // text gathers each profile's figures two spaces apart, and tooltip gathers one full text line
  // per profile. highest is the greatest used share over every window of every chosen profile, and
  // stale is set when any chosen profile is last known.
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
    text += one_line(figures);
    if (!tooltip.empty()) tooltip += '\n';
    tooltip += line_of(*profile, options, texts, now);
    stale = stale || last_known(*profile);
    for (const auto& window : profile->value("windows", Json::array())) {
      if (const auto used = window.is_object() ? used_of(window) : std::nullopt) highest = std::max(highest, *used);
    }
  }
  std::vector<double> levels;
  // Non-numeric thresholds are dropped and the rest sorted, so the settings' order does not
  // matter. Settings {95, 80} become levels [80, 95]: a share of 80 gives "warning" and 95 or more
  // gives "critical". With a single level only "warning" can be reached, and with no levels there
  // is no level class.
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
  // Escaping comes after one_line and after joining, so no entity is split or escaped twice.
  // Adding 0.5 and truncating rounds a non-negative share to the nearest integer, e.g. 96.6
  // becomes 97.
  Json line{{"text", markup_escaped(text)},
            {"tooltip", markup_escaped(tooltip)},
            {"class", std::move(classes)},
            {"percentage", static_cast<int>(highest + 0.5)}};
  // A dump without indentation keeps the object on one line. ensure_ascii false leaves UTF-8 such
  // as " · " as it is, and the replace handler substitutes invalid UTF-8 in a name instead of
  // throwing.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The name the cards give the profile without its nickname: the
// provider's, numbered among its profiles when there are several ("Z.ai 2").
std::optional<std::string> provider_name_of(const Json& all, const Json& profile) {
  // Profiles are numbered by their position among those with the same provider, in document order.
  // They are matched by address, since profile is an element of all: with two Z.ai profiles the
  // second gets number 2 of count 2. A provider name that does not parse gives nullopt and never
  // matches.
  const auto provider = text_member(profile, "provider");
  const auto kind = provider ? tessun::provider_kind_from_json_name(*provider) : std::nullopt;
  if (!kind) return std::nullopt;
  int number = 0;
  int count = 0;
  for (const auto& other : all) {
    if (text_member(other, "provider") != provider) continue;
    ++count;
    if (&other == &profile) number = count;
  }
  return glance::numbered_provider_name(*kind, number, count);
}

std::optional<Json> parse_document(std::string_view document) {
  // Parsing without exceptions yields a discarded value on bad input. The checks that follow let
  // every caller index "profiles" and walk its entries as objects without checking types again.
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
  // all refers into parsed, so the json branch can replace the profiles array in place and still
  // dump every other top-level member.
  Json& all = (*parsed)["profiles"];
  std::vector<const Json*> chosen;
  if (options.profile) {
    // An id names one profile; a name may name several: the first one.
    using NameOf = std::optional<std::string> (*)(const Json& all, const Json& profile);
    // Captureless lambdas convert to the function-pointer type, so the three ways of naming sit in
    // one array and are tried in order: id, then label, then numbered provider name. Each pass
    // stops at its first match, and a later pass runs only when no earlier one matched, so an id
    // wins over a label that spells the same.
    const NameOf names[] = {[](const Json&, const Json& profile) { return text_member(profile, "id"); },
                            [](const Json&, const Json& profile) { return text_member(profile, "label"); },
                            &provider_name_of};
    for (const NameOf name_of : names) {
      for (const auto& profile : all) {
        if (name_of(all, profile) == *options.profile) {
          chosen.push_back(&profile);
          break;
        }
      }
      if (!chosen.empty()) break;
    }
    // A --profile that matches in no pass fails here instead of printing an empty line.
    if (chosen.empty()) return meterlo::fail(FormatError::no_profile);
  } else {
    for (const auto& profile : all) chosen.push_back(&profile);
  }

  switch (options.format) {
    case Format::json: {
      // The chosen profiles are copied before all is overwritten, because chosen points into that
      // array.
      if (options.profile) {
        Json only = Json::array();
        for (const Json* profile : chosen) only.push_back(*profile);
        all = std::move(only);
      }
      // Without --profile the whole document is printed again, reflowed onto one line.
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
  // Reached only when options.format holds none of the three enumerators above.
  return meterlo::fail(FormatError::unreadable);
}

std::string mark_absent(std::string_view document, Absence absence) {
  auto parsed = parse_document(document);
  if (!parsed) return std::string(document);
  const char* cause = nullptr;
  switch (absence) {
    case Absence::not_running:
      cause = "notRunning";
      break;
    case Absence::not_answering:
      cause = "notAnswering";
      break;
    case Absence::older_program:
      cause = "olderProgram";
      break;
  }
  // Profiles in state "none" keep that state, so no figures are invented, but every profile gets
  // the cause, so its no-figures line says why too. The null "nextTry" reads as absent in
  // int_member, so neither details_of nor next_change uses it.
  for (auto& profile : (*parsed)["profiles"]) {
    if (text_member(profile, "state") != "none") profile["state"] = "lastKnown";
    profile["cause"] = cause;
    profile["nextTry"] = nullptr;
  }
  return parsed->dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::chrono::system_clock::time_point> next_change(std::string_view document,
                                                                 std::chrono::system_clock::time_point now) {
  using std::chrono::milliseconds;
  auto parsed = parse_document(document);
  if (!parsed) return std::nullopt;
  const auto now_ms = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count();
  std::optional<std::int64_t> earliest;
  // consider keeps the earliest moment strictly after now, so the result always lies in the
  // future.
  const auto consider = [&](std::int64_t at_ms) {
    if (at_ms > now_ms && (!earliest || at_ms < *earliest)) earliest = at_ms;
  };
  constexpr std::int64_t kMinuteMs = 60'000;
  for (const auto& profile : (*parsed)["profiles"]) {
    for (const auto& window : profile.value("windows", Json::array())) {
      const auto resets_at = window.is_object() ? text_member(window, "resetsAt") : std::nullopt;
      const auto reset = resets_at ? glance::parse_reset_time(*resets_at) : std::nullopt;
      if (!reset) continue;
      const auto reset_ms = std::chrono::duration_cast<milliseconds>(reset->time_since_epoch()).count();
      if (reset_ms <= now_ms) continue;  // "resets now" from then on
      // The countdown shows whole minutes left, rounded down: it turns
      // just after each whole minute before the reset, and "now" at it.
      const std::int64_t whole_minutes = (reset_ms - now_ms) / kMinuteMs;
      // Worked example: with 149 750 ms left, whole_minutes is 2 and boundary is reset − 120 000
      // ms. The next change is 1 ms later, when 119 999 ms remain and "2m" turns to "1m". With
      // under 60 000 ms left, whole_minutes is 0, boundary equals the reset, and the change is the
      // reset itself.
      const std::int64_t boundary = reset_ms - whole_minutes * kMinuteMs;
      consider(boundary == reset_ms ? reset_ms : boundary + 1);
    }
    // Only last-known profiles show a receipt time or a next try, so other profiles add no further
    // moments.
    if (!last_known(profile)) continue;
    // "as of 14:05" becomes "as of 12/17 14:05" at midnight; a next try
    // goes from the line once it passed.
    const auto received = int_member(profile, "receivedAt");
    const auto next_try = int_member(profile, "nextTry");
    // A next try at exactly now still counts; details_of stops showing it from then on, so the
    // moment after it is a change.
    if (next_try && *next_try >= now_ms) consider(*next_try + 1);
    if (received || next_try) {
      // Local midnight after now: the time is zeroed and the day advanced by one, which mktime
      // normalises when it runs past the month's end. A tm_isdst of -1 lets mktime decide daylight
      // saving for that moment, and mktime's -1 failure adds no moment.
      const std::time_t seconds = static_cast<std::time_t>(now_ms / 1000);
      std::tm local{};
      localtime_r(&seconds, &local);
      local.tm_hour = 0;
      local.tm_min = 0;
      local.tm_sec = 0;
      local.tm_mday += 1;
      local.tm_isdst = -1;
      const std::time_t midnight = std::mktime(&local);
      if (midnight != static_cast<std::time_t>(-1)) consider(static_cast<std::int64_t>(midnight) * 1000);
    }
  }
  // nullopt when nothing counted, e.g. every reset has passed and no profile is last known.
  if (!earliest) return std::nullopt;
  return std::chrono::system_clock::time_point(milliseconds(*earliest));
}

Result<std::string, FormatError> WatchedOutput::show(std::string document, std::chrono::system_clock::time_point now) {
  // The document replaces the kept one only when it formats. An unreadable document or an
  // unmatched --profile returns the error and leaves both the kept document and the last print as
  // they were.
  auto lines = format_usage(document, options_, texts_(), now);
  if (!lines) return meterlo::fail(lines.error());
  document_ = std::move(document);
  // A readable document that prints the same is still kept, so later ticks read it, but nothing is
  // printed now.
  if (*lines == printed_) return std::string();
  printed_ = *lines;
  return std::move(lines).value();
}

std::string WatchedOutput::tick(std::chrono::system_clock::time_point now) {
  // Before any successful show there is no document to read again.
  if (document_.empty()) return {};
  auto lines = format_usage(document_, options_, texts_(), now);
  // An error or an unchanged output prints nothing and leaves printed_ as it was.
  if (!lines || *lines == printed_) return {};
  printed_ = *lines;
  return std::move(lines).value();
}

std::optional<std::chrono::system_clock::time_point> WatchedOutput::next_tick(
    std::chrono::system_clock::time_point now) const {
  // The JSON format prints the document as it is: no clock in it.
  if (document_.empty() || options_.format == Format::json) return std::nullopt;
  return next_change(document_, now);
}

}  // namespace meterlo::status
