// The calibration report's figures over any numbers a recording can lead to (NaN, infinities,
// denormals): heat colours, histogram bins, pressure ticks and axis ticks; and the file-name part
// made from a scope's label. The first byte picks the reader; the rest are doubles or the label.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "adjustment_records/adjustment_mask_session_store.h"
#include "adjustment_records/automatic_calibration_report.h"
#include "adjustment_records/calibration_curves.h"
#include "adjustment_records/calibration_html_report.h"
#include "fuzz_support.h"

using namespace quantorium;

namespace {

std::vector<double> doublesOf(const std::uint8_t* data, std::size_t size) {
  std::vector<double> values(std::min<std::size_t>(size / sizeof(double), 256));
  if (!values.empty()) std::memcpy(values.data(), data, values.size() * sizeof(double));
  return values;
}

bool isChannel(std::string_view colour) {
  // "rgb(r, g, b)" with each channel 0..255.
  int r = -1, g = -1, b = -1;
  const std::string text(colour);
  return std::sscanf(text.c_str(), "rgb(%d, %d, %d)", &r, &g, &b) == 3 && r >= 0 && r <= 255 && g >= 0 && g <= 255 &&
         b >= 0 && b <= 255;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Writer = AutomaticCalibrationHtmlReportWriter;
  fuzz::quietConsole();
  if (size == 0) return 0;
  const auto values = doublesOf(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        if (!isChannel(Writer::heatColor(values[i], values[i + 1]))) std::abort();
        if (!isChannel(Writer::divergingHeatColor(values[i], values[i + 1]))) std::abort();
      }
      break;
    case 1: {
      if (values.empty()) break;
      const std::vector<double> rest(values.begin() + 1, values.end());
      const auto bins = buildAutomaticCalibrationHistogramBins(rest, values.front());
      long long counted = 0;
      for (const auto& bin : bins) counted += bin.count;
      if (counted != static_cast<long long>(rest.size())) std::abort();  // every value in one bin
      break;
    }
    case 2: {
      if (values.empty()) break;
      // The first value is the highest pressure, the others two sets of levels.
      const std::size_t half = (values.size() + 1) / 2;
      const std::vector<std::vector<double>> sets{{values.begin() + 1, values.begin() + std::ptrdiff_t(half)},
                                                  {values.begin() + std::ptrdiff_t(half), values.end()}};
      if (buildCalibrationPressureTicks(sets, values.front()).size() > values.size() + 64) std::abort();
      if (values.size() >= 2 && Writer::buildTicks(values[0], values[1]).size() > 1000) std::abort();
      break;
    }
    case 3: {
      const auto part = AdjustmentMaskSessionStore::safeFilenamePart(
          std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
      if (part.empty() || part.back() == '.' || part.back() == ' ') std::abort();
      for (const unsigned char c : part) {
        if (c < 0x20 || c == 0x7F) std::abort();
      }
      break;
    }
  }
  return 0;
}
