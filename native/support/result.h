#pragma once
// A value or the reason there is none. Nothing throws across the bridge or the
// GTK loop, so every fallible step returns one of these. The reason is a
// one-line text unless a library names its failures (the URL parser does).
#include <string>
#include <utility>
#include <variant>

namespace murk {

// Wraps a reason so that a Result<std::string> can tell it from a value.
template <typename E> struct Error { E reason; };
template <typename E> Error(E) -> Error<E>; // for compilers without aggregate deduction
using Failure = Error<std::string>;

template <typename T, typename E = std::string> class [[nodiscard]] Result {
public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error<E> failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T &value() & { return std::get<0>(state_); }
  const T &value() const & { return std::get<0>(state_); }
  T &&value() && { return std::get<0>(std::move(state_)); }
  const E &error() const { return std::get<1>(state_).reason; }

  T &operator*() & { return value(); }
  const T &operator*() const & { return value(); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }

private:
  std::variant<T, Error<E>> state_;
};

// For steps that give nothing on success.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

} // namespace murk
