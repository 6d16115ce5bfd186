/*
 * Carries out each request on a pooled libcurl easy handle and turns the outcome into a Response
 * or an Error. Client::send hands over to Impl::send, which checks the global set-up and the
 * header text, builds the header list and an optional multipart body, sets the handle's options,
 * then runs curl_easy_perform. During the transfer on_header and on_body update one shared
 * Transfer: they keep only the final answer's status and headers, feed a BodyStream or collect the
 * body, and enforce the 2xx size limit. After perform, the flags those callbacks set decide the
 * result before libcurl's own code does.
 */
#include "http/client.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "curl_error.h"
#include "handle_pool.h"

namespace meterlo::http {
namespace {

// Called when any option but the URL cannot be set; the process stops instead of sending a request
// configured otherwise than asked.
[[noreturn]] void fatal_configuration() {
  std::fputs("HTTP client configuration must be valid\n", stderr);
  std::abort();
}

// For failures found before any answer, so the status is 0.
meterlo::Failure<Error> failure(ErrorCode code, std::string message, std::string detail = {}) {
  return meterlo::fail(Error{code, 0, std::move(message), std::move(detail)});
}

// A header line's name or value without surrounding blanks and line end.
std::string trim_header_text(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // libcurl hands each header line with its line end, so CR and LF go too: the value part "
  // 42\r\n" of a Content-Length line gives "42".
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

// State for one perform call, kept on Impl::send's stack and passed to both callbacks as
// HEADERDATA and WRITEDATA.
struct Transfer {
  Response response;
  const BodyStream* stream = nullptr;  // null: the body goes into response.body
  std::optional<std::uint64_t> limit;
  // Bytes accepted so far, counted against limit.
  std::uint64_t body_bytes = 0;
  bool interim = false;       // the answer being read is a 1xx one
  bool headers_done = false;  // the final answer's status and headers are complete
  bool too_large = false;
  bool stopped = false;  // the caller's stream ended the transfer

  // While an interim answer is being read, status holds its 1xx code, so this is false.
  bool success() const { return response.status >= 200 && response.status <= 299; }

  // The final answer's Content-Length when it states a valid one.
  std::optional<std::uint64_t> content_length() const {
    const auto value = response.header("Content-Length");
    if (!value) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), n);
    // A sign, trailing text or overflow counts as no length: "12abc" stops at "a" and is rejected.
    if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return n;
  }

  bool stated_too_large() const {
    const auto stated = content_length();
    // All three must hold: with a limit of 99 and Content-Length 100, a 200 answer is too large, a
    // 500 one is not.
    return limit && success() && stated && *stated > *limit;
  }
};

// Header lines of every answer arrive here, interim (1xx) ones included;
// only the status and headers of the final answer are kept.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  try {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    // A status line starts a new answer, so headers of an earlier 1xx answer are dropped; the
    // status is the three characters after the first space, "HTTP/1.1 200 OK" giving 200, and a
    // line too short leaves 0.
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
    // The blank line ends a header block; on_head runs there for the final answer, before any of
    // its body arrives, and a 1xx block or a later blank line is passed over.
    if (line == "\r\n" || line == "\n") {
      if (transfer->interim || transfer->headers_done) return n;
      transfer->headers_done = true;
      const BodyStream* stream = transfer->stream;
      if (stream != nullptr && stream->on_head && !stream->on_head(transfer->response)) {
        transfer->stopped = true;
        // Taking fewer bytes than given makes libcurl abort with an error; stopped tells
        // Impl::send to answer the response instead.
        return 0;  // ends the transfer
      }
      return n;
    }
    const auto colon = line.find(':');
    // Lines without a colon, and trailer lines after the final header block, are not kept.
    if (colon != std::string_view::npos && !transfer->headers_done) {
      transfer->response.headers.emplace_back(trim_header_text(line.substr(0, colon)),
                                              trim_header_text(line.substr(colon + 1)));
    }
    return n;
  } catch (...) {
    // An exception crossing libcurl's C frames would be undefined, so the process ends here
    // instead.
    std::terminate();  // never unwind through libcurl
  }
}

