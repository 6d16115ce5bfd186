// application/x-www-form-urlencoded text: form bodies and query strings.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meterlo::http {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// One name or value: letters, digits and "*-._" stay, a space becomes "+",
// every other byte "%XX".
std::string form_urlencode(std::string_view text);

// "name=value&..." of the fields in order.
std::string form_encode(const FormFields& fields);

}  // namespace meterlo::http
