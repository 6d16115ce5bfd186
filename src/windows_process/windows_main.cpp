// The windows process: the main window with its page (and what the page
// opens: dialogs, choosers, sign-ins), started by the resident program with
// its end of their connection (connection/child_process.h). It ends when the
// resident asks it to, or when the connection closes (the resident ended).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#ifdef METERLO_LEAK_CHECK_AT_EXIT
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "app/app_context.h"
#include "connection/child_process.h"
#include "connection/windows_end.h"
#include "logger_setup/log.h"
#include "logger_setup/logger.h"
#include "meterlo/strict_json.h"
#include "settings/paths.h"
#include "app/big_stack_context.h"
#include "windows_process/bridge_script.h"
#include "connection/c_boundary.h"
#include "windows_process/gtk_shell.h"
#include "connection/main_thread.h"
#include "resident/windows_process.h"

namespace {

using namespace meterlo;

// The connection while it exists, for the log's forwarder on any thread.
std::atomic<connection::WindowsEnd*> g_end{nullptr};

connection::Activity activity_of(shell::GtkShell& shell) {
  connection::Activity activity;
  activity.shown_windows = shell.shown_windows();
  return activity;
}

bool tray_host_present(const std::string& payload) {
  auto parsed = json::parse_strict(payload);
  if (!parsed || !parsed->is_object()) return true;
  const auto present = parsed->find("present");
  return present == parsed->end() || !present->is_boolean() || present->get<bool>();
}

#ifdef METERLO_LEAK_CHECK_AT_EXIT
// LeakSanitizer's default exit code (its "exitcode" option) after a leak.
constexpr int kLeakExitCode = 23;
#endif

}  // namespace

int main(int argc, char** argv) {
  auto fd = connection::connection_fd_from_args(argc, argv);
  if (!fd) {
    std::fprintf(stderr, "meterlo-windows holds the windows of meterlo, which starts it: %s\n", fd.error().c_str());
    return shell::kWindowsExitBadStart;
  }
  // The pages run a few milliseconds of script at a refresh. With them
  // shown for hours, JavaScriptCore's optimising compilers (DFG, then FTL)
  // find that code hot and compile it again on threads of their own,
  // refresh after refresh, for more CPU than the script itself takes; its
  // interpreter and baseline compiler are plenty for these pages. Set
  // before any thread starts, so the web processes started from here
  // inherit it; a value already in the environment stays.
  g_setenv("JSC_useDFGJIT", "false", FALSE);
  // The windows' class (WM_CLASS "meterlo", "Meterlo") is the program's,
  // whatever this file is called: the desktop entry's StartupWMClass names
  // it, so panels group the windows with their launcher.
  g_set_prgname("meterlo");
  // Window moves and keep-above need X11; a Wayland session runs us on XWayland.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "meterlo-windows: no display could be opened\n");
    return shell::kWindowsExitNoDisplay;
  }
  // After GTK's start-up, which sets the class from the program name
  // without freeing one set before; windows take it when they are made.
  gdk_set_program_class("Meterlo");
  shell::mark_main_thread();

  // One process writes the rolling log file: this one's lines go to the
  // resident, whatever their level, and the resident writes those its own
  // level admits (app-config.yaml's level, also when it changes while
  // running). This process logs little below the info level.
  (void)logger::init_forwarding_logger(
      [](logger::Level level, std::string_view target, std::string_view message) {
        if (auto* end = g_end.load(std::memory_order_acquire); end != nullptr) {
          end->send_log(connection::LogLine{level, std::string(target), std::string(message)});
        }
      },
      logger::Level::Trace);

  const app::AppContext context = shell::build_context_on_big_stack();
  shell::ShellOptions options;
  options.web_data_dir = settings::data_dir() / "webview";
  options.web_cache_dir = settings::data_dir() / "webview-cache";
  shell::GtkShell gtk_shell(context, options);

  int exit_code = 0;
  connection::WindowsEnd::Handlers handlers;
  handlers.refused = [&exit_code](const std::string& resident_version) {
    METERLO_LOG_ERROR("windows_main", "The resident program is of another version; ending(version: {})",
                      resident_version);
    exit_code = shell::kWindowsExitBadStart;
    gtk_main_quit();
  };
  handlers.event = [&gtk_shell](const std::string& name, const std::string& payload) {
    if (name == shell::kTrayHostEvent) {
      gtk_shell.set_tray_host(tray_host_present(payload));
    } else {
      gtk_shell.emit(name, payload);
    }
  };
  handlers.window = [&gtk_shell](const connection::WindowRequest& request) { gtk_shell.window_request(request); };
  handlers.window_call = [&gtk_shell](connection::WindowCall call, connection::Reply reply) {
    gtk_shell.window_call(call, std::move(reply));
  };
  handlers.place = [&gtk_shell](const std::string& label, const std::string& place) {
    gtk_shell.keep_place(label, place);
  };
  handlers.quit = [] { gtk_main_quit(); };
  handlers.closed = [] { gtk_main_quit(); };
  auto end = std::make_unique<connection::WindowsEnd>(std::move(fd).value(), context.build_identity, std::move(handlers));
  g_end.store(end.get(), std::memory_order_release);

  gtk_shell.on_windows_changed([&gtk_shell, &end](const std::string& label, bool shown) {
    if (!shown) {
      if (auto place = gtk_shell.kept_place(label)) end->send_place(label, *place);
    }
    end->report_activity(activity_of(gtk_shell));
  });
  gtk_shell.create_windows([&end](shell::BridgeMessage message, shell::BridgeReply reply) {
    auto shared = std::make_shared<shell::BridgeReply>(std::move(reply));
    end->invoke(connection::Invoke{std::move(message.window), std::move(message.command),
                                   message.args.dump(-1, ' ', false, json::Value::error_handler_t::replace)},
                [shared](connection::Answer answer) { shared->answer(answer); });
  });

  // A desktop session's logout (SIGTERM) and Ctrl+C end the windows with the program.
  for (int signal_number : {SIGTERM, SIGINT}) {
    g_unix_signal_add(signal_number, +[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_CONTINUE;
    }, nullptr);
  }

  gtk_main();

  g_end.store(nullptr, std::memory_order_release);
  end.reset();
  std::fflush(nullptr);
#ifdef METERLO_LEAK_CHECK_AT_EXIT
  if (__lsan_do_recoverable_leak_check() != 0) exit_code = kLeakExitCode;
#endif
  // The views and WebKit's threads are not torn down: the process ends here.
  _exit(exit_code);
}
