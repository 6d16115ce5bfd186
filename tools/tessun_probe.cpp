// tessun-probe: runs one provider-library operation and prints its JSON.
//
//   tessun-probe providers
//   tessun-probe usage KIND CREDENTIAL_FILE
//   tessun-probe consume CREDENTIAL_FILE IDEMPOTENCY_KEY CREDIT_ID
//   tessun-probe stats CREDENTIAL_FILE
//   tessun-probe organizations KIND CREDENTIAL_FILE
//   tessun-probe refresh KIND CREDENTIAL_FILE
//   tessun-probe signin KIND [--api-key KEY]
//
// Success: JSON on stdout, exit 0. Failure: the error's text on stderr,
// exit 1. A malformed command line: a usage text on stderr, exit 2.
// `signin` prints "authorize: URL" as the first line on stderr once its
// loopback listener is bound; anthropic then reads the pasted code from one
// line of stdin; z_ai takes --api-key and prints no authorize line.
// Scripts depend on this interface: keep it stable.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tessun/auth_credential.h"
#include "tessun/facade.h"
#include "tessun/openai/statistics.h"
#include "tessun/openai/usage.h"
#include "tessun/provider_auth.h"
#include "tessun/provider_kind.h"
#include "tessun/usage.h"

namespace {

// Exit status for any operation that ran but failed; success returns 0 directly from print.
constexpr int kFailure = 1;
// Returned only for malformed command lines, including a signin whose --api-key presence does not
// match the provider kind.
constexpr int kUnavailable = 2;

// Printed to stderr verbatim by usage_error; the KIND list here is text only, and names are
// actually accepted or rejected by provider_kind_from_json_name.
constexpr const char* kUsage =
    "usage: tessun-probe providers\n"
    "       tessun-probe usage KIND CREDENTIAL_FILE\n"
    "       tessun-probe consume CREDENTIAL_FILE IDEMPOTENCY_KEY CREDIT_ID\n"
    "       tessun-probe stats CREDENTIAL_FILE\n"
    "       tessun-probe organizations KIND CREDENTIAL_FILE\n"
    "       tessun-probe refresh KIND CREDENTIAL_FILE\n"
    "       tessun-probe signin KIND [--api-key KEY]\n"
    "KIND: openai, anthropic, google, z_ai\n";

int usage_error() {
  std::fputs(kUsage, stderr);
  return kUnavailable;
}

// Always returns kFailure, so callers can write `return failure(...)` and get exit 1 in one step.
int failure(const std::string& text) {
  std::cerr << text << '\n';
  return kFailure;
}

int print(const std::string& json) {
  std::cout << json << '\n';
  return 0;
}

// An unrecognised name yields nullopt, which main turns into a usage error (exit 2) rather than a
// runtime failure.
std::optional<tessun::ProviderKind> parse_kind(const std::string& text) {
  return tessun::provider_kind_from_json_name(text);
}

// Reads the credential file; on failure prints why and returns nullopt.
std::optional<tessun::AuthCredential> load_credential(const std::string& path,
                                                      std::optional<tessun::ProviderKind> expected) {
  // Binary mode keeps the file's bytes unchanged so the parser sees exactly what is on disk.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The message is printed here but failure's return code is discarded; each caller maps the
    // nullopt to kFailure itself.
    failure("cannot read credential file: " + path);
    return std::nullopt;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto credential = tessun::parse_auth_credential(text);
  if (!credential) {
    failure("invalid credential file(path: " + path + ", error: " + credential.error().to_string() + ")");
    return std::nullopt;
  }
  // A nullopt expected kind skips the provider check, which run_stats relies on to accept a
  // credential of any provider.
  if (expected && credential->provider != *expected) {
    failure("credential provider mismatch(expected: " + std::string(tessun::json_name(*expected)) +
            ", actual: " + std::string(tessun::json_name(credential->provider)) + ")");
    return std::nullopt;
  }
  return std::move(credential).value();
}

int run_usage(tessun::ProviderKind kind, const std::string& path) {
  auto credential = load_credential(path, kind);
  if (!credential) return kFailure;
  auto usage = tessun::fetch_usage(kind, *credential);
  if (!usage) return failure(usage.error().to_string());
  return print(tessun::serialize_usage_data(*usage));
}

int run_organizations(tessun::ProviderKind kind, const std::string& path) {
  // The kind is checked before the credential file is opened, so a non-anthropic kind exits 1 even
  // if the path does not exist.
  if (kind != tessun::ProviderKind::anthropic) return failure("only anthropic profiles have organizations");
  auto credential = load_credential(path, kind);
  if (!credential) return kFailure;
  auto organizations = tessun::fetch_organizations(*credential);
  if (!organizations) return failure(organizations.error().to_string());
  return print(tessun::serialize_organizations(*organizations));
}

int run_stats(const std::string& path) {
  auto credential = load_credential(path, std::nullopt);
  if (!credential) return kFailure;
  auto statistics = tessun::openai::fetch_provider_statistics(*credential);
  if (!statistics) return failure(statistics.error().to_string());
  return print(tessun::openai::serialize_provider_statistics(*statistics));
}

int run_refresh(tessun::ProviderKind kind, const std::string& path) {
  auto credential = load_credential(path, kind);
  if (!credential) return kFailure;
  // The refreshed credential goes to stdout only; the credential file is not rewritten, so a
  // caller must save the output itself.
  auto refreshed = tessun::provider_auth_for_kind(kind)->refresh(*credential);
  if (!refreshed) return failure(refreshed.error().to_string());
  return print(tessun::serialize_auth_credential(*refreshed));
}

int run_signin(tessun::ProviderKind kind, const std::optional<std::string>& api_key) {
  auto auth = tessun::provider_auth_for_kind(kind);
  tessun::AuthorizationInput input;
  // z_ai never calls start(), so it prints no authorize line and goes straight to complete() with
  // the key.
  if (kind == tessun::ProviderKind::z_ai) {
    if (!api_key) return usage_error();
    input = tessun::AuthorizationInput::api_key(*api_key);
  } else {
    // For every other kind an --api-key is a usage error, e.g. `signin openai --api-key K` exits
    // 2.
    if (api_key) return usage_error();
    auto started = auth->start();
    if (!started) return failure(started.error().to_string());
    // The listener (if any) is bound by now, so a script may visit the URL.
    std::cerr << "authorize: " << started->value_or("") << std::endl;
    if (kind == tessun::ProviderKind::anthropic) {
      std::string pasted;
      // Exactly one line is read; end of input before any line exits 1, and anything after that
      // line is left unread.
      if (!std::getline(std::cin, pasted)) return failure("no pasted code on standard input");
      input = tessun::AuthorizationInput::authorization_code(pasted);
    } else {
      input = tessun::AuthorizationInput::loopback_redirect();
    }
  }
  // For the non-z_ai kinds this runs only after start() succeeded on the same auth object.
  auto credential = auth->complete(std::move(input));
  if (!credential) return failure(credential.error().to_string());
  return print(tessun::serialize_auth_credential(*credential));
}

int run_consume(const std::string& path, const std::string& key, const std::string& credit_id) {
  auto credential = load_credential(path, tessun::ProviderKind::openai);
  if (!credential) return kFailure;
  auto result = tessun::openai::consume_openai_reset_credit(*credential, key, credit_id);
  if (!result) return failure(result.error().to_string());
  // The reply JSON is assembled here by hand rather than by a library serializer, with the code
  // field passed through json_string.
  return print("{\"code\":" + tessun::json_string(result->code) +
               ",\"windows_reset\":" + std::to_string(result->windows_reset) + "}");
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is dropped, so args[0] is the operation name.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error();
  const std::string& op = args[0];

  // Argument counts must match exactly: `usage openai file extra` has four args, matches no
  // branch, and falls through to usage_error.
  if (op == "providers" && args.size() == 1) {
    return print(tessun::serialize_provider_catalog(tessun::provider_catalog()));
  }
  if (op == "usage" && args.size() == 3) {
    const auto kind = parse_kind(args[1]);
    if (!kind) return usage_error();
    return run_usage(*kind, args[2]);
  }
  if (op == "consume" && args.size() == 4) return run_consume(args[1], args[2], args[3]);
  if (op == "stats" && args.size() == 2) return run_stats(args[1]);
  if ((op == "organizations" || op == "refresh") && args.size() == 3) {
    const auto kind = parse_kind(args[1]);
    if (!kind) return usage_error();
    return op == "organizations" ? run_organizations(*kind, args[2]) : run_refresh(*kind, args[2]);
  }
  // Accepts `signin KIND` or `signin KIND --api-key KEY`; three args, or a different third word,
  // reach usage_error. Whether the key is allowed for KIND is checked in run_signin.
  if (op == "signin" && (args.size() == 2 || (args.size() == 4 && args[2] == "--api-key"))) {
    const auto kind = parse_kind(args[1]);
    if (!kind) return usage_error();
    return run_signin(*kind, args.size() == 4 ? std::optional<std::string>(args[3]) : std::nullopt);
  }
  return usage_error();
}
