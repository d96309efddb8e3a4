// Failures of the plug-in. Every caught failure becomes one error-list line "TypeName: message",
// so our exception types carry a readable type name of their own.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace quorvel {

class TError : public std::runtime_error {
 public:
  TError(std::string type_name, const std::string& message)
      : std::runtime_error(message), type_name_(std::move(type_name)) {}
  const std::string& TypeName() const noexcept { return type_name_; }

 private:
  std::string type_name_;
};

// Failures of the per-user store (an unreadable, corrupt or read-only store file).
class TStoreError : public TError {
 public:
  explicit TStoreError(const std::string& message) : TError("EStoreError", message) {}
};

// A request from the host that no declaration of ours fits.
class TArgumentError : public TError {
 public:
  explicit TArgumentError(const std::string& message) : TError("EArgumentError", message) {}
};

// A text that is not valid in the encoding it was read in.
class TEncodingError : public TError {
 public:
  explicit TEncodingError(const std::string& message) : TError("EEncodingError", message) {}
};

// "TypeName: message" of any exception: our own carry their name, the standard ones get a
// readable name of their kind, anything else is "Exception".
std::string DescribeException(const std::exception& e);
std::string DescribeCurrentException();  // call inside a catch block

}  // namespace quorvel
