// The client against a loopback server: what goes out, what comes back,
// and every way a request can end.
#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "fake_server.h"

namespace meterlo::http {
namespace {

using meterlo::testing::FakeServer;

// Counts events the server and the client wait for, with a bound, so a
// failing test fails instead of hanging.
class Counter {
 public:
  // Notifies under the lock: once the waiter has seen the count it may
  // destroy the counter, which must not happen while this still signals it.
  void add() {
    // Each add wakes every waiter; each waiter rechecks its own threshold.
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool wait_for_at_least(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The bound is ten seconds. A false result means the count never reached n, and callers treat
    // that as a failure or as a cue to stop serving.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A port on which nothing listens (it was free a moment ago).
std::string closed_base_url() {
  // The server lives only inside this function, so the URL it returns names a port that nothing
  // listens on afterwards.
  FakeServer closed;
  return closed.base_url();
}

TEST(HttpClientTest, StatusHeadersAndBodyBothWays) {
  FakeServer server;
  server.on("PATCH", "/p", [](const httplib::Request&, httplib::Response& response) {
    response.status = 201;
    // The value has spaces around it, which the client's header() returns without, as checked
    // below.
    response.set_header("X-Answer", "  spaced  ");
    // The body holds an embedded NUL, so its length must come from the transfer rather than from a
    // C string.
    response.set_content(std::string("a\0b", 3), "application/octet-stream");
  });
  Client client({"meterlo-test/1"});
  // The fields in order are method, URL, headers, optional body, multipart parts and optional body
  // limit.
  Request request{"PATCH", server.base_url() + "/p", {{"Authorization", "Bearer t"}}, "{\"k\":1}",
                  {}, std::nullopt};
  auto answer = client.send(request);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  // The name is given in lower case: response header lookup ignores case.
  EXPECT_EQ(answer->header("x-answer"), "spaced");
  EXPECT_EQ(answer->body, std::string("a\0b", 3));

  // A copy of the first request the server recorded.
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "PATCH");
  EXPECT_EQ(seen.body, "{\"k\":1}");
  EXPECT_EQ(seen.header("Authorization"), "Bearer t");
  EXPECT_EQ(seen.header("User-Agent"), "meterlo-test/1");
  EXPECT_EQ(seen.header_count("Expect"), 0u) << "a body never waits for 100 Continue";

  // Without a body: GET, HEAD and DELETE as named; no User-Agent unless set.
  server.reply("GET", "/g", 404, "missing", "text/plain");
  server.reply("DELETE", "/d", 204, "", "text/plain");
  // A default-constructed client, which sends no User-Agent, as checked on requests[1].
  Client plain;
  auto got = plain.send({"GET", server.base_url() + "/g", {}, std::nullopt, {}, std::nullopt});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(got->body, "missing");
  auto head = plain.send({"HEAD", server.base_url() + "/g", {}, std::nullopt, {}, std::nullopt});
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 404);
  // HEAD gets the status but no body, even though GET on the same path returns "missing".
  EXPECT_EQ(head->body, "");
  auto deleted = plain.send({"DELETE", server.base_url() + "/d", {}, std::nullopt, {}, std::nullopt});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 204);
  const auto requests = server.requests();
  // Four requests: the PATCH from the first client, then GET, HEAD and DELETE, recorded in the
  // order they arrived.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].header_count("User-Agent"), 0u);
  EXPECT_EQ(requests[2].method, "HEAD");
  EXPECT_EQ(requests[3].method, "DELETE");
}

TEST(HttpClientTest, InvalidHeadersFailBeforeSendingWithoutEchoingTheValue) {
  FakeServer server;
  server.reply("GET", "/x", 200, "{}");
  Client client;
  struct Case {
    Headers headers;
    std::string message;
  };
  // The first value carries CR LF. The expected message names the header but not its value, so the
  // value is not copied into the error text.
  const Case cases[] = {
      {{{"X-Token", "secret\r\nInjected: yes"}}, "invalid header value for X-Token"},
      {{{"Bad Name", "v"}}, "invalid header name: Bad Name"},
  };
  for (const Case& c : cases) {
    auto refused = client.send({"GET", server.base_url() + "/x", c.headers, std::nullopt, {}, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidRequest);
    // Status 0 because no answer was ever received.
    EXPECT_EQ(refused.error().status, 0);
    EXPECT_EQ(refused.error().message, c.message);
  }
  // Both refusals happen before anything reaches the server.
  EXPECT_TRUE(server.requests().empty());

  // A malformed URL and a non-HTTP scheme both end as InvalidRequest.
  auto bad_url = client.send({"GET", "not a url", {}, std::nullopt, {}, std::nullopt});
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().code, ErrorCode::InvalidRequest);
  auto other_scheme = client.send({"GET", "file:///etc/hostname", {}, std::nullopt, {}, std::nullopt});
  ASSERT_FALSE(other_scheme);
  EXPECT_EQ(other_scheme.error().code, ErrorCode::InvalidRequest);
}

TEST(HttpClientTest, BodyLimitAppliesOnceTheStatusIsKnown) {
  FakeServer server;
  server.reply("GET", "/ok", 200, std::string(100, 'x'), "text/plain");
  server.reply("HEAD", "/ok", 200, std::string(100, 'x'), "text/plain");
  server.reply("GET", "/error", 500, std::string(100, 'y'), "text/plain");
  Client client;
  // A limit of 99 against a 100-byte body fails by one byte, and the error still carries the 200
  // status already received.
  auto too_large = client.send({"GET", server.base_url() + "/ok", {}, std::nullopt, {}, 99});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().code, ErrorCode::BodyTooLarge);
  EXPECT_EQ(too_large.error().status, 200);
  EXPECT_EQ(too_large.error().message, "body too large");

