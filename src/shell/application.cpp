#include "shell/application.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#ifdef METERLO_LEAK_CHECK_AT_EXIT
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/asset_protocol.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "logger_setup/log.h"
#include "meterlo/endpoints.h"
#include "msix/migration_binary.h"
#include "relay/analytics_crash.h"
#include "relay/analytics_worker.h"
#include "settings/paths.h"
#include "settings/settings_store.h"
#include "shell/c_boundary.h"
#include "shell/desktop_notifications.h"
#include "shell/exec_program.h"
#include "shell/gtk_shell.h"
#include "shell/main_thread.h"
#include "shell/main_window_events.h"
#include "shell/tray.h"
#include "shell/tray_host_presence.h"
#include "shell/usage_glance.h"

namespace meterlo::shell {
namespace {

constexpr std::string_view kMain = "main";
// The running program's own file, also after it was replaced on disk.
const std::filesystem::path kOwnProgram = "/proc/self/exe";

// The main window as the tray and second-launch handlers drive it.
class GtkMainWindow final : public MainWindowControl {
 public:
  explicit GtkMainWindow(GtkShell& shell) : shell_(shell) {}

  bool exists() override { return shell_.has_window(kMain); }
  meterlo::Result<bool, std::string> is_visible() override { return shell_.is_window_visible(kMain); }
  meterlo::Result<bool, std::string> is_focused() override { return shell_.is_window_focused(kMain); }
  meterlo::Result<void, std::string> hide() override { return shell_.hide_window(kMain); }
  meterlo::Result<void, std::string> show() override { return shell_.show_window(kMain); }
  meterlo::Result<void, std::string> unminimize() override { return shell_.unminimize_window(kMain); }
  meterlo::Result<void, std::string> focus() override { return shell_.present_window(kMain, startup_id_); }
  void request_exit(int code) override {
    exit_code = code;
    gtk_main_quit();
  }

  // A second launch: brings the window forward with the launch's start-up id.
  void focus_for_launch(const std::string& startup_id) {
    startup_id_ = startup_id;
    focus_main_window(*this);
    startup_id_.clear();
  }

  int exit_code = 0;
  bool restart = false;

 private:
  GtkShell& shell_;
  std::string startup_id_;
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
  GtkShell& shell;
  GtkMainWindow& main;
  commands::Dispatcher& dispatcher;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<TrayHostPresence> tray_host;
  std::unique_ptr<DesktopNotifications> notifications;
  std::unique_ptr<UsageGlance> glance;
};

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
void start_glance(Running& run, const std::optional<settings::Settings>& settings) {
  GdkPixbuf* icon = program_icon(run.context);
  run.notifications = std::make_unique<DesktopNotifications>(run.context.product_name, run.context.identifier, icon,
                                                             [&run] { focus_main_window(run.main); });
  g_object_unref(icon);
  run.glance = std::make_unique<UsageGlance>(
      translation_tables(run.context), settings::data_dir() / glance::kNotifiedFileName, *run.tray,
      UsageGlance::Hooks{[&run](const std::string& profile_id) {
                           run.dispatcher.invoke_parsed(
                               "get_usage", commands::Json{{"providerProfileId", profile_id}},
                               [](commands::CommandResult) {}, kGlanceCaller);
                         },
                         [&run](const glance::Notice& notice, const std::string& action_label,
                                std::function<void(bool)> done) {
                           run.notifications->show(notice.title, notice.body, action_label, std::move(done));
                         }});
  run.state.usage_results.set_listener([glance = run.glance.get()](glance::UsageResult result) {
    post_to_main([glance, result = std::move(result)] { glance->result(result); });
  });
  run.shell.on_event([glance = run.glance.get()](std::string_view event, const std::string& payload) {
    if (event == "settings-changed") {
      if (auto changed = settings::Settings::deserialize(payload)) glance->settings_changed(*changed);
    } else if (event == "keyring-unlocked") {
      glance->keyring_unlocked();
    }
  });
  if (settings) run.glance->settings_changed(*settings);
}

[[noreturn]] void fatal(const std::string& message) {
  METERLO_LOG_ERROR("setup_app", "{}", message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

// Once, inside the loop, after both windows exist hidden.
meterlo::Result<void, std::string> setup_app(Running& run) {
  relay::analytics::start(run.shell, run.state);

  auto tray = build_tray(run.context, run.main);
  if (!tray) return meterlo::fail("cannot build the tray: " + tray.error());
  run.tray = std::move(tray).value();
  run.tray_host = std::make_unique<TrayHostPresence>(kTrayHostGrace, make_main_loop_timer(), [&run](bool present) {
    if (present) {
      METERLO_LOG_INFO("setup_app", "A panel or tray shows the tray icon again");
    } else {
      METERLO_LOG_INFO("setup_app", "No panel or tray shows the tray icon; the Panel mode shows the floating widget");
    }
    run.shell.set_tray_host(present);
  });
  run.tray->on_shown_changed([presence = run.tray_host.get()](bool shown) { presence->icon_shown(shown); });
  run.tray_host->icon_shown(run.tray->shown());

  auto settings = settings::read_settings(run.shell);
  start_glance(run, settings ? std::optional<settings::Settings>(*settings) : std::nullopt);
  // An earlier Store install goes before the window shows.
  const bool auto_start_on_boot = settings && settings->auto_start_on_boot;
  auto store = msix::make_store_platform();
  msix::run(
      *store, [&run](bool enabled) { return run.shell.set_auto_start(enabled); }, auto_start_on_boot,
      settings::settings_path(), settings::default_language());
  // Nothing else rewrites the entry at start-up: an earlier version's gets
  // its TryExec now rather than at the user's next switch.
  run.shell.update_earlier_auto_start_entry();
  if (!settings) {
    // Unreadable settings: show the window so the user sees something is wrong.
    (void)run.shell.show_window(kMain);
    return {};
  }
  if (settings->main_window_width) (void)run.shell.set_window_size(kMain, *settings->main_window_width, 450.0);
  if (!settings->start_in_tray) {
    (void)run.shell.show_window(kMain);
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
    (void)run.shell.show_window(kMain);
  });
  return {};
}

}  // namespace

int run_application(const app::AppContext& context, commands::AppState& state, SingleInstance* instance) {
  // The windows' class (WM_CLASS "meterlo", "Meterlo") is the same whatever
  // the program's file is called: the desktop entry's StartupWMClass names
  // it, so panels group the windows with their launcher.
  g_set_prgname("meterlo");
  // Window moves and keep-above need X11; a Wayland session runs us on XWayland.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Failed to build the application: no display could be opened\n");
    std::abort();
  }
  // After GTK's start-up, which sets the class from the program name
  // without freeing one set before; windows take it when they are made.
  gdk_set_program_class("Meterlo");
  mark_main_thread();

