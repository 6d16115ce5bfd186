// The floating widget as drawn: its size and layout at the settings' bar
// width, its colours in both palettes at the settings' opacity, the
// see-through corners, dimmed rows and the update border, read back from
// image surfaces (not compared pixel for pixel with the page).
//
// With METERLO_WIDGET_SCREENSHOTS naming a folder, the cases are also
// written there as PNG files over a desktop-coloured backdrop (the ones in
// docs/screenshots come from here).
#include "resident/floating_widget_painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/asset_protocol.h"
#include "app/embedded_assets.h"
#include "iso_time.h"

namespace meterlo::shell {
namespace {

using namespace std::chrono_literals;
using settings::ProviderProfile;
using tessun::ProviderKind;

// Fixed clock for every view built here, so reset times and the texts derived from them stay the
// same on every run; `at` offsets are measured from it.
const auto kNow = std::chrono::system_clock::time_point(1'797'400'000s);  // 2026-12-16T05:46:40Z

struct Pixel {
  // When alpha is zero, `Picture::at` returns before un-premultiplying, so all four channels read
  // 0.
  int r = 0, g = 0, b = 0, a = 0;  // straight, 0..255
};

// An ARGB surface with the widget drawn at its origin.
class Picture {
 public:
  // Cairo creates image surfaces cleared to fully transparent, so any pixel the painter leaves
  // untouched reads with alpha 0. The corner checks depend on this.
  Picture(int width, int height) : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)) {}
  ~Picture() { cairo_surface_destroy(surface_); }
  // Copying is deleted so the surface is destroyed exactly once, by the destructor.
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  cairo_surface_t* surface() const { return surface_; }

  // Reads one pixel and converts Cairo's premultiplied storage back to straight components.
  // Coordinates are truncated toward zero, so (12.7, 3.2) reads pixel (12, 3). Both coordinates
  // must lie inside the surface.
  Pixel at(double x, double y) const {
    // Flushing makes pending drawing reach the image memory before the bytes are read.
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    std::uint32_t word = 0;
    // CAIRO_FORMAT_ARGB32 stores each pixel as one native-endian 32-bit word: alpha in the top
    // byte, then red, green and blue. Copying the whole word therefore avoids any dependence on
    // byte order.
    std::memcpy(&word, data + static_cast<int>(y) * stride + static_cast<int>(x) * 4, sizeof word);
    Pixel p;
    p.a = static_cast<int>(word >> 24);
    if (p.a == 0) return p;
    // Divides by alpha, rounding to nearest. At alpha 77 (opacity 0.3), a stored red of 8 reads
    // back as (8*255+38)/77 = 26, not 28. This rounding loss is why comparisons allow some slack.
    auto straight = [&](int shift) { return static_cast<int>((((word >> shift) & 0xFF) * 255 + p.a / 2) / p.a); };
    p.r = straight(16);
    p.g = straight(8);
    p.b = straight(0);
    return p;
  }

 private:
  cairo_surface_t* surface_;
};

// Every channel, alpha included, must be within `slack`. The default of 6 absorbs the
// un-premultiplying loss shown above as well as antialiased edges.
bool near(const Pixel& p, int r, int g, int b, int a, int slack = 6) {
  return std::abs(p.r - r) <= slack && std::abs(p.g - g) <= slack && std::abs(p.b - b) <= slack &&
         std::abs(p.a - a) <= slack;
}

// Formats a pixel for failure messages only.
std::string describe(const Pixel& p) {
  return "rgba(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," +
         std::to_string(p.a) + ")";
}

// Produces an ISO UTC timestamp `from_now` after the fixed clock. For example, at(3 * 24h + 5h) is
// a reset 3 days 5 hours ahead, which the time view shows as "3d 5h".
std::string at(std::chrono::system_clock::duration from_now) {
  return testing::iso_utc(std::chrono::time_point_cast<std::chrono::system_clock::duration>(kNow + from_now));
}

// A missing `five_hour` leaves that window unset, so the profile has only the seven-day bar. The
// "one bar" layout case relies on this. The five-hour window resets 2h 20min after the fixed
// clock; the seven-day window resets 3 days 5 hours after it.
tessun::UsageData usage_of(std::optional<double> five_hour, double seven_day) {
  tessun::UsageData usage;
  if (five_hour) usage.five_hour = tessun::UsageWindow{*five_hour, at(2h + 20min)};
  usage.seven_day = tessun::UsageWindow{seven_day, at(3 * 24h + 5h)};
  return usage;
}

// Loads the page's translation tables from the embedded assets. If the asset is not served, or is
// answered under another path, it returns default-constructed tables.
glance::TranslationTables page_tables() {
  auto served = app::serve_asset(app::embedded_ui_assets(), "/i18n-tables.json");
  if (!served || served->path != "/i18n-tables.json") return {};
  return glance::TranslationTables::parse(served->body);
}

// One scene: settings, the usage they show, and what the window adds.
struct Scene {
  settings::Settings settings;
  // Keyed by profile id; a pinned profile with no entry here has no usage to show.
  glance::WidgetUsage usage;
  // Shows the time left until each reset instead of the percentage.
  bool time_view = false;
  bool dark = false;
  // Asks the painter for the update border.
  bool update = false;
};

// A single z_ai-1 profile with no nickname, pinned in English. Its usage is not marked last-known;
// the dimmed case flips that flag.
Scene one_profile(std::optional<double> five_hour = 42, double seven_day = 85) {
  Scene scene;
  scene.settings.provider_profiles = {ProviderProfile{"z_ai-1", ProviderKind::z_ai, std::nullopt}};
  scene.settings.widget_provider_ids = {"z_ai-1"};
  scene.settings.language = "en";
  scene.usage["z_ai-1"] = glance::WidgetProfileUsage{usage_of(five_hour, seven_day), false};
  return scene;
}

// GoogleTest builds a fresh fixture for each test, so the tables and icons load once per test. The
// painter is shared by every draw within a test. Members initialise in declaration order: tables,
// icons, painter.
class FloatingWidgetPainterTest : public ::testing::Test {
 protected:
  // Builds the view model the painter consumes. It uses the scene's language for texts and passes
  // no account emails.
  glance::FloatingWidgetView view_of(const Scene& scene) {
    const glance::GlanceTexts texts(tables_, scene.settings.language);
    const glance::AccountEmails emails;
    return glance::floating_widget_view(
        {scene.settings, scene.usage, emails, texts, kNow, scene.time_view, scene.dark, scene.update});
  }

