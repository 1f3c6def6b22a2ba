#pragma once
// The text of a caught failure, for logs and for the reasons shown to the user.

#include <exception>
#include <string>

namespace quantorium {

// what() of a standard exception; "unknown error" for anything else that was thrown.
inline std::string exceptionText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace quantorium
