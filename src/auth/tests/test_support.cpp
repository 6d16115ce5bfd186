/*
 * Test helpers for the provider auth service: a fake provider auth driven by a shared
 * FakeAuthScript, a log capture that installs a trace-level file logger once, and credential
 * builders. Every fake from fake_auth_factory shares one script, so a test sets answers and reads
 * call counts and recorded inputs on one object. TestAuthService puts a real ProviderAuthService
 * over a memory backend that its keyring view also reads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "accounts_test_support.h"
#include "logger_setup/logger.h"
#include "tessun/time_util.h"

namespace meterlo::testing {
namespace {

class FakeProviderAuth final : public tessun::ProviderAuth {
 public:
  FakeProviderAuth(tessun::ProviderKind kind, std::shared_ptr<FakeAuthScript> script)
      : kind_(kind), script_(std::move(script)) {
    // Counts every fake built, so a test can see how many auth objects the factory was asked for.
    ++script_->objects;
  }

  tessun::ProviderKind kind() const override { return kind_; }

  meterlo::Result<std::optional<std::string>, tessun::ProviderAuthError> start() override {
    ++script_->starts;
    std::lock_guard<std::mutex> guard(script_->mutex);
    if (script_->start_error) return meterlo::fail(*script_->start_error);
    return script_->start_url;
  }

  meterlo::Result<tessun::AuthCredential, tessun::ProviderAuthError> complete(
      tessun::AuthorizationInput input) override {
    ++script_->completes;
    // The callback is copied under the lock and called after the lock is released, so a script
    // callback that itself locks the script's mutex does not deadlock.
    decltype(script_->complete) complete;
    {
      std::lock_guard<std::mutex> guard(script_->mutex);
      script_->inputs.push_back(input);
      complete = script_->complete;
    }
    // With no scripted completion every complete fails as an OAuth invalid_grant; refresh below
    // does the same.
    if (!complete) return meterlo::fail(tessun::ProviderAuthError::oauth("invalid_grant"));
    return complete(kind_, input);
  }

  meterlo::Result<tessun::AuthCredential, tessun::ProviderAuthError> refresh(
      const tessun::AuthCredential& current) override {
    ++script_->refreshes;
    decltype(script_->refresh) refresh;
    {
      std::lock_guard<std::mutex> guard(script_->mutex);
      refresh = script_->refresh;
    }
    if (!refresh) return meterlo::fail(tessun::ProviderAuthError::oauth("invalid_grant"));
    return refresh(current);
  }

 private:
  tessun::ProviderKind kind_;
  std::shared_ptr<FakeAuthScript> script_;
};

}  // namespace

LogCapture& LogCapture::instance() {
  // A function-local static: the logger is installed once per process, on first use.
  static LogCapture capture;
  return capture;
}

LogCapture::LogCapture() {
  path_ = (dir_ / "Meterlo.log").string();
  logger::LoggerSettings settings(path_, dir_ / "Meterlo.{}.log");
  settings.level = "trace";
  settings.enable_stdout = false;
  auto installed = logger::init_logger(settings);
  if (!installed) {
    ADD_FAILURE() << "logger: " << installed.error().to_string();
  }
}

std::size_t LogCapture::mark() const {
  return read_text(path_).size();
}

std::string LogCapture::text() const {
  return read_text(path_);
}

std::vector<std::string> LogCapture::lines_since(std::size_t mark) const {
  const std::string all = read_text(path_);
  std::vector<std::string> lines;
  // The mark is a byte offset, clamped in case the file is now shorter. Lines end in CRLF and lose
  // everything up to their first space, so "a b\r\nc d" read from 0 gives "b" and "d".
  std::size_t at = std::min(mark, all.size());
  while (at < all.size()) {
    std::size_t end = all.find("\r\n", at);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    const auto blank = line.find(' ');
    lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    at = end + 2;
  }
  return lines;
}

auth::ProviderAuthService::ProviderAuthFactory fake_auth_factory(std::shared_ptr<FakeAuthScript> script) {
  return [script](tessun::ProviderKind kind) { return std::make_unique<FakeProviderAuth>(kind, script); };
}

TestAuthService::TestAuthService(auth::ProviderAuthService::ProviderAuthFactory factory,
                                 std::shared_ptr<haspel::MemoryCredentialBackend> memory)
    : backend(memory ? std::move(memory) : std::make_shared<haspel::MemoryCredentialBackend>()),
      service(std::make_shared<auth::ProviderAuthService>("Meterlo", backend, std::move(factory))) {
  // Makes sure the log file is set up before the service logs anything.
  LogCapture::instance();
}

haspel::ChunkedCredentialStore TestAuthService::keyring() const {
  auto store = haspel::ChunkedCredentialStore::create(backend, "Meterlo" + std::string(auth::kKeyringServiceSuffix),
                                                      auth::kKeyringChunkSize, auth::kKeyringStaleChunkCleanupCount);
  // The store must match the one the service writes to, with the same service name suffix and
  // chunk sizes; a create failure ends the test binary.
  if (!store) std::abort();
  return std::move(store).value();
}

std::int64_t now_millis() {
  return tessun::unix_now_nanos() / 1000000;
}

tessun::AuthCredential oauth_credential(tessun::ProviderKind kind, std::string access, std::string refresh,
                                        std::int64_t expires, std::optional<std::string> account_id) {
  return tessun::AuthCredential{
      kind, tessun::AuthCredentialType::oauth, std::move(access), std::move(refresh), expires, std::move(account_id)};
}

tessun::AuthCredential api_key_credential(tessun::ProviderKind kind, std::string key) {
  // API keys have no refresh token, a zero expiry and no account id.
  return tessun::AuthCredential{kind,        tessun::AuthCredentialType::api_key, std::move(key), std::string(), 0,
                                std::nullopt};
}

}  // namespace meterlo::testing