  ShellOptions shell_options;
  shell_options.web_data_dir = settings::data_dir() / "webview";
  shell_options.web_cache_dir = settings::data_dir() / "webview-cache";
  GtkShell shell(context, shell_options);
  commands::Dispatcher dispatcher(shell, state);
  commands::register_all_commands(dispatcher);
  GtkMainWindow main(shell);
  shell.on_restart_requested([&main]() -> meterlo::Result<void, std::string> {
    // Refused while the program still runs, so the page can say so.
    if (auto usable = check_executable(kOwnProgram); !usable) {
      METERLO_LOG_ERROR("run_application", "Failed to restart(error: {})", usable.error());
      return usable;
    }
    main.restart = true;
    main.request_exit(0);
    return {};
  });
  // Inside the loop, without the exit event: the new file takes this
  // process's place, or the old program goes on.
  shell.on_update_installed([instance](const std::filesystem::path& program) -> meterlo::Result<void, std::string> {
    METERLO_LOG_INFO("run_application", "Starting the updated program(path: {})", program.string());
    std::fflush(nullptr);  // the log writes each line through; this is for stdio
    auto started = exec_program(program, instance);
    METERLO_LOG_ERROR("run_application", "Failed to start the updated program(error: {})", started.error());
    return started;
  });
  shell.create_windows(dispatcher);

  if (instance != nullptr) {
    instance->on_second_instance([&main](const std::string& startup_id) {
      // Test builds: the idle benchmark times the page's repaint from here.
      if (meterlo::endpoints::is_test_build()) {
        std::fprintf(stderr, "show-request: %lld\n", static_cast<long long>(g_get_real_time()));
        std::fflush(stderr);
      }
      main.focus_for_launch(startup_id);
    });
  }
  // A desktop session's logout (SIGTERM) and Ctrl+C end the program like the tray's quit.
  for (int signal_number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(signal_number, +[](gpointer data) -> gboolean {
      return guard_c_callback([data]() -> gboolean {
        static_cast<GtkMainWindow*>(data)->request_exit(0);
        return G_SOURCE_CONTINUE;
      });
    }, &main);
  }

  Running run{context, state, shell, main, dispatcher, nullptr, nullptr, nullptr, nullptr};
  g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer data) -> gboolean {
    return guard_c_callback([data]() -> gboolean {
      auto& r = *static_cast<Running*>(data);
      if (auto ready = setup_app(r); !ready) fatal("Failed to set up the application: " + ready.error());
      return G_SOURCE_REMOVE;
    });
  }, &run, nullptr);

  gtk_main();

  // The loop's exit: tell the relay, then leave without tearing down the
  // views and worker threads that still run.
  relay::analytics::on_finish_app();
  if (main.restart) {
    std::fflush(nullptr);
    auto started = exec_program(kOwnProgram, instance);
    METERLO_LOG_ERROR("run_application", "Failed to restart(error: {})", started.error());
    std::fprintf(stderr, "Failed to restart(error: %s)\n", started.error().c_str());
    main.exit_code = 1;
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
  if (__lsan_do_recoverable_leak_check() != 0) main.exit_code = kLeakExitCode;
#endif
  _exit(main.exit_code);
}

}  // namespace meterlo::shell
