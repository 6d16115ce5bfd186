// An in-memory credential back end for unit tests: keeps every credential in a
// map, records each call, and can be told to fail a call on a given target.
// Its clock stands still until the test moves it. Not for production:
// nothing survives the process.
//
// Threads: all members take an internal lock, so a test may drive the store
// from a worker thread and inspect the back end from its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "haspel/chunked_credential_store.h"

namespace haspel {

class MemoryCredentialBackend : public CredentialBackend {
 public:
  struct Credential {
    std::string user;
    std::string service;  // empty when written through write()
    std::string comment;
    std::string text;
    std::int64_t created = 0;  // by the back end's clock, when it was first written
  };
  // LockState is never recorded as a call; fail_on() still makes it fail.
  enum class Operation { Read, Write, Remove, Unlock, LockState };
  struct Call {
    Operation operation;
    std::string target;
    friend bool operator==(const Call&, const Call&) = default;
  };

  meterlo::Result<std::optional<std::string>, CredentialStoreFailure> read(const std::string& target) override;
  meterlo::Result<void, CredentialStoreFailure> write(const std::string& target, const std::string& user,
                                                      const std::string& comment, const std::string& text) override;
  meterlo::Result<void, CredentialStoreFailure> remove(const std::string& target) override;
  meterlo::Result<void, CredentialStoreFailure> write_in_service(const std::string& service, const std::string& target,
                                                                 const std::string& user, const std::string& comment,
                                                                 const std::string& text) override;
  meterlo::Result<std::vector<ListedCredential>, CredentialStoreFailure> credentials_in_service(
      const std::string& service) override;
  // The back end's own clock: kStartTime and zero since boot until
  // advance_clock().
  ClockReading now() const override;
  // The service is not looked at: the whole store is locked or open.
  meterlo::Result<LockState, CredentialStoreFailure> lock_state(const std::string& service) override;
  // Recorded as an Unlock call (target empty); opens the store when the
  // stand-in prompt is answered (set_unlock_answer), and answers whether it
  // is open.
  meterlo::Result<bool, CredentialStoreFailure> unlock(const std::string& service) override;

  // Every credential by target name.
  std::map<std::string, Credential> credentials() const;
  // The calls made so far, oldest first; clear_calls() forgets them.
  std::vector<Call> calls() const;
  void clear_calls();

  // Stores raw text under `target` without any check (for unreadable data).
  void put_raw(const std::string& target, const std::string& text);
  // Makes every later `operation` on `target` fail with `failure` until
  // clear_failures(). A "*" in `target` stands for any text (see matches()).
  void fail_on(Operation operation, const std::string& target, CredentialStoreFailure failure);
  // Whether `target` is `pattern`, where a "*" of the pattern stands for any
  // text: "k-chunk-*-0.svc" names the first chunk of any generation, whose
  // number a save picks for itself.
  static bool matches(const std::string& pattern, const std::string& target);
  void clear_failures();

  // Locks or opens the store, as a keyring is locked. While locked, reads
  // and deletes of stored credentials and every write fail with
  // NoStorageAccess kKeyringLockedDetail, and missing credentials read as
  // missing, as in a locked Secret Service.
  void set_locked(bool locked);
  // What unlock() does: open the store (true, the default: the user typed
  // the password) or leave it locked (the prompt dismissed).
  void set_unlock_answer(bool opens);

  // Moves the clock on: `wall` on the wall clock (which may go back, as
  // when the time is set), `since_boot` on the clock that counts time since
  // boot (never back).
  void advance_clock(std::chrono::seconds wall, std::chrono::seconds since_boot);
  // Both by the same time, as time passes.
  void advance_clock(std::chrono::seconds by) { advance_clock(by, by); }
  static constexpr std::int64_t kStartTime = 1'700'000'000;  // seconds since the Unix epoch

 private:
  std::optional<CredentialStoreFailure> injected_failure(Operation operation, const std::string& target) const;
  meterlo::Result<void, CredentialStoreFailure> store(const std::string& service, const std::string& target,
                                                      const std::string& user, const std::string& comment,
                                                      const std::string& text);

  mutable std::mutex mutex_;
  std::map<std::string, Credential> credentials_;
  std::vector<Call> calls_;
  std::map<std::pair<Operation, std::string>, CredentialStoreFailure> failures_;
  bool locked_ = false;
  bool unlock_opens_ = true;
  ClockReading clock_{kStartTime, std::chrono::nanoseconds(0)};
};

}  // namespace haspel
