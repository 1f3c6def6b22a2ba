#pragma once
// The values that the pressure hardware hands to the rest of the program: the one failure type of
// every pressure-control operation, the outcome of an operation as the adjustment flow shows it
// (a snapshot with its phase), the ports that auto-detection found, and the connection status of
// a device's worker. Small on purpose: the adjustment flow and its records need only these.

#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "domain/date_time.h"
#include "domain/enum_names.h"
#include "foundation/exception_text.h"
#include "pressure_control/pressure_text.h"

namespace quantorium {

// What went wrong, decided where the failure is raised: behaviour follows the kind, the text is
// the reason people read.
enum class PressureFailureKind {
  portError,       // the serial port failed (set-up, read, write, flush, close)
  notConnected,    // no port is open for the request
  timeout,         // the worker did not answer within the request's time
  workerEnded,     // the worker was let go of while the request was pending
  refusedAnswer,   // the device answered that it rejects the command
  noAnswer,        // the device stayed silent through every attempt
  badAnswer,       // an answer the protocol does not allow
  openFailed,      // the port did not open
  invalidRequest,  // a value the device cannot be asked for (range, negative pressure)
  notConfigured,   // the settings name no port
  cancelled,       // the action was given up before it ran
  recordNotSaved,  // the bench's record did not reach the disk, so the pressure was not sent
  other,
};

template <>
struct EnumNames<PressureFailureKind> {
  static constexpr std::string_view typeName = "PressureFailureKind";
  static constexpr std::array<std::string_view, 13> names = {
      "portError",     "notConnected",   "timeout",       "workerEnded", "refusedAnswer", "noAnswer",
      "badAnswer",     "openFailed",     "invalidRequest", "notConfigured", "cancelled",   "recordNotSaved",
      "other"};
};

// The failures after which a valve command is worth sending once more over a new connection:
// the link or the worker broke, not the device's answer.
constexpr bool isTransientPressureFailure(PressureFailureKind kind) {
  return kind == PressureFailureKind::portError || kind == PressureFailureKind::notConnected ||
         kind == PressureFailureKind::timeout || kind == PressureFailureKind::workerEnded;
}

// Its text form is exactly its English words, so "prefix: " + what() reads as one sentence; its
// kind and its text (key and values) cross the worker boundary beside them.
class ExternalPressureControlException : public std::runtime_error {
 public:
  ExternalPressureControlException(PressureFailureKind kind, PressureText text)
      : std::runtime_error(englishPressureText(text)), _kind(kind), _text(std::move(text)) {}
  // A failure of no particular kind (stand-in devices).
  explicit ExternalPressureControlException(PressureText text)
      : ExternalPressureControlException(PressureFailureKind::other, std::move(text)) {}
  PressureFailureKind kind() const { return _kind; }
  const PressureText& text() const { return _text; }
  std::string toString() const { return what(); }

 private:
  PressureFailureKind _kind;
  PressureText _text;
};

// The English text of a caught failure, for the logs.
inline std::string failureTextOf(const std::exception_ptr& error) { return exceptionText(error); }

// The text of a caught failure as the screens word it; one that is no pressure-control failure
// passes on its own words.
inline PressureText pressureTextOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ExternalPressureControlException& failure) {
    return failure.text();
  } catch (...) {
    return PressureText(exceptionText(error));
  }
}

// The kind of a caught failure; one that is no pressure-control failure is `other`.
inline PressureFailureKind failureKindOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ExternalPressureControlException& failure) {
    return failure.kind();
  } catch (...) {
    return PressureFailureKind::other;
  }
}

enum class ExternalPressureControlPhase {
  disabled,
  disabledForFlow,
  idle,
  settingPressure,
  pressureSet,
  readingManometer,
  error,
};

template <>
struct EnumNames<ExternalPressureControlPhase> {
  static constexpr std::string_view typeName = "ExternalPressureControlPhase";
  static constexpr std::array<std::string_view, 7> names = {
      "disabled", "disabledForFlow", "idle", "settingPressure", "pressureSet", "readingManometer", "error"};
};

struct ExternalPressureControlSnapshot {
  ExternalPressureControlPhase phase = ExternalPressureControlPhase::idle;
  std::optional<PressureText> message;
  std::optional<double> targetPressureKpa;
  std::optional<double> measuredPressureKpa;
  std::optional<DateTime> measuredAt;

  bool operator==(const ExternalPressureControlSnapshot&) const = default;
};

struct ExternalPressureDetectedPorts {
  std::optional<std::string> manometerPort;
  std::optional<std::string> valvePort;
  // Every port that was listed for the probe, in the listed order.
  std::vector<std::string> availablePorts;

  bool operator==(const ExternalPressureDetectedPorts&) const = default;
};

enum class PressureDeviceConnectionPhase { disconnected, connecting, connected, reading, unresponsive, error };

template <>
struct EnumNames<PressureDeviceConnectionPhase> {
  static constexpr std::string_view typeName = "PressureDeviceConnectionPhase";
  static constexpr std::array<std::string_view, 6> names = {"disconnected", "connecting", "connected",
                                                            "reading",      "unresponsive", "error"};
};

// Equal over all five fields, so two statuses made at different times differ.
struct PressureDeviceStatus {
  PressureDeviceConnectionPhase phase = PressureDeviceConnectionPhase::disconnected;
  DateTime updatedAt;
  std::optional<std::string> portName;
  std::optional<DateTime> measuredAt;
  std::optional<PressureText> error;

  bool operator==(const PressureDeviceStatus&) const = default;
};

}  // namespace quantorium
