/*
 * Turns LSL exceptions into text or library paths by rethrowing them and catching by type, and
 * holds small task helpers and the number format of source keys.
 */
#include "lsl_session/lsl_error_text.h"

#include <charconv>
#include <stdexcept>

#include "lsl_session/lsl_client.h"

namespace quantorium::lsl {

std::string lslErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const LslWorkerRefusal& refusal) {
    return refusal.failure().message;
  } catch (const LSLException& failure) {
    return failure.message();
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "Unknown failure";
  }
}

std::optional<std::vector<std::string>> lslMissingLibraryPlaces(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so no error gives no places.
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const LslWorkerRefusal& refusal) {
    if (refusal.failure().kind == LslFailureKind::libraryMissing) return refusal.failure().places;
  } catch (const NativeLookupError& failure) {
    if (failure.missing() == NativeLookupError::Missing::library) return failure.places();
  } catch (...) {
  }
  return std::nullopt;
}

// Call it inside a catch block: elsewhere the current exception is null and cannot be rethrown.
std::string currentLslErrorText() { return lslErrorText(std::current_exception()); }

// Owns the task while it runs, so callers may pass a temporary and detach the result.
QCoro::Task<> ignoringLslErrors(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

QCoro::Task<> completedLslTask() { co_return; }

std::string shortestDecimal(double value) {
  char buffer[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same value: 250.0
  // becomes "250".
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

}  // namespace quantorium::lsl
