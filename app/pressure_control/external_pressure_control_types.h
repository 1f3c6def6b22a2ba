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

namespace quantorium {

// Its text form is exactly its text, so "prefix: " + what() reads as one sentence. Failures cross
// the worker boundary as that text and are rebuilt from it.
class ExternalPressureControlException : public std::runtime_error {
 public:
  explicit ExternalPressureControlException(const std::string& text) : std::runtime_error(text) {}
  std::string toString() const { return what(); }
};

// The text of a caught failure, for the logs and the user's messages.
inline std::string failureTextOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "unknown error";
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
  std::optional<std::string> message;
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
  std::optional<std::string> error;

  bool operator==(const PressureDeviceStatus&) const = default;
};

}  // namespace quantorium
