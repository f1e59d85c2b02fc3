// Errors are values: a failed operation hands back the message text that the user will read
// (mostly Chinese), plus the system error number when a file or socket call is behind it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace norvu {

struct Error {
  std::string message;
  int sysErrno = 0;  // errno of the failed system call, 0 when none
};

// Success is an empty optional.
using Status = std::optional<Error>;

// Either a value or an Error, never both.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error err) : v_(std::move(err)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// "open <path>: <system text>", the form file errors take in user-facing messages.
Error sysError(const std::string& op, const std::string& path, int err);

}  // namespace norvu
