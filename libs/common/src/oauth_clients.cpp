/*
 * Exposes OAuth client identifiers and one client secret as string views over values fixed at
 * build time in meterlo_build_config.h.
 */
#include "meterlo/oauth_clients.h"

#include "meterlo_build_config.h"

namespace meterlo::oauth_clients {

std::string_view anthropic_client_id() { return METERLO_ANTHROPIC_CLIENT_ID; }
std::string_view openai_client_id() { return METERLO_OPENAI_CLIENT_ID; }
std::string_view google_client_id() { return METERLO_GOOGLE_CLIENT_ID; }
std::string_view google_client_secret() { return METERLO_GOOGLE_CLIENT_SECRET; }

}  // namespace meterlo::oauth_clients
