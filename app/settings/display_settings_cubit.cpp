/*
 * Checks, stores and changes the display settings. A state starts from the app configuration or is
 * read from a JSON object, where FieldReader fills one field at a time and remembers the first
 * refusal. An object without the current schema version then has its old chart defaults moved. The
 * setters apply their range checks before emitting, and a value that fails them changes nothing.
 */
#include "settings/display_settings_cubit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace quantorium {
namespace {

using Json = nlohmann::ordered_json;

// The largest 32-bit colour does not fit a signed 32-bit integer, hence the 64-bit type for
// colours throughout.
constexpr std::int64_t kMaxArgb = 0xFFFFFFFFll;

bool inRange(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

// Reads the fields of one stored object; the first wrong type is kept as the refusal.
class FieldReader {
 public:
  // Keeps a reference, not a copy, so the JSON object must outlive the reader.
  explicit FieldReader(const Json& object) : _object(object) {}

  // Meant to be asked once after all fields are read; until then a refused field simply keeps its
  // default.
  const std::optional<std::string>& refusal() const { return _refusal; }

  // Any JSON number, truncated toward zero; outside low..high (a huge double included) the
  // default, so no out-of-range double is ever converted to an integer.
  void integer(const char* key, std::int64_t& field, std::int64_t low, std::int64_t high) {
    const Json* value = find(key);
    if (!value) return;
    if (!value->is_number()) return refuse(key, "a number");
    if (value->is_number_float()) {
      // Truncation comes before the range check, so with a range from 0 the value 2.9 gives 2 and
      // -0.5 gives 0, while -1.5 is out of range. NaN and infinity fail isfinite and keep the
      // default.
      const double number = std::trunc(value->get<double>());
      field = std::isfinite(number) && number >= static_cast<double>(low) && number <= static_cast<double>(high)
                  ? static_cast<std::int64_t>(number)
                  : field;
      return;
    }
    // Compared as unsigned before the cast: a value of 2^63 or more would turn negative if it were
    // cast first. This needs a high that is not negative, which holds for the callers here.
    if (value->is_number_unsigned()) {
      const auto number = value->get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(high) && static_cast<std::int64_t>(number) >= low) {
        field = static_cast<std::int64_t>(number);
      }
      return;
    }
    // Signed integers, such as the negative ones in a parsed text, end up here.
    const auto number = value->get<std::int64_t>();
    if (inRange(number, low, high)) field = number;
  }

  void number(const char* key, double& field) {
    const Json* value = find(key);
    if (!value) return;
    if (!value->is_number()) return refuse(key, "a number");
    field = value->get<double>();
  }

  void boolean(const char* key, bool& field) {
    const Json* value = find(key);
    if (!value) return;
    if (!value->is_boolean()) return refuse(key, "a boolean");
    field = value->get<bool>();
  }

  // A finite number within 0 to 10, anything else (a text included) the default.
  void width(const char* key, double& field) {
    // A wrong type is no refusal here, unlike in number(); a border width alone cannot make the
    // stored object unreadable.
    const Json* value = find(key);
    if (value && value->is_number()) field = validatedDisplayBorderWidth(value->get<double>(), field);
  }

  // An integer within 0 to 0xFFFFFFFF, anything else (a double included) the default.
  void argb(const char* key, std::int64_t& field) {
    const Json* value = find(key);
    // is_number_integer is true for signed and unsigned integers alike and false for 255.0, so a
    // double never reaches the casts below.
    if (!value || !value->is_number_integer()) return;
    if (value->is_number_unsigned()) {
      const auto number = value->get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(kMaxArgb)) field = static_cast<std::int64_t>(number);
      return;
    }
    const auto number = value->get<std::int64_t>();
    if (inRange(number, 0, kMaxArgb)) field = number;
  }

  void mode(const char* key, Pressure3DMode& field) {
    const Json* value = find(key);
    // Always writes the field: a missing key, another type or an unknown name all give surface,
    // whatever the field held before.
    field = value && value->is_string() && value->get<std::string>() == modeName(Pressure3DMode::columns)
                ? Pressure3DMode::columns
                : Pressure3DMode::surface;
  }

