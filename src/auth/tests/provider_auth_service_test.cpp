#include "auth/provider_auth_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "accounts_test_support.h"
#include "auth/keyring.h"
#include "haspel/cached_credential_backend.h"

namespace meterlo::auth {
namespace {

using meterlo::testing::fake_auth_factory;
using meterlo::testing::FakeAuthScript;
using meterlo::testing::LogCapture;
using meterlo::testing::now_millis;
using meterlo::testing::oauth_credential;
using meterlo::testing::TestAuthService;
using tessun::AuthCredential;
using tessun::AuthorizationInput;
using tessun::ProviderAuthError;
using tessun::ProviderKind;

class ProviderAuthServiceTest : public ::testing::Test {
 protected:
  ProviderAuthServiceTest() : script_(std::make_shared<FakeAuthScript>()), accounts_(fake_auth_factory(script_)) {}

  ProviderAuthService& service() { return *accounts_.service; }
  std::optional<AuthCredential> stored(const std::string& id, ProviderKind kind) {
    auto loaded = service().load_auth(id, kind);
    return loaded ? *loaded : std::nullopt;
  }
  void store(const std::string& id, const AuthCredential& credential) {
    ASSERT_TRUE(service().save_auth(id, credential));
  }
  // Reads of the profile's stored credential so far (one per load).
  std::size_t meta_reads(const std::string& id) const {
    const std::string meta = accounts_.keyring().target_name(haspel::ChunkedCredentialStore::meta_entry("auth-" + id));
    std::size_t n = 0;
    for (const auto& call : accounts_.backend->calls()) {
      if (call.operation == haspel::MemoryCredentialBackend::Operation::Read && call.target == meta) ++n;
    }
    return n;
  }
  // Sign-ins complete with a credential made from the input.
  void complete_with_token() {
    script_->complete = [](ProviderKind kind, const AuthorizationInput& input) {
      return meterlo::Result<AuthCredential, ProviderAuthError>(
          oauth_credential(kind, "access-for-" + input.text, "refresh-1", 0, "acct"));
    };
  }

  std::shared_ptr<FakeAuthScript> script_;
  TestAuthService accounts_;
};

TEST_F(ProviderAuthServiceTest, StartTwiceWithoutCompleteIsAlreadyInProgress) {
  auto first = service().start_auth("a-1", ProviderKind::anthropic);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "https://signin.example.test/authorize");
  EXPECT_TRUE(service().has_pending_sign_in("a-1", ProviderKind::anthropic));

  auto second = service().start_auth("a-1", ProviderKind::anthropic);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), ProviderAuthError::already_in_progress(ProviderKind::anthropic).to_string());
  EXPECT_EQ(script_->starts, 1) << "no second provider start";

  // Another profile, or the same id under another kind, is another sign-in.
  EXPECT_TRUE(service().start_auth("a-2", ProviderKind::anthropic));
  EXPECT_TRUE(service().start_auth("a-1", ProviderKind::google));
}

TEST_F(ProviderAuthServiceTest, CompleteTakesThePendingSignInWhateverTheOutcome) {
  for (const bool succeeds : {false, true}) {
    SCOPED_TRACE(succeeds);
    if (succeeds) complete_with_token();
    ASSERT_TRUE(service().start_auth("a-1", ProviderKind::anthropic));
    auto completed =
        service().complete_auth("a-1", ProviderKind::anthropic, AuthorizationInput::authorization_code("c#s"));
    EXPECT_EQ(completed.has_value(), succeeds);
    EXPECT_FALSE(service().has_pending_sign_in("a-1", ProviderKind::anthropic));
    // A completed sign-in cannot be completed again, and can be started again.
    auto again = service().complete_auth("a-1", ProviderKind::anthropic, AuthorizationInput::authorization_code("c"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), ProviderAuthError::not_started(ProviderKind::anthropic).to_string());
    auto restarted = service().start_auth("a-1", ProviderKind::anthropic);
    ASSERT_TRUE(restarted) << restarted.error();
    auto last = service().complete_auth("a-1", ProviderKind::anthropic, AuthorizationInput::authorization_code(""));
    EXPECT_EQ(last.has_value(), succeeds);
  }
  EXPECT_EQ(stored("a-1", ProviderKind::anthropic)->access, "access-for-");
}

TEST_F(ProviderAuthServiceTest, FailedCompletionStoresNothing) {
  ASSERT_TRUE(service().start_auth("o-1", ProviderKind::openai));
  script_->complete = [](ProviderKind, const AuthorizationInput&) {
    return meterlo::Result<AuthCredential, ProviderAuthError>(
        meterlo::fail(ProviderAuthError::state_mismatch(ProviderKind::openai)));
  };
  auto completed = service().complete_auth("o-1", ProviderKind::openai, AuthorizationInput::loopback_redirect());
  ASSERT_FALSE(completed);
  EXPECT_EQ(completed.error(), "provider authentication state does not match(provider: openai)");
  EXPECT_TRUE(accounts_.backend->credentials().empty());
}

TEST_F(ProviderAuthServiceTest, CompleteWithoutStartIsNotStartedAndStoresNothing) {
  complete_with_token();
  for (const auto& input : {AuthorizationInput::authorization_code("code"), AuthorizationInput::loopback_redirect()}) {
    auto completed = service().complete_auth("g-1", ProviderKind::google, input);
    ASSERT_FALSE(completed);
    EXPECT_EQ(completed.error(), "provider authentication has not been started(provider: google)");
  }
  EXPECT_EQ(script_->objects, 0);
  EXPECT_TRUE(accounts_.backend->credentials().empty());
}

TEST_F(ProviderAuthServiceTest, ApiKeyNeedsNoStartAndSavesTheCredential) {
  script_->complete = [](ProviderKind kind, const AuthorizationInput& input) {
    return meterlo::Result<AuthCredential, ProviderAuthError>(
        AuthCredential{kind, tessun::AuthCredentialType::api_key, input.text, "", 0, std::nullopt});
  };
  auto completed = service().complete_auth("z-1", ProviderKind::z_ai, AuthorizationInput::api_key("key.secret"));
  ASSERT_TRUE(completed) << completed.error();
  EXPECT_EQ(completed->access, "key.secret");
  EXPECT_EQ(stored("z-1", ProviderKind::z_ai), *completed);
  EXPECT_FALSE(service().has_pending_sign_in("z-1", ProviderKind::z_ai));
}

TEST_F(ProviderAuthServiceTest, BlankProfileIdIsRefusedFirst) {
  complete_with_token();
  for (const char* id : {"", "  ", "\t\xe3\x80\x80"}) {
    auto completed = service().complete_auth(id, ProviderKind::z_ai, AuthorizationInput::api_key("k"));
    ASSERT_FALSE(completed);
    EXPECT_EQ(completed.error(), "provider_profile_id cannot be empty");
  }
  EXPECT_EQ(script_->objects, 0);
}

