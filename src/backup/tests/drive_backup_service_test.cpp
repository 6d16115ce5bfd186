// GoogleDriveBackupService: sign-in, token storage and renewal, logout,
// against a fake OAuth server and an in-memory keyring.
#include "backup/drive_backup_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "background_call.h"
#include "drive_test_support.h"
#include "haspel/chunked_credential_store.h"
#include "poll_until.h"

namespace meterlo::backup {
namespace {

using drive::GoogleDriveCredential;
using meterlo::testing::LogCapture;
using testing::DriveFixture;

// A successful exchange reply that carries a new refresh token, valid for 3599 seconds.
constexpr const char* kTokenAnswer =
    R"({"access_token":"access-new","token_type":"Bearer","expires_in":3599,"refresh_token":"refresh-new"})";

// drive_, drive_backend_ and server_ come from DriveFixture, along with the token and request
// helpers used below.
class DriveBackupServiceTest : public ::testing::Test, public DriveFixture {
 protected:
  // Starts a sign-in, lets the browser come back with `query` (the state
  // is filled in unless the query names one), and completes it.
  meterlo::Result<void, std::string> sign_in(std::string query) {
    // The returned browser URL carries the state and the local redirect_uri as query parameters.
    auto url = drive_->start_authentication("You can close this window.");
    if (!url) return meterlo::fail(url.error());
    const auto params = url_query(*url);
    // The completion waits for the browser's redirect, so it runs on its own thread while this one
    // plays the browser.
    auto completion = std::async(std::launch::async, [this] { return drive_->complete_authentication(); });
    // A query such as "code=c" becomes "code=c&state=<issued state>". Cases that test the state
    // itself give their own, even an empty one.
    if (query.find("state=") == std::string::npos) query += "&state=" + params.at("state");
    auto page = browser_redirect(params.at("redirect_uri"), query);
    // The local page answers 200 even when the sign-in then fails, as the failure cases below
    // show.
    EXPECT_TRUE(page && page->status == 200);
    // Kept so that a test can check the exchange sends the same redirect_uri.
    last_redirect_uri_ = params.at("redirect_uri");
    return completion.get();
  }

  std::string last_redirect_uri_;
};

TEST_F(DriveBackupServiceTest, SignInExchangesTheCodeAndStoresTheToken) {
  // An access token this long makes the stored record span several keyring chunks.
  const std::string long_access(1500, 'a');
  token_answer(200, R"({"access_token":")" + long_access +
                        R"(","token_type":"Bearer","expires_in":3599,"refresh_token":"refresh-1","scope":"x"})");
  // Read before the sign-in and again after it, the clock bounds the stored expiry: expires_in
  // 3599 is added to the time of the exchange.
  const auto before = drive::unix_seconds_now();
  // The code arrives URL-encoded as "code%2F1" and is sent to the token endpoint decoded, as
  // "code/1".
  ASSERT_TRUE(sign_in("code=code%2F1"));
  EXPECT_FALSE(drive_->has_pending_authentication());

  const auto exchanges = requests_to("/token");
  ASSERT_EQ(exchanges.size(), 1u);
  const auto form = testing::form_fields(exchanges[0].body);
  EXPECT_EQ(form.at("grant_type"), "authorization_code");
  EXPECT_EQ(form.at("code"), "code/1");
  EXPECT_EQ(form.at("code_verifier").size(), 43u);
  EXPECT_EQ(form.at("client_id"), "drive-client.apps.example");
  EXPECT_EQ(form.at("client_secret"), "drive-secret");
  // The exchange must repeat the redirect_uri named in the authorization URL, which is the
  // receiver's own address.
  EXPECT_EQ(form.at("redirect_uri"), last_redirect_uri_);

