/*
 * Maps window actions to their names on the connection and back, and builds the error texts for
 * calls that failed or were dropped.
 */
#include "connection/messages.h"

namespace meterlo::connection {

std::string_view window_action_name(WindowAction action) {
  switch (action) {
    case WindowAction::show:
      return "show";
    case WindowAction::present:
      return "present";
    case WindowAction::toggle:
      return "toggle";
    case WindowAction::hide:
      return "hide";
  }
  // Reached only for a value outside the enum's cases, which falls back to "show".
  return "show";
}

std::optional<WindowAction> window_action_from_name(std::string_view name) {
  // Compares each action's name in turn, so only an exact match counts: "Show" or an empty name
  // gives nullopt.
  for (const auto action : {WindowAction::show, WindowAction::present, WindowAction::toggle, WindowAction::hide}) {
    if (window_action_name(action) == name) return action;
  }
  return std::nullopt;
}

std::string call_failure_text(CallFailure failure) {
  switch (failure) {
    case CallFailure::closed:
      return "the connection to the other process has closed";
    case CallFailure::refused:
      return "the other process is of another version";
    case CallFailure::no_answer:
      return "the other process did not answer in time";
  }
  // A value outside the enum reads as a closed connection.
  return "the connection to the other process has closed";
}

std::string no_answer_text(std::string_view name) {
  return "no answer from " + std::string(name);
}

}  // namespace meterlo::connection
