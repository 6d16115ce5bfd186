#include "widget/taskbar_widget_host.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "logger_setup/log.h"
#include "meterlo/json_writer.h"
#include "trelmon/click_classifier.h"
#include "trelmon/taskbar_discovery.h"
#include "trelmon/taskbar_embedder.h"
#include "widget/monitor.h"

namespace meterlo::widget {
namespace {

constexpr std::string_view kWidgetWindow = "widget";
constexpr std::string_view kFadeHideThread = "meterlo-taskbar-widget-fade-hide";
constexpr std::string_view kMouseHookThread = "meterlo-taskbar-widget-mouse-hook";

meterlo::Result<trelmon::Rect, std::string> window_rect(trelmon::TaskbarWindowSystem& windows,
                                                        trelmon::WindowHandle window) {
  if (auto rect = windows.window_rect(window)) return *rect;
  return meterlo::fail(std::string("GetWindowRect failed"));
}

// Events are best effort: a window that cannot be reached misses one.
void emit(app::ShellServices& shell, std::string_view event, std::string_view payload) {
  (void)shell.emit(event, payload);
}

std::string visibility_payload(bool visible) {
  std::string payload;
  {
    meterlo::json::ObjectWriter object(payload);
    object.boolean("visible", visible);
  }
  return payload;
}

}  // namespace

bool operator==(const TaskbarAttachParams& a, const TaskbarAttachParams& b) {
  return a.width == b.width && a.monitor_name == b.monitor_name;
}

TaskbarPlacement placement_of(const trelmon::TaskbarLayout& layout) {
  return TaskbarPlacement{layout.x, layout.y, layout.width, layout.height, layout.scale, layout.fits};
}

std::string taskbar_placement_json(const TaskbarPlacement& placement) {
  std::string out;
  {
    meterlo::json::ObjectWriter object(out);
    object.key("x") += std::to_string(placement.x);
    object.key("y") += std::to_string(placement.y);
    object.key("width") += std::to_string(placement.width);
    object.key("height") += std::to_string(placement.height);
    object.number("scaleFactor", placement.scale_factor);
    object.boolean("isValid", placement.is_valid);
  }
  return out;
}

struct TaskbarWidgetHost::Core : std::enable_shared_from_this<Core> {
  // The embedded widget; present from the first successful attach until a
  // detach or an attach with other parameters.
  struct HostState {
    app::ShellServices* shell = nullptr;  // where events go
    std::unique_ptr<trelmon::TaskbarEmbedder> embedder;
    TaskbarAttachParams params;
    // Declared after the embedder, so dropping the host unregisters the
    // listener before the window is given back.
    std::optional<trelmon::LayoutListenerGuard> layout_guard;
    trelmon::WindowHandle widget_window = trelmon::kNoWindow;
    std::uint64_t generation = 0;  // +1 on every visibility change
    std::optional<bool> visible;   // undecided at first, so the first decision takes effect
  };

  struct MouseHookState {
    std::uint32_t hook_thread_id = 0;  // 0: no hook runs
    app::ShellServices* shell = nullptr;
    std::optional<trelmon::Rect> hit_rect;  // screen pixels
    // The last left and right releases inside.
    trelmon::ClickHistory clicks;
  };

  // The hook thread's first message: its run id or why it has none.
  struct FirstHookMessage {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<meterlo::Result<std::uint32_t, std::string>> message;
    bool closed = false;
  };

  explicit Core(TaskbarWidgetPlatform p) : platform(std::move(p)) {}

  meterlo::Result<TaskbarPlacement, std::string> attach(app::ShellServices& shell, double width,
                                                        const std::optional<std::string>& monitor_id);
  meterlo::Result<void, std::string> detach(app::ShellServices& shell);
  bool superseded(std::uint64_t request) const { return attach_requests.load() != request; }
  void apply_layout(HostState& host, const trelmon::TaskbarLayout& layout);
  bool set_host_visible(HostState& host, bool visible);
  void fade_hide_thread(std::uint64_t generation);
  void on_taskbar_layout_changed(std::uint32_t event);
  meterlo::Result<void, std::string> update_hit_rect(trelmon::WindowHandle widget_window, bool visible);
  meterlo::Result<void, std::string> start_mouse_hook(trelmon::WindowHandle widget_window, app::ShellServices& shell,
                                                      bool fits);
  void stop_mouse_hook();
  trelmon::HookVerdict mouse_hook_proc(const trelmon::ButtonMessage& message);
  bool hit_test_widget(trelmon::Point point);

