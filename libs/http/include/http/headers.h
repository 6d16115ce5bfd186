// HTTP header fields as requests and answers carry them, and the checks
// made on a request's fields before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meterlo::http {

// Name and value pairs in order; names compare case-insensitively.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first field named `name` (any case).
std::optional<std::string> find_header(const Headers& headers, std::string_view name);
bool has_header(const Headers& headers, std::string_view name);

// A name is an HTTP token; a value has no control character but tab, so no
// line break can smuggle in another field.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

}  // namespace meterlo::http
