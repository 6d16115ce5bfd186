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
// exit 1. Operations the library does not offer yet: "not built yet" on
// stderr, exit 2 (so does a malformed command line, with a usage text).
// Scripts depend on this interface: keep it stable.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tessun/auth_credential.h"
#include "tessun/openai/usage.h"
#include "tessun/provider_kind.h"
#include "tessun/usage.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUnavailable = 2;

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

int failure(const std::string& text) {
  std::cerr << text << '\n';
  return kFailure;
}

int not_built() {
  std::cerr << "not built yet\n";
  return kUnavailable;
}

int print(const std::string& json) {
  std::cout << json << '\n';
  return 0;
}

std::optional<tessun::ProviderKind> parse_kind(const std::string& text) {
  return tessun::provider_kind_from_json_name(text);
}

// Reads the credential file; on failure prints why and returns nullopt.
std::optional<tessun::AuthCredential> load_credential(const std::string& path,
                                                      std::optional<tessun::ProviderKind> expected) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    failure("cannot read credential file: " + path);
    return std::nullopt;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto credential = tessun::parse_auth_credential(text);
  if (!credential) {
    failure("invalid credential file(path: " + path + ", error: " + credential.error().to_string() + ")");
    return std::nullopt;
  }
  if (expected && credential->provider != *expected) {
    failure("credential provider mismatch(expected: " + std::string(tessun::json_name(*expected)) +
            ", actual: " + std::string(tessun::json_name(credential->provider)) + ")");
    return std::nullopt;
  }
  return std::move(credential).value();
}

int run_usage(tessun::ProviderKind kind, const std::string& path) {
  if (kind != tessun::ProviderKind::openai) return not_built();
  auto credential = load_credential(path, kind);
  if (!credential) return kFailure;
  auto usage = tessun::openai::fetch_openai_usage(*credential);
  if (!usage) return failure(usage.error().to_string());
  return print(tessun::serialize_usage_data(*usage));
}

int run_consume(const std::string& path, const std::string& key, const std::string& credit_id) {
  auto credential = load_credential(path, tessun::ProviderKind::openai);
  if (!credential) return kFailure;
  auto result = tessun::openai::consume_openai_reset_credit(*credential, key, credit_id);
  if (!result) return failure(result.error().to_string());
  return print("{\"code\":" + tessun::json_string(result->code) +
               ",\"windows_reset\":" + std::to_string(result->windows_reset) + "}");
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error();
  const std::string& op = args[0];

  if (op == "providers" && args.size() == 1) {
    return print(tessun::serialize_provider_catalog(tessun::provider_catalog()));
  }
  if (op == "usage" && args.size() == 3) {
    const auto kind = parse_kind(args[1]);
    if (!kind) return usage_error();
    return run_usage(*kind, args[2]);
  }
  if (op == "consume" && args.size() == 4) return run_consume(args[1], args[2], args[3]);
  if (op == "stats" && args.size() == 2) return not_built();
  if ((op == "organizations" || op == "refresh") && args.size() == 3) {
    if (!parse_kind(args[1])) return usage_error();
    return not_built();
  }
  if (op == "signin" && (args.size() == 2 || (args.size() == 4 && args[2] == "--api-key"))) {
    if (!parse_kind(args[1])) return usage_error();
    return not_built();
  }
  return usage_error();
}