  const TaskbarWidgetPlatform platform;
  // Every attach and every detach moves it on; an attach whose number is no
  // longer the counter's has been overtaken.
  std::atomic<std::uint64_t> attach_requests{0};

  mutable std::mutex host_mutex;
  std::unique_ptr<HostState> host;

  mutable std::mutex hook_mutex;
  MouseHookState hook;
};

meterlo::Result<TaskbarPlacement, std::string> TaskbarWidgetHost::Core::attach(
    app::ShellServices& shell, double width, const std::optional<std::string>& monitor_id) {
  const std::uint64_t request = attach_requests.fetch_add(1) + 1;
  if (!shell.has_window(kWidgetWindow)) return meterlo::fail(std::string("Widget window not found"));
  auto widget_window = platform.native_windows->window_handle(shell, kWidgetWindow);
  if (!widget_window) return meterlo::fail(std::move(widget_window).error());
  auto monitor = find_widget_monitor(shell, monitor_id);
  if (!monitor) return meterlo::fail(std::move(monitor).error());
  if (superseded(request)) return superseded_placement();
  TaskbarAttachParams params{width, monitor->name};

  // Without a taskbar nothing below can succeed: leave the window as it is.
  if (!trelmon::find_taskbar_window(*platform.windows, params.monitor_name)) {
    return meterlo::fail(trelmon::TaskbarEmbedderError::taskbar_not_found().to_string());
  }
  if (auto step = shell.set_window_always_on_top(kWidgetWindow, false); !step) return meterlo::fail(step.error());
  if (auto step = platform.native_windows->set_skip_taskbar(shell, kWidgetWindow, true); !step) {
    return meterlo::fail(step.error());
  }
  if (auto step = shell.show_window(kWidgetWindow); !step) return meterlo::fail(step.error());

  trelmon::TaskbarLayout layout;
  {
    std::lock_guard<std::mutex> lock(host_mutex);
    if (superseded(request)) return superseded_placement();
    if (host && !(host->params == params)) {
      if (auto detached = host->embedder->detach(); !detached) return meterlo::fail(detached.error().to_string());
      host.reset();
    }
    if (!host) {
      auto embedder =
          std::make_unique<trelmon::TaskbarEmbedder>(platform.windows, params.monitor_name, width, *widget_window);
      // A failed attach drops the embedder, which undoes a half-done embedding.
      if (auto attached = embedder->attach(); !attached) return meterlo::fail(attached.error().to_string());
      host = std::make_unique<HostState>();
      host->shell = &shell;
      host->embedder = std::move(embedder);
      host->params = params;
      host->widget_window = *widget_window;
    }
    // After a fresh embedding this is the second layout: the embedder laid
    // the window out once itself.
    auto refreshed = host->embedder->refresh_layout();
    if (!refreshed) return meterlo::fail(refreshed.error().to_string());
    layout = *refreshed;
    apply_layout(*host, layout);
    if (!host->layout_guard) {
      auto guard = platform.layout_watcher->start_layout_watcher(host->params.monitor_name,
                                                                 [weak = weak_from_this()](std::uint32_t event) {
                                                                   if (const auto core = weak.lock())
                                                                     core->on_taskbar_layout_changed(event);
                                                                 });
      if (guard) {
        host->layout_guard.emplace(std::move(*guard));
      } else {
        // The next attach tries again.
        METERLO_LOG_WARN("attach", "Failed to install taskbar widget layout event hook(error: {})",
                         guard.error().to_string());
      }
    }
  }
  if (auto hooked = start_mouse_hook(*widget_window, shell, layout.fits); !hooked) {
    METERLO_LOG_WARN("attach", "Failed to install taskbar widget mouse hook(error: {})", hooked.error());
  }
  return placement_of(layout);
}

void TaskbarWidgetHost::Core::apply_layout(HostState& host_state, const trelmon::TaskbarLayout& layout) {
  const bool changed = set_host_visible(host_state, layout.fits);
  // A layout may move the widget while it stays visible: the hook must
  // test clicks against where it is now, not where it was.
  if (!changed && host_state.visible == true) (void)update_hit_rect(host_state.widget_window, true);
}

bool TaskbarWidgetHost::Core::set_host_visible(HostState& host_state, bool visible) {
  if (host_state.visible == visible) return false;
  ++host_state.generation;
  host_state.visible = visible;
  if (visible) {
    platform.windows->show_window(host_state.embedder->hosted_window(), true);
    (void)update_hit_rect(host_state.widget_window, true);
    emit(*host_state.shell, kTaskbarVisibilityEvent, visibility_payload(true));
    return true;
  }
  (void)update_hit_rect(host_state.widget_window, false);
  emit(*host_state.shell, kTaskbarVisibilityEvent, visibility_payload(false));
  // The page fades its content out first; without the thread the window
  // stays, empty, until the next change.
  (void)platform.clock->start_thread(
      std::string(kFadeHideThread),
      [self = shared_from_this(), generation = host_state.generation] { self->fade_hide_thread(generation); });
  return true;
}

void TaskbarWidgetHost::Core::fade_hide_thread(std::uint64_t generation) {
  if (!platform.clock->sleep_for(kFadeHideDelay)) return;
  std::lock_guard<std::mutex> lock(host_mutex);
  // Any visibility change since then has cancelled this hide.
  if (host && host->generation == generation && host->visible == false) {
    platform.windows->show_window(host->embedder->hosted_window(), false);
  }
}

void TaskbarWidgetHost::Core::on_taskbar_layout_changed(std::uint32_t) {
  std::lock_guard<std::mutex> lock(host_mutex);
  if (!host) return;
  // A failed refresh leaves everything as it is until the next event.
  if (auto layout = host->embedder->refresh_layout()) apply_layout(*host, *layout);
}

meterlo::Result<void, std::string> TaskbarWidgetHost::Core::update_hit_rect(trelmon::WindowHandle widget_window,
                                                                            bool visible) {
  std::optional<trelmon::Rect> rect;
  if (visible) {
    auto read = window_rect(*platform.windows, widget_window);
    if (!read) return meterlo::fail(std::move(read).error());
    rect = *read;
  }
  std::lock_guard<std::mutex> lock(hook_mutex);
  hook.hit_rect = rect;
  return {};
}

meterlo::Result<void, std::string> TaskbarWidgetHost::Core::start_mouse_hook(trelmon::WindowHandle widget_window,
                                                                             app::ShellServices& shell, bool fits) {
  std::optional<trelmon::Rect> rect;
  if (fits) {
    auto read = window_rect(*platform.windows, widget_window);
    if (!read) return meterlo::fail(std::move(read).error());
    rect = *read;
  }
  std::lock_guard<std::mutex> lock(hook_mutex);
  hook.shell = &shell;
  hook.hit_rect = rect;
  hook.clicks.last_right.reset();  // the last left release stays
  if (hook.hook_thread_id != 0) return {};

  auto first = std::make_shared<FirstHookMessage>();
  auto started = platform.clock->start_thread(
      std::string(kMouseHookThread), [clicks = platform.clicks, weak = weak_from_this(), first] {
        clicks->run(
            [&first](meterlo::Result<std::uint32_t, std::string> message) {
              std::lock_guard<std::mutex> reporting(first->mutex);
              if (!first->message) first->message = std::move(message);
              first->arrived.notify_all();
            },
            [&weak](const trelmon::ButtonMessage& message) {
              const auto core = weak.lock();
              return core ? core->mouse_hook_proc(message) : trelmon::HookVerdict::pass;
            });
        std::lock_guard<std::mutex> ending(first->mutex);
        first->closed = true;
        first->arrived.notify_all();
      });
  if (!started) return meterlo::fail(std::move(started).error());
  // The hook thread takes no lock before its first message, so this wait
  // under the hook-state lock ends; a click meanwhile waits for the lock.
  std::unique_lock<std::mutex> wait(first->mutex);
  first->arrived.wait(wait, [&] { return first->message.has_value() || first->closed; });
  if (!first->message) return meterlo::fail(std::string("receiving on a closed channel"));
  if (!*first->message) return meterlo::fail(std::move(*first->message).error());
  hook.hook_thread_id = **first->message;
  return {};
}

void TaskbarWidgetHost::Core::stop_mouse_hook() {
  std::uint32_t thread_id = 0;
  {
    std::lock_guard<std::mutex> lock(hook_mutex);
    thread_id = std::exchange(hook.hook_thread_id, 0);
    hook.shell = nullptr;
    hook.hit_rect.reset();
    hook.clicks = {};
  }
  if (thread_id != 0) platform.clicks->stop(thread_id);
}

bool TaskbarWidgetHost::Core::hit_test_widget(trelmon::Point point) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  return hook.hit_rect && hook.hit_rect->contains(point);
}

