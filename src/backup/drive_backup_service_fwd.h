// What the application state needs of the Drive backup service without
// pulling in its headers.
#pragma once

#include <memory>
#include <string_view>

namespace meterlo::backup {

class GoogleDriveBackupService;

// The service for `product_name`, with its token in the Secret Service and
// the build's OAuth client. Ends the process when the build's client
// settings are invalid (a build error).
std::shared_ptr<GoogleDriveBackupService> make_google_drive_backup_service(std::string_view product_name);

}  // namespace meterlo::backup
