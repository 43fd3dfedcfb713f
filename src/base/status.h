#pragma once
// Errors as values, for every library of the game and its backend: every operation answers a Status, or a
// Result<T> that holds either a value or a failed Status. Nothing throws across these interfaces.
//
// A status message is safe to log: it never carries a custom identifier, a session ticket, a database
// password or text the player typed.
#include <optional>
#include <string>
#include <utility>

namespace hv {

enum class StatusCode {
  kOk,
  kInvalidArgument,  // the request itself is malformed (bad name, bad key, out-of-range count, a
                     // press of a hidden button)
  kNotFound,         // no such account (login without creation), object or operation
  kNameTaken,        // another account holds this display name
  kUnauthorized,     // unknown or expired session ticket
  kRateLimited,      // asked too often; worth asking again later
  kCorruption,       // the database file is damaged or is not a database
  kInternal,         // the storage failed; the request may be retried
};

// The code's name as used in reports, e.g. "NameTaken".
const char* StatusCodeName(StatusCode code);

class Status {
 public:
  // An ok status.
  Status() = default;

  static Status Ok() { return Status(); }
  static Status InvalidArgument(std::string message) {
    return {StatusCode::kInvalidArgument, std::move(message)};
  }
  static Status NotFound(std::string message) { return {StatusCode::kNotFound, std::move(message)}; }
  static Status NameTaken(std::string message) { return {StatusCode::kNameTaken, std::move(message)}; }
  static Status Unauthorized(std::string message) { return {StatusCode::kUnauthorized, std::move(message)}; }
  static Status RateLimited(std::string message) { return {StatusCode::kRateLimited, std::move(message)}; }
  static Status Corruption(std::string message) { return {StatusCode::kCorruption, std::move(message)}; }
  static Status Internal(std::string message) { return {StatusCode::kInternal, std::move(message)}; }

  bool ok() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // "OK", or the code's name and the message, e.g. "NameTaken: display name is taken".
  std::string ToString() const;

  friend bool operator==(const Status& a, const Status& b) = default;

 private:
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

  StatusCode code_ = StatusCode::kOk;
  std::string message_;
};

// Either a value or a failed status. Reading the value of a failed result is a programming error.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit, so `return value;` works
  // `status` must not be ok: an ok result always carries a value.
  Result(Status status) : status_(std::move(status)) {  // NOLINT: implicit, so `return status;` works
    if (status_.ok()) status_ = Status::Internal("result without a value");
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace hv

// The backend core grew these first; its code still names them from its own namespace.
namespace hv::backend {
using hv::Result;
using hv::Status;
using hv::StatusCode;
using hv::StatusCodeName;
}  // namespace hv::backend
