// Helpers shared by the accounts tests: the process's log captured in a
// file, scriptable sign-in objects and credential builders.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/provider_auth_service.h"
#include "haspel/memory_credential_backend.h"
#include "temp_dir.h"
#include "tessun/auth_credential.h"
#include "tessun/provider_auth.h"

namespace meterlo::testing {

// The process's logger, installed on first use at level trace into a file
// of its own. Tests take a mark and read the lines written after it.
class LogCapture {
 public:
  static LogCapture& instance();

  std::size_t mark() const;
  // Lines after `mark`, without their time stamp: "LEVEL target - message".
  std::vector<std::string> lines_since(std::size_t mark) const;
  // The whole log file as written so far.
  std::string text() const;

 private:
  LogCapture();
  TempDir dir_;  // removed at exit
  std::string path_;
};

// The memory back end, able to hold one write in the back end until it is
// released: a change stopped between its steps, for tests of what may run
// meanwhile. Counts the calls that arrive while the write is held.
class HoldingBackend : public haspel::MemoryCredentialBackend {
 public:
  // The next write of `target` (a "*" in it stands for any text, see
  // MemoryCredentialBackend::matches) waits until release().
  void hold_write(std::string target) {
    std::lock_guard<std::mutex> guard(hold_mutex_);
    held_target_ = std::move(target);
    holding_ = false;
    released_ = false;
    calls_while_held_ = 0;
  }
  // Waits until the held write has arrived; false after `limit`.
  bool wait_until_held(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(hold_mutex_);
    return changed_.wait_for(lock, limit, [&] { return holding_; });
  }
  void release() {
    std::lock_guard<std::mutex> guard(hold_mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Calls of any kind that came while the write was held.
  int calls_while_held() const {
    std::lock_guard<std::mutex> guard(hold_mutex_);
    return calls_while_held_;
  }

  meterlo::Result<std::optional<std::string>, haspel::CredentialStoreFailure> read(const std::string& target) override {
    seen();
    return MemoryCredentialBackend::read(target);
  }
  meterlo::Result<void, haspel::CredentialStoreFailure> remove(const std::string& target) override {
    seen();
    return MemoryCredentialBackend::remove(target);
  }
  meterlo::Result<void, haspel::CredentialStoreFailure> write_in_service(const std::string& service,
                                                                         const std::string& target,
                                                                         const std::string& user,
                                                                         const std::string& comment,
                                                                         const std::string& text) override {
    {
      std::unique_lock<std::mutex> lock(hold_mutex_);
      if (!held_target_.empty() && matches(held_target_, target)) {
        held_target_.clear();
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        holding_ = false;
      } else if (holding_) {
        ++calls_while_held_;
      }
    }
    return MemoryCredentialBackend::write_in_service(service, target, user, comment, text);
  }

 private:
  void seen() {
    std::lock_guard<std::mutex> guard(hold_mutex_);
    if (holding_) ++calls_while_held_;
  }

  mutable std::mutex hold_mutex_;
  std::condition_variable changed_;
  std::string held_target_;
  bool holding_ = false;
  bool released_ = false;
  int calls_while_held_ = 0;
};

// What the fake sign-in objects of one test do, and what was asked of them.
struct FakeAuthScript {
  std::mutex mutex;
  // start(): an error, else the URL (nullopt = no browser).
  std::optional<tessun::ProviderAuthError> start_error;
  std::optional<std::string> start_url = std::string("https://signin.example.test/authorize");
  // complete() and refresh(); by default they fail.
  std::function<meterlo::Result<tessun::AuthCredential, tessun::ProviderAuthError>(tessun::ProviderKind,
                                                                                   const tessun::AuthorizationInput&)>
      complete;
  std::function<meterlo::Result<tessun::AuthCredential, tessun::ProviderAuthError>(const tessun::AuthCredential&)>
      refresh;

  std::atomic<int> objects{0};
  std::atomic<int> starts{0};
  std::atomic<int> completes{0};
  std::atomic<int> refreshes{0};
  std::vector<tessun::AuthorizationInput> inputs;  // under `mutex`
};

// Sign-in objects that follow `script`.
auth::ProviderAuthService::ProviderAuthFactory fake_auth_factory(std::shared_ptr<FakeAuthScript> script);

// A service on an in-memory back end (`memory`, or a fresh one); `factory`
// empty = the real provider objects.
struct TestAuthService {
  explicit TestAuthService(auth::ProviderAuthService::ProviderAuthFactory factory = {},
                           std::shared_ptr<haspel::MemoryCredentialBackend> memory = nullptr);
  // A store over `backend` laid out as the service's own, for tests that
  // put or inspect stored credentials directly.
  haspel::ChunkedCredentialStore keyring() const;

  std::shared_ptr<haspel::MemoryCredentialBackend> backend;
  std::shared_ptr<auth::ProviderAuthService> service;
};

std::int64_t now_millis();

tessun::AuthCredential oauth_credential(tessun::ProviderKind kind, std::string access, std::string refresh,
                                        std::int64_t expires, std::optional<std::string> account_id = std::nullopt);
tessun::AuthCredential api_key_credential(tessun::ProviderKind kind, std::string key);

}  // namespace meterlo::testing
