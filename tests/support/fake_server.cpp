/*
 * Runs an httplib server on a system-chosen loopback port in a background thread, sending every
 * request to dispatch, which records it and runs the handler that on or reply registered for that
 * method and exact path. The test thread and the server threads share routes_ and requests_, which
 * mutex_ guards. Construction returns only once the accept loop is running, and destruction stops
 * that loop and joins its thread.
 */
#include "fake_server.h"

#include <chrono>
#include <stdexcept>

namespace meterlo::testing {

FakeServer::FakeServer() {
  // Each method matches any path with ".*", so routing is decided by routes_, not by httplib.
  auto handler = [this](const httplib::Request& request, httplib::Response& response) { dispatch(request, response); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Patch(".*", handler);
  server_.Delete(".*", handler);
  // Clients keep connections open; a short keep-alive lets stop() finish quickly.
  server_.set_keep_alive_timeout(1);
  server_.set_keep_alive_max_count(1000);
  // Answers are written in two parts; without this each waits for a delayed ACK.
  server_.set_tcp_nodelay(true);
  // A result of zero or below means no port was bound, so the constructor throws before the thread
  // starts.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server could not bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() is ignored until the accept loop runs, so wait for it.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  // listen_after_bind returns only after stop, so the join would block forever without it.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void FakeServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> guard(mutex_);
  routes_[{method, path}] = std::move(handler);
}

void FakeServer::reply(const std::string& method, const std::string& path, int status, std::string body,
                       std::string content_type) {
  // The body and content type are moved into the lambda, so the handler owns them after reply
  // returns.
  on(method, path, [status, body = std::move(body), content_type = std::move(content_type)](
                       const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, content_type.c_str());
  });
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

void FakeServer::clear_requests() {
  std::lock_guard<std::mutex> guard(mutex_);
  requests_.clear();
}

void FakeServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The request is recorded before the lookup, so unmatched requests that get a 404 are listed
    // too. target keeps the query, while the lookup uses path, which has none.
    requests_.push_back({request.method, request.target, request.headers, request.body});
    auto it = routes_.find({request.method, request.path});
    // The handler is copied so that it runs after the lock is released. It may then call on or
    // requests without deadlocking, and a later on for the same route does not touch a call
    // already running.
    if (it != routes_.end()) handler = it->second;
  }
  if (handler) {
    handler(request, response);
  } else {
    response.status = 404;
    response.set_content("no route", "text/plain");
  }
}

}  // namespace meterlo::testing
