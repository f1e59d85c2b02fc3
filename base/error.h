// Errors are values: a failed operation hands back the message text that the user will read
// (Chinese), the kind of failure it is, and the system error number when a file or socket call is
// behind it. The kind is what a handler needs to choose a reply's status, so that no caller has to
// read the text or the errno for that. Result<T> carries a value or an Error; Status
// (Result<void>) an Error or nothing.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace norvu {

// What went wrong, as far as the one who asked has to act on it; the message says the rest.
enum class ErrorKind {
  Failed,       // the operation could not be done, for none of the reasons below
  BadInput,     // the request, or a value in it, is not acceptable as it stands
  NotFound,     // what was asked for is not there
  Busy,         // it cannot be done now, while something else runs
  IO,           // a file could not be opened, read or written
  Unreachable,  // the other system gave no answer
  Refused,      // the other system turned the credentials down
};

struct Error {
  std::string message;
  int sysErrno = 0;  // errno of the failed system call, 0 when none
  ErrorKind kind = ErrorKind::Failed;
};

// Either a value or an Error, never both: the one way a fallible call hands back its outcome.
// Test with ok() (or the explicit bool conversion of a Result with a value).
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
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// A Result without a value: success, or an Error. It deliberately has no conversion to bool, so
// that no caller mistakes "an error is there" for "it worked".
template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error err) : err_(std::move(err)) {}
  bool ok() const { return !err_.has_value(); }
  const Error& error() const { return *err_; }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

// "open <path>: <system text>", the form file errors take in user-facing messages; kind IO.
Error sysError(const std::string& op, const std::string& path, int err);

}  // namespace norvu
