// A page's call answered across the connection: the BridgeReply of a call
// that came from the other process answers that process's Reply.
//
// Threads: as BridgeReply's targets (the GTK thread sends); the Reply
// itself may be answered on any thread.
#pragma once

#include <string>
#include <utility>

#include "connection/reply.h"
#include "connection/bridge_reply.h"

namespace meterlo::shell {

class ConnectionReplyTarget final : public ReplyTarget {
 public:
  explicit ConnectionReplyTarget(connection::Reply reply) : reply_(std::move(reply)) {}
  void send(bool ok, const std::string& text) override { ok ? reply_.ok(text) : reply_.error(text); }

 private:
  connection::Reply reply_;
};

}  // namespace meterlo::shell