TEST_F(ProviderAuthServiceTest, StartWithoutABrowserOrWithAFailureLeavesNothingPending) {
  script_->start_url = std::nullopt;
  auto z_ai = service().start_auth("z-1", ProviderKind::z_ai);
  ASSERT_FALSE(z_ai);
  EXPECT_EQ(z_ai.error(), "invalid provider authentication input: provider authentication does not use a browser");
  EXPECT_FALSE(service().has_pending_sign_in("z-1", ProviderKind::z_ai));

  script_->start_error = ProviderAuthError::callback("address already in use");
  auto failed = service().start_auth("o-1", ProviderKind::openai);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "provider authentication callback failed: address already in use");
  EXPECT_FALSE(service().has_pending_sign_in("o-1", ProviderKind::openai));
}

TEST_F(ProviderAuthServiceTest, WaitingCompletionHoldsNoLock) {
  std::promise<void> redirect;
  std::promise<void> waiting;
  script_->complete = [&, redirected = redirect.get_future().share()](ProviderKind kind, const AuthorizationInput&) {
    waiting.set_value();
    redirected.wait();
    return meterlo::Result<AuthCredential, ProviderAuthError>(oauth_credential(kind, "tok", "ref", 0));
  };
  ASSERT_TRUE(service().start_auth("o-1", ProviderKind::openai));
  auto completion = std::async(std::launch::async, [&] {
    return service().complete_auth("o-1", ProviderKind::openai, AuthorizationInput::loopback_redirect());
  });
  waiting.get_future().wait();
  // The browser has not come back yet; other sign-ins go on meanwhile.
  EXPECT_TRUE(service().start_auth("g-1", ProviderKind::google));
  EXPECT_FALSE(service().has_pending_sign_in("o-1", ProviderKind::openai));
  redirect.set_value();
  auto completed = completion.get();
  ASSERT_TRUE(completed) << completed.error();
  EXPECT_EQ(stored("o-1", ProviderKind::openai)->access, "tok");
}

TEST_F(ProviderAuthServiceTest, ValidAuthRefreshesWithinAMinuteOfExpiry) {
  script_->refresh = [](const AuthCredential& current) {
    AuthCredential next = current;
    next.access = "refreshed-" + current.access;
    next.expires = now_millis() + 3600 * 1000;
    return meterlo::Result<AuthCredential, ProviderAuthError>(next);
  };
  struct Case {
    std::int64_t expires;
    bool refreshed;
  };
  const std::int64_t now = now_millis();
  const Case cases[] = {{0, false}, {now + 120 * 1000, false}, {now + 59 * 1000, true}, {now - 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires);
    const AuthCredential original = oauth_credential(ProviderKind::openai, "a", "r", c.expires, "acct");
    store("o-1", original);
    const int refreshes = script_->refreshes;
    auto valid = service().get_valid_auth("o-1", ProviderKind::openai);
    ASSERT_TRUE(valid) << valid.error().text;
    ASSERT_TRUE(valid->has_value());
    EXPECT_EQ(script_->refreshes - refreshes, c.refreshed ? 1 : 0);
    if (c.refreshed) {
      EXPECT_EQ((*valid)->access, "refreshed-a");
      EXPECT_EQ(stored("o-1", ProviderKind::openai), **valid) << "saved after the refresh";
    } else {
      EXPECT_EQ(**valid, original);
    }
  }
}

TEST_F(ProviderAuthServiceTest, FailedRefreshKeepsTheStoredCredential) {
  const AuthCredential expiring = oauth_credential(ProviderKind::anthropic, "a", "r", now_millis() + 1000);
  store("a-1", expiring);
  auto valid = service().get_valid_auth("a-1", ProviderKind::anthropic);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().text, "provider OAuth protocol failed: invalid_grant");
  EXPECT_EQ(stored("a-1", ProviderKind::anthropic), expiring);
}

TEST_F(ProviderAuthServiceTest, RefreshUsesTheCredentialsProviderAndSaves) {
  std::optional<ProviderKind> refreshed_kind;
  script_->refresh = [&](const AuthCredential& current) {
    refreshed_kind = current.provider;
    return meterlo::Result<AuthCredential, ProviderAuthError>(
        oauth_credential(current.provider, "new", current.refresh, 0));
  };
  const AuthCredential old = oauth_credential(ProviderKind::google, "old", "r", 1);
  store("g-1", old);
  auto refreshed = service().refresh_auth("g-1", old);
  ASSERT_TRUE(refreshed) << refreshed.error().text;
  ASSERT_TRUE(refreshed->has_value());
  EXPECT_EQ(refreshed_kind, ProviderKind::google);
  EXPECT_EQ((*refreshed)->access, "new");
  EXPECT_EQ(stored("g-1", ProviderKind::google), **refreshed);

  store("g-2", old);
  // The refresh's save replaces the stored credential: its chunks are a generation of its own.
  accounts_.backend->fail_on(haspel::MemoryCredentialBackend::Operation::Write, "auth-g-2-chunk-*-0.Meterlo.auth",
                             haspel::CredentialStoreFailure::platform_failure("locked"));
  auto unsaved = service().refresh_auth("g-2", old);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().text, haspel::ChunkedCredentialStoreError::chunk_write(
                                      0, haspel::CredentialStoreFailure::platform_failure("locked"))
                                      .to_string());
}

