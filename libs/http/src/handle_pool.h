// Reusable libcurl easy handles for one client. A request borrows a handle,
// which keeps its live connections for the next request; the handles share
// DNS and TLS-session caches through one CURLSH (never the connection
// cache, which libcurl cannot share between threads). Thread-safe.
#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <vector>

namespace meterlo::http::detail {

class HandlePool {
 public:
  HandlePool();
  ~HandlePool();  // no lease may outlive the pool
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // One handle for one request: reset to libcurl's defaults and attached
  // to the shared caches; back in the pool when the lease ends. get() is
  // null when no handle could be made (out of memory).
  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(other.pool_), handle_(other.handle_) { other.handle_ = nullptr; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    CURL* get() const { return handle_; }

   private:
    friend class HandlePool;
    Lease(HandlePool& pool, CURL* handle) : pool_(&pool), handle_(handle) {}
    HandlePool* pool_;
    CURL* handle_;
  };

  Lease borrow();

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void unlock(CURL*, curl_lock_data data, void* user);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  std::mutex idle_mutex_;
  std::vector<CURL*> idle_;
};

}  // namespace meterlo::http::detail
