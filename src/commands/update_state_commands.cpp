/*
 * Two sync commands read and store the available app-update version held in
 * context.state.app_update; the setter then emits an event carrying the same JSON text (a quoted
 * string or null), so listening pages learn of the change without asking.
 */
#include "commands/update_state_commands.h"

#include <string>

#include "meterlo/json_text.h"

namespace meterlo::commands {
namespace {

CommandResult get_app_update_available_version(CommandContext& context, const Args&) {
  auto version = context.state.app_update.available_version();
  if (!version) return meterlo::fail(version.error());
  // A successful read can still hold no version, which answers JSON null rather than an error.
  return version->has_value() ? meterlo::json::string_text(**version) : std::string("null");
}

CommandResult set_app_update_available_version(CommandContext& context, const Args& args) {
  auto version = args.optional_text("availableVersion");
  if (!version) return meterlo::fail(version.error());
  // The payload is built before the move below, because *version is moved into the store and
  // cannot be read after.
  const std::string payload = version->has_value() ? meterlo::json::string_text(**version) : std::string("null");
  if (auto set = context.state.app_update.set_available_version(std::move(*version)); !set) {
    return meterlo::fail(set.error());
  }
  // The resident's floating widget draws its update border from this, with
  // no poll of its own.
  (void)context.shell.emit("app-update-available-version-changed", payload);
  // The emit's result is dropped: a failed event still leaves the version stored and the command
  // answers null.
  return null_answer();
}

}  // namespace

void register_update_state_commands(Dispatcher& d) {
  d.add("get_app_update_available_version", RunMode::sync, get_app_update_available_version);
  d.add("set_app_update_available_version", RunMode::sync, set_app_update_available_version);
}

}  // namespace meterlo::commands
