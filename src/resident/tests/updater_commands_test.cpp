// The updater's shell commands with a real updater against a fake feed on
// loopback: answers, progress events, and the hand-over on the GTK thread.
#include "resident/updater_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "fake_server.h"
#include "connection/tests/reply_recorder.h"
#include "temp_dir.h"
#include "update/tests/fake_dpkg.h"
#include "update/tests/test_signing.h"
#include "update/tests/unprivileged.h"

namespace meterlo::shell {
namespace {

using meterlo::testing::FakeServer;
using meterlo::testing::read_text;
using meterlo::testing::TempDir;
using meterlo::testing::write_text;
using testing::GtkThreadTest;
using testing::ReplyLog;
using Answers = std::vector<std::string>;

// The table's window lookup returns nullptr for every label; the updater commands here work
// without a window.
struct NoWindow {};

class UpdaterCommandsTest : public GtkThreadTest {
 protected:
  UpdaterCommandsTest() {
    // The target and the payload both start with this test binary's own bytes; the "old" and "new"
    // suffixes tell the two apart.
    own_ = read_text("/proc/self/exe");
    target_ = dir_ / "meterlo";
    write_text(target_, own_ + "old");
    ::chmod(target_.c_str(), 0755);
    update::UpdaterOptions options;
    options.endpoints = {server_.base_url() + "/latest.json"};
    options.public_key = signer_.public_key_base64();
    options.current_version = "0.5.4";
    // Allows the fake server's loopback URLs. The dpkg directory does not exist, so no package
    // lists the target.
    options.url_policy = update::UrlPolicy::loopback_only;
    options.target = target_;
    options.dpkg_admin_dir = dir_ / "no-dpkg-database";
    updater_ = std::make_unique<update::Updater>(options);
    // The hooks run each job on a new thread that the destructor joins. They record each event and
    // record the hand-over, with the thread it ran on. Each hook takes `mutex_`, because the
    // worker threads call them.
    add_updater_commands(table_, *updater_,
                         UpdaterHooks{[this](std::function<void()> work) {
                                        std::lock_guard lock(mutex_);
                                        workers_.emplace_back(std::move(work));
                                      },
                                      [this](std::string_view event, const std::string& payload) {
                                        std::lock_guard lock(mutex_);
                                        events_.push_back(std::string(event) + " " + payload);
                                      },
                                      [this](const std::filesystem::path& program) -> Result<void, std::string> {
                                        std::lock_guard lock(mutex_);
                                        handed_over_.push_back(program);
                                        handed_over_on_ = std::this_thread::get_id();
                                        // The hand-over always fails here, so the test process is
                                        // never replaced. The install then answers this error.
                                        return meterlo::fail(std::string("exec failed: test"));
                                      }});
  }
  // Joining in the destructor body waits for the worker threads while `updater_`, the events and
  // the mutex still exist.
  ~UpdaterCommandsTest() override {
    for (auto& worker : workers_) worker.join();
  }

  // The log is shared because a worker thread may answer after this returns. Arguments that do not
  // parse fail the expectation.
  std::shared_ptr<ReplyLog> run(std::string_view command, std::string_view args = "{}") {
    auto log = std::make_shared<ReplyLog>();
    auto parsed = json::parse_strict(args);
    EXPECT_TRUE(parsed) << args;
    table_.run("main", command, *parsed, reply_to(std::string(command), log));
    return log;
  }
  // Runs the loop until an answer is in, then runs what is still pending, so follow-up work has
  // finished before the answers are read.
  Answers answer_of(const std::shared_ptr<ReplyLog>& log) {
    EXPECT_TRUE(run_until([&] { return !log->answers_now().empty(); })) << "no answer";
    run_pending();
    return log->answers_now();
  }
  // The feed announces 0.5.5 with the payload's URL and signature; 0.5.4 is the current version in
  // the options.
  void serve(const std::string& payload, const std::string& signature) {
    server_.reply("GET", "/meterlo", 200, payload, "application/octet-stream");
    server_.reply(
        "GET", "/latest.json", 200,
        R"({"version":"0.5.5","url":")" + server_.base_url() + R"(/meterlo","signature":")" + signature + R"("})");
  }

