#pragma once
// The time and rate texts of the charts, and the fixed English labels of the chart views and the
// configuration viewer (not translated).

#include <chrono>
#include <string>

namespace quantorium::viz {

// H:MM:SS.mmm, every part truncated ("1:02:03.004"); a negative duration gets a leading "-".
std::string formatDuration(std::chrono::microseconds duration);

// An axis label of `value` in the form the axis range asks for: under 60 s "S.mmm", under 3600 s
// "M:SS.mmm", else "H:MM:SS.mmm" (S, M, H the value's whole seconds, minutes, hours).
std::string formatDurationForAxis(std::chrono::microseconds value, std::chrono::microseconds range);

// The frame rate of a frame period: 1000 ÷ whole milliseconds, truncated, then "Hz"; "0Hz" for a
// period under 1 ms.
std::string inHertz(std::chrono::microseconds period);

// Fixed English labels; one global instance, vizLocalization().
class Localization {
 public:
  // By the index order force (0), area (1), pressure (2), mean pressure (3); "" for any other.
  std::string getParameterName(int physicalParameterIndex) const;
  std::string currentConfigurationPoint(const std::string& pressure, const std::string& adValue) const;
  std::string currentSelectedCell(const std::string& cell) const;
  std::string configurationCell(const std::string& cell) const;
};

const Localization& vizLocalization();

}  // namespace quantorium::viz