// The size limit is checked here, once the status is known: libcurl's own
// CURLOPT_MAXFILESIZE would fail before the status could be seen.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  try {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The stated length fails a 2xx answer before any byte is kept; otherwise the running count
    // does: with a limit of 100, pieces of 60 and 40 pass and one more byte fails.
    if (transfer->limit && transfer->success() &&
        (transfer->stated_too_large() || transfer->body_bytes + n > *transfer->limit)) {
      transfer->too_large = true;
      // Returning 0 aborts the transfer; Impl::send checks too_large before the libcurl error this
      // causes.
      return 0;
    }
    transfer->body_bytes += n;
    const BodyStream* stream = transfer->stream;
    if (stream == nullptr) {
      transfer->response.body.append(data, n);
    } else if (stream->on_piece && !stream->on_piece(std::string_view(data, n))) {
      transfer->stopped = true;
      return 0;
    }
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
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// The first failing step ends the build; Mime frees what was built, and the message names the part
// and libcurl's text.
meterlo::Result<Mime, Error> build_mime(CURL* handle, const std::vector<Part>& parts) {
  Mime mime(curl_mime_init(handle));
  if (!mime) return failure(ErrorCode::InvalidBody, "multipart body could not be created");
  for (const Part& part : parts) {
    curl_mimepart* field = curl_mime_addpart(mime.get());
    if (field == nullptr) return failure(ErrorCode::InvalidBody, "multipart part could not be added");
    CURLcode code = curl_mime_name(field, part.name.c_str());
    if (code == CURLE_OK) code = curl_mime_data(field, part.data.data(), part.data.size());
    if (code == CURLE_OK && !part.content_type.empty()) code = curl_mime_type(field, part.content_type.c_str());
    if (code == CURLE_OK && !part.filename.empty()) code = curl_mime_filename(field, part.filename.c_str());
    if (code != CURLE_OK) {
      return failure(ErrorCode::InvalidBody,
                     "multipart part " + part.name + " is invalid: " + curl_easy_strerror(code),
                     curl_easy_strerror(code));
    }
  }
  return mime;
}

}  // namespace

meterlo::Result<void, Error> global_init() {
  // The function-local static runs curl_global_init once per process; later calls only read its
  // stored code, so a failure stays every call's answer.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);  // once, thread-safe
  if (code == CURLE_OK) return {};
  return failure(ErrorCode::Other, std::string("curl_global_init failed: ") + curl_easy_strerror(code),
                 curl_easy_strerror(code));
}

struct Client::Impl {
  explicit Impl(ClientOptions o) : options(std::move(o)) {}
  meterlo::Result<Response, Error> send(const Request& request, const BodyStream* stream);

  ClientOptions options;
  detail::HandlePool pool;
};

Client::Client(ClientOptions options) {
  (void)global_init();  // a failure is every request's answer
  impl_ = std::make_unique<Impl>(std::move(options));
}

Client::~Client() = default;

meterlo::Result<Response, Error> Client::send(const Request& request) {
  return impl_->send(request, nullptr);
}

meterlo::Result<Response, Error> Client::send(const Request& request, const BodyStream& stream) {
  return impl_->send(request, &stream);
}

