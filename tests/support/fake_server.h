// A small HTTP server on 127.0.0.1 (port chosen by the system) that tests
// program route by route, recording every request it sees.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace meterlo::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  httplib::Headers headers;
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  std::size_t header_count(const std::string& name) const { return headers.count(name); }
};

class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Answers `method` requests to `path` (exact, without query). Any thread.
  void on(const std::string& method, const std::string& path, Handler handler);
  // Shorthand: a fixed status, content type and body.
  void reply(const std::string& method, const std::string& path, int status, std::string body,
             std::string content_type = "application/json");

  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace meterlo::testing
