/*
 * Checks the shapes of the PKCE verifier and the state, that the challenge is derived from the
 * verifier, and a known S256 pair.
 */
#include "oauth/pkce.h"

#include <gtest/gtest.h>

#include <regex>

namespace meterlo::oauth {
namespace {

TEST(PkceTest, VerifierChallengeAndState) {
  const auto pkce = new_pkce_challenge();
  // 43 characters of the unpadded Base64url alphabet.
  EXPECT_TRUE(std::regex_match(pkce.verifier, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_EQ(pkce.challenge, pkce_s256(pkce.verifier));
  // RFC 7636 appendix B.
  EXPECT_EQ(pkce_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto state = new_csrf_state();
  EXPECT_TRUE(std::regex_match(state, std::regex("[A-Za-z0-9_-]{22}")));
  // Two states differ, so the generator is not fixed.
  EXPECT_NE(state, new_csrf_state());
}

}  // namespace
}  // namespace meterlo::oauth
