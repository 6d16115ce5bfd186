#include "relay/analytics_sender.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

#include "meterlo/endpoints.h"

namespace meterlo::relay::analytics::sender {
namespace {

constexpr std::string_view kAnalyticsPath = "/v1/analytics";
// Covers connecting, sending and receiving, so a missing relay delays its
// caller by about a second at most.
constexpr long kTimeoutMilliseconds = 1000;

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct Exchange {
  bool interim = false;      // the answer being read is a 1xx one
  bool status_read = false;  // the final answer's headers are complete
};

// Stops the transfer once the final answer's headers are in: only the status
// matters and the body is never read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    const auto space = line.find(' ');
    exchange->interim = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
    return n;
  }
  if ((line == "\r\n" || line == "\n") && !exchange->interim) {
    exchange->status_read = true;
    return 0;
  }
  return n;
}

// Only reached if an answer's body arrives together with its headers.
std::size_t on_body(char*, std::size_t, std::size_t, void*) noexcept {
  return 0;
}

meterlo::Result<void, std::string> status_result(long status) {
  if (status >= 200 && status <= 299) return {};
  return meterlo::fail(relay_status_error(status));
}

template <class Event>
meterlo::Result<void, std::string> send_event(const Event& event) {
  auto client = build_analytics_client();
  if (!client) return meterlo::fail(std::move(client).error());
  auto status = client->post(event.encode_to_vec());
  if (!status) return meterlo::fail(std::move(status).error());
  return status_result(*status);
}

}  // namespace

struct AnalyticsClient::Impl {
  CURL* handle = nullptr;
  ~Impl() { curl_easy_cleanup(handle); }
};

AnalyticsClient::AnalyticsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AnalyticsClient::~AnalyticsClient() = default;
AnalyticsClient::AnalyticsClient(AnalyticsClient&&) noexcept = default;
AnalyticsClient& AnalyticsClient::operator=(AnalyticsClient&&) noexcept = default;

meterlo::Result<AnalyticsClient, std::string> make_client() {
  const CURLcode init = global_init();
  if (init != CURLE_OK) return meterlo::fail(std::string("curl_global_init failed: ") + curl_easy_strerror(init));
  auto impl = std::make_unique<AnalyticsClient::Impl>();
  impl->handle = curl_easy_init();
  if (impl->handle == nullptr) return meterlo::fail(std::string("curl_easy_init failed"));
  return AnalyticsClient(std::move(impl));
}

meterlo::Result<AnalyticsClient, std::string> build_analytics_client() {
  auto client = make_client();
  if (!client) return meterlo::fail("Failed to build analytics client: " + client.error());
  return client;
}

meterlo::Result<long, std::string> AnalyticsClient::post(const std::vector<std::uint8_t>& body) {
  CURL* handle = impl_->handle;
  curl_easy_reset(handle);

  curl_slist* headers = nullptr;
  struct FreeHeaders {
    curl_slist*& list;
    ~FreeHeaders() { curl_slist_free_all(list); }
  } free_headers{headers};
  for (const char* line : {"Content-Type: application/x-protobuf", "Expect:"}) {
    curl_slist* next = curl_slist_append(headers, line);
    if (next == nullptr) return meterlo::fail(std::string("out of memory"));
    headers = next;
  }

  const std::string url = meterlo::endpoints::url(meterlo::endpoints::Endpoint::relay, kAnalyticsPath);
  Exchange exchange;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kTimeoutMilliseconds));
  set(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers));
  set(curl_easy_setopt(handle, CURLOPT_POST, 1L));
  set(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
  // A null field pointer would make curl read the body from standard input.
  static const char kEmpty[] = "";
  const void* fields = body.empty() ? static_cast<const void*>(kEmpty) : static_cast<const void*>(body.data());
  set(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, fields));
  set(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange));
  set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(handle, CURLOPT_URL, url.c_str()));
  if (!ok) return meterlo::fail(std::string("invalid request: ") + error_buffer);

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.status_read)) {
    std::string message = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') message += std::string(": ") + error_buffer;
    return meterlo::fail(std::move(message));
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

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

std::string relay_status_error(long status) {
  const std::string_view phrase = reason_phrase(status);
  return "Analytics relay returned HTTP " + std::to_string(status) + " " +
         std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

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
