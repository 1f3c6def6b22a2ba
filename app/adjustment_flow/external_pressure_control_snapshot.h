#pragma once
// The outcome of a pressure-control operation as the adjustment flow shows it. Only what the flow
// state needs, until the pressure-control repository that produces these values lands.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "domain/date_time.h"
#include "domain/enum_names.h"

namespace quantorium {

enum class ExternalPressureControlPhase {
  disabled,
  disabledForFlow,
  idle,
  settingPressure,
  pressureSet,
  readingManometer,
  error
};

template <>
struct EnumNames<ExternalPressureControlPhase> {
  static constexpr std::string_view typeName = "ExternalPressureControlPhase";
  static constexpr std::array<std::string_view, 7> names = {
      "disabled", "disabledForFlow", "idle", "settingPressure", "pressureSet", "readingManometer", "error"};
};

struct ExternalPressureControlSnapshot {
  ExternalPressureControlPhase phase = ExternalPressureControlPhase::disabled;
  std::optional<std::string> message;
  std::optional<double> targetPressureKpa;
  std::optional<double> measuredPressureKpa;
  std::optional<DateTime> measuredAt;

  bool operator==(const ExternalPressureControlSnapshot&) const = default;
};

}  // namespace quantorium
