/*
 * Wraps a detail::Link in the resident role: the constructor turns each Handlers member into a
 * LinkEvents callback, and the senders build GVariant tuples for the link's emit or call. Incoming
 * signals go through signal_to, which checks each payload's type before reading it, so a malformed
 * or unknown message is dropped instead of being passed on. Every text sent passes through
 * dbus_text first.
 */
#include "connection/resident_end.h"

#include "connection/link.h"
#include "logger_setup/log.h"

namespace meterlo::connection {
namespace {

using detail::dbus_text;
using detail::has_type;

// The windows process's signals, read into the handlers' values.
void signal_to(const ResidentEnd::Handlers& handlers, std::string_view name, GVariant* parameters) {
  if (name == "Activity") {
    // A payload of another type, or no activity handler, drops the signal.
    if (!has_type(parameters, "(asas)", name) || !handlers.activity) return;
    const auto shown = detail::Variant::adopt(g_variant_get_child_value(parameters, 0));
    const auto holds = detail::Variant::adopt(g_variant_get_child_value(parameters, 1));
    handlers.activity(Activity{detail::texts(shown.get()), detail::texts(holds.get())});
  } else if (name == "Place") {
    if (!has_type(parameters, "(ss)", name) || !handlers.place) return;
    const gchar *label = nullptr, *place = nullptr;
    // The &s format borrows strings owned by parameters, valid only during this call; the handler
    // gets them as std::string copies.
    g_variant_get(parameters, "(&s&s)", &label, &place);
    handlers.place(label, place);
  } else if (name == "Log") {
    if (!has_type(parameters, "(uss)", name) || !handlers.log) return;
    guint32 level = 0;
    const gchar *target = nullptr, *message = nullptr;
    g_variant_get(parameters, "(u&s&s)", &level, &target, &message);
    const auto known = detail::log_level(level);
    // A level number that log_level does not know is logged here, and the line is dropped.
    if (!known) {
      METERLO_LOG_WARN("ResidentEnd", "Dropped a log line of an unknown level(level: {})", level);
      return;
    }
    handlers.log(LogLine{*known, target, message});
  } else {
    METERLO_LOG_WARN("ResidentEnd", "Dropped an unknown message(name: {})", name);
  }
}

}  // namespace

ResidentEnd::ResidentEnd(UniqueFd fd, std::string version, Handlers handlers) {
  // The handlers go into one shared const copy that every event lambda captures, so each lambda
  // keeps them alive by itself.
  const auto h = std::make_shared<const Handlers>(std::move(handlers));
  detail::LinkEvents events;
  events.ready = [h] {
    if (h->ready) h->ready();
  };
  events.refused = [h](const std::string& peer_version) {
    if (h->refused) h->refused(peer_version);
  };
  // The interface declares one call besides the hello, with its types.
  events.method = [h](std::string_view, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const gchar *window = nullptr, *command = nullptr, *args = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &window, &command, &args);
    // The borrowed strings are copied into the Invoke and the Reply's name before the handler
    // runs.
    Reply reply(invocation, command);
    // Without a handler the reply answers "no answer from COMMAND".
    if (h->invoke) h->invoke(Invoke{window, command, args}, std::move(reply));
  };
  events.signal = [h](std::string_view name, GVariant* parameters) { signal_to(*h, name, parameters); };
  events.closed = [h] {
    if (h->closed) h->closed();
  };
  // Link::start takes over the socket and the events; link_ lives until the destructor shuts it
  // down.
  link_ = detail::Link::start(std::move(fd), detail::Role::resident, std::move(version), std::move(events));
}

ResidentEnd::~ResidentEnd() { link_->shut_down(); }

void ResidentEnd::send_event(std::string_view name, std::string_view payload_json) {
  link_->emit("Event", g_variant_new("(ss)", dbus_text(name).c_str(), dbus_text(payload_json).c_str()));
}

void ResidentEnd::request_window(const WindowRequest& request, std::chrono::milliseconds answer_wait,
                                 std::function<void(meterlo::Result<void, CallFailure>)> done) {
  link_->call(
      "Window",
      g_variant_new("(sss)", dbus_text(request.label).c_str(), std::string(window_action_name(request.action)).c_str(),
                    dbus_text(request.startup_id).c_str()),
      G_VARIANT_TYPE("()"),
      [done = std::move(done)](detail::CallResult result) {
        if (!done) return;
        // Success gives an empty result; any failure without a CallFailure of its own is reported
        // as closed.
        if (result) return done({});
        // An error the windows process answered (it is closing) counts as a close.
        done(meterlo::fail(result.error().failure.value_or(CallFailure::closed)));
      },
      answer_wait);
}

void ResidentEnd::call_window(const WindowCall& call, std::function<void(Answer)> done) {
  link_->call("WindowCall",
              g_variant_new("(sss)", dbus_text(call.label).c_str(), dbus_text(call.operation).c_str(),
                            dbus_text(call.args_json).c_str()),
              G_VARIANT_TYPE("(bs)"), [done = std::move(done)](detail::CallResult result) {
                // answer_of turns the call's result into the Answer that done expects.
                if (done) done(detail::answer_of(result));
              });
}

void ResidentEnd::send_place(std::string_view label, std::string_view place_json) {
  link_->emit("Place", g_variant_new("(ss)", dbus_text(label).c_str(), dbus_text(place_json).c_str()));
}


// Quit is a signal carrying an empty tuple and gets no answer.
void ResidentEnd::quit() { link_->emit("Quit", g_variant_new("()")); }

}  // namespace meterlo::connection
