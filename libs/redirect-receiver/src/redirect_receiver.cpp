#include "kestrow/redirect_receiver.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "callback_request.h"
#include "callback_server.h"
#include "result_channel.h"

namespace kestrow {

namespace detail {

namespace {
constexpr const char* kPlainText = "text/plain; charset=UTF-8";
}

// Everything one receiver shares between its owner, its listener thread and
// the server's worker threads; each of them holds it by shared_ptr, so the
// last one to finish frees it.
class ReceiverSession {
 public:
  explicit ReceiverSession(const RedirectReceiverConfig& config)
      : callback_path_(config.callback_path),
        response_body_(config.response_body),
        content_type_(config.content_type),
        server_([this](std::string_view target) { return answer(target); }, [this] { last_answer_sent(); }) {}

  CallbackServer& server() { return server_; }
  ResultChannel& channel() { return channel_; }

  // Ends the receiver with `result` unless it has ended already: closes the
  // listener, then hands the result to the waiter (dropped if none waits).
  // False when it had ended before. Any thread.
  bool finish(ResultChannel::Value result) { return finish(std::move(result), false); }

  // Waits until the page answering the request that ended the receiver has
  // been written (or its connection failed), `limit` at most, so that an
  // owner that ends the process next does not cut the browser's page short.
  // Returns at once when no request ended the receiver.
  void wait_for_last_answer(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    answer_sent_.wait_for(lock, limit, [&] { return !last_answer_pending_; });
  }

  // Body of the listener thread.
  void run() {
    struct CloseOnExit {
      ResultChannel& channel;
      ~CloseOnExit() { channel.close(); }
    } close_on_exit{channel_};
    const bool ok = server_.serve();
    finish(ok ? meterlo::fail(RedirectReceiverError::server_stopped())
              : meterlo::fail(RedirectReceiverError::start_server("the listening socket failed")));
  }

 private:
  // Runs on a server worker thread, one request at a time.
  Answer answer(std::string_view target) {
    {
      std::lock_guard lock(mutex_);
      // Only a request already accepted when the receiver ended gets here.
      if (finished_) return {503, "Service unavailable", kPlainText};
    }
    const std::optional<RequestTarget> parsed = parse_request_target(target);
    if (!parsed) return {400, "Bad request", kPlainText};
    if (parsed->path != callback_path_) return {404, "Not found", kPlainText};
    if (!finish(parse_form_query(parsed->query), true)) {
      return {503, "Service unavailable", kPlainText};
    }
    return {200, response_body_, content_type_, true};
  }

  // `by_request`: the result comes from a request, whose answer is still to
  // be written.
  bool finish(ResultChannel::Value result, bool by_request) {
    // Held until the result is in the channel: closing the listener lets the
    // listener thread end, and its own finish() must find the result sent
    // before it closes the channel.
    std::lock_guard lock(mutex_);
    if (finished_) return false;
    finished_ = true;
    last_answer_pending_ = by_request;
    server_.close_listener();
    channel_.send(std::move(result));
    return true;
  }

  // On the worker thread, once the connection of the last answer is closed.
  void last_answer_sent() {
    std::lock_guard lock(mutex_);
    last_answer_pending_ = false;
    answer_sent_.notify_all();
  }

