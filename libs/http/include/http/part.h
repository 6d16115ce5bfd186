// One part of a multipart/form-data body.
#pragma once

#include <string>
#include <string_view>

namespace meterlo::http {

struct Part {
  std::string name;
  std::string content_type;  // empty: the part has no Content-Type
  std::string_view data;     // must outlive the send
  std::string filename = {};  // empty: the part names no file
};

}  // namespace meterlo::http
