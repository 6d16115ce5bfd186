/*
 * The windows process's end of the link to the resident. It starts a detail::Link in the windows
 * role, passes the Link's events on to the caller's Handlers, and turns its own senders into Link
 * calls and emits. The constructor moves the Handlers into one shared const copy that every event
 * lambda captures, so the lambdas the Link keeps do not depend on the WindowsEnd's address.
 * Incoming method calls are split by name: "Window" is answered empty once its handler returns,
 * and any other method becomes a Reply. Outgoing strings pass through dbus_text before they are
 * packed into GVariants.
 */
#include "connection/windows_end.h"

#include "connection/link.h"
#include "logger_setup/log.h"

namespace meterlo::connection {
namespace {

using detail::dbus_text;
using detail::has_type;

// The resident's signals, read into the handlers' values.
void signal_to(const WindowsEnd::Handlers& handlers, std::string_view name, GVariant* parameters) {
  // Each signal's parameters are checked against that signal's type before g_variant_get reads
  // them. A wrong type or an empty handler drops the signal quietly.
  if (name == "Event") {
    if (!has_type(parameters, "(ss)", name) || !handlers.event) return;
    const gchar *event = nullptr, *payload = nullptr;
    // "&s" borrows the strings inside parameters. They are still valid while the handler's
    // std::string arguments are built from them.
    g_variant_get(parameters, "(&s&s)", &event, &payload);
    handlers.event(event, payload);
  } else if (name == "Place") {
    if (!has_type(parameters, "(ss)", name) || !handlers.place) return;
    const gchar *label = nullptr, *place = nullptr;
    g_variant_get(parameters, "(&s&s)", &label, &place);
    handlers.place(label, place);
  } else if (name == "Quit") {
    if (has_type(parameters, "()", name) && handlers.quit) handlers.quit();
  } else {
    // Unknown signal names are only logged. Nothing else happens for them.
    METERLO_LOG_WARN("WindowsEnd", "Dropped an unknown message(name: {})", name);
  }
}

}  // namespace

WindowsEnd::WindowsEnd(UniqueFd fd, std::string version, Handlers handlers) {
  // Shared ownership lets each lambda keep the handlers alive after the constructor returns,
  // however long the Link holds its events.
  const auto h = std::make_shared<const Handlers>(std::move(handlers));
  detail::LinkEvents events;
  events.ready = [h] {
    if (h->ready) h->ready();
  };
  events.refused = [h](const std::string& resident_version) {
    if (h->refused) h->refused(resident_version);
  };
  // The interface declares two calls, each with its types.
  events.method = [h](std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    // Both declared calls carry three strings, so one "(&s&s&s)" read serves either call. For
    // Window, the second string is the action's name.
    const gchar *label = nullptr, *second = nullptr, *third = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &label, &second, &third);
    if (method == "Window") {
      // Answered once carried out: the resident takes a process that does
      // not answer for hung.
      if (const auto action = window_action_from_name(second); !action) {
        METERLO_LOG_WARN("WindowsEnd", "Dropped an unknown window request(action: {})", second);
      } else if (h->window) {
        h->window(WindowRequest{label, *action, third});
      }
      // This is reached for an unknown action and when there is no handler as well, so every
      // Window call gets an answer.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    // The Reply is built before the handler check. If it is dropped unused, the invocation is
    // still answered.
    Reply reply(invocation, second);
    // Without a handler the reply answers "no answer from OPERATION".
    if (h->window_call) h->window_call(WindowCall{label, second, third}, std::move(reply));
  };
  events.signal = [h](std::string_view name, GVariant* parameters) { signal_to(*h, name, parameters); };
  events.closed = [h] {
    if (h->closed) h->closed();
  };
  // The Link is stored only once every event is filled in.
  link_ = detail::Link::start(std::move(fd), detail::Role::windows, std::move(version), std::move(events));
}

// shut_down runs before link_ is released. Lambdas the Link still holds keep only the shared
// handlers, not this object.
WindowsEnd::~WindowsEnd() { link_->shut_down(); }

void WindowsEnd::invoke(const Invoke& call, std::function<void(Answer)> done) {
  // The answer must have type "(bs)". answer_of turns the result, or the Link's error, into an
  // Answer. An empty done is allowed and simply skipped.
  link_->call("Invoke",
              g_variant_new("(sss)", dbus_text(call.window).c_str(), dbus_text(call.command).c_str(),
                            dbus_text(call.args_json).c_str()),
              G_VARIANT_TYPE("(bs)"), [done = std::move(done)](detail::CallResult result) {
                if (done) done(detail::answer_of(result));
              });
}

namespace {

// Returns a floating "as" value, which the "@as" in g_variant_new consumes. Each item goes through
// dbus_text like every other outgoing string.
GVariant* string_array(const std::vector<std::string>& items) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& item : items) g_variant_builder_add(&builder, "s", dbus_text(item).c_str());
  return g_variant_builder_end(&builder);
}

}  // namespace

void WindowsEnd::report_activity(const Activity& activity) {
  link_->emit("Activity", g_variant_new("(@as@as)", string_array(activity.shown_windows), string_array(activity.holds)));
}

void WindowsEnd::send_place(std::string_view label, std::string_view place_json) {
  link_->emit("Place", g_variant_new("(ss)", dbus_text(label).c_str(), dbus_text(place_json).c_str()));
}

// The level is sent as the uint32 that log_level_value gives. Target and message are sent as
// strings.
void WindowsEnd::send_log(const LogLine& line) {
  link_->emit("Log", g_variant_new("(uss)", detail::log_level_value(line.level), dbus_text(line.target).c_str(),
                                   dbus_text(line.message).c_str()));
}

}  // namespace meterlo::connection