  const std::string callback_path_;
  const std::string response_body_;
  const std::string content_type_;
  std::mutex mutex_;
  bool finished_ = false;
  bool last_answer_pending_ = false;  // a request ended the receiver; its answer is not written yet
  std::condition_variable answer_sent_;
  ResultChannel channel_;
  CallbackServer server_;  // last: its handler uses the members above
};

namespace {

// Receivers of this process started on a fixed port, so that a new receiver
// on that port can stop the old one instead of failing to bind.
struct PortRegistry {
  std::mutex mutex;
  std::map<std::uint16_t, std::weak_ptr<ReceiverSession>> by_port;
};

PortRegistry& port_registry() {
  // Never destroyed: listener threads may still end after main() returns.
  static auto* registry = new PortRegistry;
  return *registry;
}

void forget_port(std::uint16_t port, const ReceiverSession* session) {
  PortRegistry& registry = port_registry();
  std::lock_guard lock(registry.mutex);
  const auto it = registry.by_port.find(port);
  if (it == registry.by_port.end()) return;
  const std::shared_ptr<ReceiverSession> current = it->second.lock();
  if (!current || current.get() == session) registry.by_port.erase(it);
}

}  // namespace

}  // namespace detail

RedirectReceiver::RedirectReceiver(std::string redirect_url, std::shared_ptr<detail::ReceiverSession> session)
    : redirect_url_(std::move(redirect_url)), session_(std::move(session)) {}

RedirectReceiver::RedirectReceiver(RedirectReceiver&& other) noexcept
    : redirect_url_(std::exchange(other.redirect_url_, {})), session_(std::move(other.session_)) {}

namespace {

// Dropping a receiver waits for the page of the request that ended it: a
// program that ends right after its sign-in would otherwise cut it short.
// The wait ends when that page's connection does, which the server ends
// itself once the page is written, the peer has closed, or the peer has
// taken nothing for a while; so a slow machine still sends the whole page and
// a peer that stopped reading holds nobody up for long. This bound only stops
// a peer that goes on taking the page a few bytes at a time (a page larger than
// the socket buffers; the sign-in page fits in them and goes out at once).
constexpr std::chrono::seconds kLastAnswerCeiling{60};

void end_session(detail::ReceiverSession& session) {
  session.finish(meterlo::fail(RedirectReceiverError::server_stopped()));
  session.wait_for_last_answer(kLastAnswerCeiling);
}

}  // namespace

RedirectReceiver& RedirectReceiver::operator=(RedirectReceiver&& other) noexcept {
  if (this != &other) {
    if (session_) end_session(*session_);
    redirect_url_ = std::exchange(other.redirect_url_, {});
    session_ = std::move(other.session_);
  }
  return *this;
}

RedirectReceiver::~RedirectReceiver() {
  if (session_) end_session(*session_);
}

meterlo::Result<QueryMap, RedirectReceiverError> RedirectReceiver::wait() {
  if (!session_) return meterlo::fail(RedirectReceiverError::receiver_closed());
  std::optional<detail::ResultChannel::Value> result = session_->channel().receive();
  if (!result) return meterlo::fail(RedirectReceiverError::receiver_closed());
  return std::move(*result);
}

void RedirectReceiver::stop() const {
  if (session_) session_->finish(meterlo::fail(RedirectReceiverError::server_stopped()));
}

meterlo::Result<RedirectReceiver, RedirectReceiverError> start_callback_server(const RedirectReceiverConfig& config) {
  if (auto valid = validate_callback_config(config); !valid) {
    return meterlo::fail(std::move(valid).error());
  }

  const std::uint16_t fixed_port = config.bind_address.port;
  detail::PortRegistry& registry = detail::port_registry();
  // Held from stopping an old receiver until the new one is registered, so
  // two receivers started at once on one port cannot both stop the old one
  // and race for the bind.
  std::unique_lock<std::mutex> registry_lock;
  if (fixed_port != 0) {
    registry_lock = std::unique_lock(registry.mutex);
    const auto it = registry.by_port.find(fixed_port);
    if (it != registry.by_port.end()) {
      if (const auto old = it->second.lock()) {
        old->finish(meterlo::fail(RedirectReceiverError::server_stopped()));
      }
      registry.by_port.erase(it);
    }
  }

  auto session = std::make_shared<detail::ReceiverSession>(config);
  if (auto bound = session->server().bind(config.bind_address); !bound) {
    return meterlo::fail(std::move(bound).error());
  }
  const auto port = session->server().local_port();
  if (!port) return meterlo::fail(port.error());
  auto url = build_redirect_url(config.redirect_host, *port, config.callback_path);
  if (!url) return meterlo::fail(std::move(url).error());

  try {
    std::thread listener([session, fixed_port] {
      // Also set here, first thing, so the server's worker threads inherit it.
      pthread_setname_np(pthread_self(), "kestrow");
      session->run();
      if (fixed_port != 0) detail::forget_port(fixed_port, session.get());
    });
    // Named from here too, so the name is in place when this returns.
    pthread_setname_np(listener.native_handle(), "kestrow");
    listener.detach();
  } catch (const std::system_error& e) {
    return meterlo::fail(RedirectReceiverError::thread_start(e.code().message()));
  }
  if (fixed_port != 0) registry.by_port[fixed_port] = session;

  return RedirectReceiver(std::move(*url), std::move(session));
}

}  // namespace kestrow
