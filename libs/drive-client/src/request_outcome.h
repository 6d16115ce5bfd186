// How the Drive requests turn the HTTP client's outcome into their errors.
#pragma once

#include <string_view>

#include "drive_client/drive_http_client.h"
#include "drive_client/google_drive_error.h"
#include "meterlo/result.h"

namespace meterlo::drive::detail {

// For requests whose successful body is not read (upload, delete,
// revocation): a 2xx status is success even when its body broke off; any
// other status is Rejected (with an empty body when it broke off); no
// answer is Transport.
meterlo::Result<void, GoogleDriveError> expect_success(const meterlo::Result<HttpResponse, HttpFailure>& outcome,
                                                       std::string_view operation);

}  // namespace meterlo::drive::detail
