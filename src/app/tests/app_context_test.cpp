#include "app/app_context.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/asset_protocol.h"
#include "meterlo/endpoints.h"

namespace meterlo::app {
namespace {

TEST(AppContextTest, DescribesTheMainWindow) {
  const auto context = build_app_context(embedded_ui_assets());
  EXPECT_EQ(context.product_name, "Meterlo");
  EXPECT_EQ(context.version, "0.6.0");
  EXPECT_TRUE(context.build_identity.starts_with("0.6.0+")) << context.build_identity;
  EXPECT_GT(context.build_identity.size(), std::string("0.6.0+").size());
  EXPECT_EQ(context.identifier, "com.meterlo.so");
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Meterlo");
  EXPECT_EQ(main.width, 610);
  EXPECT_EQ(main.height, 410);
  EXPECT_FALSE(main.x);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.minimizable);
  // The floating widget is drawn by the resident: no web window for it.
  EXPECT_EQ(context.window("widget"), nullptr);
  EXPECT_EQ(context.window("other"), nullptr);
  EXPECT_EQ(context.icon.rgba.size(), 65536u);
  EXPECT_EQ(context.updater.endpoints.at(0).substr(context.updater.endpoints[0].size() - 35),
            "/public-release/Meterlo/latest.json");
  // The feed follows the endpoint settings (a test build's overrides file).
  EXPECT_EQ(context.updater.endpoints,
            std::vector<std::string>{meterlo::endpoints::url(meterlo::endpoints::Endpoint::update_feed,
                                                             "/public-release/Meterlo/latest.json")});
}

TEST(AppContextTest, TheEmbeddedPageIsServed) {
  auto page = serve_asset(embedded_ui_assets(), "/");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_NE(page->body.find("id=\"root\""), std::string::npos);
}

// The native side's notification and tray texts come from the page's own
// translation tables, which the web UI build writes beside the page.
TEST(AppContextTest, TheTranslationTablesAreEmbedded) {
  auto tables = serve_asset(embedded_ui_assets(), "/i18n-tables.json");
  ASSERT_TRUE(tables) << tables.error();
  // Any unknown path answers with the page: a build without the web UI (its stand-in page) has no tables.
  if (tables->path == "/index.html") GTEST_SKIP() << "built without the web UI";
  EXPECT_EQ(tables->path, "/i18n-tables.json");
  EXPECT_EQ(tables->mime, "application/json");
  const auto json = nlohmann::json::parse(tables->body);
  // The pages' languages in the order they match a code against them, and their fallback.
  EXPECT_EQ(json["languages"], nlohmann::json({"ko", "en", "ja", "zh-CN", "zh-TW", "es", "de", "fr"}));
  EXPECT_EQ(json["fallbackLanguage"], "ko");
  for (const char* language : {"ko", "en", "ja", "zh-CN", "zh-TW", "es", "de", "fr"}) {
    ASSERT_TRUE(json["tables"].contains(language)) << language;
    EXPECT_TRUE(json["tables"][language].contains("notifications.thresholdTitle")) << language;
    EXPECT_TRUE(json["tables"][language].contains("tray.tooltipWindow")) << language;
  }
  EXPECT_EQ(json["tables"]["en"]["notifications.resetTitle"], "{{profile}}: {{window}} has reset");
}

TEST(AppContextTest, ShellCommandsAreCheckedAgainstTheAllowList) {
  EXPECT_EQ(shell_allow_list_size(), 114u);
  const struct {
    const char* label;
    const char* command;
    bool allowed;
  } cases[] = {
      {"widget", "plugin:window|start_dragging", true},
      {"main", "plugin:window|start_dragging", true},
      {"widget", "plugin:window|set_title", false},
      {"main", "plugin:window|hide", false},
      {"main", "plugin:opener|open_url", true},
      {"main", "plugin:process|restart", true},
      {"main", "plugin:updater|check", true},
      {"main", "plugin:os|platform", false},
      {"Main", "plugin:window|close", false},
      {"other", "plugin:window|close", false},
      {"main", "window|close", false},
      {"main", "plugin:window", false},
      {"main", "plugin:window|CLOSE", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_shell_command_allowed(c.label, c.command), c.allowed) << c.label << " " << c.command;
  }
}

}  // namespace
}  // namespace meterlo::app
