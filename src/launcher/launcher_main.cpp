// The meterlo users start: answers `meterlo status`, --help, --version and
// bad options itself, and starts the resident program in this process's
// place for everything else, with the same arguments. It links GLib/GIO
// and the status code only, so a status bar's `meterlo status` pays for no
// GTK, TLS, archive or database library at start; the resident (desktop/
// program_layout.h) is found from this file's own place.
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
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

struct Resident {
  std::filesystem::path found;  // empty: none
  meterlo::desktop::ResidentCheck check;
};

// The resident to start in this process's place, found from this file's
// place; started only when no one but its owner or root could have put it
// there (then by its real path, the one checked).
Resident find_resident(const std::filesystem::path& self) {
  if (self.empty()) return {};
  auto found = meterlo::desktop::resident_for_launcher(self);
  if (!found) return {};
  auto check = meterlo::desktop::check_resident(*found, self);
  return Resident{std::move(*found), std::move(check)};
}

// With no usage from the program (not running, not answering, or an older
// one), `meterlo status` prints the usage the history recorded. Reading it
// takes SQLite, which a status bar's every start would otherwise load for
// nothing while the program runs: the resident's own `status --format json
// --recorded` reads it instead. It reads the history alone: the program
// was asked already, and one that does not answer must not keep the bar
// waiting twice.
std::optional<std::string> recorded_by_resident(const meterlo::settings::Settings&,
                                                const meterlo::status::TextsSource&) {
  const auto resident = find_resident(own_file());
  if (resident.found.empty()) {
    std::fputs("meterlo status: the usage history cannot be read: the program's resident part is missing\n", stderr);
    return std::nullopt;
  }
  if (resident.check.refused) {
    std::fprintf(stderr, "meterlo status: the usage history cannot be read: will not start %s: %s\n",
                 resident.found.c_str(), resident.check.refused->c_str());
    return std::nullopt;
  }
  const std::string path = resident.check.real.string();
  const char* argv[] = {path.c_str(), "status", "--format", "json", "--recorded", nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                    &wait_status, &error)) {
    std::fprintf(stderr, "meterlo status: the usage history cannot be read: %s\n", error->message);
    g_error_free(error);
    return std::nullopt;
  }
  std::optional<std::string> document;
  if (g_spawn_check_wait_status(wait_status, nullptr) && out != nullptr && *out != '\0') document = out;
  // Its "nothing recorded" sentence is this command's to say (it says the
  // same words); anything else it had to say is passed on.
  const bool nothing_recorded =
      WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == meterlo::status::kExitNothingRecorded;
  if (!nothing_recorded && err != nullptr) std::fputs(err, stderr);
  g_free(out);
  g_free(err);
  return document;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered here as the resident would answer them, word for word.
  meterlo::shell::CommandLine command_line;
  if (auto answered = meterlo::status::answer_before_start(argc, argv, command_line, recorded_by_resident)) {
    return *answered;
  }
  const auto self = own_file();
  const auto resident = find_resident(self);
  if (resident.found.empty()) {
    std::fprintf(stderr,
                 "meterlo: the program is incomplete: its resident part is missing (looked for lib/meterlo/meterlo "
                 "next to %s and in the folder above it)\n",
                 self.empty() ? "this program" : self.parent_path().c_str());
    return kExitNoResident;
  }
  if (resident.check.refused) {
    std::fprintf(stderr, "meterlo: will not start %s: %s\n", resident.found.c_str(), resident.check.refused->c_str());
    return kExitCannotStart;
  }
  ::execv(resident.check.real.c_str(), argv);
  const int failed = errno;
  std::fprintf(stderr, "meterlo: cannot start %s: %s\n", resident.check.real.c_str(), std::strerror(failed));
  return kExitCannotStart;
}
