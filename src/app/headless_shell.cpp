#include "app/headless_shell.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "meterlo/endpoints.h"
#include "meterlo/strict_json.h"

namespace meterlo::app {
namespace {

ShellMonitor default_monitor() {
  ShellMonitor m;
  m.name = "headless";
  m.width = 1920;
  m.height = 1080;
  m.scale_factor = 1.0;
  return m;
}

}  // namespace

HeadlessShell::HeadlessShell(EventSink sink)
    : sink_(std::move(sink)), auto_start_("meterlo", "Meterlo", current_executable()) {
  if (!sink_) {
    sink_ = [](std::string_view event, std::string_view payload) {
      std::fprintf(stderr, "event %.*s %.*s\n", static_cast<int>(event.size()), event.data(),
                   static_cast<int>(payload.size()), payload.data());
      std::fflush(stderr);
    };
  }
}

meterlo::Result<HeadlessShell::MonitorList, std::string> HeadlessShell::load_monitors() const {
  MonitorList list;
  const char* path = meterlo::endpoints::is_test_build() ? std::getenv("METERLO_MONITORS_FILE") : nullptr;
  if (path == nullptr || *path == '\0') {
    list.all.push_back(default_monitor());
    list.primary = 0;
    return list;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return meterlo::fail(std::string("cannot read the monitors file ") + path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file holds MonitorInfo records as the page sees them; number 1 is the primary one.
  auto read = meterlo::json::read_strict<MonitorList>(text, [](const meterlo::json::Node& root) {
    MonitorList l;
    root.for_each_element([&](const meterlo::json::Node& m) {
      if (!m.expect_object()) return;
      ShellMonitor monitor;
      monitor.name = m.member("name").as_optional_string();
      monitor.x = static_cast<std::int32_t>(m.required("x").as_i64());
      monitor.y = static_cast<std::int32_t>(m.required("y").as_i64());
      monitor.width = static_cast<std::uint32_t>(m.required("width").as_u64());
      monitor.height = static_cast<std::uint32_t>(m.required("height").as_u64());
      monitor.scale_factor = m.member("scaleFactor").as_optional_f64().value_or(1.0);
      if (m.member("number").as_optional_u64() == 1u) l.primary = l.all.size();
      l.all.push_back(std::move(monitor));
    });
    return l;
  });
  if (!read) return meterlo::fail("invalid monitors file: " + read.error().to_string());
  return std::move(read).value();
}

meterlo::Result<std::vector<ShellMonitor>, std::string> HeadlessShell::monitors() {
  auto list = load_monitors();
  if (!list) return meterlo::fail(list.error());
  return std::move(list->all);
}

meterlo::Result<std::optional<ShellMonitor>, std::string> HeadlessShell::primary_monitor() {
  auto list = load_monitors();
  if (!list) return meterlo::fail(list.error());
  if (!list->primary) return std::optional<ShellMonitor>();
  return std::optional<ShellMonitor>(list->all[*list->primary]);
}

meterlo::Result<void, std::string> HeadlessShell::emit(std::string_view event, std::string_view payload_json) {
  std::lock_guard<std::mutex> guard(sink_mutex_);
  sink_(event, payload_json);
  return {};
}

meterlo::Result<void, std::string> HeadlessShell::open(std::string_view path_or_url) {
  return open_with_default_program(path_or_url);
}

meterlo::Result<bool, std::string> HeadlessShell::is_auto_start_enabled() { return auto_start_.is_enabled(); }

meterlo::Result<void, std::string> HeadlessShell::set_auto_start(bool enabled) {
  return auto_start_.set_enabled(enabled);
}

meterlo::Result<SystemColorMode, std::string> HeadlessShell::system_color_mode() {
  if (auto mode = portal_color_scheme()) return *mode;
  return meterlo::fail(std::string("the desktop reports no colour scheme"));
}

std::filesystem::path HeadlessShell::home_dir() { return user_home_dir(); }

}  // namespace meterlo::app
