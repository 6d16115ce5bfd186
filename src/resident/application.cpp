#include "resident/application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#ifdef METERLO_LEAK_CHECK_AT_EXIT
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/asset_protocol.h"
#include "app/task_runner.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "connection/c_boundary.h"
#include "connection/main_thread.h"
#include "desktop/program_layout.h"
#include "glance/floating_widget.h"
#include "glance/tray_usage.h"
#include "logger_setup/log.h"
#include "meterlo/endpoints.h"
#include "msix/migration_binary.h"
#include "relay/analytics_crash.h"
#include "relay/analytics_worker.h"
#include "resident/desktop_notifications.h"
#include "resident/exec_program.h"
#include "resident/floating_widget.h"
#include "resident/layer_shell_probe.h"
#include "resident/page_calls.h"
#include "resident/program_commands.h"
#include "resident/program_replacement.h"
#include "resident/resident_shell.h"
#include "resident/tray.h"
#include "resident/tray_host_presence.h"
#include "resident/updater_commands.h"
#include "resident/usage_bus.h"
#include "resident/usage_glance.h"
#include "resident/wake_watcher.h"
#include "resident/windows_process.h"
#include "settings/paths.h"
#include "settings/settings_store.h"
#include "update/url_policy.h"

namespace meterlo::shell {
namespace {

// The running program's own file, also after it was replaced on disk.
const std::filesystem::path kOwnProgram = "/proc/self/exe";

update::UpdaterOptions updater_options(const app::AppContext& context) {
  update::UpdaterOptions options;
  options.endpoints = context.updater.endpoints;
  options.public_key = update::configured_public_key(context.updater.pubkey);
  options.current_version = context.version;
  options.url_policy = update::build_url_policy();
  options.user_agent = context.product_name + "-Updater/" + context.version;
  options.dpkg_admin_dir = update::configured_dpkg_admin_dir();
  const update::ProgramFiles files = program_files_for_update();
  options.target = files.resident;
  options.windows_target = files.windows;
  options.launcher_target = files.launcher;
  return options;
}

// The resident's file by its installed path, also once it was replaced or
// removed on disk.
std::filesystem::path own_program_file() {
  std::string path = desktop::current_executable().string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

// The way out of the loop, and what comes after it.
struct Exit {
  int code = 0;
  bool restart = false;
  // What a restart starts in this process's place, and with which arguments.
  std::filesystem::path program = kOwnProgram;
  std::vector<std::string> arguments;
  void request(int exit_code) {
    code = exit_code;
    gtk_main_quit();
  }
};

#ifdef METERLO_LEAK_CHECK_AT_EXIT
// LeakSanitizer's default exit code (its "exitcode" option) after a leak.
constexpr int kLeakExitCode = 23;
#endif

// How long a start in the tray waits for a panel to show the icon before
// it shows the window instead (a login starts panels and programs at once).
// The same time passes without any panel or tray showing the icon before
// the Panel mode gives way to the floating widget.
constexpr std::chrono::seconds kTrayHostGrace{5};

struct Running {
  const app::AppContext& context;
  commands::AppState& state;
  ResidentShell& shell;
  WindowsProcess& windows;
  Exit& exit;
  commands::Dispatcher& dispatcher;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<TrayHostPresence> tray_host;
  std::unique_ptr<DesktopNotifications> notifications;
  std::unique_ptr<UsageGlance> glance;
  std::unique_ptr<FloatingWidget> widget;
  std::unique_ptr<WakeWatcher> wake;
  // What decides whether the floating widget shows: the settings' widget
  // and whether a tray host shows the icon (the Panel mode's stand-in).
  std::optional<settings::Settings> settings;
  bool tray_host_present = true;
  bool show_main_window = false;
  // The usage on the session bus; null without one.
  UsageBus* usage_bus = nullptr;
};

void show_main(Running& run, connection::WindowAction action, std::string startup_id = {}) {
  run.windows.request(connection::WindowRequest{"main", action, std::move(startup_id)});
}

// The floating widget is the resident's own window: it shows while the
// settings show the widget, which the Panel mode does only without a tray
// host. The windows process is not kept for it.
void update_widget_need(Running& run) {
  if (!run.widget || !run.settings) return;
  run.widget->set_settings(*run.settings, glance::floating_widget_shown(*run.settings, run.tray_host_present));
}

// Test builds: each view the widget draws, as JSON, in the file
// METERLO_TEST_WIDGET_VIEW_FILE names (replaced whole), for the end-to-end
// tests to follow what it shows.
void report_widget_view(const glance::FloatingWidgetView& view) {
  if (!meterlo::endpoints::is_test_build()) return;
  const char* file = g_getenv("METERLO_TEST_WIDGET_VIEW_FILE");
  if (file == nullptr || *file == '\0') return;
  const std::string json = glance::floating_widget_json(view);
  const std::string temporary = std::string(file) + ".part";
  if (g_file_set_contents(temporary.c_str(), json.data(), static_cast<gssize>(json.size()), nullptr)) {
    (void)std::rename(temporary.c_str(), file);
  }
}

// Test builds with METERLO_TEST_TRACE_WIDGET set: "widget-paint: usage|empty
// MICROSECONDS" on stderr when a new view of the widget is painted (with
// or without a profile's usage), which the widget benchmark times.
void report_widget_paint(const glance::FloatingWidgetView& view) {
  static const bool trace = meterlo::endpoints::is_test_build() && g_getenv("METERLO_TEST_TRACE_WIDGET") != nullptr;
  if (!trace) return;
  const bool usage = std::any_of(view.profiles.begin(), view.profiles.end(), [](const glance::WidgetProfile& p) {
    return std::any_of(p.rows.begin(), p.rows.end(),
                       [](const glance::WidgetRow& row) { return row.shown.has_value(); });
  });
  std::fprintf(stderr, "widget-paint: %s %lld\n", usage ? "usage" : "empty", static_cast<long long>(g_get_real_time()));
  std::fflush(stderr);
}

// The pages' translation tables, which the web UI's build puts beside its
// files; none in a build without the web UI.
glance::TranslationTables translation_tables(const app::AppContext& context) {
  constexpr std::string_view kTables = "/i18n-tables.json";
  auto served = app::serve_asset(*context.assets, kTables);
  if (!served || served->path != kTables) {
    METERLO_LOG_WARN("translation_tables",
                     "The web UI's translation tables are missing; the tray and notifications speak English");
    return glance::TranslationTables();
  }
  return glance::TranslationTables::parse(served->body);
}

// The tray icon's usage and the notifications, following every usage
// answer, the settings and the keyring.
void start_glance(Running& run, const std::optional<settings::Settings>& settings, glance::TranslationTables tables) {
  run.widget = std::make_unique<FloatingWidget>(
      tables,
      FloatingWidget::Hooks{[&run] { show_main(run, connection::WindowAction::present); },
                            [&run](const glance::FloatingWidgetView& view) {
                              const int scale = gtk_widget_get_scale_factor(run.widget->window());
                              run.shell.own_widget_window(static_cast<std::uint32_t>(run.widget->width() * scale),
                                                          static_cast<std::uint32_t>(run.widget->height() * scale));
                              report_widget_view(view);
                            },
                            report_widget_paint},
      settings::widget_place_path());
  if (auto mode = run.shell.system_color_mode()) run.widget->set_desktop_dark(*mode == app::SystemColorMode::dark);
  if (auto version = run.state.app_update.available_version()) run.widget->set_update_available(version->has_value());
  run.shell.own_widget_window(0, 0);
  GdkPixbuf* icon = program_icon(run.context);
  run.notifications =
      std::make_unique<DesktopNotifications>(run.context.product_name, run.context.identifier, icon,
                                             [&run] { show_main(run, connection::WindowAction::present); });
  g_object_unref(icon);
  run.glance = std::make_unique<UsageGlance>(
      std::move(tables), settings::data_dir() / glance::kNotifiedFileName, *run.tray,
      UsageGlance::Hooks{
          [&run](const std::string& profile_id) {
            run.dispatcher.invoke_parsed(
                "get_usage", commands::Json{{"providerProfileId", profile_id}}, [](commands::CommandResult) {},
                kGlanceCaller);
          },
          [&run](const glance::Notice& notice, const std::string& action_label, std::function<void(bool)> done) {
            run.notifications->show(notice.title, notice.body, action_label, std::move(done));
          },
          [&run](std::string document, std::string figures) {
            if (run.usage_bus != nullptr) run.usage_bus->publish(std::move(document), std::move(figures));
          }});
  run.state.usage_results.set_listener(
      [glance = run.glance.get(), widget = run.widget.get()](glance::UsageResult result) {
        post_to_main([glance, widget, result = std::move(result)] {
          glance->result(result);
          widget->result(result);
        });
      });
  run.shell.on_event([&run, glance = run.glance.get()](std::string_view event, const std::string& payload) {
    if (event == "settings-changed") {
      if (auto changed = settings::Settings::deserialize(payload)) {
        glance->settings_changed(*changed);
        run.settings = *changed;
        update_widget_need(run);
      }
    } else if (event == "keyring-unlocked") {
      glance->keyring_unlocked();
    } else if (event == "monitors-changed") {
      run.widget->monitors_changed();
    } else if (event == "system-color-mode-changed") {
      run.widget->set_desktop_dark(payload == "\"dark\"");
    } else if (event == "app-update-available-version-changed") {
      run.widget->set_update_available(payload != "null");
    }
  });
  if (settings) run.glance->settings_changed(*settings);
  // Usage that went stale while the machine slept or was offline is asked for at once.
  run.wake = std::make_unique<WakeWatcher>();
  run.wake->start(WakeWatcher::Events{[glance = run.glance.get()](bool asleep) { glance->sleeping(asleep); },
                                      [glance = run.glance.get()] { glance->network_back(); }});
  // What the history kept from the last run stands, marked as such, until
  // each profile's first answer: the tray icon and the windows show it at once.
  if (run.state.history && settings) {
    const auto now = std::chrono::system_clock::now();
    for (auto& [profile_id, recorded] : run.state.history->last_answers()) {
      const bool configured = std::any_of(settings->provider_profiles.begin(), settings->provider_profiles.end(),
                                          [&](const settings::ProviderProfile& p) { return p.id == profile_id; });
      if (!configured || !glance::periods_still_run(recorded.usage, now)) continue;
      run.state.usage_results.recorded(profile_id, std::move(recorded.usage), recorded.received_at_ms);
    }
  }
}

[[noreturn]] void fatal(const std::string& message) {
  METERLO_LOG_ERROR("setup_app", "{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

// Once, inside the loop, after both windows exist hidden.
meterlo::Result<void, std::string> setup_app(Running& run) {
  relay::analytics::start(run.shell, run.state);

  // The menu starts in the desktop's language; the saved settings' comes
  // with the glance's first settings below.
  glance::TranslationTables tables = translation_tables(run.context);
  const TrayMenuLabels labels = tray_menu_labels(glance::GlanceTexts(tables, settings::default_language()));
  auto tray = build_tray(run.context,
                         TrayActions{[&run] { show_main(run, connection::WindowAction::toggle); },
                                     [&run](const std::string& id) {
                                       if (id == kTrayShowId) {
                                         show_main(run, connection::WindowAction::present);
                                       } else if (id == kTrayQuitId) {
                                         run.exit.request(0);
                                       }
                                     }},
                         labels);
  if (!tray) return meterlo::fail("cannot build the tray: " + tray.error());
  run.tray = std::move(tray).value();
  run.tray_host = std::make_unique<TrayHostPresence>(kTrayHostGrace, make_main_loop_timer(), [&run](bool present) {
    if (present) {
      METERLO_LOG_INFO("setup_app", "A panel or tray shows the tray icon again");
    } else {
      METERLO_LOG_INFO("setup_app", "No panel or tray shows the tray icon; the Panel mode shows the floating widget");
    }
    run.tray_host_present = present;
    (void)run.shell.emit(connection::kTrayHostEvent, present ? R"({"present":true})" : R"({"present":false})");
    update_widget_need(run);
  });
  run.tray->on_shown_changed([presence = run.tray_host.get()](bool shown) { presence->icon_shown(shown); });
  run.tray_host->icon_shown(run.tray->shown());

  auto settings = settings::read_settings(run.shell);
  if (settings) run.settings = *settings;
  start_glance(run, run.settings, std::move(tables));
  update_widget_need(run);
  // An earlier Store install goes before the window shows.
  const bool auto_start_on_boot = settings && settings->auto_start_on_boot;
  auto store = msix::make_store_platform();
  msix::run(
      *store, [&run](bool enabled) { return run.shell.set_auto_start(enabled); }, auto_start_on_boot,
      settings::settings_path(), settings::default_language());
  // Nothing else rewrites the entry at start-up: an earlier version's gets
  // its TryExec now rather than at the user's next switch.
  run.shell.update_earlier_auto_start_entry();
  if (run.show_main_window) {
    // Started again in place for a window the user asked for.
    show_main(run, connection::WindowAction::present);
    return {};
  }
  if (!settings) {
    // Unreadable settings: show the window so the user sees something is wrong.
    show_main(run, connection::WindowAction::show);
    return {};
  }
  if (!settings->start_in_tray) {
    show_main(run, connection::WindowAction::show);
    return {};
  }
  // Without a tray to click, a start in the tray would leave nothing to see
  // (GNOME without its tray extension, a bare window manager).
  run.tray->wait_until_shown(kTrayHostGrace, [&run](bool shown) {
    if (shown) {
      // No window maps, so GTK never ends the launcher's busy feedback.
      gdk_notify_startup_complete();
      return;
    }
    METERLO_LOG_INFO("setup_app", "No tray shows the icon; showing the main window(startInTray: true)");
    show_main(run, connection::WindowAction::show);
  });
  return {};
}

}  // namespace

update::ProgramFiles program_files_for_update() {
  update::ProgramFiles files;
  files.resident = desktop::current_executable();
  std::error_code error;
  const auto running = std::filesystem::read_symlink(kOwnProgram, error);
  if (!error && files.resident == running) {
    files.windows = windows_program_for_update(files.resident);
    files.launcher = desktop::launcher_for_resident(files.resident).value_or(std::filesystem::path());
  }
  return files;
}

int run_application(const app::AppContext& context, commands::AppState& state, SingleInstance* instance,
                    const ApplicationOptions& options) {
  // The windows' class (WM_CLASS "meterlo", "Meterlo"), as the windows
  // process sets it: the desktop entry's StartupWMClass names it.
  g_set_prgname("meterlo");
  // The tray's menu and icon need X11 where there is no StatusNotifier panel,
  // and the floating widget places itself as X11 lets a program do: a
  // Wayland session runs us on XWayland, unless its compositor offers
  // layer-shell, which shows the widget in its place (and whose panels show
  // StatusNotifier items).
  gdk_set_allowed_backends(wayland_offers_layer_shell() ? "wayland,x11" : "x11,*");
  // Nothing the resident draws needs GL: without it no GL driver is loaded.
  // Only GTK's start-up reads the variable, and the windows process must not
  // inherit it, so it goes again once GTK has started.
  const bool gl_was_set = g_getenv("GDK_GL") != nullptr;
  if (!gl_was_set) g_setenv("GDK_GL", "disable", TRUE);
  const bool gtk_started = gtk_init_check(nullptr, nullptr);
  if (!gl_was_set) g_unsetenv("GDK_GL");
  if (!gtk_started) {
    // Started where no desktop session is (a text console, ssh, a service
    // without the session's variables): said as such, not as a crash.
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const auto named = [](const char* value) {
      return value != nullptr && *value != '\0' ? "\"" + std::string(value) + "\"" : std::string("not set");
    };
    std::fprintf(stderr,
                 "meterlo: no display was found (DISPLAY: %s; WAYLAND_DISPLAY: %s). Start Meterlo from a desktop "
                 "session, or set DISPLAY or WAYLAND_DISPLAY to one that is running.\n",
                 named(x11).c_str(), named(wayland).c_str());
    METERLO_LOG_ERROR("run_application", "No display was found(DISPLAY: {}, WAYLAND_DISPLAY: {})", named(x11),
                      named(wayland));
    return kExitNoDisplay;
  }
  gdk_set_program_class("Meterlo");
  mark_main_thread();

  // Beside the file this process runs: inside an AppImage's mount, not
  // beside the AppImage.
  std::error_code running_error;
  std::string running = std::filesystem::read_symlink(kOwnProgram, running_error).string();
  constexpr std::string_view kDeletedSuffix = " (deleted)";
  if (running.size() > kDeletedSuffix.size() && running.ends_with(kDeletedSuffix)) {
    running.resize(running.size() - kDeletedSuffix.size());
  }
  const auto windows_program =
      find_windows_program(running_error ? desktop::current_executable() : std::filesystem::path(running));
  if (windows_program) {
    METERLO_LOG_INFO("run_application", "Windows program(path: {})", windows_program->string());
  } else {
    METERLO_LOG_ERROR("run_application", "No windows program beside the program; no window can show(program: {})",
                      desktop::current_executable().string());
  }
  WindowsProcess::Options windows_options;
  windows_options.program = windows_program.value_or(std::filesystem::path());
  windows_options.version = context.build_identity;
  windows_options.grace = options.windows_grace;
  for (const auto& window : context.windows) windows_options.window_labels.push_back(window.label);
  std::unique_ptr<PageCalls> page_calls;
  Exit exit;
  WindowsProcess windows(
      windows_options,
      WindowsProcess::Hooks{
          [&page_calls](connection::Invoke call, connection::Reply reply, WindowsProcess::Hold hold) {
            page_calls->handle(std::move(call), std::move(reply), std::move(hold));
          },
          nullptr,
          [&exit](const std::string&, bool window_asked) {
            // The windows program was replaced under the running program (a
            // package upgrade or downgrade): the program installed with it
            // takes this process's place and starts it. Without a new file
            // nothing this program can start would do.
            const auto own_file = own_program_file();
            const auto replaced = program_replacement(own_file, kOwnProgram);
            if (!replaced) {
              switch (replaced.error()) {
                case NoReplacement::unchanged:
                  METERLO_LOG_ERROR("run_application",
                                    "The windows program is of another version than this program, whose file is "
                                    "unchanged; no window can show until both are of one version");
                  break;
                case NoReplacement::nothing_installed: {
                  std::string looked_at;
                  for (const auto& place : replacement_places(own_file)) {
                    looked_at += (looked_at.empty() ? "" : ", ") + place.string();
                  }
                  METERLO_LOG_ERROR("run_application",
                                    "The windows program is of another version than this program, whose file was "
                                    "removed, and no installed program was found; no window can show until the "
                                    "program is started again(path: {}, looked at: {})",
                                    own_file.string(), looked_at);
                  break;
                }
              }
              return;
            }
            if (replaced->own_file_gone) {
              METERLO_LOG_INFO("run_application",
                               "This program's file was removed; starting the installed program in this "
                               "process's place(path: {}, removed: {})",
                               replaced->program.string(), own_file.string());
            } else {
              METERLO_LOG_INFO("run_application",
                               "This program's file was replaced; starting it in this process's place(path: {})",
                               replaced->program.string());
            }
            exit.program = replaced->program;
            if (window_asked) exit.arguments = {std::string(kShowMainWindowArgument)};
            exit.restart = true;
            exit.request(0);
          }});
  ResidentShell shell(context, windows);
  commands::Dispatcher dispatcher(shell, state);
  commands::register_all_commands(dispatcher);

  update::Updater updater(updater_options(context));
  app::TaskRunner updater_tasks;
  ProgramCommandTable program_commands([](std::string_view) -> NoWindow* { return nullptr; });
  add_program_commands(program_commands, context, [&exit]() -> meterlo::Result<void, std::string> {
    // Refused while the program still runs, so the page can say so.
    if (auto usable = check_executable(kOwnProgram); !usable) {
      METERLO_LOG_ERROR("run_application", "Failed to restart(error: {})", usable.error());
      return usable;
    }
    exit.restart = true;
    exit.request(0);
    return {};
  });
  // Inside the loop, without the exit event: the new file takes this
  // process's place, or the old program goes on.
  add_updater_commands(
      program_commands, updater,
      UpdaterHooks{
          [&updater_tasks](std::function<void()> work) { updater_tasks.post(std::move(work)); },
          [&shell](std::string_view event, const std::string& payload) { (void)shell.emit(event, payload); },
          [instance, &windows, &state](const std::filesystem::path& program) -> meterlo::Result<void, std::string> {
            METERLO_LOG_INFO("run_application", "Starting the updated program(path: {})", program.string());
            // What the history keeps in memory goes to its file first.
            if (state.history) state.history->flush();
            // The new image knows nothing of this one's child.
            windows.end_and_wait();
            std::fflush(nullptr);  // the log writes each line through; this is for stdio
            auto started = exec_program(program, instance);
            METERLO_LOG_ERROR("run_application", "Failed to start the updated program(error: {})", started.error());
            return started;
          }});
  page_calls = std::make_unique<PageCalls>(
      dispatcher, program_commands,
      [&windows](const connection::WindowCall& call, std::function<void(connection::Answer)> done) {
        windows.call(call, std::move(done));
      });

  Running run{context,    state,   shell,        windows, exit,
              dispatcher, nullptr, nullptr,      nullptr, nullptr,
              nullptr,    nullptr, std::nullopt, true,    options.show_main_window};
  if (instance != nullptr) {
    run.usage_bus = instance->usage_bus();
    instance->on_second_instance([&run](const std::string& startup_id) {
      // Test builds: the idle benchmark times the page's repaint from here.
      if (meterlo::endpoints::is_test_build()) {
        std::fprintf(stderr, "show-request: %lld\n", static_cast<long long>(g_get_real_time()));
        std::fflush(stderr);
      }
      show_main(run, connection::WindowAction::present, startup_id);
    });
  }
  // A desktop session's logout (SIGTERM) and Ctrl+C end the program like the tray's quit.
  for (int signal_number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal_number,
        +[](gpointer data) -> gboolean {
          return guard_c_callback([data]() -> gboolean {
            static_cast<Exit*>(data)->request(0);
            return G_SOURCE_CONTINUE;
          });
        },
        &exit);
  }

  g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        return guard_c_callback([data]() -> gboolean {
          auto& r = *static_cast<Running*>(data);
          if (auto ready = setup_app(r); !ready) fatal("Failed to set up the application: " + ready.error());
          return G_SOURCE_REMOVE;
        });
      },
      &run, nullptr);

