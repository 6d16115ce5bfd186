// The meterlo users start: answers `meterlo status`, --help, --version and
// bad options itself, and starts the resident program in this process's
// place for everything else, with the same arguments. It links GLib/GIO
// and the status code only, so a status bar's `meterlo status` pays for no
// GTK, TLS or archive library at start; the resident (desktop/
// program_layout.h) is found from this file's own place.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "desktop/program_layout.h"
#include "resident/command_line.h"
#include "status/status_command.h"

namespace {

constexpr int kExitCannotStart = 126;
constexpr int kExitNoResident = 127;

std::filesystem::path own_file() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return {};
  // A file replaced while it ran (an update) still names its folder.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered here as the resident would answer them, word for word.
  meterlo::shell::CommandLine command_line;
  if (auto answered = meterlo::status::answer_before_start(argc, argv, command_line)) return *answered;
  const auto self = own_file();
  const auto resident = self.empty() ? std::nullopt : meterlo::desktop::resident_for_launcher(self);
  if (!resident) {
    std::fprintf(stderr,
                 "meterlo: the program is incomplete: its resident part is missing (looked for lib/meterlo/meterlo "
                 "next to %s and in the folder above it)\n",
                 self.empty() ? "this program" : self.parent_path().c_str());
    return kExitNoResident;
  }
  ::execv(resident->c_str(), argv);
  const int failed = errno;
  std::fprintf(stderr, "meterlo: cannot start %s: %s\n", resident->c_str(), std::strerror(failed));
  return kExitCannotStart;
}