  // Draws the scene; `check` reads the picture and its layout.
  void draw(const Scene& scene, const std::function<void(const Picture&, const WidgetGeometry&)>& check,
            const WidgetPaintState& state = {}) {
    // Layout runs first because its geometry sizes the surface, so the picture is exactly as large
    // as the box.
    const auto view = view_of(scene);
    const WidgetGeometry geometry = painter_.layout(view);
    Picture picture(geometry.width, geometry.height);
    cairo_t* cr = cairo_create(picture.surface());
    painter_.paint(cr, view, geometry, icons_, state);
    // The context is released before `check` runs; `Picture::at` flushes the surface itself.
    cairo_destroy(cr);
    check(picture, geometry);
  }

  // Shared by every `view_of` call; the texts borrow these tables per language.
  glance::TranslationTables tables_ = page_tables();
  ProviderIcons icons_ = ProviderIcons::load();
  FloatingWidgetPainter painter_;
};

TEST_F(FloatingWidgetPainterTest, TheBoxTakesThePagesSizes) {
  struct Case {
    const char* name;
    Scene scene;
    int width;
    int height;
    std::vector<double> row_heights;
  };
  Scene narrow = one_profile();
  narrow.settings.widget_usage_bar_width_percent = 60;
  Scene weekly = one_profile(std::nullopt, 10);
  Scene empty = one_profile();
  empty.settings.widget_provider_ids.clear();
  Scene two = one_profile();
  two.settings.provider_profiles.push_back(ProviderProfile{"openai-2", ProviderKind::openai, std::nullopt});
  two.settings.widget_provider_ids.push_back("openai-2");
  auto spark = usage_of(30, 40);
  spark.extra_windows = {{"codex-five-hour-window", "Spark 5h", std::string("Spark"), 12, at(1h)}};
  two.usage["openai-2"] = glance::WidgetProfileUsage{spark, false};
  // Width or height 0 means the value is computed and checked inside the lambda. A row height of 0
  // leaves that row's height unchecked.
  const Case cases[] = {
      {"two bars at 100 %", one_profile(), 230, 64, {62}},
      {"two bars at 60 %", narrow, 192, 64, {62}},
      {"one bar", weekly, 230, 44, {42}},
      {"no profile", empty, 230, 64, {}},
      // 62 for two bars; three lines need more than 62. "Spark5" needs more
      // than the 32 px label column: the box widens by as much (width 0).
      {"two profiles, one with an extra window", two, 0, 0, {62, 0}},
  };
  // Set by the first case that has rows, the 100 % case. The narrow case does not overwrite it
  // because it is already non-zero. The extra-window case, which comes later, compares its bar
  // against this length, so case order matters.
  double bar_length = 0;
  for (const auto& c : cases) {
    draw(c.scene, [&](const Picture&, const WidgetGeometry& g) {
      if (c.width != 0) {
        EXPECT_EQ(g.width, c.width) << c.name;
      } else {
        // The second profile's third line, after its five-hour and seven-day lines, is the extra
        // window. The expected label differs from the short label the usage carries.
        const auto& spark_line = g.rows.at(1).lines.at(2);
        EXPECT_EQ(spark_line.label_text, "Spark5");
        EXPECT_GT(spark_line.label.width, 32) << c.name;
        // The box widens by exactly the label's overflow. For example, a 45 px label makes the box
        // 230 + 45 - 32 = 243 px wide.
        EXPECT_EQ(g.width, 230 + spark_line.label.width - 32) << c.name;
        // The bars keep the length the bar width gives them.
        EXPECT_DOUBLE_EQ(spark_line.track.width, bar_length) << c.name;
      }
      if (bar_length == 0 && !g.rows.empty()) bar_length = g.rows[0].lines.at(0).track.width;
      if (c.height != 0) {
        EXPECT_EQ(g.height, c.height) << c.name;
      }
      ASSERT_EQ(g.rows.size(), c.row_heights.size()) << c.name;
      // The box has a 1 px edge, so the first group starts at y = 1. Tracing "two bars": y 1,
      // height 62, bottom 63, box height 64. Tracing "one bar": 1 + 42 + 1 = 44.
      double bottom = 1;
      for (std::size_t i = 0; i < g.rows.size(); ++i) {
        if (c.row_heights[i] != 0) {
          EXPECT_EQ(g.rows[i].row.height, c.row_heights[i]) << c.name << " row " << i;
        }
        // Rows follow each other with a 1 px line between them.
        EXPECT_EQ(g.rows[i].row.y, bottom + (i > 0 ? 1 : 0)) << c.name;
        bottom = g.rows[i].row.y + g.rows[i].row.height;
      }
      if (!g.rows.empty()) {
        // Box height is the last group's bottom plus the 1 px edge. The "no profile" case skips
        // this and keeps its fixed 64.
        EXPECT_EQ(g.height, bottom + 1) << c.name;
      }
      // Every bar ends at the same place, and every trailing text is as wide.
      std::optional<double> track_end, trailing_width;
      for (const auto& row : g.rows) {
        for (const auto& line : row.lines) {
          if (!track_end) track_end = line.track.x + line.track.width;
          if (!trailing_width) trailing_width = line.trailing.width;
          EXPECT_DOUBLE_EQ(line.track.x + line.track.width, *track_end) << c.name;
          EXPECT_DOUBLE_EQ(line.trailing.width, *trailing_width) << c.name;
          EXPECT_EQ(line.track.height, 8) << c.name;
          // The trailing text must end at least 14.5 px inside the right edge. At 230 px wide,
          // that is at or before 215.5.
          EXPECT_LE(line.trailing.x + line.trailing.width, g.width - 1 - 8 - 6 + 0.5) << c.name;
        }
      }
    });
  }
}

TEST_F(FloatingWidgetPainterTest, ColoursFollowThePaletteOpacityAndShares) {
  struct Case {
    const char* name;
    bool dark;
    double opacity;
    Pixel background;
  };
  // Opacity 0.3 scales only the background alpha: 0.3 * 255 = 76.5, rounded to 77. The fills below
  // are still expected at alpha 255 at either opacity.
  const Case cases[] = {
      {"light, opaque", false, 1.0, {255, 248, 239, 255}},
      {"light, 0.3", false, 0.3, {255, 248, 239, 77}},
      {"dark, opaque", true, 1.0, {28, 25, 23, 255}},
      {"dark, 0.3", true, 0.3, {28, 25, 23, 77}},
  };
  for (const auto& c : cases) {
    Scene scene = one_profile(42, 85);
    scene.dark = c.dark;
    scene.settings.widget_opacity = c.opacity;
    draw(scene, [&](const Picture& picture, const WidgetGeometry& g) {
      // The corners outside the rounded outline stay clear.
      EXPECT_EQ(picture.at(0, 0).a, 0) << c.name;
      EXPECT_EQ(picture.at(g.width - 1, g.height - 1).a, 0) << c.name;
      // Plain background between the row's edge and its icon.
      const auto& row = g.rows.at(0);
      // 3 px in from the group's top-left corner, before the icon begins.
      const Pixel bg = picture.at(row.row.x + 3, row.row.y + 3);
      EXPECT_TRUE(near(bg, c.background.r, c.background.g, c.background.b, c.background.a))
          << c.name << " " << describe(bg);
      // The five-hour bar is 42 % green, the seven-day one 85 % light red.
      const auto& five = row.lines.at(0);
      // 20 % along the track lies inside the 42 % fill. Four pixels down is the middle of the 8 px
      // track.
      const Pixel green = picture.at(five.track.x + five.track.width * 0.2, five.track.y + 4);
      EXPECT_TRUE(near(green, 0x22, 0xC5, 0x5E, 255)) << c.name << " " << describe(green);
      // 80 % along the track lies past the 42 % fill. At least one channel must differ from the
      // fill colour by more than 30.
      const Pixel rest = picture.at(five.track.x + five.track.width * 0.8, five.track.y + 5);
      EXPECT_FALSE(near(rest, 0x22, 0xC5, 0x5E, 255, 30)) << c.name << " " << describe(rest);
      const auto& seven = row.lines.at(1);
      // The fill length is the share times the track length. With a 150 px track, that is 127.5
      // px.
      EXPECT_NEAR(seven.fill_width, seven.track.width * 0.85, 0.01) << c.name;
      // 80 % lies inside the 85 % fill.
      const Pixel red = picture.at(seven.track.x + seven.track.width * 0.8, seven.track.y + 4);
      EXPECT_TRUE(near(red, 0xEF, 0x44, 0x44, 255)) << c.name << " " << describe(red);
    });
  }
}

TEST_F(FloatingWidgetPainterTest, ReversedAndDimmedRowsAndTheTimeView) {
  Scene reversed = one_profile(42, 85);
  reversed.settings.reverse_usage_display = true;
  // Reversed display shows what is left: 100 - 42 = 58 and 100 - 85 = 15. The colour still follows
  // the usage, not the remainder.
  draw(reversed, [](const Picture& picture, const WidgetGeometry& g) {
    // 58 % left: green; 15 % left: light red, over less of the track.
    const auto& five = g.rows.at(0).lines.at(0);
    EXPECT_NEAR(five.fill_width, five.track.width * 0.58, 0.01);
    const auto& seven = g.rows.at(0).lines.at(1);
    EXPECT_NEAR(seven.fill_width, seven.track.width * 0.15, 0.01);
    // Sampling a quarter into the short fill, plus 2 px, stays inside it. With a 150 px track the
    // fill is 22.5 px, so the sample lands about 7.6 px in.
    const Pixel red = picture.at(seven.track.x + 2 + seven.fill_width / 4, seven.track.y + 4);
    EXPECT_TRUE(near(red, 0xEF, 0x44, 0x44, 255)) << describe(red);
  });

  Scene dimmed = one_profile(42, 85);
  // Marks the profile's figures as last known; the painter then draws its row faded.
  dimmed.usage["z_ai-1"].last_known = true;
  draw(dimmed, [](const Picture& picture, const WidgetGeometry& g) {
    // The green fill shows through at 55 % over the box's background.
    const auto& five = g.rows.at(0).lines.at(0);
    const Pixel faded = picture.at(five.track.x + five.track.width * 0.2, five.track.y + 4);
    // The faded fill must differ from full green by more than 12 in some channel, yet still read
    // greener than red.
    EXPECT_FALSE(near(faded, 0x22, 0xC5, 0x5E, 255, 12)) << describe(faded);
    EXPECT_GT(faded.g, faded.r);
  });

  Scene percent = one_profile(42, 85);
  Scene times = percent;
  times.time_view = true;
  double percent_width = 0;
  // Measured in the percent view first, so the time view can be compared against it. All trailing
  // texts in a box share one width.
  draw(percent, [&](const Picture&, const WidgetGeometry& g) { percent_width = g.rows[0].lines[0].trailing.width; });
  draw(times, [&](const Picture&, const WidgetGeometry& g) {
    // "3d 5h" is wider than "85%": the bars give way to it.
    EXPECT_GT(g.rows[0].lines[0].trailing.width, percent_width);
  });
}

TEST_F(FloatingWidgetPainterTest, TheUpdateBorderLinesTheEdgeAndItsLightRuns) {
  Scene plain = one_profile();
  Scene update = one_profile();
  update.update = true;
  // Both boxes are fully opaque so their edge pixels compare without alpha differences.
  update.settings.widget_opacity = 1.0;
  plain.settings.widget_opacity = 1.0;
  Pixel edge_plain, edge_still;
  // The middle of the top row, on the box's edge line, with the default paint state.
  draw(plain, [&](const Picture& picture, const WidgetGeometry& g) { edge_plain = picture.at(g.width / 2, 0); });
  draw(update, [&](const Picture& picture, const WidgetGeometry& g) { edge_still = picture.at(g.width / 2, 0); });
  // With the border, blue minus red at the edge must exceed the plain box's value by more than 40.
  EXPECT_GT(edge_still.b - edge_still.r, edge_plain.b - edge_plain.r + 40) << describe(edge_still);
  // Half a second into a run the light's head has left the top-left corner
  // along the top edge: somewhere on the top row is a strong blue pixel.
  draw(
      update,
      [&](const Picture& picture, const WidgetGeometry& g) {
        // Scans the whole second row for the largest blue-over-red excess, wherever the light's
        // head happens to be.
        int strongest = 0;
        for (int x = 0; x < g.width; ++x) {
          const Pixel p = picture.at(x, 1);
          strongest = std::max(strongest, p.b - p.r);
        }
        EXPECT_GT(strongest, 150);
      },
      WidgetPaintState{0.5});
  // A run lasts longer than 2.2 s, so the 0.5 s sample here and the 0.9 s screenshot both fall
  // within one run.
  EXPECT_GT(update_light_run_seconds(), 2.2);
}

TEST_F(FloatingWidgetPainterTest, ProviderIconsComeFromThePagesArtwork) {
  for (const auto kind : {ProviderKind::anthropic, ProviderKind::openai, ProviderKind::google, ProviderKind::z_ai}) {
    // Every one of the four kinds must have a loaded icon.
    EXPECT_NE(icons_.icon(kind), nullptr) << tessun::json_name(kind);
  }
  // Z.ai's dark logo on the light box, white on the dark one.
  for (const bool dark : {false, true}) {
    Scene scene = one_profile();
    scene.dark = dark;
    scene.settings.widget_opacity = 1.0;
    draw(scene, [&](const Picture& picture, const WidgetGeometry& g) {
      const auto& icon = g.rows.at(0).icon;
      int darkest = 255, lightest = 0;
      for (double y = icon.y; y < icon.y + icon.height; ++y) {
        for (double x = icon.x; x < icon.x + icon.width; ++x) {
          const Pixel p = picture.at(x, y);
          darkest = std::min(darkest, p.r);
          lightest = std::max(lightest, p.r);
        }
      }
      if (dark) {
        EXPECT_GT(lightest, 200);
      } else {
        EXPECT_LT(darkest, 60);
      }
    });
  }
}

// Every provider's windows with the names the program gives them, as the
// provider clients send them.
tessun::UsageData all_windows(ProviderKind kind) {
  // Every kind keeps the base 42 % and 85 % windows and adds its own extras. The "extra_usage"
  // window carries no reset time.
  tessun::UsageData usage = usage_of(42, 85);
  switch (kind) {
    case ProviderKind::openai:
      usage.extra_windows = {{"codex-bengalfox-five-hour-window", "Spark 5h", std::string("Spark5"), 12, at(1h)},
                             {"codex-bengalfox-seven-day-window", "Spark 7d", std::string("Spark7"), 30, at(50h)}};
      break;
    case ProviderKind::anthropic:
      usage.extra_windows = {{"seven_day_opus", "Opus weekly", std::string("Opus 7d"), 40, at(50h)},
                             {"seven_day_sonnet", "Sonnet weekly", std::string("Sonnet 7d"), 96, at(50h)},
                             {"extra_usage", "Extra usage", std::string("Extra"), 24.68, std::nullopt}};
      break;
    case ProviderKind::google:
      usage.extra_windows = {{"claude-gpt-five-hour-window", "C&G 5H", std::string("C&G5"), 20, at(1h)},
                             {"claude-gpt-seven-day-window", "C&G 7D", std::string("C&G7"), 55, at(50h)}};
      break;
    case ProviderKind::z_ai:
      usage.extra_windows = {{"web-searches-monthly", "Web Searches", std::string("Search"), 64, at(300h)}};
      break;
  }
  return usage;
}

// Pins `profiles` with every window of theirs at `language`.
Scene pinned_with_all_windows(std::vector<ProviderProfile> profiles, const std::string& language) {
  Scene scene;
  scene.settings.language = language;
  scene.settings.provider_profiles = std::move(profiles);
  for (const auto& profile : scene.settings.provider_profiles) {
    scene.settings.widget_provider_ids.push_back(profile.id);
    scene.usage[profile.id] = glance::WidgetProfileUsage{all_windows(profile.kind), false};
  }
  return scene;
}

// Shared by both per-language tests: eight languages.
const char* const kLanguages[] = {"en", "de", "es", "fr", "ja", "ko", "zh-CN", "zh-TW"};

TEST_F(FloatingWidgetPainterTest, EveryWindowLabelShowsWholeInEveryLanguage) {
  // The labels the testers found cut in a 32 px column ("S…5", "Se…", "Su…").
  struct Reported {
    const char* language;
    ProviderKind kind;
    std::string row;
    const char* label;
  };
  // Row ids in the view are the window id with an "extra-" prefix; "seven-day" is the base weekly
  // row. The expected labels come from the translation tables, for example "Suche" in German for
  // the window whose short label is "Search".
  const Reported reported[] = {
      {"en", ProviderKind::openai, "extra-codex-bengalfox-five-hour-window", "Spark5"},
      {"en", ProviderKind::openai, "extra-codex-bengalfox-seven-day-window", "Spark7"},
      {"en", ProviderKind::z_ai, "extra-web-searches-monthly", "Search"},
      {"de", ProviderKind::z_ai, "extra-web-searches-monthly", "Suche"},
      {"fr", ProviderKind::z_ai, "extra-web-searches-monthly", "Recherche"},
      {"de", ProviderKind::anthropic, "extra-seven_day_sonnet", "Sonnet 7 T"},
      {"es", ProviderKind::anthropic, "extra-extra_usage", "Adicional"},
      {"ja", ProviderKind::anthropic, "seven-day", "7日"},
  };
  // Eight languages times two views gives sixteen layouts, each with four profiles in one box.
  for (const char* language : kLanguages) {
    for (const bool time_view : {false, true}) {
      // Every provider in one box, every window shown: each label whole.
      Scene scene = pinned_with_all_windows({ProviderProfile{"anthropic-1", ProviderKind::anthropic, std::nullopt},
                                             ProviderProfile{"openai-2", ProviderKind::openai, std::nullopt},
                                             ProviderProfile{"google-3", ProviderKind::google, std::nullopt},
                                             ProviderProfile{"z_ai-4", ProviderKind::z_ai, std::nullopt}},
                                            language);
      scene.time_view = time_view;
      const auto view = view_of(scene);
      const WidgetGeometry g = painter_.layout(view);
      ASSERT_EQ(g.rows.size(), 4u) << language;
      for (const auto& row : g.rows) {
        // `row.profile` indexes the view's profiles. The lines map one to one, in order, onto that
        // profile's rows.
        const auto& profile = view.profiles.at(row.profile);
        ASSERT_EQ(row.lines.size(), profile.rows.size()) << language << " " << profile.id;
        for (std::size_t i = 0; i < row.lines.size(); ++i) {
          const auto& line = row.lines[i];
          const auto& data = profile.rows[i];
          SCOPED_TRACE(std::string(language) + " " + profile.id + " " + data.id + " \"" + data.label + "\"");
          EXPECT_EQ(line.label_text, data.label);
          EXPECT_FALSE(line.label_cut);
          // The label column ends before the bar starts.
          EXPECT_LT(line.label.x + line.label.width, line.track.x);
          EXPECT_GT(line.track.width, 40);
        }
        for (const auto& c : reported) {
          if (c.language != std::string(language) || c.kind != profile.kind) continue;
          const auto found = std::find_if(profile.rows.begin(), profile.rows.end(),
                                          [&](const glance::WidgetRow& r) { return r.id == c.row; });
          ASSERT_NE(found, profile.rows.end()) << c.language << " " << c.row;
          EXPECT_EQ(found->label, c.label) << c.language << " " << c.row;
          // The row's index in `profile.rows` selects the matching line. This is valid because the
          // counts were asserted equal above.
          EXPECT_EQ(row.lines.at(found - profile.rows.begin()).label_text, c.label) << c.language << " " << c.row;
        }
      }
    }
  }
}

TEST_F(FloatingWidgetPainterTest, EveryProfileIsNamedAsItsCardNamesIt) {
  struct Case {
    const char* name;
    std::vector<ProviderProfile> profiles;
    std::vector<std::string> names;
  };
  // Profiles without a nickname are numbered per kind in pinned order, so the third profile is
  // "OpenAI 2" because another kind sits between the two. A nickname is shown exactly as set,
  // including "&" and "<".
  const Case cases[] = {
      {"three Z.ai profiles",
       {ProviderProfile{"z_ai-1797427017475", ProviderKind::z_ai, std::nullopt},
        ProviderProfile{"z_ai-1797427017476", ProviderKind::z_ai, std::nullopt},
        ProviderProfile{"z_ai-1797427017477", ProviderKind::z_ai, std::nullopt}},
       {"Z.ai 1", "Z.ai 2", "Z.ai 3"}},
      {"two OpenAI profiles with their Spark windows, and a nickname",
       {ProviderProfile{"openai-1", ProviderKind::openai, std::nullopt},
        ProviderProfile{"anthropic-2", ProviderKind::anthropic, std::string("R&D <ops>")},
        ProviderProfile{"openai-3", ProviderKind::openai, std::nullopt}},
       {"OpenAI 1", "R&D <ops>", "OpenAI 2"}},
      {"a long nickname",
       {ProviderProfile{"google-1", ProviderKind::google, std::string(60, 'W')}},
       {std::string(60, 'W')}},
  };
  for (const char* language : kLanguages) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(language) + " " + c.name);
      Scene scene = pinned_with_all_windows(c.profiles, language);
      scene.settings.widget_opacity = 1.0;
      draw(scene, [&](const Picture& picture, const WidgetGeometry& g) {
        ASSERT_EQ(g.rows.size(), c.names.size());
        // The view is rebuilt inside the check so each group's `profile` index can be resolved to
        // its name.
        const auto view = view_of(scene);
        for (std::size_t i = 0; i < g.rows.size(); ++i) {
          const auto& row = g.rows[i];
          EXPECT_EQ(view.profiles.at(row.profile).name, c.names[i]);
          // The name's line lies above the bars, inside the group and the box.
          EXPECT_GE(row.name.y, row.row.y);
          EXPECT_LE(row.name.y + row.name.height, row.lines.at(0).label.y);
          EXPECT_LE(row.name.x + row.name.width, g.width - 1);
          EXPECT_GT(row.name.width, 100);
          // Its text is drawn there: dark pixels on the light box.
          int darkest = 255;
          // Only the name's first 40 px, or less for a shorter name, is scanned for a dark pixel.
          // `dark` stays false, so the box is light.
          for (double y = row.name.y; y < row.name.y + row.name.height; ++y) {
            for (double x = row.name.x; x < row.name.x + std::min(40.0, row.name.width); ++x) {
              darkest = std::min(darkest, picture.at(x, y).r);
            }
          }
          EXPECT_LT(darkest, 120) << c.names[i];
        }
      });
    }
  }
}

