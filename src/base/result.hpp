// Result<T>: a value or an error text. Errors cross module boundaries as
// values; nothing in the core throws across them.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vez::base {

// The few failures a caller acts on differently; everything else is kOther.
// A send the system refused outright (a local firewall) is not worth a retry;
// a full socket buffer only has to wait.
enum class ErrorKind { kOther, kNotPermitted, kWouldBlock };

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;
};

inline Error makeError(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return Error{std::move(message), kind};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : data_(std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(data_); }
  const std::string& message() const { return error().message; }

  T valueOr(T fallback) const { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }
  const std::string& message() const { return error_.message; }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

inline Status okStatus() { return Status{}; }

}  // namespace vez::base
