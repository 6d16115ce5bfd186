// Test help for page-call replies: the test's thread plays the GTK thread
// (it owns GLib's default main context, so work posted from other threads
// waits until the test runs the loop), and a reply target records what
// reached the page and on which thread.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection/bridge_reply.h"
#include "connection/main_thread.h"

namespace meterlo::shell::testing {

// What one call's page side saw.
struct ReplyLog {
  std::mutex mutex;
  std::vector<std::string> answers;
  std::vector<std::thread::id> sent_on;
  std::optional<std::thread::id> released_on;

  std::vector<std::string> answers_now() {
    std::lock_guard lock(mutex);
    return answers;
  }
};

class RecordingTarget final : public ReplyTarget {
 public:
  explicit RecordingTarget(std::shared_ptr<ReplyLog> log) : log_(std::move(log)) {}
  ~RecordingTarget() override {
    std::lock_guard lock(log_->mutex);
    log_->released_on = std::this_thread::get_id();
  }
  void send(bool ok, const std::string& text) override {
    std::lock_guard lock(log_->mutex);
    log_->answers.push_back(ok ? ok_answer_json(text) : error_answer_json(text));
    log_->sent_on.push_back(std::this_thread::get_id());
  }

 private:
  std::shared_ptr<ReplyLog> log_;
};

class GtkThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_main_thread();
    ASSERT_TRUE(g_main_context_acquire(nullptr)) << "the default main context is owned by another thread";
    gtk_thread_ = std::this_thread::get_id();
  }
  void TearDown() override {
    run_pending();
    g_main_context_release(nullptr);
  }

  // A reply whose page side writes to `log`.
  static BridgeReply reply_to(const std::string& command, const std::shared_ptr<ReplyLog>& log) {
    return BridgeReply(command, std::make_unique<RecordingTarget>(log));
  }

  // Runs what is queued for the GTK thread now, without waiting.
  static void run_pending() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Runs the loop until `done` holds; false when it still does not after 10 s.
  static bool run_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Wakes the loop now and then, so the bound holds when nothing is posted.
    const guint tick = g_timeout_add(
        20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
  }

  std::thread::id gtk_thread_;
};

}  // namespace meterlo::shell::testing
