// The set-up every command test shares, and the tests of the areas below
// the commands that need the same things: a throw-away data folder
// (USERPROFILE) that is also the shell's home folder, the headless shell
// with its events recorded, an in-memory keyring behind the sign-in
// service, the application state over them, and a dispatcher with every
// command of the application.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "accounts_test_support.h"
#include "app/headless_shell.h"
#include "auth/keyring.h"
#include "auth/provider_auth_service.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "haspel/memory_credential_backend.h"
#include "poll_until.h"
#include "settings/paths.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "temp_dir.h"

namespace meterlo::testing {

// Holds a dispatcher's ordered commands back: calls sent while it is held
// wait in the queue behind it. Released by release() or when it goes.
class OrderHold {
 public:
  explicit OrderHold(commands::Dispatcher& dispatcher) : state_(std::make_shared<State>()) {
    dispatcher.add("test_hold_order", commands::RunMode::ordered,
                   [state = state_](commands::CommandContext&, const commands::Args&) -> commands::CommandResult {
                     std::unique_lock<std::mutex> lock(state->mutex);
                     state->started = true;
                     state->changed.notify_all();
                     state->changed.wait(lock, [&] { return state->released; });
                     return commands::null_answer();
                   });
    EXPECT_TRUE(dispatcher.invoke("test_hold_order", "{}", [](commands::CommandResult) {}));
    std::unique_lock<std::mutex> lock(state_->mutex);
    EXPECT_TRUE(state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->started; }))
        << "the hold never started";
  }
  OrderHold(const OrderHold&) = delete;
  OrderHold& operator=(const OrderHold&) = delete;
  ~OrderHold() { release(); }

  void release() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

// What a test changes in the set-up; everything is optional.
struct CommandTestSetup {
  // Makes the sign-in objects; empty: the real provider clients.
  auth::ProviderAuthService::ProviderAuthFactory sign_in = {};
  // The keyring's in-memory back end; null: a fresh one.
  std::shared_ptr<haspel::MemoryCredentialBackend> keyring = nullptr;
  // The Google Drive backup service; null: the real one.
  std::shared_ptr<backup::GoogleDriveBackupService> drive = nullptr;
};

class CommandTest : public ::testing::Test {
 protected:
  using CommandResult = commands::CommandResult;
  using Json = commands::Json;
  using ProfileList = std::vector<std::pair<std::string, tessun::ProviderKind>>;

  explicit CommandTest(CommandTestSetup setup = {})
      : accounts_(std::move(setup.sign_in), std::move(setup.keyring)),
        shell_([this](std::string_view event, std::string_view payload) {
          std::lock_guard<std::mutex> guard(events_mutex_);
          events_.emplace_back(event, payload);
        }),
        state_(accounts_.service,
               setup.drive ? std::move(setup.drive) : backup::make_google_drive_backup_service(commands::kProductName)),
        dispatcher_(shell_, state_) {
    ::setenv("USERPROFILE", home_.path().c_str(), 1);
    shell_.set_home_dir(home_.path());
    commands::register_all_commands(dispatcher_);
  }
  ~CommandTest() override { dispatcher_.wait_idle(); }

