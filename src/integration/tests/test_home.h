// Test helpers: a temporary home folder, file helpers, and a shell whose
// home folder the test chooses.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/headless_shell.h"
#include "forward_window_ops.h"

namespace meterlo::integration::testing {

namespace fs = std::filesystem;

// Owns a fresh folder that mkdtemp makes under the system temporary folder, with the six X
// replaced by random characters. Copying is deleted, so exactly one object removes the folder.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "meterlo-opencode-XXXXXX").string();
    // A test cannot run without its home, so failing to make one ends the process at once.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
  }
  ~TempHome() {
    std::error_code ec;
    // Owner access is added back to the top folder first, so a test that took it away still lets
    // remove_all delete the tree. Errors go into ec, which keeps the destructor from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& dir() const { return dir_; }
  // These only build paths and create nothing; write_text makes the parent folders when a test
  // writes the file.
  fs::path opencode_dir() const { return dir_ / ".local" / "share" / "opencode"; }
  fs::path auth_file() const { return opencode_dir() / "auth.json"; }

 private:
  fs::path dir_;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& path, const std::string& text) {
  // Without an error_code, create_directories throws if the parent cannot be made.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Permission bits of a file or folder (not following a final link).
inline unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // A path that lstat cannot read answers 07777, with all twelve bits set, instead of failing.
  if (::lstat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

// The headless shell with a home folder set by the test.
class TestShell final : public app::ShellServices {
 public:
  explicit TestShell(fs::path home) : home_(std::move(home)) {}

  meterlo::Result<std::vector<app::ShellMonitor>, std::string> monitors() override { return inner_.monitors(); }
  meterlo::Result<std::optional<app::ShellMonitor>, std::string> primary_monitor() override {
    return inner_.primary_monitor();
  }
  meterlo::Result<void, std::string> emit(std::string_view, std::string_view) override { return {}; }
  meterlo::Result<void, std::string> open(std::string_view) override { return {}; }
  meterlo::Result<bool, std::string> is_auto_start_enabled() override { return false; }
  meterlo::Result<void, std::string> set_auto_start(bool) override { return {}; }
  meterlo::Result<app::SystemColorMode, std::string> system_color_mode() override {
    return app::SystemColorMode::light;
  }
  // Answers whatever path the constructor or set_home last gave; nothing is created there.
  fs::path home_dir() override { return home_; }
  METERLO_FORWARD_WINDOW_OPS(inner_)

  void set_home(fs::path home) { home_ = std::move(home); }

 private:
  // The callback given to the headless shell ignores both of its arguments.
  app::HeadlessShell inner_{[](std::string_view, std::string_view) {}};
  fs::path home_;
};

}  // namespace meterlo::integration::testing
