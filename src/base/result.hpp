// Result<T, E>: a value or an error, in the shape of C++23 std::expected (g++ 12 lacks it).
//
// Errors are values in this code base: functions that can fail return Result, and callers
// propagate with TRY, which keeps the happy path reading straight down:
//
//   Result<Config, ConfigError> load(const Path& p) {
//     std::string text = TRY(read_file_bounded(p, kLimit));
//     return parse_config(text);
//   }
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillbox {

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }
  const E& error() const& { return error_; }

 private:
  E error_;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result()
    requires std::is_default_constructible_v<T>
      : state_(std::in_place_index<0>) {}
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_same_v<std::decay_t<U>, T>)
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Unexpected<G> error)  // NOLINT: implicit
      : state_(std::in_place_index<1>, E(std::move(error).error())) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return checked_error(); }
  E&& error() && { return std::move(checked_error()); }
  const E& error() const& { return const_cast<Result*>(this)->checked_error(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(state_) : T(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return has_value() ? std::move(std::get<0>(state_)) : T(std::forward<U>(fallback));
  }

 private:
  T& checked_value() {
    assert(has_value() && "value() on an error Result");
    return std::get<0>(state_);
  }
  E& checked_error() {
    assert(!has_value() && "error() on a value Result");
    return std::get<1>(state_);
  }

  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // Written out, not defaulted: `return {};` then only marks the error absent, where a defaulted
  // constructor would have the object zeroed first, every error's bytes included.
  Result() : error_(std::nullopt) {}
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Unexpected<G> error) : error_(E(std::move(error).error())) {}  // NOLINT

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value() && "value() on an error Result"); }

  E& error() & { return checked_error(); }
  E&& error() && { return std::move(checked_error()); }
  const E& error() const& { return const_cast<Result*>(this)->checked_error(); }

 private:
  E& checked_error() {
    assert(error_.has_value() && "error() on a value Result");
    return *error_;
  }

  std::optional<E> error_;
};

}  // namespace quillbox

// TRY(expr): evaluates a Result; on error returns the error from the enclosing function,
// otherwise yields the value. A GNU statement expression, accepted by g++ and clang.
#define TRY(expr)                                                           \
  __extension__({                                                           \
    auto&& quillbox_try_result_ = (expr);                                   \
    if (!quillbox_try_result_.has_value())                                  \
      return ::quillbox::unexpected(std::move(quillbox_try_result_).error()); \
    std::move(quillbox_try_result_).value();                                \
  })

// TRY_MAP(expr, fn): as TRY, but converts the error with fn(error) first.
#define TRY_MAP(expr, fn)                                                       \
  __extension__({                                                               \
    auto&& quillbox_try_result_ = (expr);                                       \
    if (!quillbox_try_result_.has_value())                                      \
      return ::quillbox::unexpected((fn)(std::move(quillbox_try_result_).error())); \
    std::move(quillbox_try_result_).value();                                    \
  })
