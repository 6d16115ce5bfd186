/*
 * Implements the sign-in commands on top of the shared ProviderAuthService. Most of them first
 * look up the profile's provider kind in the settings with settings::read_provider_kind. A failure
 * is logged in full, and the page gets either a general message or, through keyring_fault_or or
 * keyring_fault, the keyring's own fault text. complete_provider_auth, remove_auth and
 * set_z_ai_api_key call forget_usage after the service call and before checking its result, so a
 * profile's cached usage is dropped even when the change fails. Only remove_auth checks the shape
 * of the profile id itself, and it does so before touching the keyring.
 */
#include "commands/auth_commands.h"

#include <glib.h>

#include <utility>

#include "auth/provider_auth_service.h"
#include "logger_setup/log.h"
#include "meterlo/json_text.h"
#include "settings/settings_store.h"
#include "tessun/provider_auth.h"

namespace meterlo::commands {
namespace {

using tessun::AuthorizationInput;
using tessun::ProviderKind;

// Letters and numbers of any script, "-" and "_".
bool is_profile_id_character(gunichar c) {
  // Accepts "-" and "_", and otherwise only the Unicode letter and number categories. For example,
  // "é" (a lowercase letter) and "٣" (a decimal number) pass, while a space or "." fails.
  if (c == '-' || c == '_') return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Walks the id one UTF-8 character at a time. g_utf8_get_char_validated returns (gunichar)-1 for
// an invalid sequence and (gunichar)-2 for an incomplete one, and either makes the id malformed.
// An empty id skips the loop and counts as well formed, so callers must check for emptiness
// separately. Example: "a-1" passes, but "a b" stops at the space.
bool is_well_formed_profile_id(const std::string& id) {
  const char* at = id.data();
  const char* end = id.data() + id.size();
  while (at < end) {
    const gunichar c = g_utf8_get_char_validated(at, static_cast<gssize>(end - at));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_profile_id_character(c)) return false;
    at = g_utf8_next_char(at);
  }
  return true;
}

CommandResult get_provider_auth_status(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());

  auth::ProviderAuthService& auth = *context.state.provider_auth;
  bool read_keyring = false;
  // read_keyring tells a settings lookup failure apart from a failure that came after the keyring
  // had been read. Only the latter may be a keyring fault.
  auto credential = [&]() -> meterlo::Result<std::optional<tessun::AuthCredential>, std::string> {
    auto kind = settings::read_provider_kind(*profile_id);
    if (!kind) return meterlo::fail(std::move(kind).error());
    read_keyring = true;
    auto valid = auth.get_valid_auth(*profile_id, *kind);
    if (!valid) return meterlo::fail(std::move(valid).error().text);
    return std::move(valid).value();
  }();
  if (!credential) {
    METERLO_LOG_ERROR("get_provider_auth_status", "Failed to load auth status(providerProfileId: {}, error: {})",
                      *profile_id, credential.error());
    // A credential that cannot be read while the keyring is locked or gone
    // may well be there: the page must not take it for "signed out".
    if (read_keyring) {
      // keyring_fault is consulted only when the keyring was actually read, so a settings error
      // always gets the general message.
      if (auto fault = auth.keyring_fault()) return meterlo::fail(std::string(auth::keyring_fault_text(*fault)));
    }
    return meterlo::fail(std::string("Failed to load authentication status."));
  }
  // A stored credential with an empty access value still counts as signed out. The answer is the
  // JSON text true or false.
  const bool signed_in = credential->has_value() && !(*credential)->access.empty();
  return std::string(signed_in ? "true" : "false");
}

CommandResult start_provider_auth(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());

  auto url = [&]() -> meterlo::Result<std::string, std::string> {
    auto kind = settings::read_provider_kind(*profile_id);
    if (!kind) return meterlo::fail(std::move(kind).error());
    return context.state.provider_auth->start_auth(*profile_id, *kind);
  }();
  if (!url) {
    METERLO_LOG_ERROR("start_provider_auth", "Failed to start auth(providerProfileId: {}, error: {})", *profile_id,
                      url.error());
    return meterlo::fail(std::string("Failed to start authentication."));
  }
  // The URL is answered as a JSON string literal, not as raw text.
  return meterlo::json::string_text(*url);
}

