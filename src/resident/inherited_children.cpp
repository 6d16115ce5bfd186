#include "resident/inherited_children.h"

#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "connection/c_boundary.h"
#include "logger_setup/log.h"

namespace meterlo::shell {
namespace {

// The parent process id in /proc/PID/stat, whose second field (the name in
// parentheses) may hold spaces and parentheses itself; 0 when unreadable.
pid_t parent_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name_end = stat.rfind(')');
  // ") S PPID ...": the state, then the parent.
  if (name_end == std::string::npos || name_end + 4 >= stat.size()) return 0;
  return static_cast<pid_t>(std::strtol(stat.c_str() + name_end + 4, nullptr, 10));
}

std::string name_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The processes whose parent is this process, as /proc lists them now.
std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    if (parent_of(entry->d_name) == self) children.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return children;
}

}  // namespace

std::vector<pid_t> reap_inherited_children() {
  const auto children = child_processes();
  for (const pid_t pid : children) {
    METERLO_LOG_INFO("reap_inherited_children",
                     "A process the program before this one started is left; it is reaped once it ends(pid: {}, "
                     "name: {})",
                     pid, name_of(pid));
    g_child_watch_add(
        pid,
        +[](GPid ended, gint, gpointer) {
          guard_c_callback([ended] {
            METERLO_LOG_INFO("reap_inherited_children", "A process the program before this one started ended(pid: {})",
                             ended);
          });
          g_spawn_close_pid(ended);
        },
        nullptr);
  }
  return children;
}

}  // namespace meterlo::shell
