/*
 * Tests serve_asset against a small embedded asset set that a Fixture builds. Each file is
 * brotli-compressed when the Fixture is constructed and listed as an EmbeddedFile, some with their
 * own script hashes and some sharing bundle-wide ones. The tests check how request paths resolve
 * and fall back, that each served page gets a fresh nonce in both its body and its
 * content-security-policy, and that damaged contents or a missing index make serve_asset fail.
 */
#include "app/asset_protocol.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace meterlo::app {
namespace {

// Sizes the buffer at the encoder's worst case plus 64 bytes of slack. `size` goes in as the
// capacity and comes back as the written length, and the vector is then cut to that length.
// Quality 5 uses the default window.
std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Carries the placeholder nonce attribute that the nonce test expects serve_asset to replace in
// every served page.
const std::string kIndex =
    "<!doctype html><html><head><style nonce=\"__METERLO_CSP_NONCE__\">body{}</style>"
    "<script type=\"module\" src=\"/assets/index-abc.js\"></script></head><body><div id=\"root\"></div></body></html>";

struct Fixture {
  std::vector<unsigned char> index = brotli(kIndex);
  std::vector<unsigned char> script = brotli("console.log(1)");
  std::vector<unsigned char> style = brotli("body{color:red}");
  std::vector<unsigned char> icon = brotli("<svg/>");
  std::vector<unsigned char> about = brotli("<p>about</p>");
  // Four bytes that are not a brotli stream, so decoding /broken.png fails and serve_asset returns
  // an error for it.
  std::vector<unsigned char> broken{1, 2, 3, 4};
  // The bundle hash appears in every page's script-src; the about hashes are attached only to
  // /about/index.html and are added after the bundle hash there.
  const std::string_view bundle_hashes[1] = {"'sha256-BUNDLE'"};
  const std::string_view about_hashes[1] = {"'sha256-INLINE'"};
  // The entries name the vectors and arrays declared above them, which are initialised first
  // because members are built in declaration order.
  std::vector<EmbeddedFile> files{
      {"/index.html", index, {}},
      {"/assets/index-abc.js", script, {}},
      {"/assets/index-abc.css", style, {}},
      {"/meterlo.svg", icon, {}},
      {"/about/index.html", about, about_hashes},
      {"/broken.png", broken, {}},
  };
  // Declared last so that both files and bundle_hashes already exist when it is built.
  EmbeddedAssets assets{files, bundle_hashes};
};

// Empty, root and unknown routes, a missing asset and a truncated percent escape all fall back to
// /index.html. A trailing slash is dropped, %2E decodes to '.', and /about finds
// /about/index.html.
TEST(AssetProtocolTest, ResolvesPathsWithTheirFallbacks) {
  Fixture f;
  const struct {
    const char* request;
    const char* served;
    const char* mime;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/assets/index-abc.css/", "/assets/index-abc.css", "text/css"},
      {"/meterlo%2Esvg", "/meterlo.svg", "image/svg+xml"},
      {"/about", "/about/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/%E0%A4%A", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto response = serve_asset(f.assets, c.request);
    ASSERT_TRUE(response) << c.request;
    EXPECT_EQ(response->path, c.served) << c.request;
    EXPECT_EQ(response->mime, c.mime) << c.request;
  }
  // The body is the decompressed text, and a script response carries no policy at all.
  EXPECT_EQ(serve_asset(f.assets, "/assets/index-abc.js")->body, "console.log(1)");
  EXPECT_FALSE(serve_asset(f.assets, "/assets/index-abc.js")->content_security_policy);
}

TEST(AssetProtocolTest, EveryPageGetsItsOwnNonceInBodyAndPolicy) {
  Fixture f;
  auto first = serve_asset(f.assets, "/");
  auto second = serve_asset(f.assets, "/index.html");
  ASSERT_TRUE(first && second);
  // Captures the 24-character base64 nonce written into the style tag.
  const std::regex nonce_in_body("nonce=\"([A-Za-z0-9+/=]{24})\"");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_search(first->body, m1, nonce_in_body));
  ASSERT_TRUE(std::regex_search(second->body, m2, nonce_in_body));
  // Two requests for the same page must not share a nonce.
  EXPECT_NE(m1[1].str(), m2[1].str());
  EXPECT_EQ(first->body.find("__METERLO_CSP_NONCE__"), std::string::npos);
  // style-src carries this response's nonce; script-src carries only 'self' plus the bundle hash.
  EXPECT_EQ(*first->content_security_policy,
            "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline' 'nonce-" + m1[1].str() +
                "'; script-src 'self' 'sha256-BUNDLE'; connect-src 'self' ipc: http://ipc.localhost "
                "https://ipc.localhost");
  EXPECT_NE(second->content_security_policy->find("'nonce-" + m2[1].str() + "'"), std::string::npos);
  // A page with inline scripts has their hashes too; no 'unsafe-eval' anywhere.
  auto about = serve_asset(f.assets, "/about");
  EXPECT_NE(about->content_security_policy->find("script-src 'self' 'sha256-BUNDLE' 'sha256-INLINE';"),
            std::string::npos);
  EXPECT_EQ(about->content_security_policy->find("unsafe-eval"), std::string::npos);
}

TEST(AssetProtocolTest, FailsWithoutAnIndexOrOnDamagedContents) {
  Fixture f;
  EXPECT_FALSE(serve_asset(f.assets, "/broken.png"));
  // subspan(1, 1) keeps only the script entry, so no /index.html exists for an unknown path to
  // fall back to.
  EmbeddedAssets no_index{std::span<const EmbeddedFile>(f.files).subspan(1, 1), {}};
  auto missing = serve_asset(no_index, "/nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "index.html is not among the embedded files");
}

}  // namespace
}  // namespace meterlo::app
