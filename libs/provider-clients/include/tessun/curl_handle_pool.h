// Reusable libcurl easy handles for one HTTP client. A request borrows a
// handle, which keeps its live connections for the next request; the
// handles share DNS and TLS-session caches (never the connection cache,
// which curl cannot share between threads). Thread-safe.
#pragma once

#include <memory>

namespace tessun {

class CurlHandlePool {
 public:
  using Handle = void;  // libcurl's CURL

  // Sets curl up once per process. A curl that cannot be set up is a broken
  // installation: the process stops with a message.
  CurlHandlePool();
  ~CurlHandlePool();
  CurlHandlePool(const CurlHandlePool&) = delete;
  CurlHandlePool& operator=(const CurlHandlePool&) = delete;

  // One handle for one request: reset to curl's defaults and attached to the
  // shared caches; back in the pool when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(other.pool_), handle_(other.handle_) { other.handle_ = nullptr; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Handle* get() const { return handle_; }

   private:
    friend class CurlHandlePool;
    Lease(CurlHandlePool& pool, Handle* handle) : pool_(&pool), handle_(handle) {}
    CurlHandlePool* pool_;
    Handle* handle_;
  };

  Lease borrow();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessun
