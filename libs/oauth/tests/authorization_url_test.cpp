/*
 * Checks the order and form-encoding of authorization URL parameters, whether an existing query
 * continues with '&' or a new one starts with '?', and the rejection of a URL that does not parse.
 */
#include "oauth/authorization_url.h"

#include <gtest/gtest.h>

namespace meterlo::oauth {
namespace {

TEST(AuthorizationUrlTest, ParameterOrderAndEncoding) {
  auto client = new_oauth_client("client id", std::nullopt, "https://auth.example/authorize?x=1",
                                 "https://auth.example/token", "http://localhost:1455/auth/callback");
  ASSERT_TRUE(client);
  auto request = authorization_request(*client, "st", "ch", {"openid", "profile email"});
  push_extra_param(request, "prompt", "login");
  push_extra_param(request, "code", "true");
  // Spaces encode as '+', and ':' and '/' in the redirect URI are percent-encoded. The extra
  // parameters follow "scope", in the order they were pushed.
  EXPECT_EQ(authorization_url(request),
            "https://auth.example/authorize?x=1&response_type=code&client_id=client+id&state=st&code_challenge=ch"
            "&code_challenge_method=S256&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
            "&scope=openid+profile+email&prompt=login&code=true");

  auto bare = new_oauth_client("c", std::nullopt, "https://a.example/auth", "https://a.example/t", std::nullopt);
  ASSERT_TRUE(bare);
  // With no redirect URI and no scopes, both parameters are left out entirely.
  EXPECT_EQ(authorization_url(authorization_request(*bare, "s", "h", {})),
            "https://a.example/auth?response_type=code&client_id=c&state=s&code_challenge=h&code_challenge_method=S256");

  EXPECT_FALSE(new_oauth_client("c", std::nullopt, "not a url", "https://a.example/t", std::nullopt));
}

}  // namespace
}  // namespace meterlo::oauth
