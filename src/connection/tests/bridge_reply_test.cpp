/*
 * Checks when and where a BridgeReply's answer reaches the page, using a ReplyLog shared with the
 * reply built by reply_to so the log can still be read after the reply is gone. An answer given on
 * the GTK thread is sent, and the reply released, before the answering call returns. An answer or
 * drop on a worker thread reaches the log only once the GTK loop runs, and it is sent and released
 * there. A reply dropped or overwritten while still pending sends "no answer from COMMAND", and a
 * second answer throws std::logic_error.
 */
#include "connection/bridge_reply.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "connection/tests/reply_recorder.h"

namespace meterlo::shell {
namespace {

using testing::GtkThreadTest;
using testing::ReplyLog;
using Answers = std::vector<std::string>;

class BridgeReplyTest : public GtkThreadTest {};

TEST_F(BridgeReplyTest, AnswersOnTheGtkThreadAreSentAtOnce) {
  struct Case {
    const char* name;
    std::function<void(BridgeReply&)> answer;
    const char* expected;
  };
  // ok() places its text as the value unchanged, so "null" and the object appear raw; error()
  // quotes and escapes its text as a JSON string; answer() maps a successful Result to ok and a
  // failed one to error.
  const Case cases[] = {
      {"null", [](BridgeReply& r) { r.ok("null"); }, R"({"ok":true,"value":null})"},
      {"object", [](BridgeReply& r) { r.ok(R"({"a":[1,2]})"); }, R"({"ok":true,"value":{"a":[1,2]}})"},
      {"error text is quoted", [](BridgeReply& r) { r.error("bad \"x\"\n"); }, R"({"ok":false,"error":"bad \"x\"\n"})"},
      {"ok result", [](BridgeReply& r) { r.answer(std::string("true")); }, R"({"ok":true,"value":true})"},
      {"failed result",
       [](BridgeReply& r) { r.answer(meterlo::Result<std::string, std::string>(meterlo::fail(std::string("no")))); },
       R"({"ok":false,"error":"no"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<ReplyLog>();
    {
      BridgeReply reply = reply_to("plugin:app|version", log);
      EXPECT_TRUE(reply.pending());
      c.answer(reply);
      EXPECT_FALSE(reply.pending());
      // Sent and released before the answer returns: nothing waits for the loop.
      EXPECT_EQ(log->answers_now(), Answers{c.expected});
      EXPECT_EQ(log->released_on, gtk_thread_);
    }
    // Still one entry after the reply is destroyed: an answered reply sends no "no answer" error
    // when it goes.
    EXPECT_EQ(log->answers_now(), Answers{c.expected});
  }
}

TEST_F(BridgeReplyTest, AnAnswerFromAWorkerReachesThePageOnceOnTheGtkThread) {
  auto log = std::make_shared<ReplyLog>();
  // The reply is moved into the lambda, so both the answer and the destruction of the reply happen
  // on the worker.
  std::thread worker([reply = reply_to("plugin:updater|check", log)]() mutable { reply.ok("\"1.2.3\""); });
  worker.join();
  // The worker answered; the page gets it when the GTK thread runs.
  EXPECT_TRUE(log->answers_now().empty());
  ASSERT_TRUE(run_until([&] { return !log->answers_now().empty(); })) << "the answer never arrived";
  run_pending();
  EXPECT_EQ(log->answers_now(), Answers{R"({"ok":true,"value":"1.2.3"})"});
  // Exactly one send, made on the GTK thread, and the release also happens there, although the
  // worker destroyed the reply.
  EXPECT_EQ(log->sent_on, std::vector<std::thread::id>{gtk_thread_});
  EXPECT_EQ(log->released_on, gtk_thread_);
}

TEST_F(BridgeReplyTest, ADroppedReplyAnswersAnError) {
  const char* expected = R"({"ok":false,"error":"no answer from plugin:dialog|open"})";
  {
    SCOPED_TRACE("dropped on the GTK thread");
    auto log = std::make_shared<ReplyLog>();
    { BridgeReply reply = reply_to("plugin:dialog|open", log); }
    EXPECT_EQ(log->answers_now(), Answers{expected});
    EXPECT_EQ(log->released_on, gtk_thread_);
  }
  {
    SCOPED_TRACE("dropped on a worker");
    auto log = std::make_shared<ReplyLog>();
    // The lambda never answers; its captured reply is destroyed on the worker when the thread's
    // callable goes.
    std::thread([reply = reply_to("plugin:dialog|open", log)] {}).join();
    ASSERT_TRUE(run_until([&] { return !log->answers_now().empty(); })) << "the dropped reply never answered";
    run_pending();
    EXPECT_EQ(log->answers_now(), Answers{expected});
    EXPECT_EQ(log->sent_on, std::vector<std::thread::id>{gtk_thread_});
    EXPECT_EQ(log->released_on, gtk_thread_);
  }
  {
    SCOPED_TRACE("replaced by another reply");
    auto dropped = std::make_shared<ReplyLog>(), kept = std::make_shared<ReplyLog>();
    BridgeReply reply = reply_to("plugin:dialog|open", dropped);
    // Assigning over a pending reply answers the old one at once with the error; the new reply
    // stays pending.
    reply = reply_to("plugin:dialog|save", kept);
    EXPECT_EQ(dropped->answers_now(), Answers{expected});
    EXPECT_TRUE(kept->answers_now().empty());
    reply.ok("null");
    EXPECT_EQ(kept->answers_now(), Answers{R"({"ok":true,"value":null})"});
  }
}

TEST_F(BridgeReplyTest, AnsweringTwiceIsAProgrammingError) {
  auto log = std::make_shared<ReplyLog>();
  BridgeReply reply = reply_to("plugin:app|version", log);
  BridgeReply moved = std::move(reply);
  // A moved-from reply is not pending, yet answering it still throws.
  EXPECT_FALSE(reply.pending());  // NOLINT(bugprone-use-after-move): moved-from replies owe nothing
  EXPECT_THROW(reply.ok("null"), std::logic_error);
  moved.error("first");
  EXPECT_THROW(moved.ok("null"), std::logic_error);
  EXPECT_THROW(moved.error("second"), std::logic_error);
  // The throwing calls sent nothing: only the first answer is in the log.
  EXPECT_EQ(log->answers_now(), Answers{R"({"ok":false,"error":"first"})"});
}

}  // namespace
}  // namespace meterlo::shell
