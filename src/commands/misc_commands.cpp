/*
 * Registers small shell-facing commands. They read and set start-on-boot, open web addresses and
 * the program's own log, config and settings files, read the system colour mode, and write page
 * log lines into the program's log. Most handlers validate their arguments through Args, call one
 * context.shell method and map its Result to an answer. Argument errors go back unchanged, while
 * shell failures in the open and colour-mode commands are logged in detail and answered with a
 * fixed sentence.
 */
#include "commands/misc_commands.h"

#include <string>

#include "logger_setup/log.h"
#include "settings/paths.h"

namespace meterlo::commands {
namespace {

using logger::Level;

CommandResult is_auto_start_on_boot_enabled(CommandContext& context, const Args&) {
  auto enabled = context.shell.is_auto_start_enabled();
  if (!enabled) return meterlo::fail(enabled.error());
  // The answer is JSON text: the bare literal true or false.
  return std::string(*enabled ? "true" : "false");
}

CommandResult set_auto_start_on_boot(CommandContext& context, const Args& args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return meterlo::fail(enabled.error());
  auto set = context.shell.set_auto_start(*enabled);
  if (!set) return meterlo::fail(set.error());
  return null_answer();
}

// rfind with position 0 can only match at index 0, so this is a case-sensitive starts-with test
// for the two schemes.
bool is_web_address(std::string_view url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

CommandResult open_external_url(CommandContext& context, const Args& args) {
  auto url = args.text("url");
  if (!url) return meterlo::fail(url.error());
  // Only web addresses: a page must not open local files or other schemes.
  auto opened = is_web_address(*url) ? context.shell.open(*url)
                                     : meterlo::Result<void, std::string>(meterlo::fail(std::string(
                                           "only http and https addresses are opened")));
  // A refused scheme and a failed open take the same path: the log keeps the URL and reason, while
  // the page gets one sentence.
  if (!opened) {
    METERLO_LOG_ERROR("open_external_url", "Failed to open external URL(url: {}, error: {})", *url, opened.error());
    return meterlo::fail(std::string("Failed to open the external URL."));
  }
  return null_answer();
}

// Opens one of our files; `target` names the command in the log line.
CommandResult open_path(CommandContext& context, const char* target, const char* what,
                        const std::filesystem::path& path, const char* sentence) {
  // `what` fills the log message and `sentence` becomes the page's error text, so each caller
  // picks both its wording and its path.
  auto opened = context.shell.open(path.string());
  if (!opened) {
    METERLO_LOG_ERROR(target, "Failed to open {}(path: {}, error: {})", what, path.string(), opened.error());
    return meterlo::fail(std::string(sentence));
  }
  return null_answer();
}

CommandResult get_system_color_mode(CommandContext& context, const Args&) {
  auto mode = context.shell.system_color_mode();
  if (!mode) {
    METERLO_LOG_ERROR("get_system_color_mode", "Failed to read system color mode(error: {})", mode.error());
    return meterlo::fail(std::string("Failed to read system color mode."));
  }
  // The answer is a JSON string literal with its quotes; any mode other than light is reported as
  // dark.
  return std::string(*mode == app::SystemColorMode::light ? "\"light\"" : "\"dark\"");
}

CommandResult log_frontend(CommandContext&, const Args& args) {
  auto level_text = args.text("level");
  if (!level_text) return meterlo::fail(level_text.error());
  auto message = args.text("message");
  if (!message) return meterlo::fail(message.error());
  auto source = args.text("source");
  if (!source) return meterlo::fail(source.error());
  auto line = args.unsigned32("line");
  if (!line) return meterlo::fail(line.error());
  // Info is the fallback: any text other than the four exact, case-sensitive names below,
  // including "info" or an unknown word, logs at Info.
  Level level = Level::Info;
  if (*level_text == "error") level = Level::Error;
  if (*level_text == "warn") level = Level::Warn;
  if (*level_text == "debug") level = Level::Debug;
  if (*level_text == "trace") level = Level::Trace;
  // The enabled check comes first, so a filtered-out level skips building the message; the page's
  // source text is passed through to the log call.
  if (logger::enabled(level)) logger::write(level, *source, "Frontend log(message: " + *message + ")");
  return null_answer();
}

}  // namespace

void register_misc_commands(Dispatcher& d) {
  d.add("is_auto_start_on_boot_enabled", RunMode::task, is_auto_start_on_boot_enabled);
  d.add("set_auto_start_on_boot", RunMode::task, set_auto_start_on_boot);
  d.add("open_external_url", RunMode::task, open_external_url);
  // The three file openers share open_path and differ only in the path function and wording; each
  // lambda adapts open_path to the handler signature.
  d.add("open_log_file", RunMode::task, [](CommandContext& c, const Args&) {
    return open_path(c, "open_log_file", "log file", settings::log_file_path(), "Failed to open the log file.");
  });
  d.add("open_app_config_file", RunMode::task, [](CommandContext& c, const Args&) {
    return open_path(c, "open_app_config_file", "app config file", settings::app_config_path(),
                     "Failed to open the app config file.");
  });
  d.add("open_settings_file", RunMode::task, [](CommandContext& c, const Args&) {
    return open_path(c, "open_settings_file", "settings file", settings::settings_path(),
                     "Failed to open the settings file.");
  });
  // Colour-mode and page-logging are registered with RunMode::sync, while the others use
  // RunMode::task.
  d.add("get_system_color_mode", RunMode::sync, get_system_color_mode);
  d.add("log_frontend", RunMode::sync, log_frontend);
}

}  // namespace meterlo::commands
