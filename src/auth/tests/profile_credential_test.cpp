#include "auth/profile_credential.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts_test_support.h"

namespace meterlo::auth {
namespace {

using meterlo::testing::oauth_credential;
using tessun::AuthCredential;
using tessun::ProviderKind;

// A kept credential is wiped where it lies when it goes, as the kept texts
// of the credential store are.
TEST(ProfileCredentialTest, WipeOverwritesEveryTokenWhereItLies) {
  AuthCredential credential =
      oauth_credential(ProviderKind::openai, std::string(40, 'a'), std::string(48, 'r'), 1, std::string(36, 'i'));
  const char* access = credential.access.data();
  const char* refresh = credential.refresh.data();
  const char* account = credential.account_id->data();
  wipe(credential);
  EXPECT_EQ(credential.access.data(), access);
  EXPECT_EQ(credential.refresh.data(), refresh);
  EXPECT_EQ(credential.account_id->data(), account);
  EXPECT_EQ(credential.access, std::string(40, '\0'));
  EXPECT_EQ(credential.refresh, std::string(48, '\0'));
  EXPECT_EQ(*credential.account_id, std::string(36, '\0'));
}

// The fingerprint tells the credential a kept one replaced from any other
// without keeping its tokens.
TEST(ProfileCredentialTest, TheFingerprintTellsCredentialsApart) {
  const AuthCredential base = oauth_credential(ProviderKind::openai, "access", "refresh", 5, "acct");
  EXPECT_EQ(fingerprint_of(base),
            fingerprint_of(oauth_credential(ProviderKind::openai, "access", "refresh", 5, "acct")));
  const AuthCredential others[] = {
      oauth_credential(ProviderKind::google, "access", "refresh", 5, "acct"),
      oauth_credential(ProviderKind::openai, "access2", "refresh", 5, "acct"),
      oauth_credential(ProviderKind::openai, "access", "refresh2", 5, "acct"),
      oauth_credential(ProviderKind::openai, "access", "refresh", 6, "acct"),
      oauth_credential(ProviderKind::openai, "access", "refresh", 5),
  };
  for (const AuthCredential& other : others) EXPECT_NE(fingerprint_of(base), fingerprint_of(other));
}

}  // namespace
}  // namespace meterlo::auth
