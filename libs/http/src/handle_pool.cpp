/*
 * Implements the handle pool. The constructor makes one CURLSH that shares DNS and TLS-session
 * data, guarded by one mutex per kind of shared data. borrow hands out an idle easy handle, or a
 * new one, and attaches it to that share. A lease's destructor puts its handle back on the idle
 * list. Handles are cleaned up only when the pool is destroyed, so the idle list grows to the
 * largest number of leases held at once.
 */
#include "handle_pool.h"

#include <cstdio>
#include <cstdlib>

namespace meterlo::http::detail {
namespace {

// Only a broken libcurl (or no memory at start-up) gets here.
[[noreturn]] void fatal_setup() {
  std::fputs("HTTP client configuration must be valid\n", stderr);
  std::abort();
}

}  // namespace

void HandlePool::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  // libcurl hands back the pool given as CURLSHOPT_USERDATA. The kind of data indexes
  // share_locks_, which holds one mutex per value below CURL_LOCK_DATA_LAST. Shared and exclusive
  // access take the same mutex.
  static_cast<HandlePool*>(user)->share_locks_[static_cast<std::size_t>(data)].lock();
}

void HandlePool::unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HandlePool*>(user)->share_locks_[static_cast<std::size_t>(data)].unlock();
}

HandlePool::HandlePool() {
  share_ = curl_share_init();
  if (share_ == nullptr) fatal_setup();
  // Every setting must succeed or the process aborts. USERDATA is this pool's address, so the pool
  // must stay in place, and its copy operations are deleted.
  if (curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &HandlePool::lock) != CURLSHE_OK ||
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HandlePool::unlock) != CURLSHE_OK ||
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this) != CURLSHE_OK) {
    fatal_setup();
  }
}

HandlePool::~HandlePool() {
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
  curl_share_cleanup(share_);
}

HandlePool::Lease HandlePool::borrow() {
  CURL* handle = nullptr;
  {
    // Only the idle list is locked. The reset and the setopt below run outside the lock, on a
    // handle that no other thread holds.
    std::lock_guard<std::mutex> guard(idle_mutex_);
    if (!idle_.empty()) {
      // The most recently returned handle is taken first.
      handle = idle_.back();
      idle_.pop_back();
    }
  }
  if (handle != nullptr) {
    curl_easy_reset(handle);  // keeps the handle's live connections
  } else {
    handle = curl_easy_init();
    // A null lease, whose destructor gives nothing back to the pool.
    if (handle == nullptr) return Lease(*this, nullptr);
  }
  // Needed on both paths: curl_easy_reset clears CURLOPT_SHARE along with the other options.
  if (curl_easy_setopt(handle, CURLOPT_SHARE, share_) != CURLE_OK) fatal_setup();
  return Lease(*this, handle);
}

HandlePool::Lease::~Lease() {
  // A moved-from lease has a null handle, so only the last owner returns the handle.
  if (handle_ == nullptr) return;
  std::lock_guard<std::mutex> guard(pool_->idle_mutex_);
  pool_->idle_.push_back(handle_);
}

}  // namespace meterlo::http::detail
