// The OAuth clients registered for the product, fixed at build time. The
// secret is only ever sent to the token endpoint: never log or show it.
#pragma once

#include <string_view>

namespace meterlo::oauth_clients {

std::string_view anthropic_client_id();
std::string_view openai_client_id();
std::string_view google_client_id();
std::string_view google_client_secret();

}  // namespace meterlo::oauth_clients
