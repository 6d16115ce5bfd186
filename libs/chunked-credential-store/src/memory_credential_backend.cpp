/*
 * Keeps credentials in a map inside the process, so code that uses a credential back end can run
 * without a keyring, and records each call for later checks. Each public method takes the one
 * mutex. Read, store and remove first log the call, then return any failure armed with fail_on,
 * then validate, then apply the lock flag. Test-only setters (set_locked, set_unlock_answer,
 * advance_clock, put_raw) change the state those methods see without being logged.
 */
#include "haspel/memory_credential_backend.h"

#include <fnmatch.h>

#include "meterlo/utf8.h"

namespace haspel {

std::shared_ptr<CredentialBackend> memory_backend() {
  return std::make_shared<MemoryCredentialBackend>();
}

// An exact (operation, target) entry wins over any pattern. Only then are the entries scanned for
// a pattern that matches. The armed failure is returned as a copy and stays armed, so every later
// matching call fails too, until clear_failures.
std::optional<CredentialStoreFailure> MemoryCredentialBackend::injected_failure(Operation operation,
                                                                                const std::string& target) const {
  auto it = failures_.find({operation, target});
  if (it != failures_.end()) return it->second;
  for (const auto& [armed, failure] : failures_) {
    if (armed.first == operation && matches(armed.second, target)) return failure;
  }
  return std::nullopt;
}

bool MemoryCredentialBackend::matches(const std::string& pattern, const std::string& target) {
  // Without a '*' the pattern is compared literally, so a target holding '?' or '[' is never
  // treated as a glob.
  if (pattern.find('*') == std::string::npos) return pattern == target;
  return ::fnmatch(pattern.c_str(), target.c_str(), 0) == 0;
}

meterlo::Result<std::optional<std::string>, CredentialStoreFailure> MemoryCredentialBackend::read(
    const std::string& target) {
  std::lock_guard lock(mutex_);
  // Logged before the injected failure, so a call that fails is still listed by calls().
  calls_.push_back({Operation::Read, target});
  if (auto failure = injected_failure(Operation::Read, target)) return meterlo::fail(std::move(*failure));
  auto names = validate_credential_names(target, "", "");
  if (!names) return meterlo::fail(std::move(names).error());
  auto it = credentials_.find(target);
  // An absent target answers "none" even while locked: the lock fails a read only when there is a
  // credential to withhold.
  if (it == credentials_.end()) return std::optional<std::string>();
  if (locked_) return meterlo::fail(CredentialStoreFailure::no_storage_access(std::string(kKeyringLockedDetail)));
  // Text stored through put_raw skips validation, so this is how a read reaches bad_encoding.
  if (!meterlo::is_valid_utf8(it->second.text)) return meterlo::fail(CredentialStoreFailure::bad_encoding());
  return std::optional<std::string>(it->second.text);
}

meterlo::Result<void, CredentialStoreFailure> MemoryCredentialBackend::store(const std::string& service,
                                                                             const std::string& target,
                                                                             const std::string& user,
                                                                             const std::string& comment,
                                                                             const std::string& text) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Operation::Write, target});
  if (auto failure = injected_failure(Operation::Write, target)) return meterlo::fail(std::move(*failure));
  auto names = validate_credential_names(target, user, comment);
  if (!names) return names;
  auto valid_text = validate_credential_text(text);
  if (!valid_text) return valid_text;
  // Checked after validation, so invalid input fails as invalid even while locked.
  if (locked_) return meterlo::fail(CredentialStoreFailure::no_storage_access(std::string(kKeyringLockedDetail)));
  // A replaced credential keeps its creation time, as in the Secret Service.
  auto it = credentials_.find(target);
  // For example, a target first stored at clock 100 and replaced at clock 160 keeps created ==
  // 100.
  const std::int64_t created = it != credentials_.end() ? it->second.created : clock_.wall_seconds;
  credentials_[target] = Credential{user, service, comment, text, created};
  return {};
}

meterlo::Result<void, CredentialStoreFailure> MemoryCredentialBackend::write(const std::string& target,
                                                                             const std::string& user,
                                                                             const std::string& comment,
                                                                             const std::string& text) {
  return store("", target, user, comment, text);
}

