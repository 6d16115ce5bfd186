/*
 * Builds the error texts for refused, unsupported or window-less shell commands, and sorts
 * commands by name into those that act on a window and those the windows process carries out.
 */
#include "connection/shell_command_table.h"

namespace meterlo::shell {

std::string not_allowed_text(std::string_view command, std::string_view caller) {
  return std::string(command) + " not allowed on window " + std::string(caller);
}

std::string unsupported_text(std::string_view command) {
  return "not supported by this shell: " + std::string(command);
}

std::string window_missing_text(std::string_view label) {
  return "window not found: " + std::string(label);
}

std::optional<std::string> label_argument(const json::Value& args) {
  const auto label = args.find("label");
  if (label == args.end() || !label->is_string()) return std::nullopt;
  return label->get<std::string>();
}

bool acts_on_window(std::string_view command) {
  // rfind from position 0 checks only the prefix, so "plugin:window|set_size" matches.
  return command.rfind("plugin:window|", 0) == 0;
}

bool is_window_process_command(std::string_view command) {
  return acts_on_window(command) || command == "plugin:dialog|open";
}

}  // namespace meterlo::shell