  const auto token = stored_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->access_token, long_access);
  EXPECT_EQ(token->refresh_token, "refresh-1");
  EXPECT_GE(token->expires_at, before + 3599);
  EXPECT_LE(token->expires_at, drive::unix_seconds_now() + 3599);
  auto logged_in = drive_->is_logged_in();
  ASSERT_TRUE(logged_in);
  EXPECT_TRUE(*logged_in);

  // Its own service name, chunks of 900 Base64 characters under "primary".
  std::vector<std::string> targets;
  for (const auto& [target, credential] : drive_backend_->credentials()) {
    targets.push_back(target);
    EXPECT_EQ(credential.service, "Meterlo.morvane.auth");
  }
  // The record is about 1571 bytes of JSON, which is about 2096 Base64 characters. It therefore
  // takes three chunks of 900 (900, 900, 296) plus one meta entry.
  ASSERT_EQ(targets.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    // Each chunk name holds a varying part, matched by the "*", and ends in the chunk's index and
    // the service name.
    EXPECT_TRUE(haspel::MemoryCredentialBackend::matches("primary-chunk-*-" + std::to_string(i) + ".Meterlo.morvane.auth",
                                                         targets[i]))
        << targets[i];
  }
  EXPECT_EQ(targets[3], "primary-meta.Meterlo.morvane.auth");
  // Read back through the chunked store, the pieces join into exactly the compact JSON: three keys
  // in this order, with token_type and scope dropped.
  auto raw = drive_->credential_store().get(std::string(kDriveCredentialKey));
  ASSERT_TRUE(raw && raw->has_value());
  EXPECT_EQ(**raw, R"({"access_token":")" + long_access + R"(","refresh_token":"refresh-1","expires_at":)" +
                       std::to_string(token->expires_at) + "}");
}

// Only one sign-in may be pending; a refused second start leaves the first one in place.
TEST_F(DriveBackupServiceTest, OneSignInAtATime) {
  auto first = drive_->start_authentication("m");
  ASSERT_TRUE(first);
  auto second = drive_->start_authentication("m");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Google Drive authentication is already in progress.");
  EXPECT_TRUE(drive_->has_pending_authentication());

  // A completion empties the slot whatever its outcome.
  const auto params = url_query(*first);
  auto completion = std::async(std::launch::async, [this] { return drive_->complete_authentication(); });
  // The browser reports access_denied. The completion fails, yet the slot is freed and a new start
  // succeeds.
  ASSERT_TRUE(browser_redirect(params.at("redirect_uri"), "error=access_denied"));
  EXPECT_FALSE(completion.get());
  EXPECT_FALSE(drive_->has_pending_authentication());
  auto again = drive_->start_authentication("m");
  ASSERT_TRUE(again) << again.error();

  // Two starts at the same moment: one sign-in, one refusal.
  auto fresh = std::make_shared<GoogleDriveBackupService>("Meterlo", drive_backend_, testing::test_drive_config());
  auto a = std::async(std::launch::async, [&] { return fresh->start_authentication("m"); });
  auto b = std::async(std::launch::async, [&] { return fresh->start_authentication("m"); });
  const auto ra = a.get();
  const auto rb = b.get();
  // Exactly one of the two simultaneous starts must succeed, so checking the slot and claiming it
  // cannot interleave between threads.
  EXPECT_NE(static_cast<bool>(ra), static_cast<bool>(rb));
}