 private:
  const Json* find(const char* key) const {
    const auto it = _object.find(key);
    // A JSON null counts as a missing key, so it keeps the default instead of being refused for
    // its type.
    if (it == _object.end() || it->is_null()) return nullptr;
    return &*it;
  }

  void refuse(const char* key, const char* expected) {
    // Reading goes on after a refusal, so later ones must not replace the first.
    if (!_refusal) _refusal = std::string("\"") + key + "\" is not " + expected;
  }

  const Json& _object;
  std::optional<std::string> _refusal;
};

// Objects written before the schema version existed carried old chart defaults that were moved
// on every start; they are moved once, here.
void migrateUnversioned(DisplaySettingsState& state) {
  // Only the exact old default is moved: 1500 becomes 1000, while 1400 stays. An old object in
  // which 1500 was chosen on purpose is moved as well, since the two cannot be told apart.
  if (state.chartMaxForce == 1500) state.chartMaxForce = 1000;
  if (state.chartMaxPressure == 1250) state.chartMaxPressure = 600;
  if (state.chartMaxArea == 200) state.chartMaxArea = 300;
}

bool validDigits(std::int64_t digits) { return inRange(digits, 0, DisplaySettingsState::kMaxFractionDigits); }

}  // namespace

DisplaySettingsState DisplaySettingsState::fromAppConfig(const DisplaySettingsAppConfig& config) {
  // An untouched set of defaults, used as the fallback for each configured value that fails its
  // check, so one bad value does not cost the others.
  const DisplaySettingsState d;
  DisplaySettingsState s;
  s.fractionDigitsPressure = validDigits(config.fractionDigitsPressure) ? config.fractionDigitsPressure : d.fractionDigitsPressure;
  s.fractionDigitsForce = validDigits(config.fractionDigitsForce) ? config.fractionDigitsForce : d.fractionDigitsForce;
  s.fractionDigitsArea = validDigits(config.fractionDigitsArea) ? config.fractionDigitsArea : d.fractionDigitsArea;
  s.chartMaxForce = config.chartMaxForce;
  s.chartMaxPressure = config.chartMaxPressure;
  s.chartMaxArea = config.chartMaxArea;
  s.showLiveCharts = config.showLiveCharts;
  s.smoothedPressureColors = config.smoothedPressureColors;
  s.shouldDrawColoredBorder = config.shouldDrawColoredBorder;
  s.borderWidth = validatedDisplayBorderWidth(config.borderWidth, d.borderWidth);
  s.maskBorderWidth = validatedDisplayBorderWidth(config.maskBorderWidth, d.maskBorderWidth);
  s.cellBorderColorArgb = config.cellBorderColorArgb;  // a uint32 is within range by its type
  s.swapLeftRightColors = config.swapLeftRightColors;
  s.showIsobars = config.showIsobars;
  s.show3DMesh = config.show3dMesh;
  s.pressure3DMode = config.pressure3dMode;
  // This colour comes in a type that can hold more than 32 bits, so it needs the check that the
  // cell border colour does without.
  s.pressure3DSurfaceEdgeColor = inRange(config.pressure3dSurfaceEdgeColor, 0, kMaxArgb)
                                     ? config.pressure3dSurfaceEdgeColor
                                     : d.pressure3DSurfaceEdgeColor;
  return s;
}

