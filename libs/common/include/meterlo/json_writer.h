// Writing compact JSON records by hand, keys in the order the record
// declares them (nlohmann's objects sort keys and format numbers their own
// way).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meterlo/json_text.h"

namespace meterlo::json {

// Writes "{", then each member as it is added, then "}" when destroyed.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Writes the key and ":"; the caller appends the value to the result.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += string_text(name);
    out_ += ':';
    return out_;
  }
  void text(std::string_view name, std::string_view value) { key(name) += string_text(value); }
  void optional_text(std::string_view name, const std::optional<std::string>& value) {
    key(name) += value ? string_text(*value) : "null";
  }
  void number(std::string_view name, double value) { key(name) += number_text(value); }
  void optional_number(std::string_view name, const std::optional<double>& value) {
    key(name) += value ? number_text(*value) : "null";
  }
  void count(std::string_view name, std::uint64_t value) { key(name) += std::to_string(value); }
  void optional_count(std::string_view name, const std::optional<std::uint64_t>& value) {
    key(name) += value ? std::to_string(*value) : "null";
  }
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Writes a JSON array, each element by `write(out, element)`.
template <class T, class F>
void write_array(std::string& out, const std::vector<T>& items, F&& write) {
  out += '[';
  bool first = true;
  for (const T& item : items) {
    if (!first) out += ',';
    first = false;
    write(out, item);
  }
  out += ']';
}

}  // namespace meterlo::json
