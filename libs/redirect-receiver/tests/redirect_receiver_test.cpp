/*
 * Drives start_callback_server end to end over real loopback sockets. It uses an httplib client
 * for ordinary requests, raw sockets for malformed or keep-alive requests, and forked child
 * processes to test a program that exits. Most tests start a RedirectReceiver, send a request,
 * check the HTTP answer, then check the QueryMap or error that the receiver hands out. Others
 * cover port release on stop, drop and move, bind conflicts, config errors before binding, IPv6,
 * idle connections, single hand-out of the result and the listener thread's name.
 */
#include "kestrow/redirect_receiver.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "bounded_redirect_wait.h"
#include "poll_until.h"

namespace kestrow {
namespace {

using Kind = RedirectReceiverError::Kind;
using meterlo::testing::BackgroundCall;
using meterlo::testing::bounded_wait;

// ---- plain sockets, for what httplib's client will not do ----------------

class Fd {
 public:
  // Owns a socket descriptor; -1 means none, and reset or destruction closes a held one. Declaring
  // the move members leaves the class without copies.
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Closes what this object holds before taking the other's descriptor, and leaves the other one
  // empty.
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A socket address for `ip` (IPv4 or IPv6 literal) and `port`.
std::pair<sockaddr_storage, socklen_t> make_address(const std::string& ip, std::uint16_t port) {
  sockaddr_storage storage{};
  // A colon marks an IPv6 literal, the same test SocketAddress::to_string uses; anything else is
  // parsed as IPv4.
  if (ip.find(':') == std::string::npos) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    // A literal that fails to parse is recorded as a test failure but still yields the zero
    // address.
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &v4.sin_addr), 1);
    std::memcpy(&storage, &v4, sizeof v4);
    // The returned length tells bind and connect which of the two structures the storage holds.
    return {storage, static_cast<socklen_t>(sizeof v4)};
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  EXPECT_EQ(inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr), 1);
  std::memcpy(&storage, &v6, sizeof v6);
  return {storage, static_cast<socklen_t>(sizeof v6)};
}

const sockaddr* as_sockaddr(const sockaddr_storage& storage) {
  return reinterpret_cast<const sockaddr*>(&storage);
}

// A listening socket on 127.0.0.1:`port`, or an invalid Fd with errno set.
Fd listen_on(std::uint16_t port, bool reuse_addr = false, bool reuse_port = false) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int yes = 1;
  // These options are set before bind, where they decide whether the port may be shared with other
  // sockets.
  if (reuse_addr) setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (reuse_port) setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  const auto [address, length] = make_address("127.0.0.1", port);
  // A backlog of 4 covers the few connections a test makes. On failure the caller reads errno from
  // the call that failed; ItsPortCannotBeSharedThroughReusePort checks it for EADDRINUSE.
  if (::bind(fd.get(), as_sockaddr(address), length) != 0 || ::listen(fd.get(), 4) != 0) {
    return Fd();
  }
  return fd;
}

// Reads back the port the system assigned, for example after binding port 0. It assumes an IPv4
// socket.
std::uint16_t local_port_of(const Fd& fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  return ntohs(address.sin_port);
}

// A port that was free a moment ago, for the cases that need a fixed one.
std::uint16_t unused_port() {
  // The socket is closed when this returns, so the port is only likely to be free, not reserved.
  const Fd fd = listen_on(0);
  EXPECT_GE(fd.get(), 0);
  return local_port_of(fd);
}

// A connected TCP socket, or an invalid Fd (connection refused and the like).
Fd connect_to(const std::string& ip, std::uint16_t port) {
  const int family = ip.find(':') == std::string::npos ? AF_INET : AF_INET6;
  Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Each recv and send is limited to 5 s, so a silent server ends a read loop instead of hanging
  // the test.
  timeval timeout{5, 0};  // no test waits on a socket for ever
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const auto [address, length] = make_address(ip, port);
  if (::connect(fd.get(), as_sockaddr(address), length) != 0) return Fd();
  return fd;
}

