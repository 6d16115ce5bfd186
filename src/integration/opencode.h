// Exporting a profile's credential to the opencode tool, and telling
// whether opencode's file still holds exactly that credential.
//
// Threads: every function blocks on the credential store, possibly a
// provider's token refresh, and the file system. Call them from command
// tasks, never from the GTK thread. Errors are display texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/shell_services.h"
#include "auth/provider_auth_service.h"
#include "integration/json_value.h"
#include "integration/opencode_file.h"
#include "meterlo/result.h"
#include "tessun/provider_kind.h"

namespace meterlo::integration {

// Outside integrations a profile can be linked to.
enum class IntegrationKind { opencode };

// "opencode".
std::string_view json_name(IntegrationKind kind);

}  // namespace meterlo::integration

namespace meterlo::integration::opencode {

// Opencode's entry for the profile's provider next to the profile's
// current credential in opencode's form.
struct OpencodeAuthComparison {
  // The file's value under the provider name, any JSON type; nullopt when
  // the file, its object root or the key is missing.
  std::optional<JsonValue> opencode;
  // opencode_auth_value of the profile's credential; nullopt without one.
  std::optional<JsonValue> current;

  // Both present and equal by exact_json_equal.
  bool matches() const;
};

// {"opencode":...,"current":...} in this order, compact, absent sides null.
std::string serialize(const OpencodeAuthComparison& comparison);

// Reads opencode's file first, then the profile's valid credential (which
// may refresh and store it). A credential error is returned as it is and
// discards the file part.
meterlo::Result<OpencodeAuthComparison, std::string> load_opencode_auth_comparison(
    app::ShellServices& shell, auth::ProviderAuthService& auth_service, const auth::ProviderProfileId& profile_id,
    tessun::ProviderKind kind);

// Writes the profile's valid credential (refreshed and stored first when
// needed) into opencode's file under its provider's name, keeping the
// file's other entries. Without a stored credential: "Provider profile ID
// not found", before the file is looked at. The file is written only after
// every earlier step succeeded.
meterlo::Result<void, std::string> export_auth(app::ShellServices& shell, auth::ProviderAuthService& auth_service,
                                               const auth::ProviderProfileId& profile_id, tessun::ProviderKind kind);

}  // namespace meterlo::integration::opencode
