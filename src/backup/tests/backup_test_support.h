// Shared by the backup tests: the command tests' fixture over a keyring
// whose writes can fail once, and small builders.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "backup/backup_encryption.h"
#include "command_test.h"
#include "haspel/memory_credential_backend.h"

namespace meterlo::backup::testing {

// Small scrypt work so that a test encrypts and decrypts in milliseconds.
inline const ScryptPolicy kFastPolicy{10, 10};

// The memory back end, plus writes that fail once and then work again (as a
// brief outage of the Secret Service would).
class FlakyBackend : public haspel::MemoryCredentialBackend {
 public:
  // The next write of `target` (a "*" in it stands for any text) fails.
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
      const auto it = std::find_if(once_.begin(), once_.end(),
                                   [&](const auto& armed) { return matches(armed.first, target); });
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

// A fresh data folder (USERPROFILE), keyring and shell per test.
class BackupTest : public meterlo::testing::CommandTest {
 protected:
  BackupTest() : BackupTest(std::make_shared<FlakyBackend>()) {}
  explicit BackupTest(std::shared_ptr<FlakyBackend> backend)
      : CommandTest({.keyring = backend}), backend_(std::move(backend)) {}

  std::shared_ptr<FlakyBackend> backend_;  // the keyring's back end
};

inline tessun::AuthCredential credential(tessun::ProviderKind kind, std::string access) {
  return meterlo::testing::oauth_credential(kind, std::move(access), "refresh-" + std::string(tessun::json_name(kind)),
                                            1'900'000'000'000);
}

}  // namespace meterlo::backup::testing
