// The query parameters of the redirect request.
#pragma once

#include <map>
#include <string>

namespace kestrow {

// Parameter name -> value, both valid UTF-8. Of repeated names the last wins.
using QueryMap = std::map<std::string, std::string>;

}  // namespace kestrow