trelmon::HookVerdict TaskbarWidgetHost::Core::mouse_hook_proc(const trelmon::ButtonMessage& message) {
  using trelmon::HookVerdict;
  // Halves of a click that fall inside never reach the taskbar or the
  // widget window; the other half passes as usual.
  if (!hit_test_widget(message.point)) return HookVerdict::pass;
  if (!message.released) return HookVerdict::swallow;

  const trelmon::Clock::TimePoint now = platform.clock->now();
  // The double-click box is the system's setting now, read outside the lock.
  const trelmon::DoubleClickBox box =
      message.button == trelmon::MouseButton::left ? platform.clicks->double_click_box() : trelmon::DoubleClickBox{};
  app::ShellServices* shell = nullptr;
  std::string_view event;
  {
    std::lock_guard<std::mutex> lock(hook_mutex);
    switch (trelmon::classify_release(hook.clicks, message.button, message.point, now, box)) {
      case trelmon::WidgetClick::double_click:
        event = kOpenMainWindowEvent;
        break;
      case trelmon::WidgetClick::right_click:
        event = kContextToggleEvent;
        break;
      case trelmon::WidgetClick::none:
        return HookVerdict::swallow;
    }
    shell = hook.shell;
  }
  if (shell != nullptr) emit(*shell, event, "null");
  return HookVerdict::swallow;
}

