/*
 * Reads and writes the stored credential as JSON. serialize_auth_credential writes an object with
 * members in a fixed order and leaves out accountId when there is none; read_auth_credential takes
 * that object or, if allowed, a six-element array in the same order, reporting problems through
 * the Node rather than throwing.
 */
#include "tessun/auth_credential.h"

#include <cstdlib>

namespace tessun {
namespace {

using meterlo::json::JsonError;
using meterlo::json::Node;

// On any failure openai is returned only as a placeholder; the error recorded on the node is what
// counts.
ProviderKind read_kind(const Node& node) {
  const std::string name = node.as_string();
  if (!node.ok()) return ProviderKind::openai;
  if (auto kind = provider_kind_from_json_name(name)) return *kind;
  node.fail(JsonError::Kind::Type,
            "unknown variant `" + name + "`, expected one of `openai`, `anthropic`, `google`, `z_ai`");
  return ProviderKind::openai;
}

AuthCredentialType read_type(const Node& node) {
  const std::string name = node.as_string();
  if (!node.ok()) return AuthCredentialType::oauth;
  if (name == "oauth") return AuthCredentialType::oauth;
  if (name == "api_key") return AuthCredentialType::api_key;
  node.fail(JsonError::Kind::Type, "unknown variant `" + name + "`, expected `oauth` or `api_key`");
  return AuthCredentialType::oauth;
}

// Dumping a JSON string gives its quoted, escaped text: a"b becomes "a\"b".
std::string escape(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

std::optional<std::string> account_email(ProviderKind kind, std::string_view account_id) {
  // Only a Google account id containing "@" is taken as an email; every other kind or id gives
  // nullopt.
  if (kind != ProviderKind::google || account_id.find('@') == std::string_view::npos) return std::nullopt;
  return std::string(account_id);
}

std::string_view json_name(AuthCredentialType type) {
  switch (type) {
    case AuthCredentialType::oauth: return "oauth";
    case AuthCredentialType::api_key: return "api_key";
  }
  // Reached only by a value outside the two named cases.
  std::abort();
}

std::string serialize_auth_credential(const AuthCredential& c) {
  std::string out = "{\"provider\":\"";
  out += json_name(c.provider);
  out += "\",\"type\":\"";
  out += json_name(c.type);
  out += "\",\"access\":" + escape(c.access);
  out += ",\"refresh\":" + escape(c.refresh);
  out += ",\"expires\":" + std::to_string(c.expires);
  // A missing account id leaves the member out, which the reader takes back as none.
  if (c.account_id) out += ",\"accountId\":" + escape(*c.account_id);
  out += '}';
  return out;
}

AuthCredential read_auth_credential(const Node& node, bool allow_array_form) {
  AuthCredential c;
  if (allow_array_form && node.raw() != nullptr && node.raw()->is_array()) {
    const auto& array = *node.raw();
    // Any other length fails with no element read.
    if (array.size() != 6) {
      node.fail(JsonError::Kind::Invalid,
                "invalid length " + std::to_string(array.size()) + ", expected an array of 6 elements");
      return c;
    }
    // Each element gets the parent's path plus "[i]", so an error names the element.
    auto at = [&](std::size_t i) { return Node(&array[i], node.path() + "[" + std::to_string(i) + "]", node.sink()); };
    c.provider = read_kind(at(0));
    c.type = read_type(at(1));
    c.access = at(2).as_string();
    c.refresh = at(3).as_string();
    c.expires = at(4).as_i64();
    c.account_id = at(5).as_optional_string();
    return c;
  }
  if (!node.expect_object()) return c;
  c.provider = read_kind(node.required("provider"));
  c.type = read_type(node.required("type"));
  c.access = node.required("access").as_string();
  c.refresh = node.required("refresh").as_string();
  c.expires = node.required("expires").as_i64();
  c.account_id = node.member("accountId").as_optional_string();
  return c;
}

meterlo::Result<AuthCredential, JsonError> parse_auth_credential(std::string_view text, bool allow_array_form) {
  return meterlo::json::read_strict<AuthCredential>(
      text, [&](const Node& root) { return read_auth_credential(root, allow_array_form); });
}

}  // namespace tessun
