// Error values for the engine: every failure inside the XML, XPath and XSLT modules is
// returned as an Error carrying a W3C error code (e.g. "FORG0001", "XPTY0004",
// "XTDE0640") and a message. Nothing throws across a module boundary.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace common {

// Where an error arose: the module (file or URI) and a 1-based line and column; 0 when
// unknown. An error picks up the innermost location known on its way out (see locate).
struct SourceLocation {
  std::string module;
  uint32_t line = 0;
  uint32_t column = 0;
  bool known() const { return line != 0 || !module.empty(); }
};

struct Error {
  std::string code;     // W3C code such as "XPST0003"; our own failures use "EICK0001"...
  std::string message;  // human-readable, for diagnostics
  SourceLocation location;
};

// Gives an error a location unless a nearer one was recorded already.
inline Error locate(Error error, const SourceLocation& where) {
  if (!error.location.known()) error.location = where;
  return error;
}

inline Error make_error(std::string code, std::string message) {
  return Error{std::move(code), std::move(message), {}};
}

// An Error kept on the heap, so that a successful Result or Status carries one pointer
// instead of three strings: the success path neither builds nor destroys them. Empty
// (no error) only when default-constructed.
class ErrorBox {
 public:
  ErrorBox() = default;
  explicit ErrorBox(Error error) : error_(std::make_unique<Error>(std::move(error))) {}
  ErrorBox(const ErrorBox& other) : error_(other.error_ ? std::make_unique<Error>(*other.error_) : nullptr) {}
  ErrorBox(ErrorBox&&) noexcept = default;
  ErrorBox& operator=(const ErrorBox& other) {
    if (this != &other) error_ = other.error_ ? std::make_unique<Error>(*other.error_) : nullptr;
    return *this;
  }
  ErrorBox& operator=(ErrorBox&&) noexcept = default;
  bool empty() const { return !error_; }
  Error& get() { return *error_; }
  const Error& get() const { return *error_; }

 private:
  std::unique_ptr<Error> error_;
};

// Result<T>: either a value or an Error. Cheap to move; test with ok() / operator bool.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}            // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const& { assert(!ok()); return std::get<1>(v_).get(); }
  Error&& error() && { assert(!ok()); return std::move(std::get<1>(v_).get()); }

 private:
  std::variant<T, ErrorBox> v_;
};

// Status: success or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT
  static Status success() { return Status(); }
  bool ok() const { return error_.empty(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(!ok()); return error_.get(); }
  Error&& error() && { assert(!ok()); return std::move(error_.get()); }

 private:
  ErrorBox error_;  // empty on success
};

}  // namespace common

// Propagation helpers: TRY(expr) returns the error of a failed Status/Result from the
// enclosing function; TRY_ASSIGN(lhs, expr) binds the value of a successful Result.
#define EICK_CONCAT_INNER(a, b) a##b
#define EICK_CONCAT(a, b) EICK_CONCAT_INNER(a, b)
#define TRY(expr)                                        \
  do {                                                   \
    auto&& eick_try_ = (expr);                           \
    if (!eick_try_.ok()) return std::move(eick_try_).error(); \
  } while (0)
#define TRY_ASSIGN(lhs, expr) TRY_ASSIGN_IMPL(EICK_CONCAT(eick_tmp_, __LINE__), lhs, expr)
#define TRY_ASSIGN_IMPL(tmp, lhs, expr)            \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return std::move(tmp).error();    \
  lhs = std::move(tmp).value()