meterlo::Result<void, std::string> TaskbarWidgetHost::Core::detach(app::ShellServices& shell) {
  attach_requests.fetch_add(1);
  // Whether or not the window is still there, no hook may keep swallowing
  // clicks where the widget was.
  stop_mouse_hook();
  std::lock_guard<std::mutex> lock(host_mutex);
  if (std::unique_ptr<HostState> taken = std::move(host)) {
    // On failure, dropping the host has its embedder try once more.
    if (auto detached = taken->embedder->detach(); !detached) return meterlo::fail(detached.error().to_string());
  }
  if (!shell.has_window(kWidgetWindow)) return meterlo::fail(std::string("Widget window not found"));
  if (auto hidden = shell.hide_window(kWidgetWindow); !hidden) return meterlo::fail(hidden.error());
  return {};
}

TaskbarWidgetHost::TaskbarWidgetHost(TaskbarWidgetPlatform platform)
    : core_(std::make_shared<Core>(std::move(platform))) {}

TaskbarWidgetHost::~TaskbarWidgetHost() {
  core_->stop_mouse_hook();
  std::lock_guard<std::mutex> lock(core_->host_mutex);
  core_->host.reset();
}

meterlo::Result<TaskbarPlacement, std::string> TaskbarWidgetHost::attach(app::ShellServices& shell, double width,
                                                                         const std::optional<std::string>& monitor_id) {
  return core_->attach(shell, width, monitor_id);
}

meterlo::Result<void, std::string> TaskbarWidgetHost::detach(app::ShellServices& shell) {
  return core_->detach(shell);
}

TaskbarWidgetHost::Status TaskbarWidgetHost::status() const {
  Status status;
  {
    std::lock_guard<std::mutex> lock(core_->host_mutex);
    if (const auto& host = core_->host) {
      status.hosted = true;
      status.params = host->params;
      status.visible = host->visible;
      status.generation = host->generation;
      status.listening = host->layout_guard.has_value();
    }
  }
  std::lock_guard<std::mutex> lock(core_->hook_mutex);
  status.hooked = core_->hook.hook_thread_id != 0;
  status.hit_rect = core_->hook.hit_rect;
  return status;
}

namespace taskbar_widget_host {

TaskbarWidgetHost& process_host() {
  // Never destroyed: detached threads may still reach it at exit.
  static TaskbarWidgetHost* const host = new TaskbarWidgetHost(default_taskbar_widget_platform());
  return *host;
}

meterlo::Result<TaskbarPlacement, std::string> attach(app::ShellServices& shell, double width,
                                                      const std::optional<std::string>& monitor_id) {
  return process_host().attach(shell, width, monitor_id);
}

meterlo::Result<void, std::string> detach(app::ShellServices& shell) {
  return process_host().detach(shell);
}

}  // namespace taskbar_widget_host
}  // namespace meterlo::widget