  // The limit is inclusive: a body of exactly 100 bytes passes.
  auto exact = client.send({"GET", server.base_url() + "/ok", {}, std::nullopt, {}, 100});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body.size(), 100u);

  // An error answer is read whole, so its text can be reported.
  auto error = client.send({"GET", server.base_url() + "/error", {}, std::nullopt, {}, 10});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 500);
  EXPECT_EQ(error->body, std::string(100, 'y'));

  // A stated Content-Length beyond the limit is refused without a body.
  auto head = client.send({"HEAD", server.base_url() + "/ok", {}, std::nullopt, {}, 99});
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().code, ErrorCode::BodyTooLarge);

  // Streamed answers count too.
  std::string streamed;
  // The first BodyStream member (the head callback) is left empty, and the piece callback keeps
  // reading. Under a limit of 50, at most 50 of the 100 bytes may reach it before the transfer
  // fails.
  auto stream_too_large = client.send({"GET", server.base_url() + "/ok", {}, std::nullopt, {}, 50},
                                      BodyStream{{}, [&](std::string_view piece) {
                                                   streamed += piece;
                                                   return true;
                                                 }});
  ASSERT_FALSE(stream_too_large);
  EXPECT_EQ(stream_too_large.error().code, ErrorCode::BodyTooLarge);
  EXPECT_LE(streamed.size(), 50u);
}

TEST(HttpClientTest, RedirectsAreNotFollowed) {
  FakeServer elsewhere;
  elsewhere.reply("GET", "/elsewhere", 200, "followed", "text/plain");
  FakeServer server;
  // set_redirect answers with a 302 and a Location header pointing at the other server.
  server.on("GET", "/moved", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(elsewhere.base_url() + "/elsewhere");
  });
  Client client;
  auto answer =
      client.send({"GET", server.base_url() + "/moved", {{"Authorization", "Bearer t"}}, std::nullopt, {}, std::nullopt});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(answer->header("Location"), elsewhere.base_url() + "/elsewhere");
  // One request, the one that got the 302, proves the client made no second request to this
  // server.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(HttpClientTest, MultipartBodyAsReceived) {
  FakeServer server;
  std::mutex mutex;
  httplib::MultipartFormDataItems files;
  std::string content_type;
  // The handler runs on the server's thread, so what it records is guarded by the mutex the test
  // locks before reading.
  server.on("POST", "/upload", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [name, file] : request.files) files.push_back(file);
    content_type = request.get_header_value("Content-Type");
    response.status = 200;
  });
  const std::string log(3 * 1024 * 1024, 'L');  // above 1 MiB: no wait for 100 Continue
  const std::string metadata = R"({"name":"b"})";
  Client client;
  Request request{"POST", server.base_url() + "/upload", {}, std::nullopt,
                  {{"metadata", "application/json; charset=UTF-8", metadata},
                   {"note", "", "a note\r\nwith lines"},
                   {"logFile", "text/plain", log, "meterlo.log"}},
                  std::nullopt};
  auto answer = client.send(request);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);

  // Taken after send returns, so the handler has finished writing files and content_type.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(content_type.rfind("multipart/form-data; boundary=", 0), 0u) << content_type;
  ASSERT_EQ(files.size(), 3u);
  std::map<std::string, httplib::MultipartFormData> by_name;
  // Indexed by name because the test does not assert the order in which parts arrive.
  for (const auto& file : files) by_name[file.name] = file;
  EXPECT_EQ(by_name["metadata"].content, metadata);
  EXPECT_EQ(by_name["metadata"].content_type, "application/json; charset=UTF-8");
  EXPECT_EQ(by_name["metadata"].filename, "");
  EXPECT_EQ(by_name["note"].content, "a note\r\nwith lines");
  // An empty content type means the part was sent without a Content-Type of its own.
  EXPECT_EQ(by_name["note"].content_type, "");
  EXPECT_EQ(by_name["logFile"].content, log);
  EXPECT_EQ(by_name["logFile"].content_type, "text/plain");
  EXPECT_EQ(by_name["logFile"].filename, "meterlo.log");
  EXPECT_EQ(server.requests().at(0).header_count("Expect"), 0u) << "a large body never waits for 100 Continue";
}

