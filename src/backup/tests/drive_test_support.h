// Shared by the Drive backup tests: a service on an in-memory keyring whose
// OAuth and Drive endpoints point at one fake server on 127.0.0.1, and the
// steps of a browser sign-in.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounts_test_support.h"
#include "backup/drive_backup_service.h"
#include "drive_client/drive_credential.h"
#include "drive_client/drive_http_client.h"
#include "fake_server.h"
#include "haspel/memory_credential_backend.h"
#include "meterlo/endpoints_testing.h"

namespace meterlo::backup::testing {

inline drive::GoogleDriveAuthConfig test_drive_config() {
  auto config = drive::GoogleDriveAuthConfig::create("drive-client.apps.example", "drive-secret");
  if (!config) std::abort();
  return std::move(config).value();
}

// name=value pairs of a query or form body.
inline std::map<std::string, std::string> form_fields(const std::string& text) {
  std::map<std::string, std::string> out;
  httplib::Params params;
  httplib::detail::parse_query_text(text, params);
  for (const auto& [name, value] : params) out[name] = value;
  return out;
}

class DriveFixture {
 public:
  DriveFixture()
      : drive_backend_(std::make_shared<haspel::MemoryCredentialBackend>()),
        drive_(std::make_shared<GoogleDriveBackupService>("Meterlo", drive_backend_, test_drive_config())) {
    meterlo::testing::LogCapture::instance();
    using endpoints::Endpoint;
    for (Endpoint e : {Endpoint::drive_accounts, Endpoint::drive_token, Endpoint::drive_api}) {
      endpoints::testing::set_base_url(e, server_.base_url());
    }
  }

  void store_token(const drive::GoogleDriveCredential& credential) {
    auto stored = drive_->store_credential(credential);
    ASSERT_TRUE(stored) << stored.error();
  }
  // Raw JSON text stored as the token (for damaged values).
  void store_token_text(const std::string& text) {
    auto stored = drive_->credential_store().set(std::string(kDriveCredentialKey), text);
    ASSERT_TRUE(stored) << stored.error().to_string();
  }
  std::optional<drive::GoogleDriveCredential> stored_token() {
    auto loaded = drive_->load_credential();
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::nullopt;
  }
  std::vector<meterlo::testing::RecordedRequest> requests_to(const std::string& path) const {
    std::vector<meterlo::testing::RecordedRequest> out;
    for (auto& request : server_.requests()) {
      if (request.target.substr(0, request.target.find('?')) == path) out.push_back(request);
    }
    return out;
  }
  // The token endpoint answers `status` with `body`.
  void token_answer(int status, std::string body) { server_.reply("POST", "/token", status, std::move(body)); }

  // The query of an authorization URL.
  static std::map<std::string, std::string> url_query(const std::string& url) {
    return form_fields(url.substr(url.find('?') + 1));
  }
  // The browser coming back to `redirect_uri` with `query`; the page's answer.
  static meterlo::Result<drive::HttpResponse, drive::HttpFailure> browser_redirect(const std::string& redirect_uri,
                                                                                   const std::string& query) {
    drive::DriveHttpClient browser;
    return browser.send({"GET", redirect_uri + "?" + query, {}, std::nullopt, {}, std::nullopt});
  }

  meterlo::testing::FakeServer server_;
  std::shared_ptr<haspel::MemoryCredentialBackend> drive_backend_;
  std::shared_ptr<GoogleDriveBackupService> drive_;
};

}  // namespace meterlo::backup::testing
