/*
 * Lends out libcurl easy handles and takes them back for reuse, every one attached to a single
 * share object so DNS results and TLS sessions carry over between them. borrow takes an idle
 * handle or makes one, a Lease puts it back on the idle list when destroyed, and the pool's
 * destructor frees the idle handles and the share. Any setup failure aborts the process.
 */
#include "tessun/curl_handle_pool.h"

#include <curl/curl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tessun {
namespace {

[[noreturn]] void fatal_setup() {
  std::fputs("HTTP client configuration must be valid\n", stderr);
  std::abort();
}

}  // namespace

struct CurlHandlePool::Impl {
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by the kind libcurl passes to lock and unlock.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex pool_mutex;
  std::vector<CURL*> idle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
  }
};

CurlHandlePool::CurlHandlePool() : impl_(std::make_unique<Impl>()) {
  // Global libcurl setup runs once per process, however many pools are made.
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatal_setup();
  });
  impl_->share = curl_share_init();
  if (impl_->share == nullptr) fatal_setup();
  if (curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
      curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock) != CURLSHE_OK ||
      curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) != CURLSHE_OK ||
      curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get()) != CURLSHE_OK) {
    fatal_setup();
  }
}

CurlHandlePool::~CurlHandlePool() {
  for (CURL* handle : impl_->idle) curl_easy_cleanup(handle);
  curl_share_cleanup(impl_->share);
}

CurlHandlePool::Lease CurlHandlePool::borrow() {
  CURL* handle = nullptr;
  {
    std::lock_guard<std::mutex> guard(impl_->pool_mutex);
    if (!impl_->idle.empty()) {
      handle = impl_->idle.back();
      impl_->idle.pop_back();
    }
  }
  if (handle != nullptr) {
    curl_easy_reset(handle);  // keeps the handle's live connections
  } else {
    handle = curl_easy_init();
    if (handle == nullptr) fatal_setup();
  }
  // Reset clears every option, the share among them, so it is set again on each borrow.
  if (curl_easy_setopt(handle, CURLOPT_SHARE, impl_->share) != CURLE_OK) fatal_setup();
  return Lease(*this, handle);
}

CurlHandlePool::Lease::~Lease() {
  // A lease holding no handle puts nothing back.
  if (handle_ == nullptr) return;
  std::lock_guard<std::mutex> guard(pool_->impl_->pool_mutex);
  pool_->impl_->idle.push_back(static_cast<CURL*>(handle_));
}

}  // namespace tessun
