// A stand-in windows program for the windows process's tests: a windows end
// without windows, started as "windows_process_probe RECORD VERSION ROLE"
// (then the program's own "--connection-fd=3") in one of these roles:
//
//   windows
//     says the hello with VERSION and carries out requests: a shown window
//     is reported in its Activity. Ends on Quit or when the connection
//     closes.
//   silent
//     never says its hello and ignores SIGTERM: a process hung at its start.
//   closed
//     says the hello, then closes its connection and lives on, ignoring
//     SIGTERM.
//   dies
//     as windows, but it never reports a window it carried out: 200 ms
//     after the request it records "dying PID" and is killed (SIGKILL), as
//     a process that crashes between a show's answer and its report.
//   flood COUNT
//     says the hello, sends COUNT places of 10 KB and a small one under
//     labels of its own, places under the program's labels that are too big
//     or not places, one true place of the main window, then reports "main"
//     shown.
//
// Each appends what happens to RECORD, a line at a time:
// "start PID", "ready PID", "window PID LABEL ACTION", "place PID LABEL
// JSON", "quit PID", and "overlap PID OTHER" when, at its start, a process
// that started earlier is still running.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "connection/child_process.h"
#include "connection/windows_end.h"

namespace {

using namespace meterlo::connection;

std::string g_record;

void record(const std::string& line) {
  const std::string text = line + "\n";
  const int fd = ::open(g_record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

std::string pid_text() {
  return std::to_string(::getpid());
}

bool running(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto paren = text.rfind(')');
  // Gone, or ended and not yet reaped.
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// Whether a process that started before this one still runs.
void check_alone() {
  std::ifstream in(g_record);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, pid;
    words >> kind >> pid;
    if (kind == "start" && pid != pid_text() && running(pid)) record("overlap " + pid_text() + " " + pid);
  }
}

int run_end(const std::string& role, UniqueFd fd, const std::string& version, int count) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::unique_ptr<WindowsEnd> end;
  std::vector<std::string> shown;
  WindowsEnd::Handlers handlers;
  handlers.ready = [&] {
    record("ready " + pid_text());
    if (role == "closed") {
      // Gone from the connection, not from the system.
      g_idle_add(
          +[](gpointer data) -> gboolean {
            static_cast<std::unique_ptr<WindowsEnd>*>(data)->reset();
            return G_SOURCE_REMOVE;
          },
          &end);
    } else if (role == "flood") {
      const auto place = [](const std::string& monitor) {
        return R"({"monitor":")" + monitor +
               R"(","monitorX":0,"monitorY":0,"monitorWidth":1920,)"
               R"("monitorHeight":1080,"offsetX":40,"offsetY":60,"width":420,"height":450})";
      };
      const std::string big(10 * 1024, 'x');
      for (int i = 0; i < count; ++i) end->send_place("window-" + std::to_string(i), place(big));
      end->send_place("settings", place("HDMI-1"));
      end->send_place("main", big);
      end->send_place("main", "[1,2,3]");
      end->send_place("main", place(big));
      end->send_place("main", place("HDMI-1"));
      end->report_activity(Activity{{"main"}, {}});
    }
  };
  handlers.window = [&](const WindowRequest& request) {
    record("window " + pid_text() + " " + request.label + " " + std::string(window_action_name(request.action)));
    const auto before = shown;
    const auto at = std::find(shown.begin(), shown.end(), request.label);
    if (request.action == WindowAction::hide) {
      if (at != shown.end()) shown.erase(at);
    } else if (at == shown.end()) {
      shown.push_back(request.label);
    }
    if (role == "changes") {
      // As the windows process: a request that changes nothing brings no
      // report.
      if (shown != before) end->report_activity(Activity{shown, {}});
      return;
    }
    if (role != "dies") {
      end->report_activity(Activity{shown, {}});
      return;
    }
    g_timeout_add(200, +[](gpointer) -> gboolean {
      record("dying " + pid_text());
      ::raise(SIGKILL);
      return G_SOURCE_REMOVE;
    }, nullptr);
  };
  handlers.place = [](const std::string& label, const std::string& place) {
    record("place " + pid_text() + " " + label + " " + place);
  };
  handlers.quit = [&] {
    record("quit " + pid_text());
    g_main_loop_quit(loop);
  };
  handlers.closed = [&] {
    if (role != "closed") g_main_loop_quit(loop);
  };
  handlers.refused = [&](const std::string&) { g_main_loop_quit(loop); };
  end = std::make_unique<WindowsEnd>(std::move(fd), version, std::move(handlers));
  g_main_loop_run(loop);
  end.reset();
  g_main_loop_unref(loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto fd = connection_fd_from_args(argc, argv);
  if (!fd || argc < 4) {
    std::fprintf(stderr, "windows_process_probe: RECORD VERSION ROLE [COUNT] --connection-fd=3\n");
    return 2;
  }
  g_record = argv[1];
  const std::string version = argv[2];
  const std::string role = argv[3];
  check_alone();
  record("start " + pid_text());
  if (role == "silent" || role == "closed") std::signal(SIGTERM, SIG_IGN);
  if (role == "silent") {
    for (;;) ::pause();
  }
  const int count = role == "flood" && argc > 4 ? std::atoi(argv[4]) : 0;
  return run_end(role, std::move(fd).value(), version, count);
}