  // Runs one command to its end and gives its answer.
  CommandResult call(const std::string& command, std::string_view args = "{}") {
    std::mutex mutex;
    std::optional<CommandResult> result;
    const bool known = dispatcher_.invoke(command, args, [&](CommandResult r) {
      std::lock_guard<std::mutex> guard(mutex);
      result = std::move(r);
    });
    EXPECT_TRUE(known) << command;
    dispatcher_.wait_idle();
    std::lock_guard<std::mutex> guard(mutex);
    return result ? std::move(*result) : CommandResult(meterlo::fail(std::string("no answer")));
  }
  CommandResult call_with(const std::string& command, const Json& args) { return call(command, args.dump()); }
  // Sends one call and returns at once; its answer comes through the future.
  std::future<CommandResult> send(const std::string& command, const Json& args) {
    auto answer = std::make_shared<std::promise<CommandResult>>();
    std::future<CommandResult> future = answer->get_future();
    EXPECT_TRUE(dispatcher_.invoke(command, args.dump(), [answer](CommandResult r) {
      answer->set_value(std::move(r));
    })) << command;
    return future;
  }
  static bool answered(const std::future<CommandResult>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  // For sync commands: the answer must come on the calling thread before
  // invoke returns.
  CommandResult call_sync(const std::string& command, std::string_view args = "{}") {
    std::optional<CommandResult> result;
    const auto caller = std::this_thread::get_id();
    EXPECT_TRUE(dispatcher_.invoke(command, args, [&](CommandResult r) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      result = std::move(r);
    })) << command;
    EXPECT_TRUE(result.has_value()) << command;
    return result ? std::move(*result) : CommandResult(meterlo::fail(std::string("no answer")));
  }
  // The answer of a call expected to succeed, or to fail.
  std::string ok(const std::string& command, std::string_view args = "{}") {
    CommandResult result = call(command, args);
    EXPECT_TRUE(result) << command << ": " << (result ? "" : result.error());
    return result ? result.value() : std::string();
  }
  std::string error(const std::string& command, std::string_view args = "{}") {
    CommandResult result = call(command, args);
    EXPECT_FALSE(result) << command << " answered " << (result ? result.value() : "");
    return result ? std::string() : result.error();
  }

  // The events emitted so far: (name, payload).
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard<std::mutex> guard(events_mutex_);
    return events_;
  }

  // Settings holding these profiles (id, kind), in `language`.
  static settings::Settings settings_with(const ProfileList& list, std::string language = "en") {
    settings::Settings record = with_profiles(list);
    record.language = std::move(language);
    return record;
  }
  // Saves the default settings with these profiles.
  void profiles(const ProfileList& list) { save_settings(with_profiles(list)); }
  void save_settings(const settings::Settings& record) {
    auto saved = settings::persist_settings(shell_, record);
    ASSERT_TRUE(saved) << saved.error();
  }
  settings::Settings current_settings() {
    auto read = settings::read_settings(shell_);
    EXPECT_TRUE(read) << read.error();
    return read ? *read : settings::Settings{};
  }

  void store(const std::string& id, const tessun::AuthCredential& credential) {
    auto saved = accounts_.service->save_auth(id, credential);
    ASSERT_TRUE(saved) << saved.error();
  }
  std::optional<tessun::AuthCredential> stored(const std::string& id, tessun::ProviderKind kind) {
    auto loaded = accounts_.service->load_auth(id, kind);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::nullopt;
  }
  // The settings file and every keyring entry, for before/after comparisons.
  std::pair<std::string, std::map<std::string, std::string>> snapshot() const {
    std::map<std::string, std::string> entries;
    for (const auto& [target, credential] : accounts_.backend->credentials()) entries[target] = credential.text;
    return {read_text(settings::settings_path()), entries};
  }

  // The process log: a mark, and the lines ("LEVEL target - message")
  // written after it, all or only the errors.
  std::size_t log_mark() const { return LogCapture::instance().mark(); }
  std::vector<std::string> log_since(std::size_t mark) const { return LogCapture::instance().lines_since(mark); }
  std::vector<std::string> errors_since(std::size_t mark) const {
    std::vector<std::string> out;
    for (auto& line : log_since(mark)) {
      if (line.rfind("ERROR", 0) == 0) out.push_back(std::move(line));
    }
    return out;
  }

 private:
  static settings::Settings with_profiles(const ProfileList& list) {
    settings::Settings record = settings::Settings::defaults();
    for (const auto& [id, kind] : list) record.provider_profiles.push_back(settings::ProviderProfile{id, kind, {}});
    return record;
  }

  mutable std::mutex events_mutex_;
  std::vector<std::pair<std::string, std::string>> events_;

 protected:
  TempDir home_;
  TestAuthService accounts_;
  app::HeadlessShell shell_;
  commands::AppState state_;
  commands::Dispatcher dispatcher_;
};

}  // namespace meterlo::testing