nlohmann::ordered_json DisplaySettingsState::toJson() const {
  // The keys here must stay the same as those in fromJson, because a renamed key would be read as
  // missing and fall back to its default without any error.
  Json j = Json::object();
  j["fractionDigitsPressure"] = fractionDigitsPressure;
  j["fractionDigitsForce"] = fractionDigitsForce;
  j["fractionDigitsArea"] = fractionDigitsArea;
  j["chartMaxForce"] = chartMaxForce;
  j["chartMaxPressure"] = chartMaxPressure;
  j["chartMaxArea"] = chartMaxArea;
  j["liveMeasurementChartsAreaFraction"] = liveMeasurementChartsAreaFraction;
  j["liveMeasurementCameraAreaFraction"] = liveMeasurementCameraAreaFraction;
  j["showLiveCharts"] = showLiveCharts;
  j["smoothedPressureColors"] = smoothedPressureColors;
  j["shouldDrawColoredBorder"] = shouldDrawColoredBorder;
  j["borderWidth"] = borderWidth;
  j["maskBorderWidth"] = maskBorderWidth;
  j["cellBorderColorArgb"] = cellBorderColorArgb;
  j["swapLeftRightColors"] = swapLeftRightColors;
  j["showIsobars"] = showIsobars;
  j["show3DMesh"] = show3DMesh;
  j["pressure3DMode"] = std::string(modeName(pressure3DMode));
  j["pressure3DSurfaceEdgeColor"] = pressure3DSurfaceEdgeColor;
  // Marks the object as current, so that reading it back does not move the chart limits again. A
  // limit of 1500 set after that stays 1500.
  j["schemaVersion"] = DisplaySettingsCubit::kSchemaVersion;
  return j;
}

Result<std::string, DisplaySettingsState> DisplaySettingsState::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return Failure(std::string("the stored display settings are not an object"));
  // Starts from the built-in defaults, not from the app configuration, so a key missing in the
  // stored object gets the built-in value.
  DisplaySettingsState s;
  FieldReader read(json);
  read.integer("fractionDigitsPressure", s.fractionDigitsPressure, 0, kMaxFractionDigits);
  read.integer("fractionDigitsForce", s.fractionDigitsForce, 0, kMaxFractionDigits);
  read.integer("fractionDigitsArea", s.fractionDigitsArea, 0, kMaxFractionDigits);
  read.number("chartMaxForce", s.chartMaxForce);
  read.number("chartMaxPressure", s.chartMaxPressure);
  read.number("chartMaxArea", s.chartMaxArea);
  read.number("liveMeasurementChartsAreaFraction", s.liveMeasurementChartsAreaFraction);
  read.number("liveMeasurementCameraAreaFraction", s.liveMeasurementCameraAreaFraction);
  read.boolean("showLiveCharts", s.showLiveCharts);
  read.boolean("smoothedPressureColors", s.smoothedPressureColors);
  read.boolean("shouldDrawColoredBorder", s.shouldDrawColoredBorder);
  read.width("borderWidth", s.borderWidth);
  read.width("maskBorderWidth", s.maskBorderWidth);
  read.argb("cellBorderColorArgb", s.cellBorderColorArgb);
  read.boolean("swapLeftRightColors", s.swapLeftRightColors);
  read.boolean("showIsobars", s.showIsobars);
  read.boolean("show3DMesh", s.show3DMesh);
  read.mode("pressure3DMode", s.pressure3DMode);
  // Read with integer(), not argb(): a whole double is accepted here and a text refuses the
  // object, while the cell border colour above ignores both.
  read.integer("pressure3DSurfaceEdgeColor", s.pressure3DSurfaceEdgeColor, 0, kMaxArgb);
  std::int64_t schema = 0;
  // Has to be read before the refusal is checked, so that a version of the wrong type refuses the
  // object too. A missing or out-of-range version stays 0.
  read.integer("schemaVersion", schema, 0, 1'000'000);
  if (read.refusal()) return Failure(*read.refusal());
  // Runs for every version below the current one, not only for a missing version; raising
  // kSchemaVersion would send today's objects through it as well.
  if (schema < DisplaySettingsCubit::kSchemaVersion) migrateUnversioned(s);
  return Success(std::move(s));
}

