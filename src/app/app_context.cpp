#include "app/app_context.h"

#include "app/app_context_config.h"
#include "app/app_icon.h"
#include "app/build_id.h"
#include "meterlo/endpoints.h"

namespace meterlo::app {

const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

const char* app_version() { return kAppVersion; }

std::string version_line(const std::string& program) {
  return program + " " + kAppVersion + " (build " + kBuildId + ")";
}

AppContext build_app_context(const EmbeddedAssets& assets) {
  AppContext context;
  context.product_name = "Meterlo";
  context.version = kAppVersion;
  context.build_identity = std::string(kAppVersion) + "+" + kBuildId;
  context.identifier = "com.meterlo.so";
  context.authors = "Vornak";
  context.description = "Monitor your LLM usage limit with a desktop app";

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Meterlo";
  main.width = 610;
  main.height = 410;
  main.decorations = false;
  main.resizable = false;
  main.maximizable = false;
  // The floating widget is the resident's own window: the windows process
  // holds the main window only (and what its page opens).
  context.windows.push_back(main);

  context.assets = &assets;
  // Through the endpoint settings, so a test build can point it at a fake feed.
  context.updater.endpoints.push_back(
      endpoints::url(endpoints::Endpoint::update_feed, "/public-release/Meterlo/latest.json"));
  context.updater.pubkey = kUpdaterPubkey;
  context.icon.rgba = draw_app_icon(WindowIcon::kSize);
  return context;
}

}  // namespace meterlo::app
