// Leaving an earlier Store (MSIX) install behind: when the running program
// is not the packaged one, the old package is removed, and on the start
// that removed it the interface language is reset, a Start Menu shortcut
// to the running program is made and auto-start is registered again.
//
// The system side sits behind StorePlatform. Linux has no Store packages:
// its platform answers "not packaged" and "not installed", so start-up goes
// on without a word.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "meterlo/result.h"

namespace meterlo::msix {

inline constexpr std::string_view kStorePackageName = "Vornak.Meterlo";
inline constexpr std::string_view kShortcutFileName = "Meterlo.lnk";

// GetCurrentPackageFullName's answers for a call with no buffer.
inline constexpr std::uint32_t kPackagedCode = 0;
inline constexpr std::uint32_t kInsufficientBufferCode = 122;  // ERROR_INSUFFICIENT_BUFFER: packaged
inline constexpr std::uint32_t kNoPackageCode = 15700;         // APPMODEL_ERROR_NO_PACKAGE

// What a finished helper process left: its exit code and its error output.
struct ProcessOutput {
  int exit_code = 0;
  std::string error_output;
};

class StorePlatform {
 public:
  virtual ~StorePlatform() = default;
  // The package identity's code (see the constants above).
  virtual std::uint32_t package_identity_code() = 0;
  // Runs the removal script of remove_store_package_script and waits:
  // exit code 0 removed, 2 not installed. The error: it could not start.
  virtual meterlo::Result<ProcessOutput, std::string> remove_store_package(std::string_view package_name) = 0;
  // Runs the script of start_menu_shortcut_script and waits.
  virtual meterlo::Result<ProcessOutput, std::string> create_start_menu_shortcut(
      const std::filesystem::path& executable) = 0;
  // The running program's file; the error says why it cannot be found.
  virtual meterlo::Result<std::filesystem::path, std::string> current_executable() = 0;
};

// This system's platform.
std::unique_ptr<StorePlatform> make_store_platform();

// `text` as one PowerShell single-quoted string: quotes doubled, wrapped in quotes.
std::string powershell_single_quote(std::string_view text);
// The scripts a Windows platform runs (PowerShell, -NoProfile, hidden).
std::string remove_store_package_script(std::string_view package_name);
std::string start_menu_shortcut_script(const std::filesystem::path& executable);

// The shell's auto-start switch (ShellServices::set_auto_start).
using SetAutoStart = std::function<meterlo::Result<void, std::string>(bool enabled)>;

// The steps. `auto_start_on_boot` is true only when the settings loaded
// and autoStartOnBoot is on. `settings_file` is the data folder's
// settings.json, `language` the system's default language. Main thread,
// during set-up; every failure is logged and start-up goes on.
void run(StorePlatform& platform, const SetAutoStart& set_auto_start, bool auto_start_on_boot,
         const std::filesystem::path& settings_file, const std::string& language);

}  // namespace meterlo::msix