// The configuration supplies the initial state, which is handed to the base together with the
// codec and the store.
DisplaySettingsCubit::DisplaySettingsCubit(const DisplaySettingsAppConfig& config, std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(DisplaySettingsState::fromAppConfig(config), kStoragePrefix, codec(), std::move(store)) {}

PersistedStateCodec<DisplaySettingsState> DisplaySettingsCubit::codec() {
  return {[](const DisplaySettingsState& s) { return s.toJson(); },
          [](const nlohmann::ordered_json& j) { return DisplaySettingsState::fromJson(j); }};
}

void DisplaySettingsCubit::setFractionDigitsPressure(std::int64_t digits) {
  // Digits out of range are dropped, not clamped, so the present setting stays and nothing is
  // emitted.
  if (validDigits(digits)) set(&DisplaySettingsState::fractionDigitsPressure, digits);
}
void DisplaySettingsCubit::setFractionDigitsForce(std::int64_t digits) {
  if (validDigits(digits)) set(&DisplaySettingsState::fractionDigitsForce, digits);
}
void DisplaySettingsCubit::setFractionDigitsArea(std::int64_t digits) {
  if (validDigits(digits)) set(&DisplaySettingsState::fractionDigitsArea, digits);
}
void DisplaySettingsCubit::setChartMaxForce(double value) { set(&DisplaySettingsState::chartMaxForce, value); }
void DisplaySettingsCubit::setChartMaxPressure(double value) { set(&DisplaySettingsState::chartMaxPressure, value); }
void DisplaySettingsCubit::setChartMaxArea(double value) { set(&DisplaySettingsState::chartMaxArea, value); }
void DisplaySettingsCubit::setLiveMeasurementChartsAreaFraction(double value) {
  // NaN has to be caught first, because std::clamp would hand it through: all its comparisons are
  // false. Other values are moved to the nearest limit, so 0.95 becomes 0.8 and infinity does too.
  if (!std::isnan(value)) set(&DisplaySettingsState::liveMeasurementChartsAreaFraction, std::clamp(value, 0.2, 0.8));
}
void DisplaySettingsCubit::setLiveMeasurementCameraAreaFraction(double value) {
  // The upper limit is higher than for the charts: 0.95 becomes 0.9 here.
  if (!std::isnan(value)) set(&DisplaySettingsState::liveMeasurementCameraAreaFraction, std::clamp(value, 0.2, 0.9));
}
void DisplaySettingsCubit::setShowLiveCharts(bool value) { set(&DisplaySettingsState::showLiveCharts, value); }
void DisplaySettingsCubit::setSmothedPressureColors(bool value) { set(&DisplaySettingsState::smoothedPressureColors, value); }
void DisplaySettingsCubit::setShouldDrawColoredBorder(bool value) {
  set(&DisplaySettingsState::shouldDrawColoredBorder, value);
}
void DisplaySettingsCubit::setSwapLeftRightColors(bool value) { set(&DisplaySettingsState::swapLeftRightColors, value); }
void DisplaySettingsCubit::setShow3DMesh(bool value) { set(&DisplaySettingsState::show3DMesh, value); }
void DisplaySettingsCubit::setBorderWidth(double value) {
  // The same range as for stored widths, 0 and 10 included. A width of 12 is ignored and not cut
  // to 10.
  if (std::isfinite(value) && value >= 0 && value <= 10) set(&DisplaySettingsState::borderWidth, value);
}
void DisplaySettingsCubit::setMaskBorderWidth(double value) {
  if (std::isfinite(value) && value >= 0 && value <= 10) set(&DisplaySettingsState::maskBorderWidth, value);
}
void DisplaySettingsCubit::setCellBorderColorArgb(std::int64_t value) {
  // 0 and 0xFFFFFFFF are both accepted. A colour that was widened from a negative 32-bit integer
  // is below zero and is ignored.
  if (inRange(value, 0, kMaxArgb)) set(&DisplaySettingsState::cellBorderColorArgb, value);
}
void DisplaySettingsCubit::setPressure3DMode(Pressure3DMode mode) { set(&DisplaySettingsState::pressure3DMode, mode); }
void DisplaySettingsCubit::setPressure3DSurfaceEdgeColor(std::int64_t value) {
  if (inRange(value, 0, kMaxArgb)) set(&DisplaySettingsState::pressure3DSurfaceEdgeColor, value);
}

}  // namespace quantorium
