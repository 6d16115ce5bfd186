#include "drive_client/drive_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "tessun/curl_handle_pool.h"
#include "tessun/http_client.h"

namespace meterlo::drive {
namespace {

[[noreturn]] void fatal_configuration() {
  std::fputs("Google Drive HTTP client configuration must be valid\n", stderr);
  std::abort();
}

struct Transfer {
  HttpResponse response;
  bool interim = false;       // the answer being read is a 1xx one
  bool headers_done = false;  // the final answer's headers are complete
  std::optional<std::uint64_t> limit;
  bool too_large = false;

  bool success() const { return response.status >= 200 && response.status <= 299; }

  // The final answer's Content-Length when it states a valid one.
  std::optional<std::uint64_t> content_length() const {
    const auto value = response.header("Content-Length");
    if (!value) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), n);
    if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return n;
  }
};

// Header lines of every answer arrive here, interim (1xx) ones included;
// only the status and headers of the final answer are kept.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  try {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      transfer->response.headers.clear();
      transfer->headers_done = false;
      const auto space = line.find(' ');
      std::uint16_t status = 0;
      if (space != std::string_view::npos && space + 4 <= line.size()) {
        std::from_chars(line.data() + space + 1, line.data() + space + 4, status);
      }
      transfer->response.status = status;
      transfer->interim = status >= 100 && status <= 199;
      return n;
    }
    if (line == "\r\n" || line == "\n") {
      if (!transfer->interim) transfer->headers_done = true;
      return n;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      transfer->response.headers.emplace_back(tessun::trim_header_text(line.substr(0, colon)), tessun::trim_header_text(line.substr(colon + 1)));
    }
    return n;
  } catch (...) {
    std::terminate();  // never unwind through curl
  }
}

// The size limit is checked here, once the status is known: curl's own
// CURLOPT_MAXFILESIZE would fail before the status could be seen.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  try {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (transfer->limit && transfer->success()) {
      const auto stated = transfer->content_length();
      if ((stated && *stated > *transfer->limit) || transfer->response.body.size() + n > *transfer->limit) {
        transfer->too_large = true;
        return 0;  // aborts the transfer
      }
    }
    transfer->response.body.append(data, n);
    return n;
  } catch (...) {
    std::terminate();
  }
}

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

struct DriveHttpClient::Impl {
  HttpClientOptions options;
  tessun::CurlHandlePool pool;
};

DriveHttpClient::DriveHttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
}

DriveHttpClient::~DriveHttpClient() = default;

meterlo::Result<HttpResponse, HttpFailure> DriveHttpClient::send(const HttpRequest& request) {
  using Kind = HttpFailure::Kind;
  for (const auto& [name, value] : request.headers) {
    // Never echo the value: it may be a token.
    if (!tessun::valid_header_name(name))
      return meterlo::fail(HttpFailure{Kind::BeforeResponse, 0, "invalid header name: " + name});
    if (!tessun::valid_header_value(value)) {
      return meterlo::fail(HttpFailure{Kind::BeforeResponse, 0, "invalid header value for " + name});
    }
  }

  const auto lease = impl_->pool.borrow();
  CURL* handle = lease.get();

  std::unique_ptr<curl_slist, ListDeleter> header_list;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)header_list.release();
    header_list.reset(next);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) {
      return meterlo::fail(HttpFailure{Kind::BeforeResponse, 0, "out of memory"});
    }
  }
  const bool has_body = request.body.has_value() || !request.multipart.empty();
  // Bodies above 1 MiB would otherwise wait for "100 Continue" first.
  if (has_body && !append("Expect:")) return meterlo::fail(HttpFailure{Kind::BeforeResponse, 0, "out of memory"});

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (!request.multipart.empty()) {
    mime.reset(curl_mime_init(handle));
    if (!mime) return meterlo::fail(HttpFailure{Kind::PrepareBody, 0, "multipart body could not be created"});
    for (const MultipartPart& part : request.multipart) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      if (field == nullptr)
        return meterlo::fail(HttpFailure{Kind::PrepareBody, 0, "multipart part could not be added"});
      CURLcode code = curl_mime_name(field, part.name.c_str());
      if (code == CURLE_OK) code = curl_mime_data(field, part.data.data(), part.data.size());
      if (code == CURLE_OK) code = curl_mime_type(field, part.content_type.c_str());
      if (code != CURLE_OK) {
        return meterlo::fail(HttpFailure{Kind::PrepareBody, 0,
                                         "multipart part " + part.name + " is invalid: " + curl_easy_strerror(code)});
      }
    }
  }

  Transfer transfer;
  transfer.limit = request.max_success_body_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  const HttpClientOptions& o = impl_->options;
  bool setup_ok = true;
  auto set = [&](CURLcode code) { setup_ok = setup_ok && code == CURLE_OK; };
  set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, o.connect_timeout_seconds));
  set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, o.low_speed_time_seconds));
  set(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get()));
  set(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
  if (mime) {
    set(curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get()));
    if (request.method != "POST") set(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  } else if (request.body) {
    set(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())));
    set(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data()));
    if (request.method != "POST") set(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  } else if (request.method == "GET") {
    set(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
  } else {
    set(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  const CURLcode url_code = curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  if (!setup_ok) fatal_configuration();
  if (url_code != CURLE_OK) {
    return meterlo::fail(
        HttpFailure{Kind::BeforeResponse, 0, std::string("invalid URL: ") + curl_easy_strerror(url_code)});
  }

  const CURLcode code = curl_easy_perform(handle);
  if (transfer.too_large)
    return meterlo::fail(HttpFailure{Kind::BodyTooLarge, transfer.response.status, "body too large"});
  if (code != CURLE_OK) {
    std::string message = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') message += std::string(": ") + error_buffer;
    if (transfer.headers_done)
      return meterlo::fail(HttpFailure{Kind::ReadingBody, transfer.response.status, std::move(message)});
    return meterlo::fail(HttpFailure{Kind::BeforeResponse, 0, std::move(message)});
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<std::uint16_t>(status);
  // An answer that states more than the limit is refused even when its body
  // never came.
  if (transfer.limit && transfer.success()) {
    const auto stated = transfer.content_length();
    if (stated && *stated > *transfer.limit) {
      return meterlo::fail(HttpFailure{Kind::BodyTooLarge, transfer.response.status, "body too large"});
    }
  }
  return std::move(transfer.response);
}

std::string query_string(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    out += out.empty() ? '?' : '&';
    out += tessun::form_urlencode(name);
    out += '=';
    out += tessun::form_urlencode(value);
  }
  return out;
}

}  // namespace meterlo::drive
