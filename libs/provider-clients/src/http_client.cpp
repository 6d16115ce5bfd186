#include "tessun/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "tessun/curl_handle_pool.h"

namespace tessun {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

[[noreturn]] void fatal_configuration() {
  std::fputs("HTTP client configuration must be valid\n", stderr);
  std::abort();
}

struct Transfer {
  HttpResponse response;
  bool interim = false;       // the answer being read is a 1xx one
  bool headers_done = false;  // the final answer's headers are complete
};

// Header lines of every answer arrive here, interim (1xx) ones included;
// only the headers of the final answer are kept.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->response.headers.clear();
    const auto space = line.find(' ');
    transfer->interim = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (!transfer->interim) transfer->headers_done = true;
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer->response.headers.emplace_back(trim_header_text(line.substr(0, colon)), trim_header_text(line.substr(colon + 1)));
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->response.body.append(data, size * count);
  return size * count;
}

}  // namespace

struct HttpClient::Impl {
  HttpClientOptions options;
  tessun::CurlHandlePool pool;
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

HttpClient::~HttpClient() = default;

meterlo::Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) {
  if (request.invalid_body()) {
    return meterlo::fail(HttpError{HttpError::Stage::BeforeResponse, *request.invalid_body()});
  }
  for (const auto& [name, value] : request.headers()) {
    // Never echo the value: it may be a token.
    if (!valid_header_name(name)) {
      return meterlo::fail(HttpError{HttpError::Stage::BeforeResponse, "invalid header name: " + name});
    }
    if (!valid_header_value(value)) {
      return meterlo::fail(HttpError{HttpError::Stage::BeforeResponse, "invalid header value for " + name});
    }
  }

  const auto lease = impl_->pool.borrow();
  CURL* handle = lease.get();

  curl_slist* header_list = nullptr;
  struct FreeList {
    curl_slist** list;
    ~FreeList() { curl_slist_free_all(*list); }
  } free_list{&header_list};
  for (const auto& [name, value] : request.headers()) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(header_list, line.c_str());
    if (next == nullptr) return meterlo::fail(HttpError{HttpError::Stage::BeforeResponse, "out of memory"});
    header_list = next;
  }
  if (request.body() && !request.has_header("Expect")) {
    // Large bodies would otherwise wait for "100 Continue".
    header_list = curl_slist_append(header_list, "Expect:");
  }

  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  const HttpClientOptions& o = impl_->options;
  bool setup_ok = true;
  auto set = [&](CURLcode code) { setup_ok = setup_ok && code == CURLE_OK; };
  set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L));  // a bearer token stays with its host
  set(curl_easy_setopt(handle, CURLOPT_USERAGENT, o.user_agent.c_str()));
  set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, o.connect_timeout_seconds));
  set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, o.low_speed_time_seconds));
  set(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list));
  set(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
  if (request.method() == "GET") {
    set(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
  } else if (request.method() == "HEAD") {
    set(curl_easy_setopt(handle, CURLOPT_NOBODY, 1L));
  } else {
    set(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method().c_str()));
  }
  if (request.body()) {
    set(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body()->size())));
    set(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body()->data()));
  }
  // An unparsable URL fails here or in perform; both count as "before response".
  const CURLcode url_code = curl_easy_setopt(handle, CURLOPT_URL, request.url().c_str());
  if (!setup_ok) fatal_configuration();
  if (url_code != CURLE_OK) {
    return meterlo::fail(HttpError{HttpError::Stage::BeforeResponse,
                                   std::string("invalid URL: ") + curl_easy_strerror(url_code)});
  }

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    std::string message = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') message += std::string(": ") + error_buffer;
    const auto stage = transfer.headers_done ? HttpError::Stage::ReadingBody : HttpError::Stage::BeforeResponse;
    return meterlo::fail(HttpError{stage, std::move(message)});
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<std::uint16_t>(status);
  return std::move(transfer.response);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

bool HttpRequest::has_header(std::string_view name) const {
  return std::any_of(headers_.begin(), headers_.end(), [&](const auto& h) { return iequals(h.first, name); });
}

HttpClient& shared_http_client() {
  static HttpClient client(HttpClientOptions{"tessun/0.1.0"});
  return client;
}

HttpRequest http_request(HttpClient& client, std::string method, std::string url) {
  return HttpRequest(client, std::move(method), std::move(url));
}

void bearer_auth(HttpRequest& request, std::string_view token) {
  request.add_header("Authorization", "Bearer " + std::string(token));
}

void set_header(HttpRequest& request, std::string name, std::string value) {
  request.add_header(std::move(name), std::move(value));
}

void json_body(HttpRequest& request, const nlohmann::ordered_json& record) {
  if (!request.has_header("Content-Type")) request.add_header("Content-Type", "application/json");
  try {
    request.set_body(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict));
  } catch (const nlohmann::json::exception&) {
    request.mark_invalid_body("request body is not valid JSON text");
  }
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    }
  }
  return out;
}

void form_body(HttpRequest& request, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += form_urlencode(name);
    body += '=';
    body += form_urlencode(value);
  }
  request.set_body(std::move(body));
}

namespace {

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

std::string trim_header_text(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

}  // namespace tessun