bool accepts_connections(const std::string& ip, std::uint16_t port) {
  return connect_to(ip, port).get() >= 0;
}

struct RawReply {
  int status = 0;
  std::string head;
  std::string body;
  bool closed_by_server = false;  // EOF seen (not a read time-out)
};

// Sends `request` as is and reads the answer until the server closes.
std::optional<RawReply> raw_exchange(const std::string& ip, std::uint16_t port, const std::string& request) {
  Fd fd = connect_to(ip, port);
  if (fd.get() < 0) return std::nullopt;
  // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE. A short
  // send counts as failure.
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  std::string text;
  RawReply reply;
  char buffer[4096];
  for (;;) {
    // Reading stops on EOF, which marks a server close, or on an error including the 5 s receive
    // timeout. closed_by_server tells these two apart.
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n == 0) reply.closed_by_server = true;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t end_of_head = text.find("\r\n\r\n");
  // Only an HTTP/1.1 status line with a complete head is accepted. The status is the three digits
  // after 'HTTP/1.1 ', so 'HTTP/1.1 404 Not Found' gives 404.
  if (text.rfind("HTTP/1.1 ", 0) != 0 || end_of_head == std::string::npos) return std::nullopt;
  reply.status = std::stoi(text.substr(9, 3));
  reply.head = text.substr(0, end_of_head);
  // The body is everything after the blank line, up to where reading stopped; no Content-Length is
  // checked.
  reply.body = text.substr(end_of_head + 4);
  return reply;
}

// ---- helpers around the receiver ------------------------------------------

RedirectReceiver start(const RedirectReceiverConfig& config) {
  // A failed start has no receiver to return, so the error and its system message are recorded and
  // the test process aborts.
  auto receiver = start_callback_server(config);
  if (!receiver) {
    ADD_FAILURE() << "start_callback_server: " << receiver.error().to_string() << " (" << receiver.error().source()
                  << ")";
    std::abort();
  }
  return std::move(receiver).value();
}

RedirectReceiverConfig config_on(std::uint16_t port, std::string path = "/callback") {
  RedirectReceiverConfig config("127.0.0.1", std::move(path));
  config.bind_address.port = port;
  return config;
}

std::uint16_t port_of(const RedirectReceiver& receiver) {
  const std::string& url = receiver.redirect_url();
  const std::size_t colon = url.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

httplib::Client client_for(std::uint16_t port) {
  httplib::Client client("127.0.0.1", port);
  client.set_url_encode(false);  // targets are sent exactly as written
  client.set_read_timeout(5, 0);
  return client;
}

// Flattens a result into one string, so a whole map or an error can be compared in a single
// EXPECT_EQ. For example, a map gives 'map: code=c1 state=s1', with pairs in QueryMap's iteration
// order.
std::string describe(const meterlo::Result<QueryMap, RedirectReceiverError>& result) {
  if (!result) return "error: " + result.error().to_string();
  std::string text = "map:";
  for (const auto& [name, value] : *result) text += " " + name + "=" + value;
  return text;
}

// ---- tests -----------------------------------------------------------------

TEST(StartCallbackServer, RedirectUrlCarriesThePortTheSystemChose) {
  // With port 0 the system picks the port, and the URL must carry the real port, never 0.
  RedirectReceiver receiver = start(config_on(0));
  const std::uint16_t port = port_of(receiver);
  EXPECT_NE(port, 0);
  EXPECT_EQ(receiver.redirect_url(), "http://127.0.0.1:" + std::to_string(port) + "/callback");
  EXPECT_TRUE(accepts_connections("127.0.0.1", port));
}

TEST(StartCallbackServer, DeliversTheQueryOfTheCallbackRequest) {
  const struct {
    const char* target;
    QueryMap expected;
  } cases[] = {
      {"/callback", {}},
      {"/callback?code=a&code=b", {{"code", "b"}}},
      {"/callback?state=a+b&code=x%2Fy%3D", {{"state", "a b"}, {"code", "x/y="}}},
      {"/callback?error=access_denied&flag", {{"error", "access_denied"}, {"flag", ""}}},
      {"/elsewhere/../callback?code=z", {{"code", "z"}}},
      {"/callback?v=%FF", {{"v", "\xEF\xBF\xBD"}}},
  };
  // Each case starts a fresh receiver, because one callback ends a receiver's wait.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RedirectReceiver receiver = start(config_on(0));
    auto client = client_for(port_of(receiver));
    // The map must match what parse_form_query decodes. A path that reaches /callback only after
    // dot segments are resolved still counts as the callback.
    const auto response = client.Get(c.target);
    ASSERT_TRUE(response) << httplib::to_string(response.error());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "Request received. You can close this window.");
    EXPECT_EQ(response->headers.count("Content-Type"), 1u);
    EXPECT_EQ(response->get_header_value("Content-Type"), "text/plain; charset=utf-8");

    const auto result = bounded_wait(receiver);
    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_EQ(*result, c.expected);
  }
}

