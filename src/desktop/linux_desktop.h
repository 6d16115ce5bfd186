// Linux desktop facilities shared by the GTK shell and the headless one:
// XDG autostart, the default-program launcher and the portal colour scheme.
// None of them needs GTK. They answer in the shell services' own types.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell_services.h"
#include "meterlo/result.h"

namespace meterlo::desktop {

// The autostart entry "$XDG_CONFIG_HOME/autostart/<id>.desktop" (or
// ~/.config/autostart) that starts `executable` at login. Its TryExec names
// the same file, so once the program is removed (the entry stays in the
// user's home) the session skips the entry instead of failing to start a
// missing program at every login.
class XdgAutoStart {
 public:
  XdgAutoStart(std::string id, std::string display_name, std::filesystem::path executable);

  std::filesystem::path entry_path() const;
  // An entry that exists and is not hidden or disabled.
  meterlo::Result<bool, std::string> is_enabled() const;
  // Writes the entry; switched off it is written hidden (Hidden=true).
  meterlo::Result<void, std::string> set_enabled(bool enabled) const;
  // An entry an earlier version wrote for this program (its Exec starts
  // `executable`) without TryExec gets the TryExec line after its Exec;
  // everything else in it stays as it is. Any other entry, or none, is left
  // alone. True when the entry was changed.
  meterlo::Result<bool, std::string> add_missing_try_exec() const;

 private:
  std::string id_;
  std::string display_name_;
  std::filesystem::path executable_;
};

// Quotes one argument of a desktop entry's Exec key (the Exec key's own
// rules; the value is then escaped as any string value).
std::string desktop_exec_quote(std::string_view argument);

// Escapes a value of the string type for a desktop entry: backslash,
// newline, tab and carriage return as \\, \n, \t and \r, and a leading space
// as \s (readers drop the spaces after "=").
std::string desktop_string_escape(std::string_view value);

// Opens `target` with its default program through GIO (no shell involved).
// A path is turned into a file URI; a URL must be http or https.
meterlo::Result<void, std::string> open_with_default_program(std::string_view target);

// The Settings portal's org.freedesktop.appearance color-scheme: 1 = dark,
// 0 (no preference) and 2 = light. nullopt when no portal answers.
std::optional<app::SystemColorMode> portal_color_scheme();

// The running program's own file: the AppImage when run from one, else
// the executable itself. Empty when neither can be found.
std::filesystem::path current_executable();

// What users start to start this program: the launcher that starts this
// resident (program_layout.h) when there is one, else current_executable().
// The autostart entry names it.
std::filesystem::path program_users_start();

// The rule behind current_executable: `appimage` ($APPIMAGE) names the
// program only when it is absolute and `running` (the resolved
// /proc/self/exe) lies inside `appdir` ($APPDIR), the AppImage's mount. A
// program started from an AppImage inherits both variables, so without
// that check it would take the AppImage's file for its own.
std::filesystem::path executable_from(const char* appimage, const char* appdir, const std::filesystem::path& running);

// The user's home: HOME when set and non-empty, else the password database.
std::filesystem::path user_home_dir();

}  // namespace meterlo::desktop
