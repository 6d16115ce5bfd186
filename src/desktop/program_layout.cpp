#include "desktop/program_layout.h"

#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

namespace meterlo::desktop {
namespace {

bool is_plain_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

std::optional<std::filesystem::path> resident_for_launcher(const std::filesystem::path& launcher) {
  const auto folder = launcher.parent_path();
  if (folder.empty()) return std::nullopt;
  const std::array<std::filesystem::path, 2> candidates{
      folder.parent_path() / "lib" / "meterlo" / kResidentFileName,
      folder / "lib" / "meterlo" / kResidentFileName,
  };
  for (const auto& candidate : candidates) {
    // Never the launcher itself (a folder laid out so that both names meet).
    if (is_plain_file(candidate) && !same_file(candidate, launcher)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> launcher_places(const std::filesystem::path& resident) {
  const auto folder = resident.parent_path();
  if (folder.empty() || folder.filename() != "meterlo" || folder.parent_path().filename() != "lib") return {};
  const auto prefix = folder.parent_path().parent_path();
  return {(prefix / "bin" / kLauncherFileName).lexically_normal(), (prefix / kLauncherFileName).lexically_normal()};
}

std::optional<std::filesystem::path> launcher_for_resident(const std::filesystem::path& resident) {
  for (const auto& candidate : launcher_places(resident)) {
    if (!is_plain_file(candidate)) continue;
    const auto started = resident_for_launcher(candidate);
    if (started && same_file(*started, resident)) return candidate;
  }
  return std::nullopt;
}

}  // namespace meterlo::desktop