TEST(StartCallbackServer, AnswersWithTheHtmlPageUnderOneContentType) {
  RedirectReceiver receiver = start(RedirectReceiverConfig("localhost", "/auth/callback")
                                        .with_html_response(std::string(kAuthorizationCompletePage)));
  auto client = client_for(port_of(receiver));
  const auto response = client.Get("/auth/callback?code=c1&state=s1");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, kAuthorizationCompletePage);
  EXPECT_EQ(response->headers.count("Content-Type"), 1u);
  EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(describe(bounded_wait(receiver)), "map: code=c1 state=s1");
}

// Paths are matched exactly after normalising, without decoding. A change of case, a trailing
// slash, an escaped character, or a path that normalises to /callback/ all miss. Each miss gets a
// 404 and leaves the receiver listening, which the final request shows.
TEST(StartCallbackServer, OtherPathsGet404AndTheWaitGoesOn) {
  RedirectReceiver receiver = start(config_on(0));
  auto client = client_for(port_of(receiver));
  for (const char* target : {"/favicon.ico", "/", "/callback/", "/Callback?code=x", "/callback%2F?code=x",
                             "/call%62ack?code=x", "/callback/x/.."}) {
    SCOPED_TRACE(target);
    const auto response = client.Get(target);
    ASSERT_TRUE(response) << httplib::to_string(response.error());
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, "Not found");
    EXPECT_EQ(response->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
  }
  const auto response = client.Get("/callback?code=late");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(describe(bounded_wait(receiver)), "map: code=late");
}

