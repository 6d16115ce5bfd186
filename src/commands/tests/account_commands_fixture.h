// A dispatcher with the account commands over a throw-away data folder, an
// in-memory keyring and the headless shell.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accounts_test_support.h"
#include "app/headless_shell.h"
#include "auth/keyring.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "settings/settings.h"
#include "settings/settings_store.h"

namespace meterlo::commands {

class AccountCommandsTest : public ::testing::Test {
 protected:
  // home_ is unique per fixture: the process id plus a counter that grows on each construction,
  // e.g. meterlo-account-commands-4711-0, then -1.
  explicit AccountCommandsTest(auth::ProviderAuthService::ProviderAuthFactory factory = {})
      : home_(std::filesystem::temp_directory_path() /
              ("meterlo-account-commands-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))),
        accounts_(std::move(factory)),
        shell_([](std::string_view, std::string_view) {}),
        state_(accounts_.service),
        dispatcher_(shell_, state_) {
    // The folder is created and USERPROFILE is set before the commands are registered. setenv's
    // overwrite flag 1 replaces any earlier value process-wide.
    std::filesystem::create_directories(home_);
    ::setenv("USERPROFILE", home_.c_str(), 1);
    register_all_commands(dispatcher_);
  }
  ~AccountCommandsTest() override {
    std::error_code ignored;
    // The error_code overload keeps teardown from throwing when the folder cannot be removed.
    std::filesystem::remove_all(home_, ignored);
  }

  // Saves settings holding these profiles (id, kind).
  void profiles(const std::vector<std::pair<std::string, tessun::ProviderKind>>& list) {
    settings::Settings record = settings::Settings::defaults();
    // Profiles are appended to the default settings, each with an empty third member.
    for (const auto& [id, kind] : list) record.provider_profiles.push_back(settings::ProviderProfile{id, kind, {}});
    auto saved = settings::persist_settings(shell_, std::move(record));
    ASSERT_TRUE(saved) << saved.error();
  }

  // Runs one command to its end.
  CommandResult call(const std::string& command, const std::string& args = "{}") {
    // The answer callback may run on another thread, so the result is stored under a mutex.
    // wait_idle then lets the command finish before it is read.
    std::mutex mutex;
    std::optional<CommandResult> result;
    const bool known = dispatcher_.invoke(command, args, [&](CommandResult r) {
      std::lock_guard<std::mutex> guard(mutex);
      result = std::move(r);
    });
    EXPECT_TRUE(known) << command;
    dispatcher_.wait_idle();
    std::lock_guard<std::mutex> guard(mutex);
    // A known command that never calls back gives the error "no answer" instead of an empty
    // result.
    return result ? std::move(*result) : CommandResult(meterlo::fail(std::string("no answer")));
  }

  std::string ok(const std::string& command, const std::string& args = "{}") {
    CommandResult result = call(command, args);
    // ok and error each record a test failure when the outcome is the other one, and return an
    // empty string in that case.
    EXPECT_TRUE(result) << command << ": " << (result ? "" : result.error());
    return result ? result.value() : std::string();
  }
  std::string error(const std::string& command, const std::string& args = "{}") {
    CommandResult result = call(command, args);
    EXPECT_FALSE(result) << command << " answered " << (result ? result.value() : "");
    return result ? std::string() : result.error();
  }

  void store(const std::string& id, const tessun::AuthCredential& credential) {
    ASSERT_TRUE(auth::keyring::save(accounts_.service->keyring(), id, credential));
  }
  std::optional<tessun::AuthCredential> stored(const std::string& id, tessun::ProviderKind kind) {
    auto loaded = auth::keyring::load(accounts_.service->keyring(), kind, id);
    // A failed load and an absent credential both come back as nullopt.
    return loaded ? *loaded : std::nullopt;
  }

  std::size_t log_mark() const { return meterlo::testing::LogCapture::instance().mark(); }
  // Error lines written after `mark`.
  std::vector<std::string> errors_since(std::size_t mark) const {
    std::vector<std::string> out;
    for (const auto& line : meterlo::testing::LogCapture::instance().lines_since(mark)) {
      // Only lines that begin with the ERROR level prefix are kept.
      if (line.rfind("ERROR", 0) == 0) out.push_back(line);
    }
    return out;
  }

  static inline int counter_ = 0;
  // Declaration order is construction order: state_ takes accounts_.service and dispatcher_ takes
  // shell_ and state_, so these members must stay in this order.
  std::filesystem::path home_;
  meterlo::testing::TestAuthService accounts_;
  app::HeadlessShell shell_;
  commands::AppState state_;
  Dispatcher dispatcher_;
};

}  // namespace meterlo::commands
