// The sign-in commands, with scripted sign-in objects.
#include "command_test.h"

namespace meterlo::commands {
namespace {

using meterlo::testing::CommandTest;
using meterlo::testing::FakeAuthScript;
using meterlo::testing::now_millis;
using meterlo::testing::oauth_credential;
using tessun::AuthCredential;
using tessun::AuthorizationInput;
using tessun::ProviderAuthError;
using tessun::ProviderKind;

// Fixture for the sign-in commands: the commands' sign-in factory is built around one
// FakeAuthScript, and three profiles of different kinds are saved in the settings before each test
// runs.
class AuthCommandsTest : public CommandTest {
 protected:
  // The default constructor makes a fresh script and delegates, so the factory and script_ share
  // one object; a test that changes script_ changes what the commands' sign-in object answers from
  // then on.
  AuthCommandsTest() : AuthCommandsTest(std::make_shared<FakeAuthScript>()) {}
  explicit AuthCommandsTest(std::shared_ptr<FakeAuthScript> script)
      : CommandTest({.sign_in = meterlo::testing::fake_auth_factory(script)}), script_(std::move(script)) {
    // By default a completion succeeds and makes the access token from the input text: code "abc"
    // stores access "tok-abc", while an empty code or a loopback input stores "tok-", with refresh
    // "r" and expiry 0.
    script_->complete = [](ProviderKind kind, const AuthorizationInput& input) {
      return meterlo::Result<AuthCredential, ProviderAuthError>(oauth_credential(kind, "tok-" + input.text, "r", 0));
    };
    // Ids o-1, a-1 and z-1 have one kind each; any other id, such as "x", is absent from the
    // settings and is what the tests use to get "Provider profile not found".
    profiles({{"o-1", ProviderKind::openai}, {"a-1", ProviderKind::anthropic}, {"z-1", ProviderKind::z_ai}});
  }