TEST_F(FloatingWidgetPainterTest, TheBoxStaysInsideItsRoom) {
  // Twenty pinned profiles with two windows each, the most used last.
  Scene twenty;
  twenty.settings.language = "en";
  for (int i = 0; i < 20; ++i) {
    const std::string id = "z_ai-" + std::to_string(i);
    twenty.settings.provider_profiles.push_back(ProviderProfile{id, ProviderKind::z_ai, std::nullopt});
    twenty.settings.widget_provider_ids.push_back(id);
    // Usage grows with i, so the last profile is the most used and the first is the least.
    twenty.usage[id] = glance::WidgetProfileUsage{usage_of(i * 5, i * 4), false};
  }
  struct Case {
    const char* name;
    WidgetRoom room;
    // How many profiles must be left out; 0 leaves the count unchecked.
    std::size_t folded;
    int columns;  // 0: not checked
  };
  const Case cases[] = {
      {"1920 x 1080 less a panel and the margins", {1900, 1020}, 0, 2},
      {"1366 x 768", {1346, 708}, 0, 0},
      {"a narrow, low monitor: the least used fold", {500, 600}, 0, 0},
      {"no room at all: the most used shows with the count", {50, 20}, 19, 1},
  };
  const auto view = view_of(twenty);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WidgetGeometry g = painter_.layout(view, c.room);
    if (c.columns != 0) {
      EXPECT_EQ(g.columns, c.columns);
    }
    // Below 230 by 100 the box is not held to the room; the 50 by 20 case still lays out one
    // group.
    if (c.room.width >= 230 && c.room.height >= 100) {
      EXPECT_LE(g.width, c.room.width);
      EXPECT_LE(g.height, c.room.height);
    }
    // Every profile is either shown or folded, never both and never dropped.
    EXPECT_EQ(g.rows.size() + g.folded, view.profiles.size());
    if (c.folded != 0) {
      EXPECT_EQ(g.folded, c.folded);
    }
    // Cases whose name mentions folding must leave at least one profile out.
    if (std::string(c.name).find("fold") != std::string::npos) {
      EXPECT_GT(g.folded, 0u);
    }
    if (g.folded > 0) {
      // The line says how many are left out, and the ones shown are the most used.
      EXPECT_EQ(g.more_text, "+" + std::to_string(g.folded) + " more");
      EXPECT_GE(g.more.y, g.rows.back().row.y + g.rows.back().row.height);
      EXPECT_LE(g.more.y + g.more.height, g.height - 1);
      // Folding drops the least used first, which come first in pinned order. With 19 folded, only
      // profile 19 is shown.
      for (const auto& row : g.rows) EXPECT_GE(row.profile, g.folded);
    } else {
      EXPECT_TRUE(g.more_text.empty());
    }
    // Every group lies whole inside the box, none over another.
    for (std::size_t i = 0; i < g.rows.size(); ++i) {
      const auto& a = g.rows[i].row;
      EXPECT_GE(a.x, 1);
      EXPECT_GE(a.y, 1);
      EXPECT_LE(a.x + a.width, g.width - 1);
      EXPECT_LE(a.y + a.height, g.height - 1);
      for (std::size_t j = i + 1; j < g.rows.size(); ++j) {
        const auto& b = g.rows[j].row;
        // Two rectangles are apart when one ends at or before the other starts on either axis;
        // touching edges count as apart.
        const bool apart =
            a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
        EXPECT_TRUE(apart) << i << " and " << j;
      }
    }
  }
  // Unbounded, the twenty stand in one column, as high as the tester found.
  const WidgetGeometry tall = painter_.layout(view);
  EXPECT_EQ(tall.columns, 1);
  EXPECT_GT(tall.height, 1080);
}

