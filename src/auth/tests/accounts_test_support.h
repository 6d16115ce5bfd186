// Helpers shared by the accounts tests: the process's log captured in a
// file, scriptable sign-in objects and credential builders.
#pragma once

#include <atomic>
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
  std::shared_ptr<haspel::MemoryCredentialBackend> backend;
  std::shared_ptr<auth::ProviderAuthService> service;
};

std::int64_t now_millis();

tessun::AuthCredential oauth_credential(tessun::ProviderKind kind, std::string access, std::string refresh,
                                        std::int64_t expires, std::optional<std::string> account_id = std::nullopt);
tessun::AuthCredential api_key_credential(tessun::ProviderKind kind, std::string key);

}  // namespace meterlo::testing