meterlo::Result<void, CredentialStoreFailure> MemoryCredentialBackend::write_in_service(const std::string& service,
                                                                                        const std::string& target,
                                                                                        const std::string& user,
                                                                                        const std::string& comment,
                                                                                        const std::string& text) {
  return store(service, target, user, comment, text);
}

meterlo::Result<void, CredentialStoreFailure> MemoryCredentialBackend::remove(const std::string& target) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Operation::Remove, target});
  if (auto failure = injected_failure(Operation::Remove, target)) return meterlo::fail(std::move(*failure));
  auto names = validate_credential_names(target, "", "");
  if (!names) return names;
  // Removing an absent target succeeds even while locked, and erase is then a no-op.
  if (locked_ && credentials_.count(target) != 0) {
    return meterlo::fail(CredentialStoreFailure::no_storage_access(std::string(kKeyringLockedDetail)));
  }
  credentials_.erase(target);
  return {};
}

meterlo::Result<std::vector<ListedCredential>, CredentialStoreFailure> MemoryCredentialBackend::credentials_in_service(
    const std::string& service) {
  // Not logged and never affected by fail_on. Credentials written with write() or put_raw have
  // service "", so they are listed for service "" only.
  std::lock_guard lock(mutex_);
  std::vector<ListedCredential> listed;
  for (const auto& [target, credential] : credentials_) {
    if (credential.service == service) listed.push_back({target, credential.created});
  }
  return listed;
}

ClockReading MemoryCredentialBackend::now() const {
  std::lock_guard lock(mutex_);
  return clock_;
}

void MemoryCredentialBackend::advance_clock(std::chrono::seconds wall, std::chrono::seconds since_boot) {
  std::lock_guard lock(mutex_);
  // Credentials already stored keep their creation times; only later stores and put_raw see the
  // new wall time.
  clock_.wall_seconds += wall.count();
  clock_.since_boot += since_boot;
}

meterlo::Result<LockState, CredentialStoreFailure> MemoryCredentialBackend::lock_state(const std::string&) {
  std::lock_guard lock(mutex_);
  // Not logged, and checked with an empty target, so fail_on must use "" or a pattern such as "*".
  if (auto failure = injected_failure(Operation::LockState, "")) return meterlo::fail(std::move(*failure));
  return locked_ ? LockState::locked : LockState::open;
}

meterlo::Result<bool, CredentialStoreFailure> MemoryCredentialBackend::unlock(const std::string&) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Operation::Unlock, ""});
  if (auto failure = injected_failure(Operation::Unlock, "")) return meterlo::fail(std::move(*failure));
  // When the unlock answer is false the lock stays as it is, so the result is false only if it was
  // already locked.
  if (unlock_opens_) locked_ = false;
  return !locked_;
}

void MemoryCredentialBackend::set_locked(bool locked) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
}

void MemoryCredentialBackend::set_unlock_answer(bool opens) {
  std::lock_guard lock(mutex_);
  unlock_opens_ = opens;
}

std::map<std::string, MemoryCredentialBackend::Credential> MemoryCredentialBackend::credentials() const {
  std::lock_guard lock(mutex_);
  return credentials_;
}

std::vector<MemoryCredentialBackend::Call> MemoryCredentialBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void MemoryCredentialBackend::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void MemoryCredentialBackend::put_raw(const std::string& target, const std::string& text) {
  std::lock_guard lock(mutex_);
  // Skips validation, the lock, the call log and injected failures. It also replaces the creation
  // time with the current clock, unlike store.
  credentials_[target] = Credential{"", "", "", text, clock_.wall_seconds};
}

void MemoryCredentialBackend::fail_on(Operation operation, const std::string& target, CredentialStoreFailure failure) {
  std::lock_guard lock(mutex_);
  // Arming the same operation and target again replaces the earlier failure.
  failures_.insert_or_assign({operation, target}, std::move(failure));
}

void MemoryCredentialBackend::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

}  // namespace haspel