// Serves `pieces` as a chunked body, each piece only once the client has
// the one before (counted in `received`), so a client that read the body
// whole could not pass.
void serve_in_pieces(FakeServer& server, const std::string& path, const std::vector<std::string>& pieces,
                     Counter& received, Counter& done) {
  // The handler captures by reference, so pieces and both counters must outlive every request on
  // this path. Each test keeps them until its end.
  server.on("GET", path, [&pieces, &received, &done](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    response.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        // A failed write means the client has gone, so nothing more is sent.
        if (!sink.write(pieces[i].data(), pieces[i].size())) break;
        // Waits up to ten seconds until the client has counted i+1 pieces before writing the next.
        // If the wait runs out, the body ends early.
        if (!received.wait_for_at_least(static_cast<int>(i) + 1)) break;
      }
      // Reached after a break too, so done counts every finished handler and tests can wait for
      // it.
      sink.done();
      done.add();
      return true;
    });
  });
}

TEST(HttpClientTest, StreamsTheBodyPieceByPieceAndStopsWhenAsked) {
  FakeServer server;
  const std::vector<std::string> pieces = {"first-", "second-", "third"};
  // Each path has its own counters, so one handler's waits never see the other's counts.
  Counter received, done, received_once, done_once;
  serve_in_pieces(server, "/stream", pieces, received, done);
  serve_in_pieces(server, "/stop", pieces, received_once, done_once);
  Client client;

  std::vector<std::string> seen;
  std::uint16_t head_status = 0;
  // The head callback records the status and returns true to go on into the body.
  BodyStream stream{[&](const Response& head) {
                      head_status = head.status;
                      return true;
                    },
                    [&](std::string_view piece) {
                      seen.emplace_back(piece);
                      // Counting each piece releases the server's next one. Without this count the
                      // server would wait ten seconds per piece and then end the body.
                      received.add();
                      return true;
                    }};
  auto answer = client.send({"GET", server.base_url() + "/stream", {}, std::nullopt, {}, std::nullopt}, stream);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  // A streamed body goes only to the callback, never into the returned Response.
  EXPECT_EQ(answer->body, "") << "a streamed body is not kept";
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(seen, pieces);
  // Waits for the handler to finish, so it does not outlive the vectors and counters it holds by
  // reference.
  EXPECT_TRUE(done.wait_for_at_least(1));

  // The caller stops after the first piece: the transfer ends there, as a
  // success with what came so far.
  std::vector<std::string> first_only;
  BodyStream stop_early{{}, [&](std::string_view piece) {
                          first_only.emplace_back(piece);
                          received_once.add();
                          // Returning false after the first piece ends the transfer. The send
                          // still succeeds, with the status already received.
                          return false;
                        }};
  auto stopped = client.send({"GET", server.base_url() + "/stop", {}, std::nullopt, {}, std::nullopt}, stop_early);
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(stopped->status, 200);
  EXPECT_EQ(first_only, std::vector<std::string>{"first-"});
  // The handler on /stop is still waiting for counts 2 and 3. These adds let it write on, even
  // though its writes may fail, and then finish.
  for (std::size_t i = 1; i < pieces.size(); ++i) received_once.add();  // lets the server finish
  EXPECT_TRUE(done_once.wait_for_at_least(1));
}

