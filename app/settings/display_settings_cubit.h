#pragma once
// The user's lasting choices for formatting and drawing pressure data: fraction digits, chart
// maxima, the live page's split, border and colour options and the 3D mode. The first state comes
// from the configuration's display section; a state stored under "displaySettings" wins over it.
//
// The stored object carries "schemaVersion" after the 19 fields. Objects written before it existed
// get the old chart maxima (1500 N, 1250 kPa, 200 cm²) moved to today's defaults once; a maximum the
// user picks later is kept.
//
// Thread contract: the UI thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/app_config.h"
#include "foundation/persisted_cubit.h"

namespace quantorium {

struct DisplaySettingsState {
  static constexpr std::int64_t kMaxFractionDigits = 6;

  std::int64_t fractionDigitsPressure = 1;
  std::int64_t fractionDigitsForce = 2;
  std::int64_t fractionDigitsArea = 2;
  double chartMaxForce = 1000;
  double chartMaxPressure = 600;
  double chartMaxArea = 300;
  double liveMeasurementChartsAreaFraction = 0.5;
  double liveMeasurementCameraAreaFraction = 0.25;
  bool showLiveCharts = true;
  bool smoothedPressureColors = true;
  bool shouldDrawColoredBorder = true;
  double borderWidth = 1;
  double maskBorderWidth = 3;
  std::int64_t cellBorderColorArgb = 0xFF000000ll;
  bool swapLeftRightColors = false;
  bool showIsobars = false;
  bool show3DMesh = false;
  Pressure3DMode pressure3DMode = Pressure3DMode::surface;
  std::int64_t pressure3DSurfaceEdgeColor = 0xFFFFFFFFll;

  bool operator==(const DisplaySettingsState&) const = default;

  // The first state from the configuration: border widths and the cell border colour validated
  // again, the two area fractions at their defaults, fraction digits and edge colour outside
  // their ranges at their defaults.
  static DisplaySettingsState fromAppConfig(const DisplaySettingsAppConfig& config);

  // The 19 fields in order, then "schemaVersion".
  nlohmann::ordered_json toJson() const;
  // Missing keys and nulls give the defaults; a text or number where a number or boolean is
  // expected fails. Numbers outside a field's range give its default.
  static Result<std::string, DisplaySettingsState> fromJson(const nlohmann::ordered_json& json);
};

class DisplaySettingsCubit : public PersistedCubit<DisplaySettingsState> {
 public:
  static constexpr const char* kStoragePrefix = "displaySettings";
  static constexpr int kSchemaVersion = 2;

  explicit DisplaySettingsCubit(const DisplaySettingsAppConfig& config,
                                std::shared_ptr<PersistedStateStore> store);

  static PersistedStateCodec<DisplaySettingsState> codec();

  // Fraction digits outside 0..kMaxFractionDigits change nothing.
  void setFractionDigitsPressure(std::int64_t digits);
  void setFractionDigitsForce(std::int64_t digits);
  void setFractionDigitsArea(std::int64_t digits);
  void setChartMaxForce(double value);
  void setChartMaxPressure(double value);
  void setChartMaxArea(double value);
  // Clamped to 0.2..0.8 and 0.2..0.9.
  void setLiveMeasurementChartsAreaFraction(double value);
  void setLiveMeasurementCameraAreaFraction(double value);
  void setShowLiveCharts(bool value);
  void setSmothedPressureColors(bool value);
  void setShouldDrawColoredBorder(bool value);
  void setSwapLeftRightColors(bool value);
  void setShow3DMesh(bool value);
  // Non-finite or outside 0..10 changes nothing.
  void setBorderWidth(double value);
  void setMaskBorderWidth(double value);
  // Outside 0..0xFFFFFFFF changes nothing.
  void setCellBorderColorArgb(std::int64_t value);
  void setPressure3DMode(Pressure3DMode mode);
  void setPressure3DSurfaceEdgeColor(std::int64_t value);

 private:
  template <class T>
  void set(T DisplaySettingsState::*field, T value) {
    auto next = state();
    next.*field = value;
    if (!(next == state())) emit(std::move(next));
  }
};

}  // namespace quantorium