CommandResult complete_provider_auth(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());
  // This separates an absent code from a present empty one, and the two lead to different
  // authorization inputs below.
  auto code = args.optional_text("code");
  if (!code) return meterlo::fail(std::move(code).error());

  auto completed = [&]() -> meterlo::Result<void, std::string> {
    auto kind = settings::read_provider_kind(*profile_id);
    if (!kind) return meterlo::fail(std::move(kind).error());
    // A code, even an empty one, is a pasted code; none means the browser
    // comes back through the loopback listener.
    AuthorizationInput input = code->has_value() ? AuthorizationInput::authorization_code(std::move(**code))
                                                 : AuthorizationInput::loopback_redirect();
    auto credential = context.state.provider_auth->complete_auth(*profile_id, *kind, std::move(input));
    // A usage answer of the old sign-in is no longer the profile's.
    context.state.forget_usage(*profile_id);
    if (!credential) return meterlo::fail(std::move(credential).error());
    return {};
  }();
  if (!completed) {
    METERLO_LOG_ERROR("complete_provider_auth", "Failed to complete auth(providerProfileId: {}, error: {})",
                      *profile_id, completed.error());
    return meterlo::fail(auth::keyring_fault_or(completed.error(), "Failed to complete authentication."));
  }
  return null_answer();
}

CommandResult remove_auth(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());

  // This check is needed here because is_well_formed_profile_id accepts the empty string.
  if (profile_id->empty()) return meterlo::fail(std::string("provider_profile_id cannot be empty"));
  if (!is_well_formed_profile_id(*profile_id)) return meterlo::fail(std::string("Invalid provider_profile_id format"));

  // Pending sign-ins of the profile are left alone.
  auto removed = context.state.provider_auth->remove_auth(*profile_id);
  // As in complete_provider_auth, the usage is forgotten whether or not the removal succeeded.
  context.state.forget_usage(*profile_id);
  if (!removed) {
    METERLO_LOG_ERROR("remove_auth", "Failed to remove auth(providerProfileId: {}, error: {})", *profile_id,
                      removed.error());
    return meterlo::fail(auth::keyring_fault_or(removed.error(), "Failed to remove authentication."));
  }
  return null_answer();
}

CommandResult set_z_ai_api_key(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());
  auto api_key = args.text("apiKey");
  if (!api_key) return meterlo::fail(std::move(api_key).error());

  auto kind = settings::read_provider_kind(*profile_id);
  if (!kind) return meterlo::fail(std::move(kind).error());
  // Only profiles stored with the z_ai kind accept an API key. A mismatch logs both kinds' JSON
  // names and is refused before the sign-in service is called.
  if (*kind != ProviderKind::z_ai) {
    METERLO_LOG_ERROR("set_z_ai_api_key",
                      "Provider profile kind mismatch(providerProfileId: {}, expected: {}, actual: {})", *profile_id,
                      tessun::json_name(ProviderKind::z_ai), tessun::json_name(*kind));
    return meterlo::fail(std::string("Provider profile does not support Z.ai API key authentication."));
  }

  // The Z.ai sign-in checks the key with the provider before it is stored.
  auto credential = context.state.provider_auth->complete_auth(*profile_id, ProviderKind::z_ai,
                                                               AuthorizationInput::api_key(std::move(*api_key)));
  // Forgotten before the result is checked, as in complete_provider_auth.
  context.state.forget_usage(*profile_id);
  if (!credential) {
    METERLO_LOG_ERROR("set_z_ai_api_key", "Failed to save Z.ai API key(providerProfileId: {}, error: {})", *profile_id,
                      credential.error());
    return meterlo::fail(auth::keyring_fault_or(credential.error(), "Failed to save Z.ai API key."));
  }
  return null_answer();
}

// Answers true or false from the service's unlock result. On failure the detail is only logged,
// and the page gets a fixed message.
CommandResult unlock_keyring(CommandContext& context, const Args&) {
  auto opened = context.state.provider_auth->unlock_keyring();
  if (!opened) {
    METERLO_LOG_ERROR("unlock_keyring", "Failed to unlock keyring(error: {})", opened.error());
    return meterlo::fail(std::string("Failed to unlock the keyring."));
  }
  return std::string(*opened ? "true" : "false");
}

}  // namespace

// Each command runs as a task.
void register_auth_commands(Dispatcher& d) {
  d.add("get_provider_auth_status", RunMode::task, get_provider_auth_status);
  d.add("unlock_keyring", RunMode::task, unlock_keyring);
  d.add("start_provider_auth", RunMode::task, start_provider_auth);
  d.add("complete_provider_auth", RunMode::task, complete_provider_auth);
  d.add("remove_auth", RunMode::task, remove_auth);
  d.add("set_z_ai_api_key", RunMode::task, set_z_ai_api_key);
}

}  // namespace meterlo::commands
