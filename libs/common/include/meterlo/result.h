// A small value-or-error type. Expected failures travel as values; exceptions
// are kept for programmer errors.
#pragma once

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace meterlo {

// Carries an error through fail() so that the converting constructor below can tell it from a
// value; a Result whose T and E are the same type still puts a Failure in the error slot and a
// bare value in the value slot.
template <class E>
struct Failure {
  E error;
};

// Wraps an error so that it converts into any Result<T, E>.
template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& value) : v_(std::in_place_index<0>, value) {}
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Excluded for Result itself and for T, so copies, moves and the two overloads above win; any
  // other type T can be built from becomes the value, e.g. a string literal returned from a
  // function answering Result<std::string, E>.
  template <class U, std::enable_if_t<!std::is_same_v<std::decay_t<U>, Result> &&
                                          !std::is_same_v<std::decay_t<U>, T> &&
                                          std::is_constructible_v<T, U&&>,
                                      int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F>
  Result(Failure<F> failure) : v_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // The comma operator runs the index check first, so reading the wrong alternative aborts instead
  // of throwing std::bad_variant_access.
  T& value() & { return check_value(), std::get<0>(v_); }
  const T& value() const& { return check_value(), std::get<0>(v_); }
  // The rvalue overloads move out, as in std::move(parsed).error() in read_strict.
  T&& value() && { return check_value(), std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return check_error(), std::get<1>(v_); }
  const E& error() const& { return check_error(), std::get<1>(v_); }
  E&& error() && { return check_error(), std::get<1>(std::move(v_)); }

 private:
  void check_value() const {
    if (v_.index() != 0) std::abort();  // reading a value that is an error is a bug
  }
  void check_error() const {
    if (v_.index() != 1) std::abort();
  }

  // Index 0 is the value and index 1 the error; has_value and both checks rely on that order.
  std::variant<T, E> v_;
};

// For operations with no value only the error is stored; a default-constructed Result (return {})
// is success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class F>
  Result(Failure<F> failure) : error_(std::move(failure.error)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // Returns nothing; calling it only asserts success, aborting when an error is held.
  void value() const {
    if (error_) std::abort();
  }

  E& error() & { return *checked(); }
  const E& error() const& { return *checked(); }
  E&& error() && { return std::move(*checked()); }

 private:
  std::optional<E>& checked() {
    if (!error_) std::abort();
    return error_;
  }
  const std::optional<E>& checked() const {
    if (!error_) std::abort();
    return error_;
  }

  // Empty means success.
  std::optional<E> error_;
};

}  // namespace meterlo
