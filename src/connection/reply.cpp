/*
 * Owns one pending GDBus invocation and answers it once with a (bs) tuple of a success flag and
 * text. A move hands the invocation over by nulling the source, and drop, called from assignment
 * or the destructor, answers a call still owed with an error.
 */
#include "connection/reply.h"

#include <gio/gio.h>

#include <stdexcept>
#include <utility>

#include "connection/link.h"
#include "logger_setup/log.h"

namespace meterlo::connection {

Reply::Reply(GDBusMethodInvocation* invocation, std::string name)
    : invocation_(invocation), name_(std::move(name)) {}

Reply::Reply(Reply&& other) noexcept
    : invocation_(std::exchange(other.invocation_, nullptr)), name_(std::move(other.name_)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // Answers any call this reply still owes before taking the other's.
    drop();
    invocation_ = std::exchange(other.invocation_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

Reply::~Reply() { drop(); }

void Reply::drop() noexcept {
  if (invocation_ == nullptr) return;
  detail::guarded([&] {
    METERLO_LOG_WARN("Reply::drop", "A call was dropped unanswered(name: {})", name_);
    // send clears invocation_, so a later drop finds nothing owed.
    send(false, no_answer_text(name_));
  });
}

void Reply::ok(std::string_view value_json) { send(true, value_json); }

void Reply::error(std::string_view text) { send(false, text); }

void Reply::answer(const Answer& answer) {
  if (answer) {
    ok(*answer);
  } else {
    error(answer.error());
  }
}

void Reply::send(bool ok, std::string_view text) {
  // std::exchange clears invocation_ as GDBus takes the reference, so pending() turns false.
  if (invocation_ == nullptr) throw std::logic_error("a call answered twice: " + name_);
  // GDBus sends from any thread; to a closed connection it sends nothing.
  g_dbus_method_invocation_return_value(std::exchange(invocation_, nullptr),
                                        g_variant_new("(bs)", ok ? TRUE : FALSE, detail::dbus_text(text).c_str()));
}

}  // namespace meterlo::connection