// The screenshots the docs keep: each case over a desktop-blue backdrop.
TEST_F(FloatingWidgetPainterTest, Screenshots) {
  const char* folder = std::getenv("METERLO_WIDGET_SCREENSHOTS");
  // Skips unless the variable names a non-empty path; the folder is created if it does not exist.
  if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "METERLO_WIDGET_SCREENSHOTS names no folder";
  std::filesystem::create_directories(folder);
  auto shoot = [&](const std::string& name, const Scene& scene, const WidgetPaintState& state = {},
                   const WidgetRoom& room = {}) {
    const auto view = view_of(scene);
    const WidgetGeometry g = painter_.layout(view, room);
    constexpr int kMargin = 16;
    cairo_surface_t* out =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (g.width + 2 * kMargin) * 2, (g.height + 2 * kMargin) * 2);
    cairo_t* cr = cairo_create(out);
    cairo_scale(cr, 2, 2);  // as on a screen scaled by two: sharp in the docs
    cairo_set_source_rgb(cr, 0x3a / 255.0, 0x6e / 255.0, 0xa5 / 255.0);
    // The backdrop is painted before translating, so it fills the whole image and shows through
    // the clear corners and any reduced opacity.
    cairo_paint(cr);
    cairo_translate(cr, kMargin, kMargin);
    painter_.paint(cr, view, g, icons_, state);
    cairo_destroy(cr);
    const auto path = std::filesystem::path(folder) / ("floating-widget-" + name + ".png");
    EXPECT_EQ(cairo_surface_write_to_png(out, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
    cairo_surface_destroy(out);
  };
  Scene light = one_profile(42, 85);
  light.settings.widget_opacity = 1.0;
  shoot("light", light);
  Scene dark = light;
  dark.dark = true;
  shoot("dark", dark);
  Scene faint = one_profile(42, 85);
  faint.settings.widget_opacity = 0.3;
  shoot("opacity-0.3", faint);
  Scene faint_dark = faint;
  faint_dark.dark = true;
  shoot("dark-opacity-0.3", faint_dark);
  Scene narrow = light;
  narrow.settings.widget_usage_bar_width_percent = 60;
  shoot("bar-width-60", narrow);
  shoot("bar-width-100", light);
  Scene reversed = light;
  reversed.settings.reverse_usage_display = true;
  shoot("reversed", reversed);
  Scene dimmed = light;
  dimmed.usage["z_ai-1"].last_known = true;
  shoot("dimmed", dimmed);
  Scene times = light;
  times.time_view = true;
  shoot("time-view", times);
  Scene two = light;
  two.settings.provider_profiles.push_back(ProviderProfile{"openai-2", ProviderKind::openai, std::nullopt});
  two.settings.provider_profiles.push_back(ProviderProfile{"anthropic-3", ProviderKind::anthropic, std::nullopt});
  // This replaces the pinned list, so z_ai-1 is no longer shown; only the two new profiles are
  // pinned.
  two.settings.widget_provider_ids = {"openai-2", "anthropic-3"};
  auto spark = usage_of(30, 64);
  spark.extra_windows = {{"codex-bengalfox-five-hour-window", "Spark 5h", std::string("Spark5"), 12, at(1h)}};
  two.usage["openai-2"] = glance::WidgetProfileUsage{spark, false};
  two.usage["anthropic-3"] = glance::WidgetProfileUsage{usage_of(97, 100), false};
  shoot("two-profiles-extra-window", two);
  Scene german = two;
  german.settings.language = "de";
  german.time_view = true;
  shoot("german", german);
  Scene japanese = two;
  japanese.settings.language = "ja";
  japanese.time_view = true;
  shoot("japanese", japanese);
  Scene signed_out = light;
  // With no usage entries, the pinned profile has no figures to show.
  signed_out.usage.clear();
  shoot("signed-out", signed_out);
  Scene empty = light;
  empty.settings.widget_provider_ids.clear();
  shoot("empty", empty);
  // Two profiles of one provider, each under its own name.
  Scene same_provider = pinned_with_all_windows({ProviderProfile{"openai-1", ProviderKind::openai, std::nullopt},
                                                 ProviderProfile{"openai-2", ProviderKind::openai, std::nullopt}},
                                                "en");
  same_provider.settings.widget_opacity = 1.0;
  // Gives the second profile figures that differ from the first's 42 % and 85 %.
  same_provider.usage["openai-2"] = glance::WidgetProfileUsage{usage_of(8, 27), false};
  shoot("two-profiles-one-provider-light", same_provider);
  same_provider.dark = true;
  shoot("two-profiles-one-provider-dark", same_provider);
  Scene twenty = light;
  twenty.settings.provider_profiles.clear();
  twenty.settings.widget_provider_ids.clear();
  for (int i = 0; i < 20; ++i) {
    const std::string id = "z_ai-" + std::to_string(i);
    twenty.settings.provider_profiles.push_back(ProviderProfile{id, ProviderKind::z_ai, std::nullopt});
    twenty.settings.widget_provider_ids.push_back(id);
    // Multiplying and reducing modulo 100 spreads the shares between 0 and 99 without any ordering
    // by index.
    twenty.usage[id] = glance::WidgetProfileUsage{usage_of((i * 37) % 100, (i * 53) % 100), false};
  }
  shoot("twenty-profiles-1080p", twenty, {}, WidgetRoom{1900, 1020});
  shoot("twenty-profiles-folded", twenty, {}, WidgetRoom{600, 500});
  Scene update = light;
  update.update = true;
  shoot("update-border", update);
  // 0.9 s into a run catches the light partway along the edge.
  shoot("update-border-light", update, WidgetPaintState{0.9});
}

}  // namespace
}  // namespace meterlo::shell
