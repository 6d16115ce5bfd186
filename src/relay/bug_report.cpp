/*
 * Uploads a bug report to the relay as one multipart POST. send refuses at once when no relay is
 * configured. It then reads the whole log file, falling back to kUnreadableLog if that fails, and
 * posts with a one-off HTTP client and a 120-second total time-out. Each failure's detail is
 * logged, and the caller receives only kPrepareFailed or kSendFailed.
 */
#include "relay/bug_report.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "http/client.h"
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
constexpr std::chrono::seconds kTimeout{120};

// Reads the file whole in binary mode. An open failure and a read failure give different texts,
// which appear only in the warning line. An empty file gives empty content and success.
meterlo::Result<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return meterlo::fail(std::string("the file cannot be opened"));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return meterlo::fail(std::string("the file cannot be read"));
  return content.str();
}

}  // namespace

meterlo::Result<void, std::string> send(const std::string& note) {
  if (!analytics::sender::relay_configured()) {
    METERLO_LOG_WARN("send", "Bug report not sent: this build names no relay(address: {})",
                     meterlo::endpoints::base_url(meterlo::endpoints::Endpoint::relay));
    return meterlo::fail(std::string(kNoRelay));
  }
  const std::filesystem::path path = settings::log_file_path();
  std::string content;
  // A missing or unreadable log does not stop the report: the note is still sent, with
  // kUnreadableLog as the log part's content.
  if (auto read = read_file(path)) {
    content = std::move(*read);
  } else {
    METERLO_LOG_WARN("send", "Failed to read log file for bug report(path: {}, error: {})", path.string(),
                     read.error());
    content = kUnreadableLog;
  }
  const std::string file_name = path.filename().string();
  // The logFile part needs a file name. A path without one, such as one ending in a separator,
  // stops the report before any network use.
  if (file_name.empty()) {
    METERLO_LOG_ERROR("send", "Failed to resolve bug report log file name(path: {})", path.string());
    return meterlo::fail(std::string(kPrepareFailed));
  }

  // A client of our own, for this one upload.
  if (!meterlo::http::global_init()) {
    METERLO_LOG_ERROR("send", "Failed to send bug report(error: {})", "the HTTP client cannot be built");
    return meterlo::fail(std::string(kSendFailed));
  }
  meterlo::http::Client client;
  const std::string app_version(analytics::build_config::kAppVersion);
  // The body slot stays nullopt and the form parts carry the data: name, content type and value
  // for each part, plus a file name for logFile.
  meterlo::http::Request request{"POST",
                                 meterlo::endpoints::url(meterlo::endpoints::Endpoint::relay, kBugReportPath),
                                 {},
                                 std::nullopt,
                                 {{"appVersion", "", app_version},
                                  {"os", "", kOs},
                                  {"note", "", note},
                                  {"logFile", "text/plain", content, file_name}},
                                 std::nullopt};
  request.total_timeout = kTimeout;
  auto answer = client.send(request);
  // InvalidBody is treated as a failure to build the form, so the caller gets kPrepareFailed. Its
  // detail is logged, or a fixed text when the detail is empty.
  if (!answer && answer.error().code == meterlo::http::ErrorCode::InvalidBody) {
    const std::string& detail = answer.error().detail;
    METERLO_LOG_ERROR("send", "Failed to create bug report log part(error: {})",
                      detail.empty() ? std::string("the form cannot be built") : detail);
    return meterlo::fail(std::string(kPrepareFailed));
  }
  if (!answer) {
    const meterlo::http::Error& error = answer.error();
    // Any other transport error logs its detail, or its message when the detail is empty.
    METERLO_LOG_ERROR("send", "Failed to send bug report(error: {})", error.detail.empty() ? error.message : error.detail);
    return meterlo::fail(std::string(kSendFailed));
  }
  const long status = answer->status;
  // Same 2xx rule as the analytics sender: 413 logs "status: 413 Payload Too Large", and 599 logs
  // "status: 599 <unknown status code>".
  if (status < 200 || status > 299) {
    std::string reason(analytics::sender::reason_phrase(status));
    if (reason.empty()) reason = "<unknown status code>";
    METERLO_LOG_ERROR("send", "Bug report relay rejected request(status: {} {})", status, reason);
    return meterlo::fail(std::string(kSendFailed));
  }
  return {};
}

}  // namespace meterlo::relay::bug_report