// A sign-in given up on at each point: its receiver stops, a waiting
// completion ends without storing or sending anything, and a new sign-in
// can start at once.
TEST_F(DriveBackupServiceTest, CancelEndsTheSignInWhereverItIs) {
  enum class When { nothing_started, before_completion, while_completion_waits };
  struct Case {
    const char* name;
    When when;
    // Whether cancel_authentication reports that it ended a pending sign-in.
    bool ended_one;
    std::string completion_error;
  };
  const std::vector<Case> cases = {
      {"nothing started", When::nothing_started, false, "Google Drive authentication has not been started."},
      // The browser could not be opened: the completion is never asked for.
      {"before the completion", When::before_completion, true, "Google Drive authentication has not been started."},
      {"while the completion waits", When::while_completion_waits, true, std::string(kDriveAuthenticationCancelled)},
  };
  // A ready token reply means any exchange would succeed. The empty request log and empty keyring
  // at the end therefore show that cancelling stopped every case before any exchange.
  token_answer(200, kTokenAnswer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string redirect_uri;
    if (c.when != When::nothing_started) {
      auto url = drive_->start_authentication("m");
      ASSERT_TRUE(url) << url.error();
      redirect_uri = url_query(*url).at("redirect_uri");
    }
    // Only the last case runs a completion before the cancel; the others call it afterwards on
    // this thread.
    std::optional<meterlo::testing::BackgroundCall<meterlo::Result<void, std::string>>> completion;
    if (c.when == When::while_completion_waits) {
      completion.emplace([this] { return drive_->complete_authentication(); });
      // Taken out of the slot: the completion waits for the browser.
      ASSERT_TRUE(meterlo::testing::poll_until([this] { return !drive_->has_pending_authentication(); }));
    }

    EXPECT_EQ(drive_->cancel_authentication(), c.ended_one);
    EXPECT_FALSE(drive_->has_pending_authentication());
    // With nothing waiting, the completion is asked for after the cancel and finds no sign-in
    // started.
    auto completed = completion ? completion->get() : drive_->complete_authentication();
    ASSERT_FALSE(completed);
    EXPECT_EQ(completed.error(), c.completion_error);
    if (!redirect_uri.empty()) {
      // The cancelled receiver no longer accepts the redirect, so a late code cannot finish the
      // sign-in.
      EXPECT_FALSE(browser_redirect(redirect_uri, "code=late")) << "the receiver still listens";
    }
    // A second cancel has nothing left to end.
    EXPECT_FALSE(drive_->cancel_authentication());

    // The slot is free at once. The new sign-in is cancelled straight away so that the next case
    // starts clean.
    auto again = drive_->start_authentication("m");
    ASSERT_TRUE(again) << again.error();
    ASSERT_TRUE(drive_->cancel_authentication());
  }
  EXPECT_TRUE(requests_to("/token").empty());
  EXPECT_TRUE(drive_backend_->credentials().empty());
}

