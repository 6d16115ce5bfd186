// The answer owed to one call of the other process (an Invoke at the
// resident, a WindowCall at the windows process). It answers exactly once:
// at once, or later after being moved into a worker or a signal handler.
//
// Threads: made on the owner's context; it may then be moved to, answered on
// and dropped on any thread. An answer for a caller that is gone (its
// process ended, or its end of the connection was dropped) goes nowhere.
#pragma once

#include <string>
#include <string_view>

#include "connection/messages.h"

typedef struct _GDBusMethodInvocation GDBusMethodInvocation;

namespace meterlo::connection {

class Reply {
 public:
  // Takes the invocation's reference. `name` names the call in the log and
  // in the answer of a reply dropped unanswered.
  Reply(GDBusMethodInvocation* invocation, std::string name);
  Reply(Reply&& other) noexcept;
  // Drops this reply first (see the destructor), then takes `other`'s.
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // A reply dropped without an answer answers the error "no answer from
  // NAME" and logs it, so the caller never waits for ever.
  ~Reply();

  // Answers with JSON text ("null", "true", "{...}").
  void ok(std::string_view value_json);
  // Answers with an error text.
  void error(std::string_view text);
  void answer(const Answer& answer);

  // Whether an answer is still owed (false once answered or moved from).
  bool pending() const { return invocation_ != nullptr; }
  const std::string& name() const { return name_; }

 private:
  // Answering a reply that is answered or moved from is a programmer error
  // (std::logic_error).
  void send(bool ok, std::string_view text);
  void drop() noexcept;

  GDBusMethodInvocation* invocation_ = nullptr;
  std::string name_;
};

}  // namespace meterlo::connection
