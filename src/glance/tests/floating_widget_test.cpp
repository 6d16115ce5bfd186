/*
 * Tests how the floating widget's view is built: which pinned profiles show and in what order, the
 * rows each profile gets from its usage windows and the settings that hide some, and the percent,
 * colour and time-to-reset texts. It also covers how usage results change the shown usage and the
 * box's width, palette and visibility. Each test builds Settings and usage by hand against the
 * fixed clock kNow and reads English through GlanceTexts over empty tables. Tests that need other
 * languages parse the embedded translation document and skip in a build that has none.
 */
#include "glance/floating_widget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/asset_protocol.h"
#include "app/embedded_assets.h"
#include "iso_time.h"

namespace meterlo::glance {
namespace {

using namespace std::chrono_literals;
using settings::ProviderProfile;
using tessun::ProviderKind;

// 2026-12-16T05:46:40Z
const auto kNow = std::chrono::system_clock::time_point(1'797'400'000s);

// Turns an offset from kNow into the ISO UTC string that resets_at holds. The cast keeps the sum
// in system_clock's own duration for iso_utc.
std::string at(std::chrono::system_clock::duration from_now) {
  return testing::iso_utc(std::chrono::time_point_cast<std::chrono::system_clock::duration>(kNow + from_now));
}

// Settings with only the profile list and the pinned ids set, so every other setting keeps its
// default.
settings::Settings pinned(std::vector<ProviderProfile> profiles, std::vector<std::string> ids) {
  settings::Settings s;
  s.provider_profiles = std::move(profiles);
  s.widget_provider_ids = std::move(ids);
  return s;
}

// Row ids in order, so a case compares all its rows in one expectation.
std::vector<std::string> ids_of(const std::vector<WidgetRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.id);
  return out;
}

// Members are built in declaration order, so no_tables_ exists before english_ is built from it;
// swapping the two lines would hand english_ an unbuilt object.
class FloatingWidgetTest : public ::testing::Test {
 protected:
  TranslationTables no_tables_;
  GlanceTexts english_{no_tables_, "en"};
};

// Pinned ids come as z_ai-3, gone-9, openai-1, yet the view follows provider_profiles' order, and
// the unknown gone-9 is dropped.
TEST_F(FloatingWidgetTest, ShowsThePinnedProfilesInTheProvidersOrderOrTheEmptyText) {
  const auto s = pinned({ProviderProfile{"openai-1", ProviderKind::openai, "Work"},
                         ProviderProfile{"anthropic-2", ProviderKind::anthropic, std::nullopt},
                         ProviderProfile{"z_ai-3", ProviderKind::z_ai, std::nullopt}},
                        {"z_ai-3", "gone-9", "openai-1"});
  const WidgetUsage usage;
  const AccountEmails emails;
  auto view = floating_widget_view({s, usage, emails, english_, kNow});
  ASSERT_EQ(view.profiles.size(), 2u);
  EXPECT_EQ(view.profiles[0].id, "openai-1");
  EXPECT_EQ(view.profiles[0].name, "Work");
  EXPECT_EQ(view.profiles[1].id, "z_ai-3");
  // The only Z.ai profile gets the bare provider name; a number is added only when count is 2 or
  // more.
  EXPECT_EQ(view.profiles[1].name, "Z.ai");
  EXPECT_EQ(view.profiles[1].kind, ProviderKind::z_ai);
  EXPECT_TRUE(view.empty_text.empty());

  // Pinning only an unknown id leaves no profiles, which is when empty_text is filled.
  const auto none = pinned(s.provider_profiles, {"gone-9"});
  view = floating_widget_view({none, usage, emails, english_, kNow});
  EXPECT_TRUE(view.profiles.empty());
  // It says what to do, not only that nothing shows.
  EXPECT_EQ(view.empty_text, "Pin a profile from its card's menu");
}

// With three pinned profiles the view carries a "+1" and a "+2" text in each language's wording.
// most_used is the highest window of each profile.
TEST_F(FloatingWidgetTest, SaysHowManyProfilesFoldAndWhichAreUsedMost) {
  const auto s = pinned({ProviderProfile{"openai-1", ProviderKind::openai, std::nullopt},
                         ProviderProfile{"z_ai-2", ProviderKind::z_ai, std::nullopt},
                         ProviderProfile{"anthropic-3", ProviderKind::anthropic, std::nullopt}},
                        {"openai-1", "z_ai-2", "anthropic-3"});
  WidgetUsage usage;
  tessun::UsageData openai;
  openai.five_hour = tessun::UsageWindow{10, std::nullopt};
  openai.seven_day = tessun::UsageWindow{20, std::nullopt};
  openai.extra_windows = {{"codex-bengalfox-five-hour-window", "Spark 5h", std::string("Spark5"), 73, std::nullopt}};
  usage["openai-1"] = WidgetProfileUsage{openai, false};
  tessun::UsageData zai;
  // A NaN utilization is expected to give most_used 0 rather than nullopt, while a profile with no
  // usage entry gives nullopt.
  zai.seven_day = tessun::UsageWindow{std::numeric_limits<double>::quiet_NaN(), std::nullopt};
  usage["z_ai-2"] = WidgetProfileUsage{zai, true};
  const AccountEmails emails;
  struct Case {
    const char* language;
    std::vector<std::string> more;
  };
  // The skip comes after the usage is built; only the per-language texts need the embedded
  // document.
  auto served = app::serve_asset(app::embedded_ui_assets(), "/i18n-tables.json");
  ASSERT_TRUE(served) << served.error();
  if (served->path != "/i18n-tables.json") GTEST_SKIP() << "built without the web UI";
  const auto tables = TranslationTables::parse(served->body);
  const Case cases[] = {
      {"en", {"+1 more", "+2 more"}},
      {"de", {"+1 weitere", "+2 weitere"}},
      {"ja", {"\u4ed6 1 \u4ef6", "\u4ed6 2 \u4ef6"}},
  };
  for (const auto& c : cases) {
    const GlanceTexts texts(tables, c.language);
    const auto view = floating_widget_view({s, usage, emails, texts, kNow});
    EXPECT_EQ(view.more_texts, c.more) << c.language;
    // The highest of the windows, the extra ones too; nothing without usage.
    ASSERT_EQ(view.profiles.size(), 3u);
    // OpenAI's extra window at 73 beats its 10 and 20, so extra windows count toward most_used.
    EXPECT_EQ(view.profiles[0].most_used, 73);
    EXPECT_EQ(view.profiles[1].most_used, 0);
    EXPECT_EQ(view.profiles[2].most_used, std::nullopt);
  }
}

TEST_F(FloatingWidgetTest, RowsFollowTheWindowsAndWhatTheSettingsHide) {
  tessun::UsageData weekly_only;
  weekly_only.seven_day = tessun::UsageWindow{10, std::nullopt};
  tessun::UsageData openai;
  openai.five_hour = tessun::UsageWindow{10, std::nullopt};
  openai.seven_day = tessun::UsageWindow{20, std::nullopt};
  openai.extra_windows = {{"codex-bengalfox-five-hour-window", "Spark 5h", std::string("Spark5"), 3, std::nullopt}};
  tessun::UsageData anthropic;
  anthropic.five_hour = tessun::UsageWindow{10, std::nullopt};
  anthropic.seven_day = tessun::UsageWindow{20, std::nullopt};
  anthropic.extra_windows = {{"seven_day_opus", "Opus weekly", std::string("Opus"), 30, std::nullopt},
                             {"extra_usage", "Extra usage", std::nullopt, 40, std::nullopt}};
  tessun::UsageData zai;
  zai.five_hour = tessun::UsageWindow{10, std::nullopt};
  zai.seven_day = tessun::UsageWindow{20, std::nullopt};
  zai.extra_windows = {{"monthly-search", "Searches", std::string("Srch"), 5, std::nullopt}};
  tessun::UsageData google;
  google.seven_day = tessun::UsageWindow{20, std::nullopt};
  google.extra_windows = {{"claude", "Claude", std::string("Cl"), 5, std::nullopt}};

  struct Case {
    const char* name;
    ProviderKind kind;
    const tessun::UsageData* usage;
    void (*adjust)(settings::Settings&);
    std::vector<std::string> rows;
  };
  // Each case lists the row ids in display order: "five-hour" and "seven-day" for the two main
  // windows, "extra-" plus the window id for extra ones. A missing main window drops its row,
  // except with no usage at all, where both empty rows stay.
  const Case cases[] = {
      {"no usage yet: two empty rows", ProviderKind::anthropic, nullptr, nullptr, {"five-hour", "seven-day"}},
      {"a seven-day window alone", ProviderKind::z_ai, &weekly_only, nullptr, {"seven-day"}},
      {"OpenAI's Spark shown",
       ProviderKind::openai,
       &openai,
       nullptr,
       {"five-hour", "seven-day", "extra-codex-bengalfox-five-hour-window"}},
      {"OpenAI's Spark hidden",
       ProviderKind::openai,
       &openai,
       [](settings::Settings& s) { s.openai_hide_spark_usage = true; },
       {"five-hour", "seven-day"}},
      {"Anthropic's model windows and pool",
       ProviderKind::anthropic,
       &anthropic,
       nullptr,
       {"five-hour", "seven-day", "extra-seven_day_opus", "extra-extra_usage"}},
      {"Anthropic's model windows hidden, the pool kept",
       ProviderKind::anthropic,
       &anthropic,
       [](settings::Settings& s) { s.anthropic_hide_model_windows = true; },
       {"five-hour", "seven-day", "extra-extra_usage"}},
      {"Z.ai's extra window in the floating box",
       ProviderKind::z_ai,
       &zai,
       nullptr,
       {"five-hour", "seven-day", "extra-monthly-search"}},
      {"Google's Claude and GPT hidden",
       ProviderKind::google,
       &google,
       [](settings::Settings& s) { s.google_hide_claude_gpt_usage = true; },
       {"seven-day"}},
  };
  // Each case starts from default Settings, so only its adjust function hides anything.
  for (const auto& c : cases) {
    settings::Settings s;
    if (c.adjust) c.adjust(s);
    const auto rows = widget_rows(s, c.kind, c.usage, english_, kNow);
    EXPECT_EQ(ids_of(rows), c.rows) << c.name;
  }
  // Without usage a row still has its short label and "--" texts, and shown stays empty.
  const auto rows = widget_rows(settings::Settings{}, ProviderKind::anthropic, nullptr, english_, kNow);
  EXPECT_EQ(rows[0].label, "5h");
  EXPECT_EQ(rows[1].label, "7d");
  EXPECT_EQ(rows[0].percent_text, "--");
  EXPECT_EQ(rows[0].remaining_text, "--");
  EXPECT_FALSE(rows[0].shown);
  const auto spark = widget_rows(settings::Settings{}, ProviderKind::openai, &openai, english_, kNow);
  // An extra row is labelled by the window's short label ("Spark5"), not its name ("Spark 5h").
  EXPECT_EQ(spark[2].label, "Spark5");
}

TEST_F(FloatingWidgetTest, ValuesAndColoursFollowTheReversedDisplay) {
  struct Case {
    double utilization;
    bool reversed;
    std::optional<double> shown;
    BarColor color;
    const char* percent;
  };
  // Reversed shows 100 minus utilization: 84.5 gives 15.5, written "16%". The colour follows
  // utilization, not the shown value, so 84.5 reversed stays light red and 59 reversed stays
  // green. The step from green to light red lies between 42.5 and 84.5. NaN gives no value, grey
  // and "--".
  const Case cases[] = {
      {42.5, false, 42.5, kBarGreen, "43%"},
      {84.6, false, 84.6, kBarLightRed, "85%"},
      {100, false, 100, kBarDarkRed, "100%"},
      {84.5, true, 15.5, kBarLightRed, "16%"},
      {59, true, 41, kBarGreen, "41%"},
      {100, true, 0, kBarDarkRed, "0%"},
      {std::numeric_limits<double>::quiet_NaN(), false, std::nullopt, kBarGrey, "--"},
  };
  for (const auto& c : cases) {
    settings::Settings s;
    s.reverse_usage_display = c.reversed;
    tessun::UsageData usage;
    usage.seven_day = tessun::UsageWindow{c.utilization, std::nullopt};
    const auto rows = widget_rows(s, ProviderKind::z_ai, &usage, english_, kNow);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].shown, c.shown) << c.utilization << " " << c.reversed;
    EXPECT_EQ(rows[0].color, c.color) << c.utilization << " " << c.reversed;
    EXPECT_EQ(rows[0].percent_text, c.percent) << c.utilization << " " << c.reversed;
  }
}

