#include "callback_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <utility>

namespace kestrow::detail {

namespace {

// More than one: a browser's idle pre-connect can hold a worker while the
// real request arrives on a second connection.
constexpr std::size_t kWorkerThreads = 4;

// How long a write waits for the peer to take more of an answer: a send
// blocks at most this long, and so does the wait for room before the next
// one. So a connection ends on its own however slowly the peer reads, as
// long as it reads, and at most twice this after a peer stopped reading.
constexpr time_t kWriteStallSeconds = 5;

std::string errno_text(int error) {
  return error != 0 ? std::generic_category().message(error) : std::string("unknown error");
}

// Set on a worker thread while the connection it serves carries the last
// answer; each connection is served whole on one worker.
thread_local bool carrying_last_answer = false;

// httplib's thread pool, telling when a connection's task has ended: the
// task writes the answers and closes the socket.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  ConnectionPool(std::size_t threads, std::function<void()> last_answer_sent)
      : pool_(threads), last_answer_sent_(std::move(last_answer_sent)) {}

  void enqueue(std::function<void()> connection) override {
    pool_.enqueue([this, connection = std::move(connection)] {
      carrying_last_answer = false;
      connection();
      if (carrying_last_answer) {
        carrying_last_answer = false;
        last_answer_sent_();
      }
    });
  }

  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  const std::function<void()> last_answer_sent_;
};

}  // namespace

// httplib::Server with control over its listening socket: httplib's own
// stop() only acts once listening has begun and closes the descriptor while
// the serving thread may still be about to accept() on it.
class CallbackServer::Impl : public httplib::Server {
 public:
  Impl(RequestHandler handler, LastAnswerSent last_answer_sent) : handler_(std::move(handler)) {
    new_task_queue = [sent = std::move(last_answer_sent)] { return new ConnectionPool(kWorkerThreads, sent); };
    set_write_timeout(kWriteStallSeconds, 0);
    // Replaces httplib's default, which also sets SO_REUSEPORT on Linux and
    // so would let another local process bind the port and take the redirect.
    set_socket_options([](socket_t sock) {
      const int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Every request is answered here, whatever its method, before httplib's
    // routing (which matches the percent-decoded path; we need the raw target).
    // Request bodies are not read: the callback's data is in the query.
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(serve_mutex_);
      Answer answer = handler_(req.target);
      if (answer.last) carrying_last_answer = true;
      res.status = answer.status;
      res.set_content(answer.body, answer.content_type);
      return HandlerResponse::Handled;
    });
  }

  ~Impl() override {
    std::lock_guard lock(listener_mutex_);
    if (!serving_ && !listener_closed_) {
      const socket_t fd = svr_sock_.exchange(INVALID_SOCKET);
      if (fd != INVALID_SOCKET) ::close(fd);
    }
    if (retired_fd_ >= 0) ::close(retired_fd_);
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  meterlo::Result<void, RedirectReceiverError> bind_listener(const SocketAddress& address) {
    errno = 0;
    if (!bind_to_port(address.ip, address.port)) {
      const int error = errno;
      return meterlo::fail(RedirectReceiverError::bind(address, errno_text(error)));
    }
    return {};
  }

  meterlo::Result<std::uint16_t, RedirectReceiverError> local_port() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(svr_sock_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
      return meterlo::fail(RedirectReceiverError::local_address(errno_text(errno)));
    }
    if (storage.ss_family == AF_INET) {
      sockaddr_in v4{};
      std::memcpy(&v4, &storage, sizeof v4);
      return static_cast<std::uint16_t>(ntohs(v4.sin_port));
    }
    if (storage.ss_family == AF_INET6) {
      sockaddr_in6 v6{};
      std::memcpy(&v6, &storage, sizeof v6);
      return static_cast<std::uint16_t>(ntohs(v6.sin6_port));
    }
    return meterlo::fail(RedirectReceiverError::local_address("not an IP socket"));
  }

  bool serve() {
    {
      std::lock_guard lock(listener_mutex_);
      if (listener_closed_) return true;
      serving_ = true;
    }
    const bool ok = listen_after_bind();
    std::lock_guard lock(listener_mutex_);
    if (!listener_closed_) {
      // The listener failed and httplib has closed it; forget the number.
      listener_closed_ = true;
      svr_sock_ = INVALID_SOCKET;
    }
    if (retired_fd_ >= 0) {
      ::close(retired_fd_);
      retired_fd_ = -1;
    }
    return ok;
  }

  void close_listener() {
    std::lock_guard lock(listener_mutex_);
    if (listener_closed_) return;
    listener_closed_ = true;
    // httplib's accept loop and its keep-alive loops end once this reads
    // INVALID_SOCKET, so the connection that got the final answer is closed
    // after it instead of being kept alive.
    const socket_t fd = svr_sock_.exchange(INVALID_SOCKET);
    if (fd == INVALID_SOCKET) return;
    // Takes the socket out of the listening state (new connections are
    // refused from here on) and wakes a thread blocked in accept().
    ::shutdown(fd, SHUT_RDWR);
    if (!serving_) {
      ::close(fd);
      return;
    }
    // The serving thread may have read the number and not yet called
    // accept(). Closing it now would let another open() reuse the number
    // under it; pointing the number at /dev/null instead drops our hold on
    // the socket (the port is freed once accept() lets go of it) and keeps
    // the number taken until serve() returns and closes it.
    const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (placeholder >= 0) {
      if (::dup3(placeholder, fd, O_CLOEXEC) < 0) {
        // Then the socket itself stays open, shut down, until serve() returns.
      }
      ::close(placeholder);
    }
    retired_fd_ = fd;
  }

 private:
  RequestHandler handler_;
  std::mutex serve_mutex_;  // one request at a time, in arrival order
  std::mutex listener_mutex_;
  bool serving_ = false;          // serve() has begun
  bool listener_closed_ = false;  // close_listener() ran, or serve() ended
  int retired_fd_ = -1;           // closed by serve() when it returns
};

CallbackServer::CallbackServer(RequestHandler handler, LastAnswerSent last_answer_sent)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(last_answer_sent))) {}

CallbackServer::~CallbackServer() = default;

meterlo::Result<void, RedirectReceiverError> CallbackServer::bind(const SocketAddress& address) {
  return impl_->bind_listener(address);
}

meterlo::Result<std::uint16_t, RedirectReceiverError> CallbackServer::local_port() const {
  return impl_->local_port();
}

bool CallbackServer::serve() {
  return impl_->serve();
}

void CallbackServer::close_listener() {
  impl_->close_listener();
}

}  // namespace kestrow::detail
