/*
 * Carries either a value of T or an error of E, with the error side a std::string unless stated
 * otherwise. A function returns a plain value, which converts implicitly, or unexpected(e), whose
 * Unexpected wrapper converts into the error side. Callers test ok() or the bool conversion before
 * calling value() or error(); each accessor asserts the matching side. Expected<void, E> keeps
 * only a flag and the error, and Status names it for string errors.
 */
#pragma once
// A small value-or-error type. Failures in this code base are values, not exceptions.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tintwerk {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E = std::string>
class [[nodiscard]] Expected {
 public:
  // Constructing by index keeps the value in slot 0 even when T and E are the same type, as in
  // Expected<std::string>, where choosing by type would be ambiguous.
  Expected(const T& v) : v_(std::in_place_index<0>, v) {}
  Expected(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Enabled only when G converts to E; the error is then built as E from the moved message.
  template <class G, class = std::enable_if_t<std::is_convertible_v<G, E>>>
  Expected(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  // Called on an rvalue, this moves the value out instead of copying it.
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Expected<void>: success carries nothing.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  template <class G, class = std::enable_if_t<std::is_convertible_v<G, E>>>
  Expected(Unexpected<G> u) : err_(E(std::move(u.error))), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& { assert(failed_); return err_; }
  E&& error() && { assert(failed_); return std::move(err_); }

 private:
  // On success err_ stays default-constructed and failed_ false.
  E err_{};
  bool failed_ = false;
};

using Status = Expected<void, std::string>;

}  // namespace tintwerk
