/*
 * Builds the JSON texts the page's promise receives and keeps BridgeReply's one-answer rule. ok,
 * error and answer all end in deliver, which takes target_ (making pending() false) and sends at
 * once on the GTK thread or posts the send there. The destructor gives a reply still pending the
 * no-answer error.
 */
#include "connection/bridge_reply.h"

#include <stdexcept>

#include "logger_setup/log.h"
#include "meterlo/json_text.h"
#include "connection/main_thread.h"

namespace meterlo::shell {

std::string ok_answer_json(std::string_view value_json) {
  // value_json is inserted as it stands and must already be JSON; error texts are quoted by
  // string_text.
  return "{\"ok\":true,\"value\":" + std::string(value_json) + "}";
}

std::string error_answer_json(std::string_view text) {
  return "{\"ok\":false,\"error\":" + meterlo::json::string_text(text) + "}";
}

std::string no_answer_text(std::string_view command) {
  return "no answer from " + std::string(command);
}

BridgeReply::BridgeReply(std::string command, std::unique_ptr<ReplyTarget> target)
    : command_(std::move(command)), target_(std::move(target)) {}

BridgeReply::BridgeReply(BridgeReply&& other) noexcept
    : command_(std::move(other.command_)), target_(std::move(other.target_)) {}

BridgeReply& BridgeReply::operator=(BridgeReply&& other) noexcept {
  if (this != &other) {
    // Moving *this into a local makes the local's destructor answer any pending call of the old
    // command at the end of the block.
    BridgeReply dropped(std::move(*this));
    command_ = std::move(other.command_);
    target_ = std::move(other.target_);
  }
  return *this;
}

BridgeReply::~BridgeReply() {
  if (!pending()) return;
  METERLO_LOG_ERROR("BridgeReply", "A page call was dropped without an answer(command: {})", command_);
  deliver(false, no_answer_text(command_));
}

void BridgeReply::ok(std::string_view value_json) {
  deliver(true, std::string(value_json));
}

void BridgeReply::error(std::string_view text) {
  deliver(false, std::string(text));
}

void BridgeReply::answer(const meterlo::Result<std::string, std::string>& result) {
  if (result) {
    ok(*result);
  } else {
    error(result.error());
  }
}

void BridgeReply::deliver(bool ok, std::string text) {
  if (!pending()) throw std::logic_error("a page call was answered twice: " + command_);
  // Taking target_ first makes any second answer, even one made during send, hit the logic_error
  // above.
  std::shared_ptr<ReplyTarget> target = std::move(target_);
  if (on_main_thread()) {
    target->send(ok, text);
    return;
  }
  // The closure holds the last reference, so the target is released on the
  // GTK thread too.
  post_to_main([target = std::move(target), ok, text = std::move(text)] { target->send(ok, text); });
}

}  // namespace meterlo::shell