// A cancel that comes after the browser's redirect is too late: the browser
// has been told the sign-in worked, so it is finished and stored.
TEST_F(DriveBackupServiceTest, CancelAfterTheRedirectLeavesTheSignInToFinish) {
  // exchanging signals that the token request has reached the server; release holds its reply
  // back. Together they make the cancel land while the exchange is in flight.
  std::promise<void> exchanging;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The handler waits at most 20 seconds, so a step that fails before release cannot hang the run
  // for good.
  server_.on("POST", "/token", [&exchanging, released](const httplib::Request&, httplib::Response& response) {
    exchanging.set_value();
    released.wait_for(std::chrono::seconds(20));
    response.set_content(kTokenAnswer, "application/json");
  });
  auto url = drive_->start_authentication("m");
  ASSERT_TRUE(url) << url.error();
  const auto params = url_query(*url);
  meterlo::testing::BackgroundCall<meterlo::Result<void, std::string>> completion(
      [this] { return drive_->complete_authentication(); });
  ASSERT_TRUE(browser_redirect(params.at("redirect_uri"), "code=c&state=" + params.at("state")));
  ASSERT_EQ(exchanging.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Once the redirect has been received, the sign-in can no longer be ended, and the completion
  // goes on to store the new token.
  EXPECT_FALSE(drive_->cancel_authentication());
  release.set_value();
  auto completed = completion.get();
  ASSERT_TRUE(completed) << completed.error();
  EXPECT_EQ(stored_token()->refresh_token, "refresh-new");
}

TEST_F(DriveBackupServiceTest, RedirectFailuresStoreNothingAndSendNothing) {
  // A token from an earlier sign-in, which every failed sign-in must leave as it is.
  store_token({"old-access", "old-refresh", 4'000'000'000});
  struct Case {
    std::string query;
    std::string error;
  };
  // The browser's error is reported even alongside a wrong state, so it is checked first. "state="
  // gives an empty state, which does not match. "scope=x" gets the right state from the helper, so
  // only the code is missing.
  const std::vector<Case> cases = {
      {"error=access_denied&state=whatever", "Google Drive authorization failed: access_denied"},
      {"code=c&state=not-the-state", "Google Drive OAuth state does not match"},
      {"state=", "Google Drive OAuth state does not match"},
      {"scope=x", "Google Drive authorization code is missing"},
  };
  token_answer(200, kTokenAnswer);
  for (const Case& c : cases) {
    // Each failed completion frees the slot, so every case can start a new sign-in.
    auto result = sign_in(c.query);
    ASSERT_FALSE(result) << c.query;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_TRUE(requests_to("/token").empty());
  EXPECT_EQ(stored_token(), (GoogleDriveCredential{"old-access", "old-refresh", 4'000'000'000}));

  // With no sign-in started, the completion fails instead of waiting for a browser.
  auto not_started = drive_->complete_authentication();
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error(), "Google Drive authentication has not been started.");
}

TEST_F(DriveBackupServiceTest, ExchangeFailuresStoreNothing) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // A success reply without a refresh token is still a failure. A 400 reply's error code is
  // carried inside the message.
  const std::vector<Case> cases = {
      {200, R"({"access_token":"a","token_type":"Bearer","expires_in":3600})",
       "Google Drive token response is missing a refresh token"},
      {400, R"({"error":"invalid_grant"})",
       "Google Drive authorization failed: Server returned error response: invalid_grant"},
  };
  for (const Case& c : cases) {
    token_answer(c.status, c.body);
    auto result = sign_in("code=c");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(drive_backend_->credentials().empty());
  }
}

TEST_F(DriveBackupServiceTest, AccessTokenRenewsOnlyNearExpiry) {
  auto missing = drive_->access_token();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Google Drive is not connected.");

  const auto now = drive::unix_seconds_now();
  // Two minutes left is not near expiry: the stored token is returned and no request is sent.
  store_token({"still-good", "refresh-1", now + 120});
  auto good = drive_->access_token();
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "still-good");
  EXPECT_TRUE(requests_to("/token").empty());

  // Within the minute: renewed, and the old refresh token carried over.
  store_token({"expiring", "refresh-1", now + 60});
  // This reply has neither refresh_token nor expires_in. The old refresh token is kept, and the
  // new expiry is still at least an hour ahead.
  token_answer(200, R"({"access_token":"renewed","token_type":"Bearer"})");
  auto renewed = drive_->access_token();
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ(*renewed, "renewed");
  const auto renewals = requests_to("/token");
  ASSERT_EQ(renewals.size(), 1u);
  EXPECT_EQ(testing::form_fields(renewals[0].body),
            (std::map<std::string, std::string>{{"grant_type", "refresh_token"},
                                                {"refresh_token", "refresh-1"},
                                                {"client_id", "drive-client.apps.example"},
                                                {"client_secret", "drive-secret"}}));
  const auto stored = stored_token();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "renewed");
  EXPECT_EQ(stored->refresh_token, "refresh-1");
  EXPECT_GE(stored->expires_at, now + 3600);

  // A failed renewal leaves the token as it was.
  const GoogleDriveCredential expired{"expired", "refresh-2", now - 5};
  // Expired five seconds ago, so a renewal is attempted.
  store_token(expired);
  token_answer(400, R"({"error":"invalid_grant"})");
  auto failed = drive_->access_token();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Google Drive authorization failed: Server returned error response: invalid_grant");
  // The failed renewal writes nothing: the expired token stays stored as it was.
  EXPECT_EQ(stored_token(), expired);
}

// A locked keyring: the status question and the token fail without a
// prompt; a Drive operation asks once first (unlock_for_change), the
// sign-out asks itself, and a refusal says the keyring is locked.
TEST_F(DriveBackupServiceTest, OnlyTheUsersOperationsAskALockedKeyringToUnlock) {
  // Ten minutes left, so access_token needs no renewal once the keyring opens.
  store_token({"still-good", "refresh-1", drive::unix_seconds_now() + 600});
  drive_backend_->set_locked(true);
  drive_backend_->set_unlock_answer(false);
  drive_backend_->clear_calls();
  // Counts the unlock prompts the back end has recorded since clear_calls.
  auto unlocks = [&] {
    int n = 0;
    for (const auto& call : drive_backend_->calls())
      n += call.operation == haspel::MemoryCredentialBackend::Operation::Unlock;
    return n;
  };
  // Neither the status question nor the token request prompts; both simply fail, and keyring_fault
  // then reports the keyring as locked.
  EXPECT_FALSE(drive_->is_logged_in());
  EXPECT_FALSE(drive_->access_token());
  EXPECT_EQ(unlocks(), 0);
  EXPECT_EQ(drive_->keyring_fault(), auth::KeyringFault::locked);
  // One prompt from unlock_for_change and one from logout, both refused, make two. logout asks
  // again even though the first prompt was just dismissed.
  EXPECT_EQ(drive_->unlock_for_change().error(), auth::kKeyringLocked) << "the prompt dismissed";
  EXPECT_EQ(drive_->logout().error(), auth::kKeyringLocked);
  EXPECT_EQ(unlocks(), 2);
  // The short token fits in one chunk, so the two entries are that chunk and its meta entry.
  EXPECT_EQ(drive_backend_->credentials().size(), 2u) << "a refused sign-out deletes nothing";

  drive_backend_->set_unlock_answer(true);
  ASSERT_TRUE(drive_->unlock_for_change());
  EXPECT_EQ(unlocks(), 3);
  auto token = drive_->access_token();
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "still-good");
  // Once a read succeeds, keyring_fault no longer reports a fault.
  EXPECT_EQ(drive_->keyring_fault(), std::nullopt);
  // Locking again shows that logout prompts on its own. This fourth unlock is accepted and lets
  // the token be deleted.
  drive_backend_->set_locked(true);
  ASSERT_TRUE(drive_->logout());
  EXPECT_EQ(unlocks(), 4);
  EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(DriveBackupServiceTest, ConcurrentUsersRenewOnce) {
  // Ten seconds left puts the token inside the renewal window, so every caller needs a renewal.
  store_token({"expiring", "refresh-1", drive::unix_seconds_now() + 10});
  // The slow reply keeps the first renewal in flight while the other four callers arrive.
  server_.on("POST", "/token", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    response.set_content(kTokenAnswer, "application/json");
  });
  std::vector<std::future<meterlo::Result<std::string, std::string>>> users;
  for (int i = 0; i < 5; ++i)
    users.push_back(std::async(std::launch::async, [this] { return drive_->access_token(); }));
  for (auto& user : users) {
    auto token = user.get();
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(*token, "access-new");
  }
  // One request serves all five callers: those arriving during a renewal wait for its result
  // instead of sending their own.
  EXPECT_EQ(requests_to("/token").size(), 1u);
}

TEST_F(DriveBackupServiceTest, DamagedStoredTokenFailsEveryUse) {
  // Each stored text is broken in a different way: a missing key, a wrong type, a repeated key.
  // Its values are marked SECRET, so any that reached an error message would show.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"access_token":"SECRET-a","refresh_token":"SECRET-r"})", "missing field `expires_at`"},
      {R"({"access_token":"SECRET-a","refresh_token":"SECRET-r","expires_at":"1"})",
       "invalid type: string, expected i64 at `expires_at`"},
      {R"({"access_token":"SECRET-a","access_token":"SECRET-b","refresh_token":"r","expires_at":1})",
       "duplicate field `access_token`"},
  };
  for (const auto& [text, reason] : cases) {
    store_token_text(text);
    auto logged_in = drive_->is_logged_in();
    ASSERT_FALSE(logged_in);
    // rfind with position 0 is a prefix test: the message must start with the fixed text followed
    // by the parse reason.
    EXPECT_EQ(logged_in.error().rfind("keyring data could not be deserialized: " + reason, 0), 0u) << logged_in.error();
    EXPECT_EQ(logged_in.error().find("SECRET"), std::string::npos);
    auto token = drive_->access_token();
    ASSERT_FALSE(token);
    // access_token reports the same error as is_logged_in, not a renewal error or a not-connected
    // error.
    EXPECT_EQ(token.error(), logged_in.error());
  }
}

TEST_F(DriveBackupServiceTest, LogoutDeletesThenRevokes) {
  // Nothing stored: no request.
  ASSERT_TRUE(drive_->logout());
  // With nothing stored, logout succeeds without sending any request.
  EXPECT_TRUE(server_.requests().empty());

  store_token({"access-1", "refresh/1", 4'000'000'000});
  server_.reply("POST", "/revoke", 200, "");
  ASSERT_TRUE(drive_->logout());
  const auto revocations = requests_to("/revoke");
  ASSERT_EQ(revocations.size(), 1u);
  // Revocation sends the refresh token form-encoded ("/" becomes %2F) and no Authorization header.
  EXPECT_EQ(revocations[0].body, "token=refresh%2F1");
  EXPECT_EQ(revocations[0].header_count("Authorization"), 0u);
  EXPECT_TRUE(drive_backend_->credentials().empty());
  // is_logged_in now answers false rather than failing.
  EXPECT_FALSE(*drive_->is_logged_in());
}

TEST_F(DriveBackupServiceTest, LogoutSucceedsWhenRevocationFails) {
  store_token({"access-1", "refresh-1", 4'000'000'000});
  server_.reply("POST", "/revoke", 400, R"({"error":"invalid_token"})");
  const auto mark = LogCapture::instance().mark();
  // A rejected revocation does not fail logout: the token is still deleted, and one warning
  // records the status and the body.
  ASSERT_TRUE(drive_->logout());
  EXPECT_TRUE(drive_backend_->credentials().empty());
  EXPECT_EQ(LogCapture::instance().lines_since(mark),
            std::vector<std::string>{
                "WARN GoogleDriveBackupService::logout - Google Drive token revocation failed(error: "
                "revoke Google Drive token rejected(status: 400, body: {\"error\":\"invalid_token\"}))"});
}

TEST_F(DriveBackupServiceTest, LogoutDeletesADamagedTokenWithoutRevocation) {
  store_token_text(R"({"access_token":"SECRET-a","refresh_token":"SECRET-r"})");
  const auto mark = LogCapture::instance().mark();
  ASSERT_TRUE(drive_->logout());
  EXPECT_TRUE(drive_backend_->credentials().empty());
  // An unreadable token is deleted with no revocation request, and the warning leaves out its
  // contents.
  EXPECT_TRUE(server_.requests().empty());
  const auto lines = LogCapture::instance().lines_since(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("WARN GoogleDriveBackupService::logout - Google Drive stored token is unreadable", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[0].find("SECRET"), std::string::npos);
}

TEST_F(DriveBackupServiceTest, LogoutKeepsTheTokenWhenTheKeyringFails) {
  store_token({"access-1", "refresh-1", 4'000'000'000});
  // Failing the read of the meta entry means logout cannot even learn whether a token exists.
  drive_backend_->fail_on(haspel::MemoryCredentialBackend::Operation::Read, "primary-meta.Meterlo.morvane.auth",
                          haspel::CredentialStoreFailure::no_storage_access("locked"));
  auto failed = drive_->logout();
  ASSERT_FALSE(failed);
  // The keyring's own reason appears in the message.
  EXPECT_NE(failed.error().find("locked"), std::string::npos) << failed.error();
  // Failures are cleared first so that stored_token can read the keyring and show the token
  // survived.
  drive_backend_->clear_failures();
  EXPECT_TRUE(stored_token());
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace meterlo::backup