TEST(StartCallbackServer, UnparsableTargetsGet400AndTheWaitGoesOn) {
  RedirectReceiver receiver = start(config_on(0));
  const std::uint16_t port = port_of(receiver);
  // These requests are written on a raw socket so their targets arrive byte for byte. Each is
  // answered with 400, and the later valid request shows the wait went on.
  for (const std::string& request : {
           std::string("GET /callback\x01?code=x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
           std::string("GET /callback\x7F?code=x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
           std::string("OPTIONS * HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"),
       }) {
    SCOPED_TRACE(request);
    const auto reply = raw_exchange("127.0.0.1", port, request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 400);
    EXPECT_EQ(reply->body, "Bad request");
    EXPECT_NE(reply->head.find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
  }
  auto client = client_for(port);
  const auto response = client.Get("/callback?code=ok");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(describe(bounded_wait(receiver)), "map: code=ok");
}

// The method is ignored. Any request on the callback path ends the wait, and only its query is
// read, so the POST body's code never reaches the map.
TEST(StartCallbackServer, AnyMethodOnTheCallbackPathEndsTheWait) {
  const struct {
    const char* method;
    std::function<httplib::Result(httplib::Client&)> send;
  } cases[] = {
      {"POST",
       [](httplib::Client& c) {
         // Only the query counts, never a form body.
         return c.Post("/callback?code=post", "code=body", "application/x-www-form-urlencoded");
       }},
      {"PUT", [](httplib::Client& c) { return c.Put("/callback?code=put"); }},
      {"DELETE", [](httplib::Client& c) { return c.Delete("/callback?code=delete"); }},
      {"HEAD", [](httplib::Client& c) { return c.Head("/callback?code=head"); }},
      {"OPTIONS", [](httplib::Client& c) { return c.Options("/callback?code=options"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    RedirectReceiver receiver = start(config_on(0));
    auto client = client_for(port_of(receiver));
    const auto response = c.send(client);
    ASSERT_TRUE(response) << httplib::to_string(response.error());
    EXPECT_EQ(response->status, 200);
    std::string code = c.method;
    // The expected code is the method in lower case, so DELETE gives code=delete.
    for (char& ch : code) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(describe(bounded_wait(receiver)), "map: code=" + code);
  }
}

// Even when the client asks for keep-alive, the server closes the connection after answering. The
// listener is then gone, and the same fixed port can be bound again at once.
TEST(StartCallbackServer, TheAnsweredConnectionIsClosedAndThePortFreed) {
  const std::uint16_t port = unused_port();
  RedirectReceiver receiver = start(config_on(port));
  // A keep-alive request: the server still closes the connection after it.
  const auto reply =
      raw_exchange("127.0.0.1", port, "GET /callback?code=1 HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->closed_by_server);
  EXPECT_EQ(describe(bounded_wait(receiver)), "map: code=1");

  // A reload of the page finds no listener.
  auto client = client_for(port);
  EXPECT_FALSE(client.Get("/callback?code=1"));
  EXPECT_FALSE(accepts_connections("127.0.0.1", port));

  // The port can be bound again at once.
  RedirectReceiver next = start(config_on(port));
  EXPECT_EQ(next.redirect_url(), "http://127.0.0.1:" + std::to_string(port) + "/callback");
  const auto response = client.Get("/callback?code=2");
  ASSERT_TRUE(response);
  EXPECT_EQ(describe(bounded_wait(next)), "map: code=2");
}

// A command-line sign-in ends its process as soon as it has the result. A
// child process that does just that, answering the callback with `page`.
struct SigningInChild {
  pid_t pid = -1;
  std::uint16_t port = 0;  // 0: the child did not start its receiver
};

// The child reports its port through a pipe, waits for one callback, then calls _exit. Exit code 0
// means success; 2, 3 and 4 mean a failed start, pipe write or wait.
SigningInChild start_signing_in_child(const std::string& page) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    RedirectReceiverConfig config = config_on(0);
    config.response_body = page;
    auto started = start_callback_server(config);
    if (!started) ::_exit(2);
    const std::uint16_t port = port_of(*started);
    if (::write(pipe_fds[1], &port, sizeof port) != sizeof port) ::_exit(3);
    {
      // The receiver is destroyed in its own scope before _exit, because _exit runs no
      // destructors.
      RedirectReceiver receiver = std::move(started).value();
      if (!receiver.wait()) ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  SigningInChild started{child, 0};
  // The parent closed its write end first, so a child that dies before writing makes read see EOF.
  // The port then stays 0, as it also does when fork failed.
  if (child > 0 && ::read(pipe_fds[0], &started.port, sizeof started.port) != sizeof started.port) started.port = 0;
  ::close(pipe_fds[0]);
  return started;
}

// A connection to 127.0.0.1:`port` through a small receive window (so a large
// page cannot fit in the sockets' buffers), with the callback request sent.
Fd send_callback_through_a_small_window(std::uint16_t port) {
  // SO_RCVBUF is set before connect so the small window applies to this connection.
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int small = 4096;
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const auto [address, length] = make_address("127.0.0.1", port);
  EXPECT_EQ(::connect(fd.get(), as_sockaddr(address), length), 0);
  // There is no Connection header, so the page is read until the server closes.
  const std::string request = "GET /callback?code=1 HTTP/1.1\r\nHost: a\r\n\r\n";
  EXPECT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  return fd;
}

// Requires the child to exit cleanly and every body byte to arrive. The 30 s receive timeout turns
// a stall into a short byte count.
TEST(StartCallbackServer, AProgramEndingRightAfterTheCallbackStillSendsTheWholePage) {
  // A page too large for the socket buffers, read through a small window,
  // with a pause halfway as a busy browser may take (shorter than a stall
  // that ends the connection): it must arrive whole, not cut where the
  // process ended, however long that takes.
  const std::string page(8 * 1024 * 1024, 'x');
  const SigningInChild child = start_signing_in_child(page);
  ASSERT_GT(child.pid, 0);

  std::size_t body_bytes = 0;
  if (child.port != 0) {
    Fd fd = send_callback_through_a_small_window(child.port);
    // The page's end is the connection's end; a stalled one fails the test.
    timeval timeout{30, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string text;
    char buffer[4096];
    bool paused = false;
    for (;;) {
      const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      // There is only one pause, taken once more than half the page (4 MiB here) has arrived.
      if (!paused && text.size() > page.size() / 2) {
        paused = true;
        std::this_thread::sleep_for(std::chrono::seconds(3));
      }
    }
    const std::size_t end_of_head = text.find("\r\n\r\n");
    // The body length is the total bytes received minus the head and the 4-byte blank line.
    if (end_of_head != std::string::npos) body_bytes = text.size() - end_of_head - 4;
  }
  int status = -1;
  // The child is reaped before the port is checked, so a failed start does not leave a zombie
  // behind.
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  ASSERT_NE(child.port, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(body_bytes, page.size());
}

TEST(StartCallbackServer, ABrowserThatStopsReadingDoesNotKeepTheProgramFromEnding) {
  // The page is asked for and never read: the child's wait for it ends once
  // the page has not moved for 10 s at most, before the receiver's ceiling of
  // a minute for a peer that keeps reading.
  const SigningInChild child = start_signing_in_child(std::string(8 * 1024 * 1024, 'x'));
  ASSERT_GT(child.pid, 0);
  Fd fd;
  // fd stays open until the test ends, so the connection is held but never drained.
  if (child.port != 0) fd = send_callback_through_a_small_window(child.port);
  int status = -1;
  const bool ended = meterlo::testing::poll_until([&] { return ::waitpid(child.pid, &status, WNOHANG) == child.pid; },
                                                  std::chrono::seconds(50));
  // A child still running after 50 s of polling is killed and reaped, so no process outlives the
  // test.
  if (!ended) {
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, &status, 0);
  }
  ASSERT_NE(child.port, 0);
  EXPECT_TRUE(ended) << "the program waited on for a page nobody reads";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(StartCallbackServer, DroppingTheReceiverStopsItsServer) {
  // Whether the port is system-chosen or fixed, it must stop accepting once the receiver's scope
  // ends, and it must be bindable again at once.
  for (const bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "fixed port" : "system-chosen port");
    std::uint16_t port = fixed ? unused_port() : 0;
    {
      RedirectReceiver receiver = start(config_on(port));
      // With port 0 the real port is only known after the start.
      port = port_of(receiver);
      ASSERT_TRUE(accepts_connections("127.0.0.1", port));
    }
    EXPECT_FALSE(accepts_connections("127.0.0.1", port));
    EXPECT_FALSE(client_for(port).Get("/callback?code=late"));
    RedirectReceiver again = start(config_on(port));
    EXPECT_TRUE(accepts_connections("127.0.0.1", port));
  }
}

// After a move, the source has an empty URL and its wait reports ReceiverClosed. Destroying a
// moved-from object leaves the live server on its port.
TEST(StartCallbackServer, MovedFromOwnerDoesNotStopTheServer) {
  RedirectReceiver first = start(config_on(0));
  const std::uint16_t port = port_of(first);
  RedirectReceiver second = std::move(first);
  { RedirectReceiver dropped = std::move(first); }  // moved-from: owns nothing
  EXPECT_EQ(first.redirect_url(), "");
  EXPECT_EQ(bounded_wait(first).error().kind(), Kind::ReceiverClosed);
  ASSERT_TRUE(client_for(port).Get("/callback?code=moved"));
  EXPECT_EQ(describe(bounded_wait(second)), "map: code=moved");
}

// Assigning over a live receiver must shut down the old listener; the new one listens on its own
// port.
TEST(StartCallbackServer, MoveAssignmentStopsTheReceiverItReplaces) {
  RedirectReceiver target = start(config_on(0));
  const std::uint16_t old_port = port_of(target);
  target = start(config_on(0));
  EXPECT_FALSE(accepts_connections("127.0.0.1", old_port));
  EXPECT_TRUE(accepts_connections("127.0.0.1", port_of(target)));
}

// A wait blocked in another thread ends with ServerStopped when stop is called, and the port is
// released.
TEST(StartCallbackServer, StopEndsAWaitOfAnotherThreadAndFreesThePort) {
  RedirectReceiver receiver = start(config_on(0));
  const std::uint16_t port = port_of(receiver);
  BackgroundCall waiting([&] { return receiver.wait(); });
  receiver.stop();
  const auto stopped = waiting.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind(), Kind::ServerStopped);
  EXPECT_FALSE(accepts_connections("127.0.0.1", port));
  receiver.stop();  // a second stop, and the owner's drop after it, change nothing

  // After a result has arrived, a stop leaves it to be handed out.
  RedirectReceiver answered = start(config_on(0));
  ASSERT_TRUE(client_for(port_of(answered)).Get("/callback?code=kept"));
  answered.stop();
  EXPECT_EQ(describe(bounded_wait(answered)), "map: code=kept");
  // A moved-from receiver has nothing to stop.
  RedirectReceiver owner = std::move(answered);
  answered.stop();
}

// Within this process, a second start on the same fixed port does not fail with Bind. It ends the
// first receiver's wait with ServerStopped, and the new receiver then gets the callback.
TEST(StartCallbackServer, NewReceiverOnTheSameFixedPortStopsTheOldOne) {
  const std::uint16_t port = unused_port();
  RedirectReceiver old_receiver = start(config_on(port));
  BackgroundCall old_result([&] { return old_receiver.wait(); });

  RedirectReceiver new_receiver = start(config_on(port));
  const auto stopped = old_result.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind(), Kind::ServerStopped);

  const auto response = client_for(port).Get("/callback?code=new");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(describe(bounded_wait(new_receiver)), "map: code=new");
}

// Whatever sharing options the other socket has set, start fails with Bind. The error reports the
// address, and its source is the strerror text for EADDRINUSE. Nothing is left listening once the
// holder closes.
TEST(StartCallbackServer, PortHeldByAnotherSocketGivesBindAndLeavesNothingBound) {
  const struct {
    const char* name;
    bool reuse_addr;
    bool reuse_port;
  } holders[] = {{"plain", false, false}, {"SO_REUSEADDR", true, false}, {"SO_REUSEADDR+SO_REUSEPORT", true, true}};
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.name);
    std::uint16_t port = 0;
    {
      const Fd other = listen_on(0, holder.reuse_addr, holder.reuse_port);
      ASSERT_GE(other.get(), 0) << std::strerror(errno);
      port = local_port_of(other);
      const auto result = start_callback_server(config_on(port));
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), Kind::Bind);
      EXPECT_EQ(result.error().address(), (SocketAddress{"127.0.0.1", port}));
      EXPECT_EQ(result.error().to_string(), "callback address is unavailable: 127.0.0.1:" + std::to_string(port));
      EXPECT_EQ(result.error().source(), std::strerror(EADDRINUSE));
    }
    EXPECT_FALSE(accepts_connections("127.0.0.1", port));
  }
}

// A socket using both SO_REUSEADDR and SO_REUSEPORT still fails with EADDRINUSE on the receiver's
// port.
TEST(StartCallbackServer, ItsPortCannotBeSharedThroughReusePort) {
  RedirectReceiver receiver = start(config_on(0));
  const Fd intruder = listen_on(port_of(receiver), true, true);
  EXPECT_LT(intruder.get(), 0);
  EXPECT_EQ(errno, EADDRINUSE);
}

// Each bad config fails with its own kind and the free port stays unbound, which shows validation
// runs before anything is bound.
TEST(StartCallbackServer, ConfigurationErrorsComeBeforeAnythingIsBound) {
  const std::uint16_t port = unused_port();
  const struct {
    const char* ip;
    const char* host;
    const char* path;
    Kind kind;
  } cases[] = {
      {"0.0.0.0", "localhost", "/callback", Kind::NonLoopbackAddress},
      {"127.0.0.1", "localhost", "callback", Kind::InvalidCallbackPath},
      {"127.0.0.1", "bad host", "/callback", Kind::InvalidRedirectHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip + std::string(" ") + c.host + " " + c.path);
    RedirectReceiverConfig config(c.host, c.path);
    config.bind_address = {c.ip, port};
    const auto result = start_callback_server(config);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_FALSE(accepts_connections("127.0.0.1", port));
  }
}

// The test is skipped only when the bind itself fails. The URL brackets the IPv6 literal.
TEST(StartCallbackServer, ServesOnTheIpv6Loopback) {
  RedirectReceiverConfig config("::1", "/callback");
  config.bind_address = {"::1", 0};
  auto started = start_callback_server(config);
  if (!started && started.error().kind() == Kind::Bind) {
    GTEST_SKIP() << "no IPv6 loopback here: " << started.error().source();
  }
  ASSERT_TRUE(started.has_value()) << started.error().to_string();
  RedirectReceiver receiver = std::move(started).value();
  const std::uint16_t port = port_of(receiver);
  EXPECT_EQ(receiver.redirect_url(), "http://[::1]:" + std::to_string(port) + "/callback");
  const auto reply =
      raw_exchange("::1", port, "GET /callback?code=six HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(describe(bounded_wait(receiver)), "map: code=six");
}

TEST(StartCallbackServer, AnIdleConnectionDoesNotHoldUpTheCallback) {
  RedirectReceiver receiver = start(config_on(0));
  const std::uint16_t port = port_of(receiver);
  // Like a browser's pre-connect: connected, nothing sent.
  const Fd idle = connect_to("127.0.0.1", port);
  ASSERT_GE(idle.get(), 0);
  auto client = client_for(port);
  // Shorter than the server's idle keep-alive limit: a single worker stuck on
  // the idle connection would make this request time out.
  client.set_read_timeout(3, 0);
  const auto response = client.Get("/callback?code=fast");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(describe(bounded_wait(receiver)), "map: code=fast");
}

// Once the map has been handed out, a second wait gives ReceiverClosed instead of the map again.
TEST(StartCallbackServer, TheResultIsHandedOutOnce) {
  RedirectReceiver receiver = start(config_on(0));
  ASSERT_TRUE(client_for(port_of(receiver)).Get("/callback?code=once"));
  EXPECT_EQ(describe(bounded_wait(receiver)), "map: code=once");
  const auto again = bounded_wait(receiver);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), Kind::ReceiverClosed);
}

// Collects the ids of threads named kestrow before and after start; a new id must appear within up
// to 50 listings.
TEST(StartCallbackServer, TheListenerThreadIsNamedKestrow) {
  // Ids of this process's threads that carry the name.
  const auto named_threads = [] {
    std::set<std::string> ids;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return ids;
    while (const dirent* entry = ::readdir(tasks)) {
      // Skips the '.' and '..' entries.
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "kestrow") ids.insert(entry->d_name);
    }
    ::closedir(tasks);
    return ids;
  };
  // The main thread's task id equals the process id. If its comm file cannot be opened, /proc is
  // taken as unavailable.
  if (!std::ifstream("/proc/self/task/" + std::to_string(::getpid()) + "/comm")) {
    GTEST_SKIP() << "no /proc here";
  }
  const std::set<std::string> before = named_threads();
  RedirectReceiver receiver = start(config_on(0));
  // A listing of /proc/self/task can skip an entry while other threads exit,
  // so a miss is looked at again; the listener lives as long as the receiver.
  bool found = false;
  for (int scan = 0; scan < 50 && !found; ++scan) {
    for (const auto& id : named_threads()) found = found || !before.count(id);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kestrow