meterlo::Result<Response, Error> Client::Impl::send(const Request& request, const BodyStream* stream) {
  if (auto init = global_init(); !init) return meterlo::fail(std::move(init).error());
  // Headers are checked before a handle is borrowed, so a refused request sends nothing.
  for (const auto& [name, value] : request.headers) {
    // Never echo the value: it may be a token.
    if (!valid_header_name(name)) return failure(ErrorCode::InvalidRequest, "invalid header name: " + name);
    if (!valid_header_value(value)) return failure(ErrorCode::InvalidRequest, "invalid header value for " + name);
  }

  const auto lease = pool.borrow();
  CURL* handle = lease.get();
  if (handle == nullptr) return failure(ErrorCode::OutOfMemory, "curl_easy_init failed");

  std::unique_ptr<curl_slist, ListDeleter> header_list;
  // On success the returned pointer becomes the owned head; on failure the old list stays owned
  // and is freed by header_list.
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)header_list.release();  // curl_slist_append extended the same list
    header_list.reset(next);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) {
      return failure(ErrorCode::OutOfMemory, "out of memory");
    }
  }
  const bool has_body = request.body.has_value() || !request.multipart.empty();
  // Bodies above 1 MiB would otherwise wait for "100 Continue" first.
  if (has_body && !has_header(request.headers, "Expect") && !append("Expect:")) {
    return failure(ErrorCode::OutOfMemory, "out of memory");
  }

  // Declared before perform and alive through it: libcurl reads the body through CURLOPT_MIMEPOST
  // during the transfer, as it does header_list and error_buffer.
  Mime mime;
  if (!request.multipart.empty()) {
    auto built = build_mime(handle, request.multipart);
    if (!built) return meterlo::fail(std::move(built).error());
    mime = std::move(built).value();
  }

  Transfer transfer;
  transfer.stream = stream;
  transfer.limit = request.max_success_body_bytes;
  // libcurl writes its detail of a failure here; transfer_error receives it with the code.
  char error_buffer[CURL_ERROR_SIZE] = {0};
  bool setup_ok = true;
  // Each option's result is folded into setup_ok, checked once after all are set.
  auto set = [&](CURLcode code) { setup_ok = setup_ok && code == CURLE_OK; };
  set(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));  // many threads, no alarm()
  set(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L));  // a bearer token stays with its host
  set(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));  // a proxy's answer is not the final one
  if (!options.user_agent.empty()) set(curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str()));
  set(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count())));
  set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count())));
  if (request.total_timeout) {
    set(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count())));
  }
  set(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get()));
  set(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
  if (mime) {
    set(curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get()));
    // A multipart body makes the request a POST; any other method, such as PUT, is set as a custom
    // request over the same body.
    if (request.method != "POST") set(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  } else if (request.body) {
    set(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())));
    // Never null, even for an empty body: a null pointer would make libcurl
    // read the body from standard input.
    set(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->c_str()));
    if (request.method != "POST") set(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  } else if (request.method == "GET") {
    set(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
  } else if (request.method == "HEAD") {
    set(curl_easy_setopt(handle, CURLOPT_NOBODY, 1L));
  } else {
    set(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  // An unparsable URL fails here or in perform; both before any answer.
  const CURLcode url_code = curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  if (!setup_ok) fatal_configuration();
  // The URL is the one option a caller's input can break, so it becomes InvalidRequest instead of
  // stopping the process.
  if (url_code != CURLE_OK) {
    return failure(ErrorCode::InvalidRequest, std::string("invalid URL: ") + curl_easy_strerror(url_code));
  }

  const CURLcode code = curl_easy_perform(handle);
  // A too-large body and a caller's stop both aborted the transfer through a callback, so they are
  // read before code, which then only reports libcurl's own failures.
  if (transfer.too_large) {
    return meterlo::fail(Error{ErrorCode::BodyTooLarge, transfer.response.status, "body too large", {}});
  }
  // The caller who stopped gets the response as far as it came, not an error.
  if (transfer.stopped) return std::move(transfer.response);
  if (code != CURLE_OK) {
    // A 200 whose body broke off reports status 200; a break while headers were still arriving
    // reports 0.
    const std::uint16_t status = transfer.headers_done ? transfer.response.status : 0;
    return meterlo::fail(detail::transfer_error(code, error_buffer, status));
  }
  long status = 0;
  // libcurl's final response code replaces the one on_header parsed.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<std::uint16_t>(status);
  // An answer that states more than the limit is refused even when its
  // body never came.
  if (transfer.stated_too_large()) {
    return meterlo::fail(Error{ErrorCode::BodyTooLarge, transfer.response.status, "body too large", {}});
  }
  // Any status, 4xx and 5xx included, is an answer here, not an Error.
  return std::move(transfer.response);
}

}  // namespace meterlo::http
