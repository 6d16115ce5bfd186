/*
 * Runs the one-time steps after a Store install in a fixed order: check the package identity,
 * remove the Store package, reset the settings language, create a Start Menu shortcut, then
 * register auto start again. Only the first two steps can end the run early; a failure in any
 * later step is logged and the next step still runs. All platform work goes through StorePlatform.
 * make_store_platform supplies the Linux one, which reports no package and answers the removal
 * with exit code 2, so run returns after the removal step. The script builders return PowerShell
 * source text, with every embedded value quoted by powershell_single_quote.
 */
#include "msix/migration_binary.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "desktop/linux_desktop.h"
#include "logger_setup/log.h"
#include "meterlo/strict_json.h"
#include "meterlo/utf8.h"
#include "meterlo/write_atomic.h"

namespace meterlo::msix {
namespace {

std::string trimmed(std::string_view text) {
  // The text is first converted to valid UTF-8, then ASCII whitespace is cut from both ends; for
  // example, " access denied\r\n" becomes "access denied". Text that is all whitespace becomes
  // empty.
  const std::string valid = to_valid_utf8(text);
  const auto first = valid.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  return valid.substr(first, valid.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

bool has_current_package_identity(StorePlatform& platform, bool& stop) {
  const std::uint32_t code = platform.package_identity_code();
  // Both of these codes mean the process has a package identity.
  if (code == kPackagedCode || code == kInsufficientBufferCode) return true;
  // The no-package code returns false and leaves stop untouched. Any other code is logged and sets
  // stop, so run does nothing further. The caller must start stop as false.
  if (code != kNoPackageCode) {
    METERLO_LOG_WARN("has_current_package_identity", "Failed to resolve current package identity(error: {})", code);
    stop = true;
  }
  return false;
}

// True when the package was there and is gone now.
bool remove_store_package(StorePlatform& platform) {
  const std::string name(kStorePackageName);
  auto output = platform.remove_store_package(name);
  if (!output) {
    METERLO_LOG_WARN("remove_store_package", "Failed to run Store package cleanup(packageName: {}, error: {})", name,
                     output.error());
    return false;
  }
  // Exit code 2 is the removal script's NOT_INSTALLED exit, and it is also what the Linux platform
  // answers.
  if (output->exit_code == 2) return false;  // nothing to migrate
  if (output->exit_code != 0) {
    METERLO_LOG_WARN("remove_store_package", "Store package cleanup failed(packageName: {}, stderr: {})", name,
                     trimmed(output->error_output));
    return false;
  }
  METERLO_LOG_INFO("remove_store_package", "Store package cleanup completed(packageName: {})", name);
  return true;
}

meterlo::Result<void, std::string> reset_language(const std::filesystem::path& settings_file,
                                                  const std::string& language) {
  std::ifstream in(settings_file, std::ios::binary);
  if (!in) return meterlo::fail("cannot read " + settings_file.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing file, text that does not parse, or a root that is not an object each give an error,
  // and the file is then left as it was. Otherwise only "language" is added or replaced.
  auto parsed = json::parse_strict(text);
  if (!parsed) return meterlo::fail(parsed.error().to_string());
  if (!parsed->is_object()) return meterlo::fail(std::string("settings root must be an object"));
  (*parsed)["language"] = language;
  // nlohmann::json keeps members in key order.
  return write_atomic(settings_file, parsed->dump(2));
}

void create_start_menu_shortcut(StorePlatform& platform) {
  auto executable = platform.current_executable();
  if (!executable) {
    METERLO_LOG_WARN("create_start_menu_shortcut", "Failed to resolve current executable path for Start Menu shortcut");
    return;
  }
  // On Linux the executable is usually found, but the shortcut call fails, so only the warning is
  // written.
  auto output = platform.create_start_menu_shortcut(*executable);
  if (!output) {
    METERLO_LOG_WARN("create_start_menu_shortcut", "Failed to run Start Menu shortcut creation(error: {})",
                     output.error());
  } else if (output->exit_code != 0) {
    METERLO_LOG_WARN("create_start_menu_shortcut", "Failed to create Start Menu shortcut(stderr: {})",
                     trimmed(output->error_output));
  } else {
    METERLO_LOG_INFO("create_start_menu_shortcut", "Start Menu shortcut created(packageName: {})", kStorePackageName);
  }
}

void migrate_auto_start(const SetAutoStart& set_auto_start) {
  (void)set_auto_start(false);  // so that the new entry names the running program
  // A failure to disable is ignored; only a failure to enable is logged.
  if (auto enabled = set_auto_start(true); !enabled) {
    METERLO_LOG_WARN("migrate_auto_start", "Failed to re-register auto start on boot(error: {})", enabled.error());
  }
}

// Linux has no Store packages.
class LinuxStorePlatform final : public StorePlatform {
 public:
  std::uint32_t package_identity_code() override { return kNoPackageCode; }
  meterlo::Result<ProcessOutput, std::string> remove_store_package(std::string_view) override {
    // Exit code 2 makes remove_store_package answer false, which ends run.
    return ProcessOutput{2, {}};
  }
  meterlo::Result<ProcessOutput, std::string> create_start_menu_shortcut(const std::filesystem::path&) override {
    return meterlo::fail(std::string("there is no Start Menu on this system"));
  }
  meterlo::Result<std::filesystem::path, std::string> current_executable() override {
    auto path = desktop::current_executable();
    if (path.empty()) return meterlo::fail(std::string("the program's own file cannot be found"));
    return path;
  }
};

}  // namespace

std::unique_ptr<StorePlatform> make_store_platform() {
  return std::make_unique<LinuxStorePlatform>();
}

// Each single quote is doubled inside the quotes; for example, it's becomes 'it''s'.
std::string powershell_single_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string remove_store_package_script(std::string_view package_name) {
  // $ErrorActionPreference = 'Stop' makes cmdlet errors terminating. Exit 2 reports that no
  // package is installed, and exit 0 reports that it was removed.
  return "$ErrorActionPreference = 'Stop'\n"
         "$package = Get-AppxPackage -Name " +
         powershell_single_quote(package_name) +
         "\n"
         "if ($null -eq $package) { Write-Output 'NOT_INSTALLED'; exit 2 }\n"
         "Remove-AppxPackage -Package $package.PackageFullName\n"
         "Write-Output 'REMOVED'\n"
         "exit 0\n";
}

std::string start_menu_shortcut_script(const std::filesystem::path& executable) {
  // The shortcut goes into the user's Programs folder and uses the executable's own folder as its
  // working folder.
  return "$ErrorActionPreference = 'Stop'\n"
         "$target = " +
         powershell_single_quote(executable.string()) +
         "\n"
         "$programs = [Environment]::GetFolderPath('Programs')\n"
         "$shell = New-Object -ComObject WScript.Shell\n"
         "$shortcut = $shell.CreateShortcut((Join-Path $programs " +
         powershell_single_quote(kShortcutFileName) +
         "))\n"
         "$shortcut.TargetPath = $target\n"
         "$shortcut.WorkingDirectory = Split-Path -Parent $target\n"
         "$shortcut.Save()\n";
}

void run(StorePlatform& platform, const SetAutoStart& set_auto_start, bool auto_start_on_boot,
         const std::filesystem::path& settings_file, const std::string& language) {
  bool stop = false;
  // Returns either while the process still has a package identity or when the identity could not
  // be determined.
  if (has_current_package_identity(platform, stop) || stop) return;
  if (!remove_store_package(platform)) return;
  // A failed language reset is only logged; the shortcut and auto start steps still run.
  if (auto reset = reset_language(settings_file, language); !reset) {
    METERLO_LOG_WARN("run", "Failed to update settings language after Store package removal(error: {})", reset.error());
  }
  create_start_menu_shortcut(platform);
  if (auto_start_on_boot) migrate_auto_start(set_auto_start);
}

}  // namespace meterlo::msix
