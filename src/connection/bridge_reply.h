// The reply to one page call. A page call is a promise on the page that
// waits for exactly one answer; `BridgeReply` is that answer's owner on the
// native side. A handler answers at once, or keeps the reply (moves it into
// a signal handler's data or a worker thread) and answers later.
//
// Threads: created on the GTK thread; it may then be moved to, answered on
// and dropped on any thread. Whatever thread answers, the answer reaches the
// page, and the page's side of the call (a WebKit object) is released, on
// the GTK thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "meterlo/result.h"

namespace meterlo::shell {

// The page's side of one call: where the answer text goes. Sent and
// destroyed on the GTK thread only.
class ReplyTarget {
 public:
  virtual ~ReplyTarget() = default;
  // The answer: with `ok` the value's JSON text, else the error text. The
  // page reads it as {"ok":true,"value":VALUE} or {"ok":false,"error":"TEXT"}
  // (ok_answer_json, error_answer_json). Called once.
  virtual void send(bool ok, const std::string& text) = 0;
};

// The answer texts the page's promise receives.
std::string ok_answer_json(std::string_view value_json);
std::string error_answer_json(std::string_view text);

class BridgeReply {
 public:
  // `command` names the call in the log when the reply is dropped
  // unanswered. GTK thread.
  BridgeReply(std::string command, std::unique_ptr<ReplyTarget> target);
  BridgeReply(BridgeReply&& other) noexcept;
  // Drops this reply first (see the destructor), then takes `other`'s.
  BridgeReply& operator=(BridgeReply&& other) noexcept;
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;
  // A reply dropped without an answer answers "no answer from COMMAND" and
  // logs it, so the page's promise never hangs.
  ~BridgeReply();

  // Answers with a JSON value (text: "null", "true", "\"x\"", ...).
  void ok(std::string_view value_json);
  // Answers with an error text the page's promise rejects with.
  void error(std::string_view text);
  // ok or error, from a result holding JSON text or an error text.
  void answer(const meterlo::Result<std::string, std::string>& result);

  // Whether an answer is still owed (false once answered or moved from).
  bool pending() const { return target_ != nullptr; }
  const std::string& command() const { return command_; }

 private:
  // Answering a reply that is answered or moved from is a programmer error
  // (std::logic_error).
  void deliver(bool ok, std::string text);

  std::string command_;
  // Shared only to travel inside a posted std::function; one owner at a time.
  std::shared_ptr<ReplyTarget> target_;
};

// The answer a dropped reply gives.
std::string no_answer_text(std::string_view command);

}  // namespace meterlo::shell
