#include "relay/bug_report.h"

#include <curl/curl.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "logger_setup/log.h"
#include "meterlo/endpoints.h"
#include "relay/analytics_build_config.h"
#include "relay/analytics_sender.h"
#include "settings/paths.h"

namespace meterlo::relay::bug_report {
namespace {

constexpr const char* kBugReportPath = "/v1/bug-report";
constexpr const char* kOs = "linux";
// Large log files on slow links need time, but a stalled upload must end:
// the page keeps its send button disabled until the command returns.
constexpr long kTimeoutSeconds = 120;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

meterlo::Result<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return meterlo::fail(std::string("the file cannot be opened"));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return meterlo::fail(std::string("the file cannot be read"));
  return content.str();
}

bool add_text(curl_mime* mime, const char* name, const std::string& value) {
  curl_mimepart* part = curl_mime_addpart(mime);
  return part != nullptr && curl_mime_name(part, name) == CURLE_OK &&
         curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
}

}  // namespace

meterlo::Result<void, std::string> send(const std::string& note) {
  const std::filesystem::path path = settings::log_file_path();
  std::string content;
  if (auto read = read_file(path)) {
    content = std::move(*read);
  } else {
    METERLO_LOG_WARN("send", "Failed to read log file for bug report(path: {}, error: {})", path.string(),
                     read.error());
    content = kUnreadableLog;
  }
  const std::string file_name = path.filename().string();
  if (file_name.empty()) {
    METERLO_LOG_ERROR("send", "Failed to resolve bug report log file name(path: {})", path.string());
    return meterlo::fail(std::string(kPrepareFailed));
  }

  // A client of our own: curl is initialised once by the sender's client.
  if (!analytics::sender::make_client()) {
    METERLO_LOG_ERROR("send", "Failed to send bug report(error: {})", "the HTTP client cannot be built");
    return meterlo::fail(std::string(kSendFailed));
  }
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    METERLO_LOG_ERROR("send", "Failed to send bug report(error: {})", "the HTTP client cannot be built");
    return meterlo::fail(std::string(kSendFailed));
  }
  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(handle.get()));
  bool built = mime != nullptr &&
               add_text(mime.get(), "appVersion", std::string(analytics::build_config::kAppVersion)) &&
               add_text(mime.get(), "os", kOs) && add_text(mime.get(), "note", note);
  if (!built) {
    METERLO_LOG_ERROR("send", "Failed to create bug report log part(error: {})", "the form cannot be built");
    return meterlo::fail(std::string(kPrepareFailed));
  }
  curl_mimepart* log_part = curl_mime_addpart(mime.get());
  CURLcode code = log_part == nullptr ? CURLE_OUT_OF_MEMORY : curl_mime_name(log_part, "logFile");
  if (code == CURLE_OK) code = curl_mime_data(log_part, content.data(), content.size());
  if (code == CURLE_OK) code = curl_mime_filename(log_part, file_name.c_str());
  if (code == CURLE_OK) code = curl_mime_type(log_part, "text/plain");
  if (code != CURLE_OK) {
    METERLO_LOG_ERROR("send", "Failed to create bug report log part(error: {})", curl_easy_strerror(code));
    return meterlo::fail(std::string(kPrepareFailed));
  }

  const std::string url = meterlo::endpoints::url(meterlo::endpoints::Endpoint::relay, kBugReportPath);
  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* easy = handle.get();
  code = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_TIMEOUT, kTimeoutSeconds);
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime.get());
  if (code == CURLE_OK) code = curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  if (code == CURLE_OK) code = curl_easy_perform(easy);
  if (code != CURLE_OK) {
    const std::string text = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    METERLO_LOG_ERROR("send", "Failed to send bug report(error: {})", text);
    return meterlo::fail(std::string(kSendFailed));
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    std::string reason(analytics::sender::reason_phrase(status));
    if (reason.empty()) reason = "<unknown status code>";
    METERLO_LOG_ERROR("send", "Bug report relay rejected request(status: {} {})", status, reason);
    return meterlo::fail(std::string(kSendFailed));
  }
  return {};
}

}  // namespace meterlo::relay::bug_report
