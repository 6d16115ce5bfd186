/*
 * Posts encoded analytics events to the relay and turns each outcome into a Result with text
 * errors. Every public send overload forwards to send_event. send_event checks relay_configured,
 * builds a new AnalyticsClient through build_analytics_client and make_client, posts the event's
 * encoded bytes, and maps the status through status_result and relay_status_error. AnalyticsClient
 * keeps its HTTP client behind Impl, and post reads the relay URL again at each call.
 * reason_phrase supplies the text for non-2xx statuses, both here and in the bug report upload.
 */
#include "relay/analytics_sender.h"

#include <chrono>
#include <utility>

#include "http/client.h"
#include "meterlo/endpoints.h"

namespace meterlo::relay::analytics::sender {
namespace {

constexpr std::string_view kAnalyticsPath = "/v1/analytics";
// Covers connecting, sending and receiving, so a missing relay delays its
// caller by about a second at most.
constexpr std::chrono::milliseconds kTimeout{1000};

// Any 2xx status is success: 204 gives an empty Result, while 301 or 503 give relay_status_error's
// text, so redirects count as failures too.
meterlo::Result<void, std::string> status_result(long status) {
  if (status >= 200 && status <= 299) return {};
  return meterlo::fail(relay_status_error(status));
}

// Shared body of the send overloads; Event must offer encode_to_vec yielding the bytes to post.
// The relay check comes first, so a relay-less build neither initialises HTTP nor builds a client,
// and each later stage passes its own error text through unchanged.
template <class Event>
meterlo::Result<void, std::string> send_event(const Event& event) {
  if (!relay_configured()) return meterlo::fail(std::string(kNoRelay));
  auto client = build_analytics_client();
  if (!client) return meterlo::fail(std::move(client).error());
  auto status = client->post(event.encode_to_vec());
  if (!status) return meterlo::fail(std::move(status).error());
  return status_result(*status);
}

}  // namespace

// Reads the relay base URL at every call instead of caching the answer, so a changed endpoint is
// seen at the next send.
bool relay_configured() {
  return !meterlo::endpoints::is_placeholder(meterlo::endpoints::base_url(meterlo::endpoints::Endpoint::relay));
}

// Complete only in this file, so the header needs no HTTP includes; AnalyticsClient owns it alone
// through impl_.
struct AnalyticsClient::Impl {
  // A client of its own, so no connection outlives the send.
  meterlo::http::Client client;
};

AnalyticsClient::AnalyticsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Destructor and moves are defaulted here, where Impl is a complete type, because deleting through
// unique_ptr<Impl> needs the full definition.
AnalyticsClient::~AnalyticsClient() = default;
AnalyticsClient::AnalyticsClient(AnalyticsClient&&) noexcept = default;
AnalyticsClient& AnalyticsClient::operator=(AnalyticsClient&&) noexcept = default;

// Runs the HTTP library's global initialisation before building each client, and its failure
// message becomes the error text. make_client is a friend, which is why it can reach the private
// constructor.
meterlo::Result<AnalyticsClient, std::string> make_client() {
  if (auto init = meterlo::http::global_init(); !init) return meterlo::fail(std::move(init).error().message);
  return AnalyticsClient(std::make_unique<AnalyticsClient::Impl>());
}

meterlo::Result<AnalyticsClient, std::string> build_analytics_client() {
  auto client = make_client();
  if (!client) return meterlo::fail("Failed to build analytics client: " + client.error());
  return client;
}

// post is public and can be called without send_event's guard, so it checks the placeholder itself
// before building anything.
meterlo::Result<long, std::string> AnalyticsClient::post(const std::vector<std::uint8_t>& body) {
  const std::string relay = meterlo::endpoints::base_url(meterlo::endpoints::Endpoint::relay);
  // A placeholder never resolves: asking the resolver would only cost a
  // look-up (and a wait) at every event.
  if (meterlo::endpoints::is_placeholder(relay)) return meterlo::fail(std::string(kNoRelay));
  // Fields in order: method, the full URL, one header, the body copied byte for byte into a
  // string, and an empty list in the slot the bug report fills with form parts.
  meterlo::http::Request request{"POST",
                                 relay + std::string(kAnalyticsPath),
                                 {{"Content-Type", "application/x-protobuf"}},
                                 std::string(body.begin(), body.end()),
                                 {},
                                 std::nullopt};
  request.total_timeout = kTimeout;
  // Only the status matters: the transfer stops once the final answer's
  // head is in, and its body is never read.
  const meterlo::http::BodyStream status_only{[](const meterlo::http::Response&) { return false; }, {}};
  // Any received status, even 500, counts as success here and is left for the caller to judge;
  // only a transport failure becomes an error, carrying its message.
  auto answer = impl_->client.send(request, status_only);
  if (!answer) return meterlo::fail(std::move(answer).error().message);
  return static_cast<long>(answer->status);
}

// A plain lookup of the standard codes: an unlisted code such as 299 or 600 falls to the default
// and gives an empty view, which callers replace with "<unknown status code>". Each view points at
// a string literal, so it stays valid after return.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

// 503 gives "Analytics relay returned HTTP 503 Service Unavailable", and 599 gives "Analytics
// relay returned HTTP 599 <unknown status code>".
std::string relay_status_error(long status) {
  const std::string_view phrase = reason_phrase(status);
  return "Analytics relay returned HTTP " + std::to_string(status) + " " +
         std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

// One overload per event type, all sharing the send_event template, so a new event type only needs
// an encode_to_vec member and another overload.
meterlo::Result<void, std::string> send(const AppEvent& event) {
  return send_event(event);
}
meterlo::Result<void, std::string> send(const AppExitedEvent& event) {
  return send_event(event);
}
meterlo::Result<void, std::string> send(const ProviderEvent& event) {
  return send_event(event);
}
meterlo::Result<void, std::string> send(const UsageSnapshotEvent& event) {
  return send_event(event);
}
meterlo::Result<void, std::string> send(const ProviderStatisticsEvent& event) {
  return send_event(event);
}

}  // namespace meterlo::relay::analytics::sender
