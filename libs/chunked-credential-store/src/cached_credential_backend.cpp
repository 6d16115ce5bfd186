#include "haspel/cached_credential_backend.h"

#include <string.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace haspel {
namespace {

void wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
}

class CachedCredentialBackend final : public CredentialBackend {
 public:
  explicit CachedCredentialBackend(std::shared_ptr<CredentialBackend> inner) : inner_(std::move(inner)) {}

  ~CachedCredentialBackend() override {
    for (auto& [target, text] : known_) wipe(text);
  }

  meterlo::Result<std::optional<std::string>, CredentialStoreFailure> read(const std::string& target) override {
    std::uint64_t seen = 0;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto it = known_.find(target);
      if (it != known_.end()) return std::optional<std::string>(it->second);
      seen = changes_;
    }
    auto answer = inner_->read(target);
    if (answer && answer->has_value()) {
      std::lock_guard<std::mutex> guard(mutex_);
      // A write or delete that finished meanwhile may have made this answer
      // stale; the next read asks again.
      if (changes_ == seen) known_.try_emplace(target, **answer);
    }
    return answer;
  }

  meterlo::Result<std::optional<std::string>, CredentialStoreFailure> read_stored(const std::string& target) override {
    std::uint64_t seen = 0;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      seen = changes_;
    }
    auto answer = inner_->read_stored(target);
    if (answer) {
      std::lock_guard<std::mutex> guard(mutex_);
      // A write or delete that finished meanwhile is newer than this answer.
      // Reads still on their way are older: they must keep nothing now.
      if (changes_ == seen) {
        ++changes_;
        if (answer->has_value()) {
          auto& slot = known_[target];
          wipe(slot);
          slot = **answer;
        } else {
          drop(target);
        }
      }
    }
    return answer;
  }

  meterlo::Result<void, CredentialStoreFailure> write(const std::string& target, const std::string& user,
                                                      const std::string& comment, const std::string& text) override {
    return change(target, &text, [&] { return inner_->write(target, user, comment, text); });
  }

  meterlo::Result<void, CredentialStoreFailure> write_in_service(const std::string& service, const std::string& target,
                                                                 const std::string& user, const std::string& comment,
                                                                 const std::string& text) override {
    return change(target, &text, [&] { return inner_->write_in_service(service, target, user, comment, text); });
  }

  meterlo::Result<std::vector<ListedCredential>, CredentialStoreFailure> credentials_in_service(
      const std::string& service) override {
    return inner_->credentials_in_service(service);
  }

  ClockReading now() const override { return inner_->now(); }

  meterlo::Result<LockState, CredentialStoreFailure> lock_state(const std::string& service) override {
    return inner_->lock_state(service);
  }

  meterlo::Result<bool, CredentialStoreFailure> unlock(const std::string& service) override {
    return inner_->unlock(service);
  }

  meterlo::Result<void, CredentialStoreFailure> remove(const std::string& target) override {
    return change(target, nullptr, [&] { return inner_->remove(target); });
  }

 private:
  // A write of `text` (a delete when null) through `inner`. Done, the new
  // text is kept (a delete keeps nothing, so the entries of removed
  // profiles do not pile up). Refused by the locked keyring, the credential
  // is still the one stored and read: its text stays. Any other failure
  // drops it.
  template <class Inner>
  meterlo::Result<void, CredentialStoreFailure> change(const std::string& target, const std::string* text,
                                                       Inner inner) {
    std::lock_guard<std::mutex> writing(write_mutex_);
    std::optional<std::string> had = take(target);
    auto changed = inner();
    if (changed && text != nullptr) {
      keep(target, *text);
    } else if (!changed && had &&
               changed.error() == CredentialStoreFailure::no_storage_access(std::string(kKeyringLockedDetail))) {
      keep(target, *had);
    } else {
      forget(target);
    }
    if (had) wipe(*had);
    return changed;
  }

  // Drops the target's text and hands it over.
  std::optional<std::string> take(const std::string& target) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++changes_;
    auto it = known_.find(target);
    if (it == known_.end()) return std::nullopt;
    std::optional<std::string> text(it->second);
    wipe(it->second);
    known_.erase(it);
    return text;
  }

  void forget(const std::string& target) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++changes_;
    drop(target);
  }

  // Under mutex_.
  void drop(const std::string& target) {
    auto it = known_.find(target);
    if (it == known_.end()) return;
    wipe(it->second);
    known_.erase(it);
  }

  void keep(const std::string& target, const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++changes_;
    auto& slot = known_[target];
    wipe(slot);
    slot = text;
  }

  const std::shared_ptr<CredentialBackend> inner_;
  // Held across a whole write or delete, so the kept text follows the order
  // in which the back end saw them.
  std::mutex write_mutex_;
  // Guards known_ and changes_; never held across a back-end call.
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> known_;
  // Counts writes and deletes, so a read can tell whether one finished while
  // it waited for the back end.
  std::uint64_t changes_ = 0;
};

}  // namespace

std::shared_ptr<CredentialBackend> cached_backend(std::shared_ptr<CredentialBackend> inner) {
  return std::make_shared<CachedCredentialBackend>(std::move(inner));
}

}  // namespace haspel
