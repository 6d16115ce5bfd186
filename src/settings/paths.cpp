#include "settings/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace meterlo::settings {
namespace {

constexpr const char* kDataFolderName = ".meterlo";

std::string env_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The home folder recorded for our user id; empty when there is no entry.
std::string home_from_password_database() {
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 4096);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr) return {};
    return entry.pw_dir;
  }
}

std::filesystem::path home_dir() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    std::string value = env_value(name);
    if (!value.empty()) return value;
  }
  std::string home = home_from_password_database();
  if (!home.empty()) return home;
  // No home at all (an unnamed uid in a bare container). The root keeps the
  // path absolute: files must never land in whatever the working folder is.
  return "/";
}

}  // namespace

std::filesystem::path data_dir() {
  return home_dir() / kDataFolderName;
}

std::filesystem::path log_file_path() {
  return data_dir() / "logs" / "Meterlo.log";
}

std::filesystem::path log_backup_pattern() {
  return data_dir() / "logs" / "Meterlo.{}.log";
}

std::filesystem::path settings_path() {
  return data_dir() / "settings.json";
}

std::filesystem::path app_config_path() {
  return data_dir() / "app-config.yaml";
}

std::filesystem::path history_path() {
  return data_dir() / "history.sqlite3";
}

std::filesystem::path widget_place_path() {
  return data_dir() / "widget-place.json";
}

}  // namespace meterlo::settings