TEST(HttpClientTest, StopAtTheHeadWhileTheBodyStillStreams) {
  FakeServer server;
  Counter release, done;
  std::atomic<bool> released_before_the_end{false};
  server.on("POST", "/status", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 202;
    response.set_header("X-Seen", "yes");
    response.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
      // Records whether the release arrived within the ten-second wait, that is, before the body
      // ended.
      released_before_the_end = release.wait_for_at_least(1);
      sink.done();
      done.add();
      return true;
    });
  });
  Client client;
  bool piece_seen = false;
  auto answer = client.send({"POST", server.base_url() + "/status", {}, "x", {}, std::nullopt},
                            BodyStream{[](const Response&) { return false; },
                                       [&](std::string_view) {
                                         piece_seen = true;
                                         return true;
                                       }});
  // Released only now: had the client waited for the body, the server's
  // wait would have run out first.
  release.add();
  // Checked after the release, so a failed assertion cannot leave the handler blocked for the full
  // ten seconds.
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 202);
  EXPECT_EQ(answer->header("X-Seen"), "yes");
  // Stopping at the head means the piece callback never runs.
  EXPECT_FALSE(piece_seen);
  ASSERT_TRUE(done.wait_for_at_least(1));
  // If the client had waited for the body, the handler's wait would have timed out first and this
  // flag would be false.
  EXPECT_TRUE(released_before_the_end) << "the client waited for the body";
}

TEST(HttpClientTest, TransportFailuresAreValues) {
  Client client;
  // The target is a closed port, so the connection is refused.
  auto refused = client.send({"GET", closed_base_url() + "/x", {}, std::nullopt, {}, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::CouldNotConnect);
  EXPECT_EQ(refused.error().status, 0);
  EXPECT_EQ(refused.error().message.rfind("Couldn't connect to server: ", 0), 0u) << refused.error().message;
  // The message is libcurl's text, then ": ", then the detail, exactly as transfer_error builds
  // it.
  EXPECT_EQ(refused.error().message, "Couldn't connect to server: " + refused.error().detail);

  // A total time-out ends a silent server's request.
  FakeServer silent;
  Counter release;
  silent.on("GET", "/silent", [&](const httplib::Request&, httplib::Response& response) {
    (void)release.wait_for_at_least(1);
    response.status = 204;
  });
  Request request{"GET", silent.base_url() + "/silent", {}, std::nullopt, {}, std::nullopt};
  // 300 ms in total against a handler that waits up to ten seconds, so only the client's time-out
  // can end the request first.
  request.total_timeout = std::chrono::milliseconds(300);
  auto timed_out = client.send(request);
  // Released once send has returned, so the handler can finish before the server is destroyed.
  release.add();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().code, ErrorCode::TimedOut);
  // "Timeout was reached" is libcurl's text for CURLE_OPERATION_TIMEDOUT, followed by any detail.
  EXPECT_EQ(timed_out.error().message.rfind("Timeout was reached", 0), 0u) << timed_out.error().message;
}

TEST(HttpClientTest, ABodyThatBreaksOffNamesTheStatus) {
  FakeServer server;
  server.on("GET", "/cut", [](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    // A Content-Length of 100 is promised, 7 bytes are written, and then the provider fails, so
    // the body ends short.
    response.set_content_provider(100, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
      sink.write("partial", 7);
      return false;  // the server gives up mid-body
    });
  });
  Client client;
  auto cut = client.send({"GET", server.base_url() + "/cut", {}, std::nullopt, {}, std::nullopt});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, ErrorCode::ReceiveFailed) << cut.error().message;
  // The status is kept in the error because the head had already arrived.
  EXPECT_EQ(cut.error().status, 200);
}

TEST(HttpClientTest, ReusesOneConnectionAcrossRequestsAndThreads) {
  FakeServer server;
  std::set<int> ports;
  std::mutex mutex;
  server.on("GET", "/r", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> guard(mutex);
    // Each distinct client port marks a distinct connection.
    ports.insert(request.remote_port);
    response.set_content("{}", "application/json");
  });
  Client client;
  const Request request{"GET", server.base_url() + "/r", {}, std::nullopt, {}, std::nullopt};
  // Ten sends in a row. A single port means each send got back the same pooled handle with its
  // open connection.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(client.send(request));
  {
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(ports.size(), 1u) << "requests in a row share one connection";
  }

  std::vector<std::thread> threads;
  // Four threads sending at the same time may need up to four handles, each with its own
  // connection.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) EXPECT_TRUE(client.send(request));
    });
  }
  for (auto& thread : threads) thread.join();
  std::lock_guard<std::mutex> guard(mutex);
  // At most one connection per concurrent request, plus the first one.
  EXPECT_LE(ports.size(), 5u);
}

}  // namespace
}  // namespace meterlo::http