  // The tests lock its mutex before reading the inputs the commands recorded, since the commands
  // may write them from a task thread.
  std::shared_ptr<FakeAuthScript> script_;
};

// Status reads "true" only with a stored credential whose access token is nonempty: nothing stored
// and an empty access token both read "false".
TEST_F(AuthCommandsTest, Status) {
  EXPECT_EQ(ok("get_provider_auth_status", R"({"providerProfileId":"o-1"})"), "false");
  store("o-1", oauth_credential(ProviderKind::openai, "", "r", 0));
  EXPECT_EQ(ok("get_provider_auth_status", R"({"providerProfileId":"o-1"})"), "false");
  store("o-1", oauth_credential(ProviderKind::openai, "a", "r", 0));
  EXPECT_EQ(ok("get_provider_auth_status", R"({"providerProfileId":"o-1"})"), "true");

  // An expiring credential whose refresh fails.
  store("a-1", oauth_credential(ProviderKind::anthropic, "a", "r", now_millis() + 5000));
  // errors_since(mark) returns only the ERROR lines captured after this point; this credential
  // expires five seconds ahead, so status tries a refresh, and the log carries the refresh failure
  // that the user-facing text hides.
  auto mark = log_mark();
  EXPECT_EQ(error("get_provider_auth_status", R"({"providerProfileId":"a-1"})"),
            "Failed to load authentication status.");
  EXPECT_EQ(errors_since(mark),
            std::vector<std::string>{"ERROR get_provider_auth_status - Failed to load auth status(providerProfileId: "
                                     "a-1, error: provider OAuth protocol failed: invalid_grant)"});

  mark = log_mark();
  // An unknown profile gets the same user-facing text as a failed refresh; only the logged cause
  // tells them apart.
  EXPECT_EQ(error("get_provider_auth_status", R"({"providerProfileId":"x"})"), "Failed to load authentication status.");
  EXPECT_EQ(errors_since(mark),
            std::vector<std::string>{"ERROR get_provider_auth_status - Failed to load auth status(providerProfileId: "
                                     "x, error: Provider profile not found)"});
}

// A credential the keyring will not give is not "signed out": the status
// says why, and only the user's request unlocks.
TEST_F(AuthCommandsTest, StatusBehindALockedOrMissingKeyring) {
  store("o-1", oauth_credential(ProviderKind::openai, "a", "r", 0));
  // The keyring is locked and will refuse the unlock prompt, so o-1, which has a stored
  // credential, reports the lock instead of "false".
  accounts_.backend->set_locked(true);
  accounts_.backend->set_unlock_answer(false);
  EXPECT_EQ(error("get_provider_auth_status", R"({"providerProfileId":"o-1"})"), "The keyring is locked.");
  EXPECT_EQ(ok("get_provider_auth_status", R"({"providerProfileId":"a-1"})"), "false")
      << "a profile with nothing stored is signed out, locked or not";
  // unlock_keyring answers "false" when the prompt is dismissed, "true" once it is accepted, and
  // "true" again when the keyring is already open.
  EXPECT_EQ(ok("unlock_keyring"), "false") << "the prompt dismissed";
  accounts_.backend->set_unlock_answer(true);
  EXPECT_EQ(ok("unlock_keyring"), "true");
  EXPECT_EQ(ok("get_provider_auth_status", R"({"providerProfileId":"o-1"})"), "true");
  EXPECT_EQ(ok("unlock_keyring"), "true") << "open already";

  // The same storage-access failure is injected on reading a-1's metadata entry and on unlocking,
  // while the lock-state query still works.
  const auto gone = haspel::CredentialStoreFailure::no_storage_access("no Secret Service");
  accounts_.backend->fail_on(haspel::MemoryCredentialBackend::Operation::Read, "auth-a-1-meta.Meterlo.auth", gone);
  accounts_.backend->fail_on(haspel::MemoryCredentialBackend::Operation::Unlock, "", gone);
  // An unlock that fails outright is reported as a failed unlock, not as a locked keyring.
  EXPECT_EQ(error("unlock_keyring"), "Failed to unlock the keyring.");
  // An open keyring that fails a read is no keyring problem.
  EXPECT_EQ(error("get_provider_auth_status", R"({"providerProfileId":"a-1"})"),
            "Failed to load authentication status.");
  // Once the lock-state query fails too, the same read failure is answered as an unreachable
  // keyring: the status text depends on whether the lock state can still be learned.
  accounts_.backend->fail_on(haspel::MemoryCredentialBackend::Operation::LockState, "", gone);
  EXPECT_EQ(error("get_provider_auth_status", R"({"providerProfileId":"a-1"})"), "The keyring cannot be reached.");
  EXPECT_EQ(error("get_provider_auth_status", R"({"providerProfileId":"x"})"), "Failed to load authentication status.")
      << "a profile the settings do not name is not asked of the keyring";
}

// Starting a-1 here returns the script's authorize URL as a JSON string and leaves a-1's sign-in
// pending, which is why the a-1 case below reports one already in progress.
TEST_F(AuthCommandsTest, StartFailuresAreLoggedWithTheirCause) {
  EXPECT_EQ(ok("start_provider_auth", R"({"providerProfileId":"a-1"})"), R"("https://signin.example.test/authorize")");
  struct Case {
    const char* id;
    const char* logged;
  };
  // With no start URL the sign-in object reports that no browser is used, which the z-1 case shows
  // in its logged cause.
  script_->start_url = std::nullopt;  // as Z.ai's sign-in object answers
  const Case cases[] = {
      {"x", "Provider profile not found"},
      {"a-1", "provider authentication is already in progress(provider: anthropic)"},
      {"z-1", "invalid provider authentication input: provider authentication does not use a browser"},
  };
  // Each case gets the same user-facing text; the logged line is built from the id and the cause,
  // e.g. "...(providerProfileId: x, error: Provider profile not found)".
  for (const Case& c : cases) {
    const auto mark = log_mark();
    EXPECT_EQ(error("start_provider_auth", std::string(R"({"providerProfileId":")") + c.id + "\"}"),
              "Failed to start authentication.");
    EXPECT_EQ(errors_since(mark), std::vector<std::string>{"ERROR start_provider_auth - Failed to start auth("
                                                           "providerProfileId: " +
                                                           std::string(c.id) + ", error: " + c.logged + ")"});
  }
}

// A "code" string, even an empty one, becomes an AuthorizationCode input with exactly that text
// ("#st" kept); a null or missing code selects LoopbackRedirect with empty text.
TEST_F(AuthCommandsTest, CompleteChoosesTheInputByCode) {
  struct Case {
    const char* args;
    AuthorizationInput::Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {R"({"providerProfileId":"a-1","code":"abc#st"})", AuthorizationInput::Kind::AuthorizationCode, "abc#st"},
      {R"({"providerProfileId":"a-1","code":""})", AuthorizationInput::Kind::AuthorizationCode, ""},
      {R"({"providerProfileId":"a-1","code":null})", AuthorizationInput::Kind::LoopbackRedirect, ""},
      {R"({"providerProfileId":"a-1"})", AuthorizationInput::Kind::LoopbackRedirect, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Each round starts a fresh sign-in, since completing needs a started one; the first character
    // being a quote shows a JSON string came back.
    ASSERT_EQ(ok("start_provider_auth", R"({"providerProfileId":"a-1"})").front(), '"');
    EXPECT_EQ(ok("complete_provider_auth", c.args), "null");
    std::lock_guard<std::mutex> guard(script_->mutex);
    EXPECT_EQ(script_->inputs.back().kind, c.kind);
    EXPECT_EQ(script_->inputs.back().text, c.text);
  }
  // The last case is a loopback with empty text, so the default completion stored "tok-".
  EXPECT_EQ(stored("a-1", ProviderKind::anthropic)->access, "tok-");
}

// a-1 was never started, so completing fails with "not started"; "x" fails as not found; neither
// failure stores a credential.
TEST_F(AuthCommandsTest, CompleteFailuresAreLogged) {
  const auto mark = log_mark();
  EXPECT_EQ(error("complete_provider_auth", R"({"providerProfileId":"a-1","code":"c"})"),
            "Failed to complete authentication.");
  EXPECT_EQ(error("complete_provider_auth", R"({"providerProfileId":"x","code":"c"})"),
            "Failed to complete authentication.");
  EXPECT_EQ(errors_since(mark),
            (std::vector<std::string>{
                "ERROR complete_provider_auth - Failed to complete auth(providerProfileId: a-1, error: provider "
                "authentication has not been started(provider: anthropic))",
                "ERROR complete_provider_auth - Failed to complete auth(providerProfileId: x, error: Provider profile "
                "not found)"}));
  EXPECT_FALSE(stored("a-1", ProviderKind::anthropic));
}

// Argument checks: an empty id has its own message, and ids with spaces, dots, slashes, a no-break
// space or a tab are refused as badly formed; none of these refusals is logged.
TEST_F(AuthCommandsTest, RemoveAuthChecksTheIdThenDeletes) {
  const auto mark = log_mark();
  EXPECT_EQ(error("remove_auth", R"({"providerProfileId":""})"), "provider_profile_id cannot be empty");
  for (const char* id : {" ", "a b", "a.b", "a/b", "x\u00a0", "tab\t"}) {
    nlohmann::json args = {{"providerProfileId", id}};
    EXPECT_EQ(error("remove_auth", args.dump()), "Invalid provider_profile_id format") << id;
  }
  EXPECT_TRUE(errors_since(mark).empty());

  // Letters and digits of any script pass; nothing stored is fine.
  for (const char* id : {"gone-profile", "프로필-٣_Ω", "openai-1700000000000"}) {
    nlohmann::json args = {{"providerProfileId", id}};
    EXPECT_EQ(ok("remove_auth", args.dump()), "null") << id;
  }
  EXPECT_TRUE(accounts_.backend->credentials().empty());

  store("o-1", oauth_credential(ProviderKind::openai, "a", "r", 0));
  // More than two characters means the JSON string holds a nonempty URL, so o-1 now has a pending
  // sign-in.
  ASSERT_TRUE(ok("start_provider_auth", R"({"providerProfileId":"o-1"})").size() > 2);
  EXPECT_EQ(ok("remove_auth", R"({"providerProfileId":"o-1"})"), "null");
  EXPECT_TRUE(accounts_.backend->credentials().empty());
  EXPECT_TRUE(accounts_.service->has_pending_sign_in("o-1", ProviderKind::openai)) << "left alone";

  // o-2 is not in the settings, yet the removal reaches the keyring and fails there: remove_auth
  // checks only the id's form, not whether the settings name it.
  accounts_.backend->fail_on(haspel::MemoryCredentialBackend::Operation::Remove, "auth-o-2-meta.Meterlo.auth",
                             haspel::CredentialStoreFailure::platform_failure("locked"));
  const auto failed = log_mark();
  EXPECT_EQ(error("remove_auth", R"({"providerProfileId":"o-2"})"), "Failed to remove authentication.");
  ASSERT_EQ(errors_since(failed).size(), 1u);
  // rfind with position 0 is a starts-with check; the backend's cause text is left unpinned.
  EXPECT_EQ(
      errors_since(failed)[0].rfind("ERROR remove_auth - Failed to remove auth(providerProfileId: o-2, error: ", 0),
      0u);
}

// An unknown profile is answered as not found and nothing is logged, unlike the status command; a
// profile of another kind is refused with the expected and actual kinds logged.
TEST_F(AuthCommandsTest, ZaiKey) {
  auto mark = log_mark();
  EXPECT_EQ(error("set_z_ai_api_key", R"({"providerProfileId":"x","apiKey":"k"})"), "Provider profile not found");
  EXPECT_TRUE(errors_since(mark).empty());

  EXPECT_EQ(error("set_z_ai_api_key", R"({"providerProfileId":"a-1","apiKey":"k"})"),
            "Provider profile does not support Z.ai API key authentication.");
  EXPECT_EQ(errors_since(mark),
            std::vector<std::string>{"ERROR set_z_ai_api_key - Provider profile kind mismatch(providerProfileId: a-1, "
                                     "expected: z_ai, actual: anthropic)"});

  // The script now rejects with status 401; the key still reaches the sign-in object as an ApiKey
  // input with its exact text, and nothing is stored.
  script_->complete = [](ProviderKind, const AuthorizationInput&) {
    return meterlo::Result<AuthCredential, ProviderAuthError>(meterlo::fail(ProviderAuthError::rejected(401)));
  };
  mark = log_mark();
  EXPECT_EQ(error("set_z_ai_api_key", R"({"providerProfileId":"z-1","apiKey":"secret-zai-key"})"),
            "Failed to save Z.ai API key.");
  EXPECT_EQ(errors_since(mark),
            std::vector<std::string>{"ERROR set_z_ai_api_key - Failed to save Z.ai API key(providerProfileId: z-1, "
                                     "error: provider rejected authentication(status: 401))"});
  {
    std::lock_guard<std::mutex> guard(script_->mutex);
    EXPECT_EQ(script_->inputs.back().kind, AuthorizationInput::Kind::ApiKey);
    EXPECT_EQ(script_->inputs.back().text, "secret-zai-key");
  }
  EXPECT_FALSE(stored("z-1", ProviderKind::z_ai));
}

// Drives each command that handles secret text (stored tokens, an API key, codes in a completion
// that succeeds and one that fails) and checks that no "sk-secret" appears anywhere in the
// captured log.
TEST_F(AuthCommandsTest, NoSecretInTheLog) {
  store("o-1", oauth_credential(ProviderKind::openai, "sk-secret-access", "sk-secret-refresh", 0));
  ok("get_provider_auth_status", R"({"providerProfileId":"o-1"})");
  (void)call("set_z_ai_api_key", R"({"providerProfileId":"z-1","apiKey":"sk-secret-key"})");
  ok("start_provider_auth", R"({"providerProfileId":"a-1"})");
  ok("complete_provider_auth", R"({"providerProfileId":"a-1","code":"sk-secret-code"})");
  // An empty complete function makes the fake fail the completion.
  script_->complete = {};  // fails
  ok("start_provider_auth", R"({"providerProfileId":"a-1"})");
  (void)call("complete_provider_auth", R"({"providerProfileId":"a-1","code":"sk-secret-code"})");
  EXPECT_EQ(meterlo::testing::LogCapture::instance().text().find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace meterlo::commands
