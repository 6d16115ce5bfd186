// Uploading a bug report: the user's note and the application's log file
// as a multipart form to the relay's "/v1/bug-report".
//
// Threads: blocks the calling thread for the upload (at most 120 s); call
// it from a command task, never from the GTK thread.
#pragma once

#include <string>

#include "meterlo/result.h"

namespace meterlo::relay::bug_report {

inline constexpr const char* kPrepareFailed = "Failed to prepare bug report.";
inline constexpr const char* kSendFailed = "Failed to send bug report.";
// The error in a build without a relay (analytics::sender::relay_configured).
inline constexpr const char* kNoRelay = "Bug reports are off in this build: it names no relay.";
// Sent in place of a log file that cannot be read.
inline constexpr const char* kUnreadableLog = "The application log file could not be read.";

// Sends the parts "appVersion", "os", "note" (unchanged) and "logFile".
// Every failure is logged with target "send"; the error is kPrepareFailed
// or kSendFailed, or kNoRelay, at once and with nothing looked up, in a
// build without a relay.
meterlo::Result<void, std::string> send(const std::string& note);

}  // namespace meterlo::relay::bug_report
