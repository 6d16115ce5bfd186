// Reading Settings and ProviderProfile from an already parsed value. The
// parser has merged members with equal names and sorts them by their bytes,
// so a duplicate here can only be a key together with its alias.
#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "settings/settings_reading.h"

namespace meterlo::settings {
namespace {

using nlohmann::json;

// Builds the "found" part of an error message. Strings, numbers and booleans report their actual
// value through the detail helpers, and the other kinds report a fixed noun. A discarded value is
// described like null, and so is any kind that falls past the switch.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return detail::found_string(value.get_ref<const std::string&>());
    case json::value_t::number_unsigned:
      return detail::found_unsigned(value.get<std::uint64_t>());
    case json::value_t::number_integer:
      return detail::found_signed(value.get<std::int64_t>());
    case json::value_t::number_float:
      return detail::found_float(value.get<double>());
    case json::value_t::boolean:
      return detail::found_bool(value.get<bool>());
    case json::value_t::null:
    case json::value_t::discarded:
      return "null";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
  }
  return "null";
}

// A source over a parsed value; see settings_reading.h.
class ValueIn {
 public:
  // The reader walks the tree by pointing current_ at a child and restoring it afterwards. The
  // json passed in must outlive this object.
  explicit ValueIn(const json& value) : current_(&value) {}

  const std::string& error() const { return error_; }
  // Only the first message is kept. Nested reads that fail one after another while unwinding
  // therefore report the innermost cause, not the outermost.
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  bool read_bool(bool& out) {
    if (!current_->is_boolean()) return type_error(detail::kWantBool);
    out = current_->get<bool>();
    return true;
  }

  bool read_string(std::string& out) {
    if (!current_->is_string()) return type_error(detail::kWantString);
    out = current_->get_ref<const std::string&>();
    return true;
  }

  // nlohmann keeps non-negative numbers unsigned, but a value built in code
  // from an int is signed: any non-negative integer is fine.
  bool read_u64(std::uint64_t& out) {
    if (current_->is_number_unsigned()) {
      out = current_->get<std::uint64_t>();
      return true;
    }
    if (current_->is_number_integer()) {
      const auto value = current_->get<std::int64_t>();
      // A negative integer such as -1 gets an invalid-value message rather than an invalid-type
      // one, because it is a number, just out of range.
      if (value < 0) {
        fail(detail::invalid_value(detail::found_signed(value), detail::kWantU64));
        return false;
      }
      out = static_cast<std::uint64_t>(value);
      return true;
    }
    return type_error(detail::kWantU64);
  }

  bool read_f64(double& out) {
    // is_number accepts every numeric kind, so an integer 3 is read as 3.0.
    if (!current_->is_number()) return type_error(detail::kWantF64);
    out = current_->get<double>();
    return true;
  }

  // This never fails; the caller decides what null means.
  bool read_null(bool& is_null) {
    is_null = current_->is_null();
    return true;
  }

  template <class Element>
  bool read_seq(Element&& element) {
    if (!current_->is_array()) return type_error(detail::kWantSequence);
    // current_ is restored after every element, including the one that fails. After the call, the
    // caller's source still points at the array.
    const json* const container = current_;
    for (const json& item : *container) {
      current_ = &item;
      const bool ok = element(*this);
      current_ = container;
      if (!ok) return false;
    }
    return true;
  }

  template <class Member>
  bool read_map(Member&& member) {
    if (!current_->is_object()) return type_error(detail::kWantMap);
    const json* const container = current_;
    // Members arrive in the parser's order, so the callback sees keys sorted by their bytes.
    for (auto it = container->begin(); it != container->end(); ++it) {
      current_ = &it.value();
      const bool ok = member(it.key(), *this);
      current_ = container;
      if (!ok) return false;
    }
    return true;
  }

  // A text naming a variant, or the map form {"variant": null}.
  bool read_variant(std::span<const std::string_view> names, std::size_t& index) {
    const json* variant_value = nullptr;
    std::string_view text;
    if (current_->is_string()) {
      text = current_->get_ref<const std::string&>();
    } else if (current_->is_object()) {
      // Both {} and a map with two keys are rejected as an invalid "map" value.
      if (current_->size() != 1) {
        fail(detail::invalid_value("map", detail::kWantSingleKeyMap));
        return false;
      }
      const auto it = current_->begin();
      text = it.key();
      variant_value = &it.value();
    } else {
      return type_error(detail::kWantEnum);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) {
        // The name is matched before the payload is checked. {"a": null} selects "a", and {"a": 1}
        // fails with found 1 where a unit is wanted. An unknown name fails as an unknown variant
        // whatever its payload.
        if (variant_value != nullptr && !variant_value->is_null()) {
          fail(detail::invalid_type(describe(*variant_value), detail::kWantUnit));
          return false;
        }
        index = i;
        return true;
      }
    }
    fail(detail::unknown_variant(text, names));
    return false;
  }

  template <class Classify, class ReadField>
  bool read_members(std::string_view wanted, Classify&& classify, ReadField&& read_field) {
    if (!current_->is_object()) return type_error(wanted);
    const json* const container = current_;
    for (auto it = container->begin(); it != container->end(); ++it) {
      // classify returns a field index, or one of the kSkip or kFailed sentinels. On kFailed this
      // returns false at once without calling fail itself.
      const int field = classify(it.key());
      if (field == detail::kSkip) continue;
      if (field == detail::kFailed) return false;
      current_ = &it.value();
      const bool ok = read_field(field, *this);
      current_ = container;
      if (!ok) return false;
    }
    return true;
  }

 private:
  // The message describes current_, so this must run before current_ is moved.
  bool type_error(std::string_view wanted) {
    fail(detail::invalid_type(describe(*current_), wanted));
    return false;
  }

  const json* current_;
  std::string error_;
};

template <class T, class Read>
Result<T, std::string> read_value(const json& value, Read&& read) {
  // The reader fills a default-constructed T. On failure, the partly filled value is dropped and
  // only the recorded message is returned.
  ValueIn in(value);
  T out{};
  if (!read(in, out)) return fail(in.error());
  return out;
}

}  // namespace

Result<Settings, std::string> Settings::from_value(const nlohmann::json& value) {
  return read_value<Settings>(value, [](ValueIn& in, Settings& out) { return detail::read_settings(in, out); });
}

Result<ProviderProfile, std::string> ProviderProfile::from_value(const nlohmann::json& value) {
  return read_value<ProviderProfile>(value,
                                     [](ValueIn& in, ProviderProfile& out) { return detail::read_profile(in, out); });
}

Result<tessun::ProviderKind, std::string> provider_kind_from_value(const nlohmann::json& value) {
  return read_value<tessun::ProviderKind>(value, [](ValueIn& in, tessun::ProviderKind& out) {
    return detail::read_enum(in, detail::provider_kinds(), out);
  });
}

// A command-line argument is treated as a parsed value, so it follows the same rules as
// provider_kind_from_value.
Result<tessun::ProviderKind, std::string> parse_provider_kind_arg(const nlohmann::json& argument) {
  return provider_kind_from_value(argument);
}

}  // namespace meterlo::settings
