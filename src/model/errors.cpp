/*
 * Turns a caught exception into one line of text, choosing the name by run-time type: the
 * project's own name first, then the known standard kinds, then a plain default.
 */
#include "model/errors.hpp"

#include <new>
#include <system_error>
#include <typeinfo>

namespace quorvel {

std::string DescribeException(const std::exception& e) {
  std::string type = "Exception";
  if (const auto* own = dynamic_cast<const TError*>(&e)) {
    type = own->TypeName();
  } else if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
    type = "EOutOfMemory";
  } else if (dynamic_cast<const std::system_error*>(&e) != nullptr) {
    type = "ESystemError";
  } else if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr ||
             dynamic_cast<const std::out_of_range*>(&e) != nullptr) {
    type = "EConvertError";
  }
  return type + ": " + e.what();
}

std::string DescribeCurrentException() {
  try {
    // Rethrowing recovers the exception's type; with none being handled, this statement terminates
    // the process.
    throw;
  } catch (const std::exception& e) {
    return DescribeException(e);
  } catch (...) {
    return "Exception: unknown failure";
  }
}

}  // namespace quorvel