  gtk_main();

  // The loop's exit: write what the history kept in memory (the process
  // leaves with _exit or exec, which run no destructor), tell the relay,
  // end the windows, then leave without tearing down the worker threads
  // that still run.
  if (state.history) state.history->flush();
  relay::analytics::on_finish_app();
  if (exit.restart) {
    // The new image knows nothing of this one's child: it goes first. (On
    // the way out the kernel ends it with this process.)
    windows.end_and_wait();
    std::fflush(nullptr);
    auto restarted = exec_program(exit.program, instance, exit.arguments);
    METERLO_LOG_ERROR("run_application", "Failed to restart(error: {})", restarted.error());
    std::fprintf(stderr, "Failed to restart(error: %s)\n", restarted.error().c_str());
    exit.code = 1;
  } else {
    windows.quit();
  }
  std::fflush(nullptr);
  // Answers still queued on the session bus (the panel's menu click that
  // asked us to quit) go out before the process does.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); bus != nullptr) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
#ifdef METERLO_LEAK_CHECK_AT_EXIT
  // Sanitizer builds: _exit() skips LeakSanitizer's check at exit, so it runs
  // here, and a leak ends the program with LeakSanitizer's own exit code.
  if (__lsan_do_recoverable_leak_check() != 0) exit.code = kLeakExitCode;
#endif
  _exit(exit.code);
}

}  // namespace meterlo::shell