TEST_F(FloatingWidgetTest, TheTimeToTheResetReadsAsThePageWritesIt) {
  struct Case {
    std::optional<std::string> resets_at;
    const char* text;
  };
  // Anything up to 60 s ahead, or already past, reads "soon"; 61 s reads "1m". A zero minute part
  // is dropped ("5h"), and minutes are dropped once days show (24h 30m gives "1d"). An unparseable
  // or absent reset reads "--".
  const Case cases[] = {
      {std::nullopt, "--"},    {std::string("not a date"), "--"},
      {at(-5min), "soon"},     {at(60s), "soon"},
      {at(61s), "1m"},         {at(45min), "45m"},
      {at(119min), "1h 59m"},  {at(5h), "5h"},
      {at(24h + 30min), "1d"}, {at(49h), "2d 1h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(widget_remaining_text(c.resets_at, english_, kNow), c.text) << c.resets_at.value_or("none");
  }
}

TEST_F(FloatingWidgetTest, UsageResultsChangeWhatAProfileShowsAsThePagesRowsDid) {
  tessun::UsageData first;
  first.seven_day = tessun::UsageWindow{10, std::nullopt};
  tessun::UsageData second;
  second.seven_day = tessun::UsageWindow{20, std::nullopt};
  using Kind = UsageResult::Kind;
  using Failure = UsageResult::Failure;
  // Every result is for profile "p", the only key a case puts in the map.
  auto result = [](Kind kind, Failure failure, std::optional<tessun::UsageData> usage) {
    UsageResult r;
    r.kind = kind;
    r.failure = failure;
    r.profile_id = "p";
    r.usage = std::move(usage);
    return r;
  };
  struct Case {
    const char* name;
    std::optional<WidgetProfileUsage> before;
    UsageResult result;
    std::optional<WidgetProfileUsage> after;
    bool changed;
  };
  const WidgetProfileUsage fresh{first, false};
  const WidgetProfileUsage dim{first, true};
  // A fresh answer replaces and undims. A recorded earlier-run usage only fills an empty slot,
  // dimmed. A passing failure dims what is there. Keyring and other failures change nothing.
  // Signed out or forgotten removes the entry.
  const Case cases[] = {
      {"an answer shows", std::nullopt, result(Kind::answered, Failure::none, second),
       WidgetProfileUsage{second, false}, true},
      {"an answer ends the dimming", dim, result(Kind::answered, Failure::none, first), fresh, true},
      {"the same answer changes nothing", fresh, result(Kind::answered, Failure::none, first), fresh, false},
      {"an earlier run's usage shows dimmed", std::nullopt, result(Kind::recorded, Failure::none, first), dim, true},
      {"an earlier run's usage never replaces this run's", WidgetProfileUsage{second, false},
       result(Kind::recorded, Failure::none, first), WidgetProfileUsage{second, false}, false},
      {"a passing failure dims the last usage", fresh, result(Kind::failed, Failure::passing, std::nullopt), dim, true},
      {"a passing failure without usage shows nothing", std::nullopt,
       result(Kind::failed, Failure::passing, std::nullopt), std::nullopt, false},
      {"a locked keyring leaves what was shown", fresh, result(Kind::failed, Failure::keyring, std::nullopt), fresh,
       false},
      {"another failure leaves what was shown", fresh, result(Kind::failed, Failure::other, std::nullopt), fresh,
       false},
      {"signed out: empty bars", fresh, result(Kind::failed, Failure::signed_out, std::nullopt), std::nullopt, true},
      {"a sign-in or sign-out forgets", dim, result(Kind::forgotten, Failure::none, std::nullopt), std::nullopt, true},
  };
  // Each case starts from a new map holding only its before value, so no case depends on another.
  for (const auto& c : cases) {
    WidgetUsage usage;
    if (c.before) usage["p"] = *c.before;
    // take_usage_result reports whether the map changed: the same answer twice returns false.
    EXPECT_EQ(take_usage_result(usage, c.result), c.changed) << c.name;
    const auto found = usage.find("p");
    EXPECT_EQ(found == usage.end() ? std::nullopt : std::optional<WidgetProfileUsage>(found->second), c.after)
        << c.name;
  }

  // With LastUsage's third field set, or a passing failure, the usage comes back dimmed. A keyring
  // failure keeps it fresh, and signed_out gives an empty WidgetProfileUsage.
  EXPECT_EQ(widget_usage_of(LastUsage{first, 1, true, std::nullopt, std::nullopt}), dim);
  EXPECT_EQ(widget_usage_of(LastUsage{first, 1, false, Failure::passing, std::nullopt}), dim);
  EXPECT_EQ(widget_usage_of(LastUsage{first, 1, false, Failure::keyring, std::nullopt}), fresh);
  EXPECT_EQ(widget_usage_of(LastUsage{first, 1, false, Failure::signed_out, std::nullopt}), WidgetProfileUsage{});
}

TEST_F(FloatingWidgetTest, TheViewCarriesTheBoxsLookAndTheDimmedProfiles) {
  auto s = pinned({ProviderProfile{"a", ProviderKind::anthropic, std::nullopt},
                   ProviderProfile{"b", ProviderKind::anthropic, std::nullopt}},
                  {"a", "b"});
  s.widget_opacity = 0.3;
  s.widget_usage_bar_width_percent = 60;
  tessun::UsageData usage;
  usage.five_hour = tessun::UsageWindow{50, at(2h + 20min)};
  usage.seven_day = tessun::UsageWindow{70, at(3 * 24h + 5h)};
  const WidgetUsage known = {{"a", WidgetProfileUsage{usage, true}}, {"b", WidgetProfileUsage{usage, false}}};
  const AccountEmails emails = {{"b", "someone@example.com"}};
  // The three trailing flags set are expected back as dark, update_border and show_remaining_time.
  const auto view = floating_widget_view({s, known, emails, english_, kNow, true, true, true});
  EXPECT_DOUBLE_EQ(view.opacity, 0.3);
  // 192 is the width for a bar width of 60 percent, the same pair the next test checks.
  EXPECT_EQ(view.min_width, 192);
  EXPECT_TRUE(view.dark);
  EXPECT_TRUE(view.update_border);
  EXPECT_TRUE(view.show_remaining_time);
  ASSERT_EQ(view.profiles.size(), 2u);
  EXPECT_TRUE(view.profiles[0].dimmed);
  EXPECT_FALSE(view.profiles[1].dimmed);
  // Two Anthropic profiles: "a" has no nickname or e-mail and is numbered 1 of 2, while "b" is
  // named by its e-mail.
  EXPECT_EQ(view.profiles[0].name, "Anthropic 1");
  EXPECT_EQ(view.profiles[1].name, "someone@example.com");
  EXPECT_EQ(view.profiles[1].rows[0].remaining_text, "2h 20m");
  EXPECT_EQ(view.profiles[1].rows[1].remaining_text, "3d 5h");

  // The JSON the box gets uses camelCase keys and the same texts as the view.
  const auto json = nlohmann::json::parse(floating_widget_json(view));
  EXPECT_EQ(json["profiles"][1]["rows"][0]["percent"], "50%");
  EXPECT_EQ(json["profiles"][1]["rows"][0]["remaining"], "2h 20m");
  EXPECT_EQ(json["profiles"][0]["dimmed"], true);
  EXPECT_EQ(json["showRemainingTime"], true);
}

TEST_F(FloatingWidgetTest, SettingsDecideTheBoxWidthPaletteAndWhetherItShows) {
  // The three widths lie on one line: each percent adds 0.95, so 80 gives 192 + 19 = 211.
  EXPECT_EQ(floating_min_width(100), 230);
  EXPECT_EQ(floating_min_width(60), 192);
  EXPECT_EQ(floating_min_width(80), 211);

  // Light and dark modes ignore the second argument; system mode follows it.
  EXPECT_FALSE(widget_dark(settings::ColorMode::light, true));
  EXPECT_TRUE(widget_dark(settings::ColorMode::dark, false));
  EXPECT_TRUE(widget_dark(settings::ColorMode::system, true));
  EXPECT_FALSE(widget_dark(settings::ColorMode::system, false));

  struct Case {
    bool visible;
    settings::WidgetDisplayMode mode;
    bool tray_host;
    bool shown;
  };
  // An invisible widget never shows. In taskbar mode the floating box shows only where there is no
  // tray host.
  const Case cases[] = {
      {true, settings::WidgetDisplayMode::floating, true, true},
      {true, settings::WidgetDisplayMode::floating, false, true},
      {true, settings::WidgetDisplayMode::taskbar, true, false},
      {true, settings::WidgetDisplayMode::taskbar, false, true},
      {false, settings::WidgetDisplayMode::floating, true, false},
      {false, settings::WidgetDisplayMode::taskbar, false, false},
  };
  for (const auto& c : cases) {
    settings::Settings s;
    s.widget_visible = c.visible;
    s.widget_display_mode = c.mode;
    EXPECT_EQ(floating_widget_shown(s, c.tray_host), c.shown) << c.visible << " " << c.tray_host;
  }
}

TEST_F(FloatingWidgetTest, NumberedLabelsShortenBeforeTheirNumber) {
  // Letters before the trailing number are cut one at a time down to one, with an ellipsis before
  // the number. Japanese is cut by character, not by byte. A label with no trailing number, or
  // only a number, gives no shorter forms.
  EXPECT_EQ(shortened_labels("Spark5"),
            (std::vector<std::string>{"Spar\u20265", "Spa\u20265", "Sp\u20265", "S\u20265"}));
  EXPECT_EQ(shortened_labels("Op 45"), (std::vector<std::string>{"O\u202645"}));
  EXPECT_EQ(shortened_labels("\u30b9\u30d1\u30fc\u30af7"),
            (std::vector<std::string>{"\u30b9\u30d1\u30fc\u20267", "\u30b9\u30d1\u20267", "\u30b9\u20267"}));
  EXPECT_TRUE(shortened_labels("Opus").empty());
  EXPECT_TRUE(shortened_labels("5").empty());
}

TEST_F(FloatingWidgetTest, GermanAndJapaneseComeFromThePagesTables) {
  auto served = app::serve_asset(app::embedded_ui_assets(), "/i18n-tables.json");
  ASSERT_TRUE(served) << served.error();
  if (served->path != "/i18n-tables.json") GTEST_SKIP() << "built without the web UI";
  const auto tables = TranslationTables::parse(served->body);
  const settings::Settings none = pinned({}, {});
  const WidgetUsage usage;
  const AccountEmails emails;
  struct Case {
    const char* language;
    const char* empty;
  };
  // The empty text comes from the embedded tables per language, not from the built-in English.
  for (const Case& c :
       {Case{"de", "Hefte ein Profil \u00fcber das Men\u00fc seiner Karte an"},
        Case{"ja", "\u30ab\u30fc\u30c9\u306e\u30e1\u30cb\u30e5\u30fc\u304b\u3089\u30d7\u30ed\u30d5\u30a1\u30a4"
                   "\u30eb\u3092\u56fa\u5b9a\u3057\u3066\u304f\u3060\u3055\u3044"}}) {
    const GlanceTexts texts(tables, c.language);
    EXPECT_EQ(floating_widget_view({none, usage, emails, texts, kNow}).empty_text, c.empty) << c.language;
    // Only checks that a future reset gives a time text in these languages rather than "--".
    EXPECT_NE(widget_remaining_text(at(5h + 20min), texts, kNow), "--") << c.language;
  }
}

}  // namespace
}  // namespace meterlo::glance
