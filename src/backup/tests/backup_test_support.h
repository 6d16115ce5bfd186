// Shared by the backup tests: a throw-away data folder, an in-memory
// credential store that can fail a write once, a shell whose events can be
// made to fail, and small builders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounts_test_support.h"
#include "app/headless_shell.h"
#include "forward_window_ops.h"
#include "auth/keyring.h"
#include "auth/provider_auth_service.h"
#include "backup/backup_encryption.h"
#include "haspel/memory_credential_backend.h"
#include "settings/paths.h"
#include "settings/settings.h"
#include "settings/settings_store.h"

namespace meterlo::backup::testing {

// Small scrypt work so that a test encrypts and decrypts in milliseconds.
inline const ScryptPolicy kFastPolicy{10, 10};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The memory back end, plus writes that fail once and then work again (as a
// brief outage of the Secret Service would).
class FlakyBackend : public haspel::MemoryCredentialBackend {
 public:
  void fail_next_write(const std::string& target, haspel::CredentialStoreFailure failure) {
    std::lock_guard<std::mutex> guard(mutex_);
    once_.insert_or_assign(target, std::move(failure));
  }

  meterlo::Result<void, haspel::CredentialStoreFailure> write_in_service(const std::string& service,
                                                                         const std::string& target,
                                                                         const std::string& user,
                                                                         const std::string& comment,
                                                                         const std::string& text) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      const auto it = once_.find(target);
      if (it != once_.end()) {
        auto failure = std::move(it->second);
        once_.erase(it);
        return meterlo::fail(std::move(failure));
      }
    }
    return MemoryCredentialBackend::write_in_service(service, target, user, comment, text);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, haspel::CredentialStoreFailure> once_;
};

// The headless shell's monitors and files, with events recorded and the next
// `count` of them failing.
class RecordingShell final : public app::ShellServices {
 public:
  RecordingShell() : inner_([](std::string_view, std::string_view) {}) {}

  meterlo::Result<std::vector<app::ShellMonitor>, std::string> monitors() override { return inner_.monitors(); }
  meterlo::Result<std::optional<app::ShellMonitor>, std::string> primary_monitor() override {
    return inner_.primary_monitor();
  }
  meterlo::Result<void, std::string> emit(std::string_view event, std::string_view payload) override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failing_emits_ > 0) {
      --failing_emits_;
      return meterlo::fail(std::string("event channel closed"));
    }
    events_.emplace_back(event, payload);
    return {};
  }
  meterlo::Result<void, std::string> open(std::string_view path_or_url) override { return inner_.open(path_or_url); }
  meterlo::Result<bool, std::string> is_auto_start_enabled() override { return inner_.is_auto_start_enabled(); }
  meterlo::Result<void, std::string> set_auto_start(bool enabled) override { return inner_.set_auto_start(enabled); }
  meterlo::Result<app::SystemColorMode, std::string> system_color_mode() override { return inner_.system_color_mode(); }
  std::filesystem::path home_dir() override { return inner_.home_dir(); }
  METERLO_FORWARD_WINDOW_OPS(inner_)

  void fail_emits(int count) {
    std::lock_guard<std::mutex> guard(mutex_);
    failing_emits_ = count;
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }

 private:
  app::HeadlessShell inner_;
  std::mutex mutex_;
  int failing_emits_ = 0;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A fresh data folder (USERPROFILE), credential store and shell per test.
class BackupTest : public ::testing::Test {
 protected:
  BackupTest()
      : home_(std::filesystem::temp_directory_path() /
              ("meterlo-backup-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))),
        backend_(std::make_shared<FlakyBackend>()),
        auth_(std::make_shared<auth::ProviderAuthService>("Meterlo", backend_)) {
    meterlo::testing::LogCapture::instance();
    std::filesystem::create_directories(home_);
    ::setenv("USERPROFILE", home_.c_str(), 1);
  }
  ~BackupTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  static settings::Settings settings_with(const std::vector<std::pair<std::string, tessun::ProviderKind>>& list,
                                          std::string language = "en") {
    settings::Settings record = settings::Settings::defaults();
    record.language = std::move(language);
    for (const auto& [id, kind] : list) record.provider_profiles.push_back(settings::ProviderProfile{id, kind, {}});
    return record;
  }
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
    auto saved = auth::keyring::save(auth_->keyring(), id, credential);
    ASSERT_TRUE(saved) << saved.error();
  }
  std::optional<tessun::AuthCredential> stored(const std::string& id, tessun::ProviderKind kind) {
    auto loaded = auth::keyring::load(auth_->keyring(), kind, id);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::nullopt;
  }
  // Everything both stores hold, for before/after comparisons.
  std::pair<std::string, std::map<std::string, std::string>> snapshot() const {
    std::map<std::string, std::string> entries;
    for (const auto& [target, credential] : backend_->credentials()) entries[target] = credential.text;
    return {read_text(settings::settings_path()), entries};
  }

  std::size_t log_mark() const { return meterlo::testing::LogCapture::instance().mark(); }
  std::vector<std::string> log_since(std::size_t mark) const {
    return meterlo::testing::LogCapture::instance().lines_since(mark);
  }

  static inline int counter_ = 0;
  std::filesystem::path home_;
  std::shared_ptr<FlakyBackend> backend_;
  std::shared_ptr<auth::ProviderAuthService> auth_;
  RecordingShell shell_;
};

inline tessun::AuthCredential credential(tessun::ProviderKind kind, std::string access) {
  return meterlo::testing::oauth_credential(kind, std::move(access), "refresh-" + std::string(tessun::json_name(kind)),
                                            1'900'000'000'000);
}

}  // namespace meterlo::backup::testing