// Refresh tokens rotate: a refresh spends the stored one, so callers that
// meet the same expiring credential must not each present it.
TEST_F(ProviderAuthServiceTest, CallersNeedingTheSameRefreshShareOne) {
  store("o-1", oauth_credential(ProviderKind::openai, "a", "r", now_millis() + 1000, "acct"));
  std::promise<void> refreshing;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  script_->refresh = [&](const AuthCredential& current) {
    if (script_->refreshes == 1) {
      refreshing.set_value();
      EXPECT_EQ(released.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    return meterlo::Result<AuthCredential, ProviderAuthError>(
        oauth_credential(current.provider, "new", "r2", now_millis() + 3600 * 1000, "acct"));
  };

  auto first = std::async(std::launch::async, [&] { return service().get_valid_auth("o-1", ProviderKind::openai); });
  ASSERT_EQ(refreshing.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The second caller loads the same expiring credential while the first
  // refresh runs.
  const std::size_t reads = meta_reads("o-1");
  auto second = std::async(std::launch::async, [&] { return service().get_valid_auth("o-1", ProviderKind::openai); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (meta_reads("o-1") == reads && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(meta_reads("o-1"), reads);
  release.set_value();

  for (auto* answer : {&first, &second}) {
    auto valid = answer->get();
    ASSERT_TRUE(valid) << valid.error().text;
    ASSERT_TRUE(valid->has_value());
    EXPECT_EQ((*valid)->access, "new");
  }
  EXPECT_EQ(script_->refreshes, 1);
}

TEST_F(ProviderAuthServiceTest, ARefreshHoldsUpNoOtherProfile) {
  store("o-1", oauth_credential(ProviderKind::openai, "a-1", "r", now_millis() + 1000));
  store("o-2", oauth_credential(ProviderKind::openai, "a-2", "r", now_millis() + 1000));
  std::promise<void> first_refreshing;
  std::promise<void> other_done;
  std::shared_future<void> other_finished = other_done.get_future().share();
  script_->refresh = [&](const AuthCredential& current) {
    if (current.access == "a-1") {
      first_refreshing.set_value();
      // Held until the other profile's refresh has come through.
      EXPECT_EQ(other_finished.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    return meterlo::Result<AuthCredential, ProviderAuthError>(
        oauth_credential(current.provider, "new-" + current.access, "r2", 0));
  };
  auto first = std::async(std::launch::async, [&] { return service().get_valid_auth("o-1", ProviderKind::openai); });
  ASSERT_EQ(first_refreshing.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto other = service().get_valid_auth("o-2", ProviderKind::openai);
  other_done.set_value();
  ASSERT_TRUE(other) << other.error().text;
  EXPECT_EQ((*other)->access, "new-a-2");
  auto held = first.get();
  ASSERT_TRUE(held) << held.error().text;
  EXPECT_EQ((*held)->access, "new-a-1");
}

// After an HTTP 401 the caller refreshes the credential it sent; if a
// refresh finished since it loaded that one, the stored result is used.
TEST_F(ProviderAuthServiceTest, RefreshOfAReplacedCredentialTakesTheStoredOne) {
  script_->refresh = [](const AuthCredential& current) {
    return meterlo::Result<AuthCredential, ProviderAuthError>(
        oauth_credential(current.provider, "after-" + current.access, "r3", 0));
  };
  const AuthCredential sent = oauth_credential(ProviderKind::openai, "a1", "r1", 0);
  const AuthCredential replaced = oauth_credential(ProviderKind::openai, "a2", "r2", 0);
  store("o-1", replaced);
  auto taken = service().refresh_auth("o-1", sent);
  ASSERT_TRUE(taken) << taken.error().text;
  EXPECT_EQ(*taken, replaced);
  EXPECT_EQ(script_->refreshes, 0);

  // The stored credential itself is refreshed.
  auto refreshed = service().refresh_auth("o-1", replaced);
  ASSERT_TRUE(refreshed) << refreshed.error().text;
  ASSERT_TRUE(refreshed->has_value());
  EXPECT_EQ((*refreshed)->access, "after-a2");
  EXPECT_EQ(script_->refreshes, 1);
  EXPECT_EQ(stored("o-1", ProviderKind::openai), **refreshed);

  // Nothing stored: the profile was signed out, and nothing is refreshed.
  ASSERT_TRUE(service().remove_auth("o-1"));
  auto signed_out = service().refresh_auth("o-1", **refreshed);
  ASSERT_TRUE(signed_out) << signed_out.error().text;
  EXPECT_FALSE(signed_out->has_value());
  EXPECT_EQ(script_->refreshes, 1);
  EXPECT_EQ(stored("o-1", ProviderKind::openai), std::nullopt);
}

// A token endpoint that takes each refresh token once and answers a spent
// one with invalid_grant, as providers that rotate refresh tokens do.
// `during(current)` runs inside a refresh, before the endpoint answers.
struct RotatingTokens {
  std::mutex mutex;
  std::set<std::string> spent;
  std::function<void(const AuthCredential&)> during;

  void install(FakeAuthScript& script) {
    script.refresh = [this](const AuthCredential& current) -> meterlo::Result<AuthCredential, ProviderAuthError> {
      // Called through a copy: the hook may replace itself.
      if (auto run = during) run(current);
      std::lock_guard<std::mutex> guard(mutex);
      if (!spent.insert(current.refresh).second) return meterlo::fail(ProviderAuthError::oauth("invalid_grant"));
      return oauth_credential(current.provider, current.access + "+", current.refresh + "+",
                              now_millis() + 3600 * 1000);
    };
  }
};

// Two programs on one keyring (the running program and a script's
// meterlo-invoke), each keeping the credentials it read in memory.
TEST_F(ProviderAuthServiceTest, ACredentialRefreshedByAnotherProgramIsTakenFromTheKeyring) {
  RotatingTokens endpoint;
  endpoint.install(*script_);
  auto keyring = std::make_shared<haspel::MemoryCredentialBackend>();
  auto make_service = [&] {
    return std::make_unique<ProviderAuthService>("Meterlo", haspel::cached_backend(keyring),
                                                 fake_auth_factory(script_));
  };
  auto program = make_service();
  auto script = make_service();
  const AuthCredential expiring = oauth_credential(ProviderKind::openai, "a", "r", now_millis() + 30 * 1000);
  ASSERT_TRUE(program->save_auth("o-1", expiring));
  auto kept = program->get_valid_auth("o-1", ProviderKind::openai);  // refreshed once, kept in memory
  ASSERT_TRUE(kept && kept->has_value()) << (kept ? "" : kept.error().text);
  ASSERT_EQ((*kept)->refresh, "r+");

  struct Case {
    const char* name;
    bool other_refreshes_during_ours;  // after our look at the keyring: the endpoint refuses ours
  };
  for (const Case& c : {Case{"before", false}, Case{"during", true}}) {
    SCOPED_TRACE(c.name);
    // The program's kept credential is about to expire again.
    auto current = program->load_auth("o-1", ProviderKind::openai);
    ASSERT_TRUE(current && current->has_value());
    AuthCredential near_expiry = **current;
    near_expiry.expires = now_millis() + 30 * 1000;
    ASSERT_TRUE(program->save_auth("o-1", near_expiry));

    AuthCredential by_script;
    auto refresh_by_script = [&] {
      auto refreshed = script->refresh_auth("o-1", near_expiry);
      ASSERT_TRUE(refreshed && refreshed->has_value()) << (refreshed ? "" : refreshed.error().text);
      by_script = **refreshed;
    };
    // The script refreshed with the shared refresh token first, unseen by
    // the program's memory.
    endpoint.spent.clear();
    if (!c.other_refreshes_during_ours) {
      refresh_by_script();
    } else {
      endpoint.during = [&, once = true](const AuthCredential&) mutable {
        if (!std::exchange(once, false)) return;
        endpoint.during = nullptr;
        refresh_by_script();
      };
    }
    const int refreshes = script_->refreshes;
    auto valid = program->get_valid_auth("o-1", ProviderKind::openai);
    ASSERT_TRUE(valid) << valid.error().text;
    ASSERT_TRUE(valid->has_value());
    EXPECT_EQ(**valid, by_script);
    EXPECT_EQ(script_->refreshes - refreshes, c.other_refreshes_during_ours ? 2 : 0);
    EXPECT_EQ(program->load_auth("o-1", ProviderKind::openai)->value(), by_script)
        << "the program's memory follows the keyring";
  }
}

// A refresh that is still on its way when the profile is signed out, or
// signed in anew, stores nothing and answers what the keyring holds.
TEST_F(ProviderAuthServiceTest, ARefreshEndingAfterASignOutOrANewSignInStoresNothing) {
  complete_with_token();
  enum class Meanwhile { SignOut, NewSignIn };
  for (Meanwhile meanwhile : {Meanwhile::SignOut, Meanwhile::NewSignIn}) {
    SCOPED_TRACE(meanwhile == Meanwhile::SignOut ? "sign-out" : "new sign-in");
    store("o-1", oauth_credential(ProviderKind::openai, "old", "r", now_millis() + 1000));
    std::promise<void> refreshing;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    script_->refresh = [&](const AuthCredential& current) {
      refreshing.set_value();
      EXPECT_EQ(released.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      return meterlo::Result<AuthCredential, ProviderAuthError>(
          oauth_credential(current.provider, "refreshed-old", "r2", now_millis() + 3600 * 1000));
    };
    auto poll = std::async(std::launch::async, [&] { return service().get_valid_auth("o-1", ProviderKind::openai); });
    ASSERT_EQ(refreshing.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

    ASSERT_TRUE(service().remove_auth("o-1"));
    if (meanwhile == Meanwhile::NewSignIn) {
      ASSERT_TRUE(service().start_auth("o-1", ProviderKind::openai));
      ASSERT_TRUE(service().complete_auth("o-1", ProviderKind::openai, AuthorizationInput::authorization_code("new")));
    }
    release.set_value();
    auto answer = poll.get();
    ASSERT_TRUE(answer) << answer.error().text;
    if (meanwhile == Meanwhile::SignOut) {
      EXPECT_FALSE(answer->has_value());
      EXPECT_EQ(stored("o-1", ProviderKind::openai), std::nullopt);
    } else {
      ASSERT_TRUE(answer->has_value());
      EXPECT_EQ((*answer)->access, "access-for-new");
      EXPECT_EQ(stored("o-1", ProviderKind::openai)->access, "access-for-new");
    }
  }
}

// While the keyring cannot be read (locked), a refresh would spend the
// refresh token on a result that could not be kept: the provider is not asked.
TEST_F(ProviderAuthServiceTest, NoRefreshWhileTheKeyringCannotBeRead) {
  RotatingTokens endpoint;
  endpoint.install(*script_);
  const AuthCredential expiring = oauth_credential(ProviderKind::openai, "a", "r", now_millis() + 1000);
  store("o-1", expiring);
  const auto locked = haspel::CredentialStoreFailure::no_storage_access("keyring locked");
  accounts_.backend->fail_on(haspel::MemoryCredentialBackend::Operation::Read, "auth-o-1-meta.Meterlo.auth", locked);
  auto refreshed = service().refresh_auth("o-1", expiring);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().text, haspel::ChunkedCredentialStoreError::metadata_read(locked).to_string());
  EXPECT_EQ(script_->refreshes, 0);

  accounts_.backend->clear_failures();
  auto later = service().get_valid_auth("o-1", ProviderKind::openai);
  ASSERT_TRUE(later && later->has_value()) << (later ? "" : later.error().text);
  EXPECT_EQ((*later)->refresh, "r+");
}

// The profile lock: a sign-out that comes while a refresh is between its
// check of the keyring and its store waits for the store, and wins.
TEST_F(ProviderAuthServiceTest, ASignOutWaitsForARefreshBetweenItsCheckAndItsStore) {
  auto keyring = std::make_shared<meterlo::testing::HoldingBackend>();
  TestAuthService accounts(fake_auth_factory(script_), keyring);
  ProviderAuthService& service = *accounts.service;
  script_->refresh = [](const AuthCredential& current) {
    return meterlo::Result<AuthCredential, ProviderAuthError>(
        oauth_credential(current.provider, "refreshed", "r2", now_millis() + 3600 * 1000));
  };
  ASSERT_TRUE(service.save_auth("o-1", oauth_credential(ProviderKind::openai, "old", "r", now_millis() + 1000)));
  keyring->hold_write("auth-o-1-chunk-*-0.Meterlo.auth");  // the refresh's save
  auto poll = std::async(std::launch::async, [&] { return service.get_valid_auth("o-1", ProviderKind::openai); });
  ASSERT_TRUE(keyring->wait_until_held(std::chrono::seconds(30))) << "the refresh never stored";

  auto sign_out = std::async(std::launch::async, [&] { return service.remove_auth("o-1"); });
  // Unlocked, the sign-out runs through now; locked out, it waits for the
  // store (this bounds only how long a waiting sign-out is watched).
  const bool signed_out_meanwhile = sign_out.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  const int keyring_calls_meanwhile = keyring->calls_while_held();
  keyring->release();
  auto polled = poll.get();
  ASSERT_TRUE(polled) << polled.error().text;
  ASSERT_TRUE(sign_out.get());
  EXPECT_FALSE(signed_out_meanwhile) << "the sign-out ran while the refresh was storing";
  EXPECT_EQ(keyring_calls_meanwhile, 0);
  EXPECT_EQ(service.load_auth("o-1", ProviderKind::openai).value(), std::nullopt)
      << "the refresh's store came back after the sign-out";
}

// Polls that overlap sign-ins, sign-outs and refreshes of the same profiles
// answer a credential or "none", never a keyring error.
TEST(ProviderAuthServiceStress, ReadsMeetNoHalfWrittenCredential) {
  auto script = std::make_shared<FakeAuthScript>();
  std::atomic<int> issued{0};
  // Long tokens: each credential takes three chunks.
  const std::string padding(2000, 'x');
  script->refresh = [&](const AuthCredential& current) {
    return meterlo::Result<AuthCredential, ProviderAuthError>(oauth_credential(
        current.provider, "refreshed-" + std::to_string(++issued) + padding, current.refresh, now_millis() + 1000));
  };
  script->complete = [&](ProviderKind kind, const AuthorizationInput&) {
    return meterlo::Result<AuthCredential, ProviderAuthError>(
        oauth_credential(kind, "signed-in-" + std::to_string(++issued) + padding, "r", now_millis() + 3600 * 1000));
  };
  TestAuthService accounts(fake_auth_factory(script));
  ProviderAuthService& service = *accounts.service;
  const std::string profiles[] = {"o-1", "o-2", "o-3"};
  constexpr int kThreads = 8;
  constexpr int kRounds = 250;
  std::atomic<int> reads{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string& id = profiles[(t + i) % 3];
        switch ((t * 7 + i) % 4) {
          case 0: {
            auto current = service.load_auth(id, ProviderKind::openai);
            if (current && current->has_value()) (void)service.refresh_auth(id, **current);
            break;
          }
          case 1:
            (void)service.remove_auth(id);
            break;
          case 2:
            (void)service.complete_auth(id, ProviderKind::openai, AuthorizationInput::api_key("k"));
            break;
          default: {
            ++reads;
            auto read = service.get_valid_auth(id, ProviderKind::openai);
            if (!read) {
              std::lock_guard<std::mutex> guard(failures_mutex);
              failures.push_back(read.error().text);
            }
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << reads.load()
                                << " reads failed, first: " << (failures.empty() ? "" : failures.front());
}

// A locked keyring: reads never unlock it (they fail, and the profile is not
// signed out); the user's own changes ask it to unlock first, once, and fail
// with the keyring's sentence when the user refuses.
TEST_F(ProviderAuthServiceTest, OnlyTheUsersChangesAskALockedKeyringToUnlock) {
  complete_with_token();
  store("o-1", oauth_credential(ProviderKind::openai, "a", "r", 0));
  accounts_.backend->set_locked(true);
  accounts_.backend->set_unlock_answer(false);  // the prompt dismissed
  accounts_.backend->clear_calls();
  auto unlocks = [&] {
    int n = 0;
    for (const auto& call : accounts_.backend->calls()) {
      if (call.operation == haspel::MemoryCredentialBackend::Operation::Unlock) ++n;
    }
    return n;
  };

  auto read = service().get_valid_auth("o-1", ProviderKind::openai);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, haspel::ChunkedCredentialStoreError::metadata_read(
                                   haspel::CredentialStoreFailure::no_storage_access("keyring locked"))
                                   .to_string());
  EXPECT_EQ(service().keyring_fault(), KeyringFault::locked);
  EXPECT_EQ(unlocks(), 0);

  // Dismissed: the sign-out and the sign-in fail, say why, and change nothing.
  auto removed = service().remove_auth("o-1");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), kKeyringLocked);
  auto signed_in = service().complete_auth("o-2", ProviderKind::openai, AuthorizationInput::api_key("k"));
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error(), kKeyringLocked);
  EXPECT_EQ(unlocks(), 2) << "one prompt for each";
  EXPECT_EQ(service().unlock_keyring().value(), false);
  // The restore's own changes never ask: it asks once, beforehand.
  EXPECT_FALSE(service().save_auth("o-3", oauth_credential(ProviderKind::openai, "a", "r", 0)));
  EXPECT_FALSE(service().delete_auth("o-1"));
  EXPECT_EQ(unlocks(), 3);
  EXPECT_EQ(accounts_.backend->credentials().size(), 2u) << "o-1's chunk and meta entry, nothing else";

  // The password typed: each goes through.
  accounts_.backend->set_unlock_answer(true);
  ASSERT_TRUE(service().complete_auth("o-2", ProviderKind::openai, AuthorizationInput::api_key("k")));
  EXPECT_EQ(unlocks(), 4);
  EXPECT_EQ(service().keyring_fault(), std::nullopt);
  ASSERT_TRUE(service().remove_auth("o-1"));
  EXPECT_EQ(unlocks(), 4) << "an open keyring is not asked again";
  EXPECT_EQ(stored("o-1", ProviderKind::openai), std::nullopt);
  EXPECT_EQ(stored("o-2", ProviderKind::openai)->access, "access-for-k");

  // No keyring to ask: the action fails with that sentence.
  accounts_.backend->set_locked(true);
  accounts_.backend->fail_on(haspel::MemoryCredentialBackend::Operation::LockState, "",
                             haspel::CredentialStoreFailure::no_storage_access("no Secret Service"));
  EXPECT_EQ(service().keyring_fault(), KeyringFault::unreachable);
  EXPECT_EQ(service().remove_auth("o-2").error(), kKeyringUnreachable);
  EXPECT_EQ(unlocks(), 4);
}

// A keyring that locks while the program runs: a credential read before
// goes on serving from memory; one due for its refresh is not refreshed
// (its result could not be kept), and is used as it is until it expires.
TEST(ProviderAuthServiceLockedWhileRunning, ADueTokenIsUsedUntilItExpiresAndNeverRefreshed) {
  auto script = std::make_shared<FakeAuthScript>();
  script->refresh = [](const AuthCredential& old) {
    return meterlo::Result<AuthCredential, ProviderAuthError>(
        oauth_credential(old.provider, "refreshed", "r2", now_millis() + 3600 * 1000));
  };
  auto memory = std::make_shared<haspel::MemoryCredentialBackend>();
  ProviderAuthService service("Meterlo", haspel::cached_backend(memory), fake_auth_factory(script));
  struct Case {
    const char* name;
    std::int64_t expires_in_ms;  // from now
    bool usable;
  };
  const Case cases[] = {
      {"due, valid for 40 s more", 40'000, true},
      {"due, valid for 2 s more", 2'000, false},
      {"expired", -1'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory->set_locked(false);
    const AuthCredential due = oauth_credential(ProviderKind::openai, "due", "r1", now_millis() + c.expires_in_ms);
    ASSERT_TRUE(service.save_auth("o-1", due));
    ASSERT_TRUE(service.load_auth("o-1", ProviderKind::openai));  // read, so kept in memory
    memory->set_locked(true);
    const int refreshes = script->refreshes.load();

    auto valid = service.get_valid_auth("o-1", ProviderKind::openai);
    EXPECT_EQ(script->refreshes.load(), refreshes) << "no refresh while the keyring is locked";
    if (c.usable) {
      ASSERT_TRUE(valid) << valid.error().text;
      EXPECT_EQ(valid->value(), due);
    } else {
      EXPECT_FALSE(valid);
      EXPECT_EQ(service.keyring_fault(), KeyringFault::locked);
    }
    memory->set_locked(false);
    valid = service.get_valid_auth("o-1", ProviderKind::openai);
    ASSERT_TRUE(valid) << valid.error().text;
    EXPECT_EQ(valid->value().access, "refreshed") << "unlocked, the refresh goes out";
  }
}

// A memory keyring that locks itself at the next write once armed: the
// screen locking as a save starts writing.
class LocksAtNextWrite : public haspel::MemoryCredentialBackend {
 public:
  std::atomic<bool> armed{false};
  meterlo::Result<void, haspel::CredentialStoreFailure> write_in_service(const std::string& service,
                                                                         const std::string& target,
                                                                         const std::string& user,
                                                                         const std::string& comment,
                                                                         const std::string& text) override {
    if (armed.exchange(false)) set_locked(true);
    return MemoryCredentialBackend::write_in_service(service, target, user, comment, text);
  }
};

// The keyring locks during a refresh, after the provider has taken the old
// refresh token: while the token request is out, or in the middle of the
// save. The new credential serves from memory, with no second refresh, and
// is stored once the keyring opens; unless another program stored a
// credential meanwhile, or the profile was signed out, which win.
TEST(ProviderAuthServiceLockedWhileRunning, ARefreshThatMeetsTheKeyringLockedIsKeptAndStoredLater) {
  enum class Meanwhile { nothing, another_program_signs_in, signed_out };
  for (const bool during_save : {false, true}) {
    for (const Meanwhile meanwhile : {Meanwhile::nothing, Meanwhile::another_program_signs_in, Meanwhile::signed_out}) {
      SCOPED_TRACE(std::string(during_save ? "locked during the save, case " : "locked during the request, case ") +
                   std::to_string(static_cast<int>(meanwhile)));
      auto memory = std::make_shared<LocksAtNextWrite>();
      auto script = std::make_shared<FakeAuthScript>();
      script->refresh = [memory, during_save](const AuthCredential& old) {
        if (during_save) {
          memory->armed = true;
        } else {
          memory->set_locked(true);
        }
        return meterlo::Result<AuthCredential, ProviderAuthError>(
            oauth_credential(old.provider, "refreshed", "r2", now_millis() + 3600 * 1000));
      };
      ProviderAuthService service("Meterlo", haspel::cached_backend(memory), fake_auth_factory(script));
      const AuthCredential old = oauth_credential(ProviderKind::openai, "old", "r1", now_millis() - 1000);
      ASSERT_TRUE(service.save_auth("o-1", old));

      for (int poll = 0; poll < 2; ++poll) {
        auto valid = service.get_valid_auth("o-1", ProviderKind::openai);
        ASSERT_TRUE(valid) << valid.error().text;
        EXPECT_EQ(valid->value().access, "refreshed") << "poll " << poll;
      }
      EXPECT_EQ(script->refreshes.load(), 1) << "no refresh while locked";

      memory->set_locked(false);
      ProviderAuthService other("Meterlo", memory);
      const AuthCredential theirs = oauth_credential(ProviderKind::openai, "theirs", "r3", 0);
      if (meanwhile == Meanwhile::another_program_signs_in) {
        ASSERT_TRUE(other.save_auth("o-1", theirs));
      }
      if (meanwhile == Meanwhile::signed_out) {
        ASSERT_TRUE(service.remove_auth("o-1"));
      }

      auto valid = service.get_valid_auth("o-1", ProviderKind::openai);
      ASSERT_TRUE(valid) << valid.error().text;
      auto stored = other.load_auth("o-1", ProviderKind::openai);
      ASSERT_TRUE(stored) << stored.error();
      switch (meanwhile) {
        case Meanwhile::nothing:
          EXPECT_EQ(valid->value().access, "refreshed");
          EXPECT_EQ(stored->value().access, "refreshed") << "stored once the keyring opened";
          break;
        case Meanwhile::another_program_signs_in:
          EXPECT_EQ(valid->value(), theirs);
          EXPECT_EQ(stored->value(), theirs);
          break;
        case Meanwhile::signed_out:
          EXPECT_FALSE(valid->has_value());
          EXPECT_FALSE(stored->has_value());
          break;
      }
      EXPECT_EQ(script->refreshes.load(), 1);
    }
  }
}

// A memory keyring that locks itself just before it writes one target:
// the screen locking in the middle of a save, at its meta entry.
class LocksBeforeWriting : public haspel::MemoryCredentialBackend {
 public:
  void lock_before_writing(std::string target) {
    std::lock_guard<std::mutex> guard(mutex_);
    target_ = std::move(target);
  }
  meterlo::Result<void, haspel::CredentialStoreFailure> write_in_service(const std::string& service,
                                                                         const std::string& target,
                                                                         const std::string& user,
                                                                         const std::string& comment,
                                                                         const std::string& text) override {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!target_.empty() && target == target_) {
        target_.clear();
        set_locked(true);
      }
    }
    return MemoryCredentialBackend::write_in_service(service, target, user, comment, text);
  }

 private:
  std::mutex mutex_;
  std::string target_;
};

// The keyring locks in the middle of a refresh's save and the refreshed
// credential is kept; it is due for its refresh again at once. Its refresh
// token is the one the provider takes now (the keyring's is spent), so a
// refresh starts from it: while the keyring stays locked none is made (the
// keyring's sentence; the kept credential serves while it is valid), never
// "signed out"; once the keyring opens, the kept credential is stored first
// and then refreshed, never swapped for the keyring's spent one.
TEST(ProviderAuthServiceLockedWhileRunning, ARefreshOfAKeptCredentialStartsFromIt) {
  for (const bool opens : {false, true}) {
    SCOPED_TRACE(opens ? "the keyring opens before the next refresh" : "the keyring stays locked");
    auto memory = std::make_shared<LocksBeforeWriting>();
    auto script = std::make_shared<FakeAuthScript>();
    std::mutex presented_mutex;
    std::vector<std::string> presented;  // the refresh tokens the provider was sent
    script->refresh = [&](const AuthCredential& old) {
      std::lock_guard<std::mutex> guard(presented_mutex);
      presented.push_back(old.refresh);
      const std::string n = std::to_string(presented.size());
      // Due for a refresh at once (within the 60-s margin), valid for a while.
      return meterlo::Result<AuthCredential, ProviderAuthError>(
          oauth_credential(old.provider, "access-" + n, "refresh-" + n, now_millis() + 30'000));
    };
    ProviderAuthService service("Meterlo", haspel::cached_backend(memory), fake_auth_factory(script));
    const AuthCredential first = oauth_credential(ProviderKind::openai, "access-0", "refresh-0", now_millis() - 1000);
    ASSERT_TRUE(service.save_auth("o-1", first));
    memory->lock_before_writing("auth-o-1-meta.Meterlo.auth");
    auto kept = service.get_valid_auth("o-1", ProviderKind::openai);
    ASSERT_TRUE(kept) << kept.error().text;
    ASSERT_TRUE(kept->has_value());
    const AuthCredential refreshed = **kept;
    ASSERT_EQ(refreshed.refresh, "refresh-1");
    ASSERT_EQ(service.keyring_fault(), KeyringFault::locked) << "the save did not meet the lock";

    ProviderAuthService other("Meterlo", memory);
    if (!opens) {
      auto polled = service.get_valid_auth("o-1", ProviderKind::openai);
      ASSERT_TRUE(polled) << polled.error().text;
      EXPECT_EQ(*polled, refreshed) << "the kept credential serves while it is valid";
      auto again = service.refresh_auth("o-1", refreshed);
      ASSERT_FALSE(again) << (again->has_value() ? "refreshed while locked" : "answered: signed out");
      EXPECT_EQ(again.error().text, kKeyringLocked);
      EXPECT_EQ(presented, (std::vector<std::string>{"refresh-0"}));
      memory->set_locked(false);
      EXPECT_EQ(other.load_auth("o-1", ProviderKind::openai).value(), first)
          << "the refused save left the keyring's credential whole";
    } else {
      // A caller holding the kept credential (from a load while locked)
      // refreshes it after the keyring opened.
      memory->set_locked(false);
      auto again = service.refresh_auth("o-1", refreshed);
      ASSERT_TRUE(again) << again.error().text;
      ASSERT_TRUE(again->has_value()) << "answered: signed out";
      EXPECT_EQ((*again)->refresh, "refresh-2");
      EXPECT_EQ(presented, (std::vector<std::string>{"refresh-0", "refresh-1"}));
      EXPECT_EQ(other.load_auth("o-1", ProviderKind::openai).value(), **again);
    }
  }
}

// A memory keyring that locks itself at the next write or delete once
// armed: the screen locking after an action asked the keyring to unlock
// and before its change reached the keyring.
class LocksAtNextChange : public haspel::MemoryCredentialBackend {
 public:
  std::atomic<bool> armed{false};
  meterlo::Result<void, haspel::CredentialStoreFailure> write_in_service(const std::string& service,
                                                                         const std::string& target,
                                                                         const std::string& user,
                                                                         const std::string& comment,
                                                                         const std::string& text) override {
    if (armed.exchange(false)) set_locked(true);
    return MemoryCredentialBackend::write_in_service(service, target, user, comment, text);
  }
  meterlo::Result<void, haspel::CredentialStoreFailure> remove(const std::string& target) override {
    if (armed.exchange(false)) set_locked(true);
    return MemoryCredentialBackend::remove(target);
  }
};

// The keyring locks between an action's unlock and its change: the action
// fails with the keyring's sentence (which the page shows as the locked
// keyring), changes nothing, and the profile goes on with the credential it
// had, from memory, while the keyring stays locked.
TEST(ProviderAuthServiceLockedWhileRunning, AChangeThatMeetsTheKeyringLockedAnswersItsSentenceAndKeepsTheCredential) {
  auto script = std::make_shared<FakeAuthScript>();
  script->complete = [](ProviderKind kind, const AuthorizationInput&) {
    return meterlo::Result<AuthCredential, ProviderAuthError>(oauth_credential(kind, "new", "r-new", 0));
  };
  const AuthCredential signed_in = oauth_credential(ProviderKind::openai, "current", "r", 0);
  struct Case {
    const char* name;
    std::function<meterlo::Result<void, std::string>(ProviderAuthService&)> change;
  };
  const Case cases[] = {
      {"sign-in",
       [](ProviderAuthService& s) -> meterlo::Result<void, std::string> {
         auto done = s.complete_auth("o-1", ProviderKind::openai, AuthorizationInput::api_key("k"));
         if (!done) return meterlo::fail(std::move(done).error());
         return {};
       }},
      {"sign-out", [](ProviderAuthService& s) { return s.remove_auth("o-1"); }},
      {"restore's save",
       [](ProviderAuthService& s) {
         return s.save_auth("o-1", oauth_credential(ProviderKind::openai, "restored", "r-restored", 0));
       }},
      {"restore's delete", [](ProviderAuthService& s) { return s.delete_auth("o-1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = std::make_shared<LocksAtNextChange>();
    ProviderAuthService service("Meterlo", haspel::cached_backend(memory), fake_auth_factory(script));
    ASSERT_TRUE(service.save_auth("o-1", signed_in));
    ASSERT_EQ(service.get_valid_auth("o-1", ProviderKind::openai).value(), signed_in);  // read, so kept in memory
    memory->armed = true;

    auto changed = c.change(service);
    ASSERT_FALSE(changed) << "reported done while the keyring refused it";
    EXPECT_EQ(changed.error(), kKeyringLocked);
    auto polled = service.get_valid_auth("o-1", ProviderKind::openai);
    ASSERT_TRUE(polled) << polled.error().text;
    EXPECT_EQ(polled->value_or(AuthCredential{}), signed_in) << "still the profile's while locked";

    memory->set_locked(false);
    ProviderAuthService other("Meterlo", memory);
    EXPECT_EQ(other.load_auth("o-1", ProviderKind::openai).value(), signed_in) << "nothing changed in the keyring";
  }
}

// A refresh held at the provider while the user changes the profile's
// credential, after which the keyring locks (or the Secret Service goes
// away) and the refresh comes back: it keeps nothing (no poll answers the
// previous account's credential, before or after the keyring is back) and
// stores nothing.
TEST(ProviderAuthServiceLockedWhileRunning, ARefreshOvertakenByTheUsersChangeKeepsAndStoresNothing) {
  const AuthCredential new_sign_in =
      oauth_credential(ProviderKind::openai, "new-sign-in", "r-new", now_millis() + 3600 * 1000);
  const AuthCredential restored =
      oauth_credential(ProviderKind::openai, "restored", "r-restored", now_millis() + 3600 * 1000);
  struct Case {
    const char* name;
    std::function<void(ProviderAuthService&)> change;
    std::optional<AuthCredential> after;  // the profile's credential afterwards
  };
  const Case cases[] = {
      {"a sign-in",
       [](ProviderAuthService& s) {
         ASSERT_TRUE(s.start_auth("o-1", ProviderKind::openai));
         ASSERT_TRUE(s.complete_auth("o-1", ProviderKind::openai, AuthorizationInput::authorization_code("c")));
       },
       new_sign_in},
      {"a sign-out", [](ProviderAuthService& s) { ASSERT_TRUE(s.remove_auth("o-1")); }, std::nullopt},
      // What restore_backup does for each profile: the backup's credential
      // saved, or a credential the backup has none for deleted.
      {"a restore's save", [&](ProviderAuthService& s) { ASSERT_TRUE(s.save_auth("o-1", restored)); }, restored},
      {"a restore's delete", [](ProviderAuthService& s) { ASSERT_TRUE(s.delete_auth("o-1")); }, std::nullopt},
      // The page removes the profile from the settings, then its credential.
      {"the profile's removal", [](ProviderAuthService& s) { ASSERT_TRUE(s.remove_auth("o-1")); }, std::nullopt},
  };
  for (const bool gone : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (gone ? ", then the Secret Service goes" : ", then the keyring locks"));
      auto script = std::make_shared<FakeAuthScript>();
      std::promise<void> refreshing;
      std::promise<void> release;
      std::shared_future<void> released = release.get_future().share();
      script->refresh = [&](const AuthCredential& current) {
        refreshing.set_value();
        EXPECT_EQ(released.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return meterlo::Result<AuthCredential, ProviderAuthError>(
            oauth_credential(current.provider, "refreshed-previous", "r2", now_millis() + 3600 * 1000));
      };
      script->complete = [&](ProviderKind, const AuthorizationInput&) {
        return meterlo::Result<AuthCredential, ProviderAuthError>(new_sign_in);
      };
      auto memory = std::make_shared<haspel::MemoryCredentialBackend>();
      ProviderAuthService service("Meterlo", haspel::cached_backend(memory), fake_auth_factory(script));
      ASSERT_TRUE(
          service.save_auth("o-1", oauth_credential(ProviderKind::openai, "previous", "r1", now_millis() + 1000)));

      auto poll = std::async(std::launch::async, [&] { return service.get_valid_auth("o-1", ProviderKind::openai); });
      ASSERT_EQ(refreshing.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
      c.change(service);
      if (gone) {
        const auto unreachable = haspel::CredentialStoreFailure::no_storage_access("no Secret Service");
        for (const char* target : {"auth-o-1-meta.Meterlo.auth", "auth-o-1-chunk-*-0.Meterlo.auth"}) {
          for (auto operation :
               {haspel::MemoryCredentialBackend::Operation::Read, haspel::MemoryCredentialBackend::Operation::Write,
                haspel::MemoryCredentialBackend::Operation::Remove}) {
            memory->fail_on(operation, target, unreachable);
          }
        }
        memory->fail_on(haspel::MemoryCredentialBackend::Operation::LockState, "", unreachable);
      } else {
        memory->set_locked(true);
      }
      release.set_value();

      // Without the keyring a poll may fail; it never answers another
      // credential than the profile's own.
      auto answered = poll.get();
      if (answered) {
        EXPECT_EQ(*answered, c.after) << "the held poll";
      }
      for (int i = 0; i < 2; ++i) {
        auto unavailable = service.get_valid_auth("o-1", ProviderKind::openai);
        if (unavailable) {
          EXPECT_EQ(*unavailable, c.after) << "poll " << i << " without the keyring";
        } else {
          EXPECT_TRUE(gone) << "a locked keyring serves the profile from memory: " << unavailable.error().text;
        }
      }
      memory->clear_failures();
      memory->set_locked(false);
      auto open_poll = service.get_valid_auth("o-1", ProviderKind::openai);
      ASSERT_TRUE(open_poll) << open_poll.error().text;
      EXPECT_EQ(*open_poll, c.after);
      ProviderAuthService other("Meterlo", memory);
      EXPECT_EQ(other.load_auth("o-1", ProviderKind::openai).value(), c.after) << "stored";
      EXPECT_EQ(script->refreshes.load(), 1);
    }
  }
}

// A refreshed credential whose save the keyring refused (it locked at the
// save's first write): polls while the keyring stays locked serve it from
// memory and leave the keyring alone; the first poll after the unlock
// stores it, once.
TEST(ProviderAuthServiceLockedWhileRunning, AKeptCredentialWaitsForTheUnlockWithoutRetryingItsSave) {
  auto memory = std::make_shared<LocksAtNextWrite>();
  auto script = std::make_shared<FakeAuthScript>();
  script->refresh = [memory](const AuthCredential& old) {
    memory->armed = true;
    return meterlo::Result<AuthCredential, ProviderAuthError>(
        oauth_credential(old.provider, "refreshed", "r2", now_millis() + 3600 * 1000));
  };
  ProviderAuthService service("Meterlo", haspel::cached_backend(memory), fake_auth_factory(script));
  ASSERT_TRUE(service.save_auth("o-1", oauth_credential(ProviderKind::openai, "old", "r1", now_millis() - 1000)));
  auto first = service.get_valid_auth("o-1", ProviderKind::openai);
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_EQ(first->value().access, "refreshed");

  for (int poll = 0; poll < 3; ++poll) {
    memory->clear_calls();
    auto valid = service.get_valid_auth("o-1", ProviderKind::openai);
    ASSERT_TRUE(valid) << valid.error().text;
    EXPECT_EQ(valid->value().access, "refreshed");
    EXPECT_EQ(memory->calls().size(), 0u) << "poll " << poll << " while locked touched the keyring";
  }

  memory->set_locked(false);
  memory->clear_calls();
  ASSERT_EQ(service.get_valid_auth("o-1", ProviderKind::openai).value().value().access, "refreshed");
  EXPECT_GT(memory->calls().size(), 0u) << "stored at the first poll after the unlock";
  memory->clear_calls();
  ASSERT_EQ(service.get_valid_auth("o-1", ProviderKind::openai).value().value().access, "refreshed");
  EXPECT_EQ(memory->calls().size(), 0u) << "once stored, read from memory";
  ProviderAuthService other("Meterlo", memory);
  EXPECT_EQ(other.load_auth("o-1", ProviderKind::openai).value().value().access, "refreshed");
  EXPECT_EQ(script->refreshes.load(), 1);
}

TEST_F(ProviderAuthServiceTest, AccountId) {
  auto& log = LogCapture::instance();
  store("o-1", oauth_credential(ProviderKind::openai, "a", "r", 0, "acct-42"));
  EXPECT_EQ(service().get_account_id("o-1", ProviderKind::openai), "acct-42");
  store("o-2", oauth_credential(ProviderKind::openai, "a", "r", 0));
  EXPECT_EQ(service().get_account_id("o-2", ProviderKind::openai), "");

  // No credential: only the load's own lines.
  auto mark = log.mark();
  EXPECT_EQ(service().get_account_id("o-3", ProviderKind::openai), "");
  EXPECT_EQ(log.lines_since(mark), (std::vector<std::string>{"DEBUG load - Loading auth(providerProfileId: o-3)",
                                                             "WARN load - Auth not found(providerProfileId: o-3)"}));

  // A credential that cannot be had: one Warn line, empty text.
  store("o-4", oauth_credential(ProviderKind::google, "a", "r", 0));
  mark = log.mark();
  EXPECT_EQ(service().get_account_id("o-4", ProviderKind::openai), "");
  EXPECT_EQ(log.lines_since(mark),
            (std::vector<std::string>{
                "DEBUG load - Loading auth(providerProfileId: o-4)",
                "WARN ProviderAuthService::get_account_id - Provider account ID lookup failed(providerKind: openai, "
                "providerProfileId: o-4, error: Keyring auth provider mismatch(expected: openai, actual: google))"}));
}

TEST(ProviderAuthServiceConstruction, StoresUnderTheProductNameInChunksOf900) {
  ProviderAuthService untouched("Meterlo");  // the Secret Service is not contacted until used
  auto backend = std::make_shared<haspel::MemoryCredentialBackend>();
  ProviderAuthService service("Meterlo", backend);
  const AuthCredential credential = oauth_credential(ProviderKind::openai, std::string(1000, 'a'), "r", 0);
  ASSERT_TRUE(service.save_auth("o-1", credential));
  const auto stored = backend->credentials();
  ASSERT_EQ(stored.size(), 3u);
  const auto generation =
      nlohmann::json::parse(stored.at("auth-o-1-meta.Meterlo.auth").text).at("generation").get<std::uint64_t>();
  const std::string first_chunk = "auth-o-1-chunk-" + std::to_string(generation) + "-0.Meterlo.auth";
  EXPECT_EQ(stored.at(first_chunk).text.size(), 900u);
  EXPECT_EQ(stored.at(first_chunk).service, "Meterlo.auth");
  EXPECT_EQ(stored.at("auth-o-1-meta.Meterlo.auth").text,
            R"({"version":2,"chunks":2,"generation":)" + std::to_string(generation) + "}");
  EXPECT_EQ(service.load_auth("o-1", ProviderKind::openai)->value(), credential);

  // Without a meta entry a sign-out clears chunks 0 to 63.
  backend->clear_calls();
  ASSERT_TRUE(service.remove_auth("o-2"));
  std::size_t removes = 0;
  for (const auto& call : backend->calls()) {
    if (call.operation == haspel::MemoryCredentialBackend::Operation::Remove) ++removes;
  }
  EXPECT_EQ(removes, 65u) << "chunks 0 to 63 and the meta entry";
}

}  // namespace
}  // namespace meterlo::auth