  TempDir dir_;
  FakeServer server_;
  update::testing::TestSigner signer_;
  std::string own_;
  std::filesystem::path target_;
  std::unique_ptr<update::Updater> updater_;
  ShellCommandTable<NoWindow> table_{[](std::string_view) -> NoWindow* { return nullptr; }};
  // Guards `workers_`, `events_`, `handed_over_` and `handed_over_on_`, which the hooks fill from
  // other threads.
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<std::string> events_;
  std::vector<std::filesystem::path> handed_over_;
  std::optional<std::thread::id> handed_over_on_;
};

TEST_F(UpdaterCommandsTest, CheckAnswersTheUpdateOrNull) {
  // A check only reads the feed, so this payload and signature are never fetched or verified.
  serve("x", "s");
  EXPECT_EQ(answer_of(run("plugin:updater|check")),
            Answers{ok_answer_json(R"({"version":"0.5.5","currentVersion":"0.5.4","rid":1})")});
  server_.reply("GET", "/latest.json", 204, "");
  EXPECT_EQ(answer_of(run("plugin:updater|check")), Answers{ok_answer_json("null")});
  server_.reply("GET", "/latest.json", 500, "");
  const auto failed = answer_of(run("plugin:updater|check"));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("\"ok\":false"), std::string::npos);
  // The rest of the facility is not this shell's.
  for (const char* name : {"plugin:updater|download", "plugin:updater|install"}) {
    // Only check and download_and_install are handled; these two names answer the unsupported
    // error.
    EXPECT_EQ(answer_of(run(name)), Answers{error_answer_json(unsupported_text(name))});
  }
}

TEST_F(UpdaterCommandsTest, ACopyThatTakesNoUpdatesAnswersWhyWithoutAskingTheFeed) {
  serve("x", "s");
  // A file the user may not replace that no package installed: a copy put
  // into /usr/local, say.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
  update::testing::hand_to_test_user(dir_.path());
  {
    update::testing::AsTestUser user;
    EXPECT_EQ(answer_of(run("plugin:updater|check")), Answers{ok_answer_json(R"({"updatesOff":"read-only"})")});
  }
  // Restores write access, so the steps below and the last check can use the directory again.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // Other copies of the same file: one dpkg's database lists (the user may
  // write it, as root may), with an update key and without, and a build
  // without a key that no package installed.
  const TempDir database;
  update::testing::write_dpkg_database(database.path(), {{"meterlo", {target_.string()}}});
  // A separate updater and table for each copy. Its hooks run each job inline and accept the
  // hand-over, so the answer is ready at once.
  const auto answer_from = [&](bool key, const std::filesystem::path& dpkg_admin_dir) {
    update::UpdaterOptions options;
    options.endpoints = {server_.base_url() + "/latest.json"};
    if (key) options.public_key = signer_.public_key_base64();
    options.current_version = "0.5.4";
    options.url_policy = update::UrlPolicy::loopback_only;
    options.target = target_;
    options.dpkg_admin_dir = dpkg_admin_dir;
    update::Updater updater(options);
    ShellCommandTable<NoWindow> table{[](std::string_view) -> NoWindow* { return nullptr; }};
    add_updater_commands(
        table, updater,
        UpdaterHooks{[](std::function<void()> work) { work(); }, [](std::string_view, const std::string&) {},
                     [](const std::filesystem::path&) -> Result<void, std::string> { return {}; }});
    auto log = std::make_shared<ReplyLog>();
    table.run("main", "plugin:updater|check", json::Value::object(), reply_to("plugin:updater|check", log));
    return answer_of(log);
  };
  // A target listed in dpkg's database answers "package-manager", with an update key or without
  // one.
  EXPECT_EQ(answer_from(true, database.path()), Answers{ok_answer_json(R"({"updatesOff":"package-manager"})")});
  EXPECT_EQ(answer_from(false, database.path()), Answers{ok_answer_json(R"({"updatesOff":"package-manager"})")});
  // No key and no package listing gives "no-key".
  EXPECT_EQ(answer_from(false, dir_ / "no-dpkg-database"), Answers{ok_answer_json(R"({"updatesOff":"no-key"})")});
  // None of the checks above reached the fake server, so none of these answers asked the feed.
  EXPECT_TRUE(server_.requests().empty());
  // The first copy, once its file is the user's, checks as before.
  EXPECT_EQ(answer_of(run("plugin:updater|check")),
            Answers{ok_answer_json(R"({"version":"0.5.5","currentVersion":"0.5.4","rid":1})")});
}

TEST_F(UpdaterCommandsTest, InstallReportsProgressThenHandsOverOnTheGtkThread) {
  const std::string payload = own_ + "new";
  serve(payload, signer_.signature_base64(payload));
  ASSERT_EQ(answer_of(run("plugin:updater|check")).size(), 1u);
  // The check above made rid 1; channel 7 tags every progress event this call sends.
  const auto answer = answer_of(run("plugin:updater|download_and_install", R"({"rid":1,"channel":7})"));
  // Here the hand-over fails, so the call answers its error; the file holds
  // the new program all the same.
  EXPECT_EQ(answer, Answers{error_answer_json("exec failed: test")});
  EXPECT_EQ(handed_over_, std::vector<std::filesystem::path>{target_});
  // `gtk_thread_` comes from GtkThreadTest. The hand-over runs there even though the download ran
  // on a worker thread.
  EXPECT_EQ(handed_over_on_, gtk_thread_);
  EXPECT_EQ(read_text(target_), payload);
  // The events come from the worker thread, so they are read under the same lock the hook takes.
  std::lock_guard lock(mutex_);
  // Expects at least three events: Started with the payload's length, then at least one Progress,
  // and Finished last.
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_.front(), "app-update-progress {\"channel\":7,\"event\":\"Started\",\"data\":{\"contentLength\":" +
                                 std::to_string(payload.size()) + "}}");
  EXPECT_EQ(events_.back(), R"(app-update-progress {"channel":7,"event":"Finished","data":{}})");
  EXPECT_NE(events_[1].find(R"("event":"Progress","data":{"chunkLength":)"), std::string::npos);
}

TEST_F(UpdaterCommandsTest, AFailedInstallAnswersItsErrorAndHandsNothingOver) {
  const update::testing::TestSigner other;
  const std::string payload = own_ + "new";
  // The signature is made with a key other than the one the updater trusts, so verification fails
  // and the target keeps "old".
  serve(payload, other.signature_base64(payload));
  ASSERT_EQ(answer_of(run("plugin:updater|check")).size(), 1u);
  const auto answer = answer_of(run("plugin:updater|download_and_install", R"({"rid":1,"channel":7})"));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_NE(answer[0].find("signature"), std::string::npos) << answer[0];
  EXPECT_TRUE(handed_over_.empty());
  EXPECT_EQ(read_text(target_), own_ + "old");

  // A missing rid, a missing channel, a rid given as a string and a negative channel all get the
  // same answer.
  for (const char* args : {"{}", R"({"rid":1})", R"({"rid":"1","channel":7})", R"({"rid":1,"channel":-1})"}) {
    EXPECT_EQ(answer_of(run("plugin:updater|download_and_install", args)),
              Answers{error_answer_json("download_and_install needs a rid and a channel")})
        << args;
  }
}

}  // namespace
}  // namespace meterlo::shell
