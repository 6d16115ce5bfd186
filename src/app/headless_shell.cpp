/*
 * Answers the ShellServices calls without a desktop: window operations change an in-memory map of
 * HeadlessWindow records, events go to the sink, and monitors come from a test override, a JSON
 * file named in a test build, or one default 1920x1080 screen. Most operations first consult
 * failures_, so a test can make a named call fail before it touches any state. model_mutex_ guards
 * the windows, the failures and both overrides, while sink_mutex_ only keeps sink calls one at a
 * time. Methods that need both monitors and a window load the monitors first, because
 * load_monitors locks model_mutex_ itself and the mutex is not recursive.
 */
#include "app/headless_shell.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "meterlo/endpoints.h"
#include "meterlo/strict_json.h"

namespace meterlo::app {
namespace {

// The monitor answered when there is neither a test override nor a monitors file; its position
// keeps the default origin (0, 0).
ShellMonitor default_monitor() {
  ShellMonitor m;
  m.name = "headless";
  m.width = 1920;
  m.height = 1080;
  m.scale_factor = 1.0;
  return m;
}

// The windows as the program creates them.
HeadlessWindow initial_main_window() {
  // Through HeadlessWindow's defaults it starts hidden, unfocused, not minimized and at (0, 0).
  HeadlessWindow w;
  w.width = 610;
  w.height = 410;
  return w;
}

// Differs from main only in being always on top and placed at (100, 100); it too starts hidden.
HeadlessWindow initial_widget_window() {
  HeadlessWindow w;
  w.always_on_top = true;
  w.x = 100;
  w.y = 100;
  w.width = 230;
  w.height = 62;
  return w;
}

// Error text for any window operation whose label is not in windows_, e.g. "no window labelled
// other".
std::string no_window(std::string_view label) {
  return "no window labelled " + std::string(label);
}

// One logical length in physical pixels, kept inside the unsigned range.
std::uint32_t physical_length(double logical, double scale) {
  // Rounds to the nearest pixel: 230 logical at scale 1.25 is 287.5, which std::round makes 288.
  const double physical = std::round(logical * scale);
  // Written as !(physical > 0) so that NaN, zero and negative products all give 0 instead of
  // reaching the cast.
  if (!(physical > 0)) return 0;
  // Products at or above the largest uint32 clamp to it, because casting an out-of-range double to
  // an integer is undefined.
  if (physical >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(physical);
}

// The monitors file a test build names, or nullptr.
const char* monitors_file() {
  // Outside a test build the variable is never read, so those builds only ever use the default
  // monitor or a test override.
  const char* path = meterlo::endpoints::is_test_build() ? std::getenv("METERLO_MONITORS_FILE") : nullptr;
  // An empty value counts the same as an unset one.
  return path == nullptr || *path == '\0' ? nullptr : path;
}

}  // namespace

// An empty program path makes the autostart entry use desktop::program_users_start(); both windows
// are seeded here, so window operations work before any test hook runs.
HeadlessShell::HeadlessShell(EventSink sink, std::filesystem::path program)
    : sink_(std::move(sink)),
      auto_start_("meterlo", "Meterlo", program.empty() ? desktop::program_users_start() : std::move(program)),
      windows_{{"main", initial_main_window()}, {"widget", initial_widget_window()}} {
  // Filling in an empty sink here lets emit call sink_ without checking it; the default prints one
  // line per event and flushes it so it appears at once.
  if (!sink_) {
    sink_ = [](std::string_view event, std::string_view payload) {
      std::fprintf(stderr, "event %.*s %.*s\n", static_cast<int>(event.size()), event.data(),
                   static_cast<int>(payload.size()), payload.data());
      std::fflush(stderr);
    };
  }
}

meterlo::Result<HeadlessShell::MonitorList, std::string> HeadlessShell::load_monitors() const {
  {
    // The override is copied out and the lock released before any file is read, so slow file
    // reading never blocks window operations.
    std::lock_guard<std::mutex> guard(model_mutex_);
    if (monitors_override_) return *monitors_override_;
  }
  MonitorList list;
  const char* path = monitors_file();
  // Without a file the answer is one default monitor, marked as the primary one.
  if (path == nullptr) {
    list.all.push_back(default_monitor());
    list.primary = 0;
    return list;
  }
  // The file is read again on every call, so a test may rewrite it between calls.
  std::ifstream in(path, std::ios::binary);
  if (!in) return meterlo::fail(std::string("cannot read the monitors file ") + path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file holds MonitorInfo records as the page sees them; number 1 is the primary one.
  auto read = meterlo::json::read_strict<MonitorList>(text, [](const meterlo::json::Node& root) {
    MonitorList l;
    // An element for which expect_object() is false adds no monitor.
    root.for_each_element([&](const meterlo::json::Node& m) {
      if (!m.expect_object()) return;
      ShellMonitor monitor;
      monitor.name = m.member("name").as_optional_string();
      monitor.x = static_cast<std::int32_t>(m.required("x").as_i64());
      monitor.y = static_cast<std::int32_t>(m.required("y").as_i64());
      monitor.width = static_cast<std::uint32_t>(m.required("width").as_u64());
      monitor.height = static_cast<std::uint32_t>(m.required("height").as_u64());
      // A missing scaleFactor counts as 1.0.
      monitor.scale_factor = m.member("scaleFactor").as_optional_f64().value_or(1.0);
      // l.all.size() before the push_back is the index this monitor is about to take, so the third
      // element gives primary 2; with no entry numbered 1 primary stays empty, and with several
      // the last one wins.
      if (m.member("number").as_optional_u64() == 1u) l.primary = l.all.size();
      l.all.push_back(std::move(monitor));
    });
    return l;
  });
  // A parse failure becomes an error text that starts with "invalid monitors file: ".
  if (!read) return meterlo::fail("invalid monitors file: " + read.error().to_string());
  return std::move(read).value();
}

meterlo::Result<std::vector<ShellMonitor>, std::string> HeadlessShell::monitors() {
  // The injected failure is taken, and counted, before any loading, so it hides any file error.
  if (auto failure = injected_failure("monitors")) return meterlo::fail(std::move(*failure));
  auto list = load_monitors();
  if (!list) return meterlo::fail(list.error());
  return std::move(list->all);
}

meterlo::Result<std::optional<ShellMonitor>, std::string> HeadlessShell::primary_monitor() {
  if (auto failure = injected_failure("primary_monitor")) return meterlo::fail(std::move(*failure));
  auto list = load_monitors();
  if (!list) return meterlo::fail(list.error());
  // A list with no entry marked primary yields success with an empty optional, not an error.
  if (!list->primary) return std::optional<ShellMonitor>();
  return std::optional<ShellMonitor>(list->all[*list->primary]);
}

bool HeadlessShell::knows_monitors() {
  std::lock_guard<std::mutex> guard(model_mutex_);
  // Never consults failures_; the default monitor alone counts as not knowing the monitors.
  return monitors_override_.has_value() || monitors_file() != nullptr;
}

meterlo::Result<void, std::string> HeadlessShell::emit(std::string_view event, std::string_view payload_json) {
  if (auto failure = injected_failure("emit")) return meterlo::fail(std::move(*failure));
  // The sink runs with sink_mutex_ held, so it must not call emit itself; model_mutex_ is not
  // held, so a slow sink does not hold up window operations.
  std::lock_guard<std::mutex> guard(sink_mutex_);
  sink_(event, payload_json);
  return {};
}

meterlo::Result<void, std::string> HeadlessShell::open(std::string_view path_or_url) {
  // Goes straight to the desktop opener, with no injected failure and no modelled state.
  return desktop::open_with_default_program(path_or_url);
}

meterlo::Result<bool, std::string> HeadlessShell::is_auto_start_enabled() { return auto_start_.is_enabled(); }

meterlo::Result<void, std::string> HeadlessShell::set_auto_start(bool enabled) {
  return auto_start_.set_enabled(enabled);
}

meterlo::Result<SystemColorMode, std::string> HeadlessShell::system_color_mode() {
  // When the portal reports no scheme this is an error; there is no fallback mode.
  if (auto mode = desktop::portal_color_scheme()) return *mode;
  return meterlo::fail(std::string("the desktop reports no colour scheme"));
}

std::filesystem::path HeadlessShell::home_dir() {
  {
    std::lock_guard<std::mutex> guard(model_mutex_);
    // The override path is copied while the lock is held.
    if (home_override_) return *home_override_;
  }
  return desktop::user_home_dir();
}

std::optional<std::string> HeadlessShell::injected_failure(std::string_view operation) {
  std::lock_guard<std::mutex> guard(model_mutex_);
  return take_failure_locked(operation);
}

std::optional<std::string> HeadlessShell::take_failure_locked(std::string_view operation) {
  auto it = failures_.find(operation);
  if (it == failures_.end()) return std::nullopt;
  std::string error = it->second.error;
  // remaining counts down once per failing call: with times 2, two calls fail and the entry is
  // erased when the second reaches zero; without remaining the entry stays until fail_operation
  // clears it.
  if (it->second.remaining && --*it->second.remaining <= 0) failures_.erase(it);
  return error;
}

meterlo::Result<void, std::string> HeadlessShell::with_window(std::string_view operation, std::string_view label,
                                                              const std::function<void(HeadlessWindow&)>& use) {
  std::lock_guard<std::mutex> guard(model_mutex_);
  // The failure is counted even when the label is unknown, and a failing call leaves every window
  // as it was.
  if (auto failure = take_failure_locked(operation)) return meterlo::fail(std::move(*failure));
  auto it = windows_.find(label);
  if (it == windows_.end()) return meterlo::fail(no_window(label));
  // use runs with model_mutex_ held, so it must not call back into this shell.
  use(it->second);
  return {};
}

bool HeadlessShell::has_window(std::string_view label) {
  std::lock_guard<std::mutex> guard(model_mutex_);
  return windows_.find(label) != windows_.end();
}

meterlo::Result<void, std::string> HeadlessShell::show_window(std::string_view label) {
  // Showing neither gives the window focus nor clears minimized.
  return with_window("show_window", label, [](HeadlessWindow& w) { w.visible = true; });
}

meterlo::Result<void, std::string> HeadlessShell::hide_window(std::string_view label) {
  return with_window("hide_window", label, [](HeadlessWindow& w) {
    w.visible = false;
    // A hidden window cannot keep the focus, so hiding clears it too.
    w.focused = false;
  });
}

meterlo::Result<bool, std::string> HeadlessShell::is_window_minimized(std::string_view label) {
  bool minimized = false;
  // The flag is copied out inside the lambda, while the lock is still held.
  auto read = with_window("is_window_minimized", label, [&](HeadlessWindow& w) { minimized = w.minimized; });
  if (!read) return meterlo::fail(std::move(read).error());
  return minimized;
}

meterlo::Result<void, std::string> HeadlessShell::unminimize_window(std::string_view label) {
  return with_window("unminimize_window", label, [](HeadlessWindow& w) { w.minimized = false; });
}

meterlo::Result<void, std::string> HeadlessShell::focus_window(std::string_view label) {
  // Written out here and not through with_window because it must change every window, not just the
  // target.
  std::lock_guard<std::mutex> guard(model_mutex_);
  if (auto failure = take_failure_locked("focus_window")) return meterlo::fail(std::move(*failure));
  auto target = windows_.find(label);
  if (target == windows_.end()) return meterlo::fail(no_window(label));
  // One window holds the keyboard focus at a time.
  for (auto& [name, w] : windows_) w.focused = false;
  target->second.focused = true;
  return {};
}

meterlo::Result<void, std::string> HeadlessShell::set_window_position(std::string_view label, double x, double y) {
  return with_window("set_window_position", label, [&](HeadlessWindow& w) {
    // Values are stored as given, in logical pixels, with no clamping to any monitor.
    w.x = x;
    w.y = y;
  });
}

meterlo::Result<void, std::string> HeadlessShell::set_window_size(std::string_view label, double width, double height) {
  return with_window("set_window_size", label, [&](HeadlessWindow& w) {
    w.width = width;
    w.height = height;
  });
}

meterlo::Result<void, std::string> HeadlessShell::set_window_always_on_top(std::string_view label, bool value) {
  return with_window("set_window_always_on_top", label, [&](HeadlessWindow& w) { w.always_on_top = value; });
}

meterlo::Result<PhysicalSize, std::string> HeadlessShell::window_outer_size(std::string_view label) {
  double scale = 1.0;
  // Monitors are loaded before with_window takes model_mutex_, since load_monitors locks it too; a
  // load error, an empty list, or a non-finite or non-positive scale all leave the scale at 1, and
  // the first monitor is used, not the primary one.
  if (auto list = load_monitors(); list && !list->all.empty() && std::isfinite(list->all.front().scale_factor) &&
                                   list->all.front().scale_factor > 0) {
    scale = list->all.front().scale_factor;
  }
  PhysicalSize size;
  auto read = with_window("window_outer_size", label, [&](HeadlessWindow& w) {
    // E.g. the widget's 230x62 at scale 1.5 becomes 345x93.
    size.width = physical_length(w.width, scale);
    size.height = physical_length(w.height, scale);
  });
  if (!read) return meterlo::fail(std::move(read).error());
  return size;
}

void HeadlessShell::set_monitors(std::vector<ShellMonitor> all, std::optional<std::size_t> primary) {
  std::lock_guard<std::mutex> guard(model_mutex_);
  // From now on load_monitors answers this list and no longer reads the monitors file.
  monitors_override_ = MonitorList{std::move(all), primary};
}

std::optional<HeadlessWindow> HeadlessShell::window(std::string_view label) const {
  std::lock_guard<std::mutex> guard(model_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  // Returns a copy, so later changes to the model do not show in it.
  return it->second;
}

void HeadlessShell::put_window(std::string label, HeadlessWindow window) {
  std::lock_guard<std::mutex> guard(model_mutex_);
  // For an existing label the whole record is replaced, focus included.
  windows_.insert_or_assign(std::move(label), window);
}

void HeadlessShell::remove_window(std::string_view label) {
  std::lock_guard<std::mutex> guard(model_mutex_);
  // Removing an unknown label does nothing.
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void HeadlessShell::fail_operation(std::string operation, std::string error, std::optional<int> times) {
  std::lock_guard<std::mutex> guard(model_mutex_);
  // An empty error or a count of zero or less clears any failure set for the operation instead of
  // storing one.
  if (error.empty() || (times && *times <= 0)) {
    if (auto it = failures_.find(operation); it != failures_.end()) failures_.erase(it);
    return;
  }
  // A later call replaces an earlier failure and its remaining count for the same operation.
  failures_.insert_or_assign(std::move(operation), InjectedFailure{std::move(error), times});
}

void HeadlessShell::set_home_dir(std::optional<std::filesystem::path> home) {
  std::lock_guard<std::mutex> guard(model_mutex_);
  // nullopt clears the override, so home_dir asks the desktop again.
  home_override_ = std::move(home);
}

}  // namespace meterlo::app
